#pragma once

// The C interface of the meter service library.
#if defined(__GNUC__)
#define LIBTERVIK_API extern "C" __attribute__((visibility("default")))
#else
#define LIBTERVIK_API extern "C"
#endif
