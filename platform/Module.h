#pragma once

#include <QString>

namespace platform {

// An opaque handle of a loaded shared library; null when nothing is loaded.
using ModuleHandle = void*;

// Loads a shared library by path; null when it cannot be loaded.
ModuleHandle LoadModule(const QString& path);

// Releases a library loaded by LoadModule; false for a null handle or a failure.
bool FreeModule(ModuleHandle module);

// The address of an exported function, or null.
void* ModuleSymbol(ModuleHandle module, const char* name);

// The folder that holds the program file.
QString ProgramDir();

// The program file's full path.
QString ProgramPath();

// The program file's base name without extension: the application's name in titles.
QString ProgramName();

} // namespace platform
