#pragma once

// The serial device of "COM<n>" and its exclusive open, for the program and LibTervik alike.

#include <string>

namespace serialline {

// The device path of "COM<number>": the environment variable HABITRA_COM<number> when it is
// set, otherwise /dev/ttyS<number - 1>. Empty for a number below 1.
std::string ComDevicePath(int number);

// Opens the existing device at `path` for reading and writing, non-blocking (callers wait
// with poll), never as the controlling terminal and never created. The open is exclusive: it
// takes flock(LOCK_EX | LOCK_NB), so a device another opener holds is refused. The
// descriptor, or -1 with errno when the device is missing, may not be opened (EACCES), is
// held (EWOULDBLOCK) or is no terminal (ENOTTY).
int OpenDevice(const std::string& path);

} // namespace serialline
