#pragma once

#include "platform/Module.h"

// The meter service library, loaded by the archive page; null when it could not be loaded.
extern platform::ModuleHandle g_hLibTervik;

// Where the program looks for the meter service library: "dll/LibTervik.so" beside the
// program file (never the working directory, whose code nobody vouched for).
QString LibTervikPath();
