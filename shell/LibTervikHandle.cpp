/*
 * Defines the library handle, null at start, and builds its path from the program directory.
 */
#include "shell/LibTervikHandle.h"

platform::ModuleHandle g_hLibTervik = nullptr;

QString LibTervikPath() {
    return platform::ProgramDir() + QStringLiteral("/dll/LibTervik.so");
}
