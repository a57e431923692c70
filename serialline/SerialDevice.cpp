#include "serialline/SerialDevice.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace serialline {

std::string ComDevicePath(int number) {
    if (number < 1) {
        return {};
    }
    const std::string variable = "HABITRA_COM" + std::to_string(number);
    if (const char* path = std::getenv(variable.c_str())) {
        return path;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

int OpenDevice(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // Exclusive, as the device is opened without sharing: another opener's lock refuses it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::isatty(fd) != 1) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace serialline
