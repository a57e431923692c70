#pragma once

// The serial device of "COM<n>", its exclusive open and its close, for the program and
// LibTervik alike.

#include <functional>
#include <string>

namespace serialline {

// The device path of "COM<number>": the environment variable HABITRA_COM<number> when it is
// set, otherwise /dev/ttyS<number - 1>. Empty for a number below 1. The variable is read at
// every call, never kept: callers ask at every open, so a variable set (setenv) before an
// open counts for it.
std::string ComDevicePath(int number);

// Opens the existing device at `path` for reading and writing, non-blocking (callers wait
// with poll), never as the controlling terminal and never created. The open is exclusive: it
// takes flock(LOCK_EX | LOCK_NB), so a device another opener holds is refused. The
// descriptor, or -1 with errno when the device is missing, may not be opened (EACCES), is
// held (EWOULDBLOCK), is still being closed by this process (EBUSY, see CloseAside) or is no
// terminal (ENOTTY).
int OpenDevice(const std::string& path);

// Runs `close`, which closes the device open as `fd`, on a thread of its own, for a close
// that may wait the kernel's closing time (up to 30 s on a line whose output stays queued).
// Until it has returned, the device counts as busy: OpenDevice refuses it at once with EBUSY,
// in whichever part of this process it is called (the program or a library), where an open
// would otherwise wait inside the kernel for the close to end. The kernel drops the device's
// flock before that wait, so the flock cannot tell. From the first such close on, the module
// that holds this code (a library such as LibTervik) stays loaded until the process ends: it
// is pinned with RTLD_NODELETE, whatever dlclose is called, so that unloading it while a
// close goes on is safe.
void CloseAside(int fd, std::function<void()> close);

// Whether a close of the device at `path` goes on aside in this process (CloseAside), in
// whichever part of it: the device is busy until the close has returned and its mark is gone.
bool ClosingAside(const std::string& path);

} // namespace serialline
