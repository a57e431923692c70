#include "serialline/SerialDevice.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

namespace serialline {

namespace {

// A close going on aside is marked by a path descriptor of its device (O_PATH: the device is
// not opened by it) held until the close has returned. Such descriptors are found by any
// copy of this code in the process, as the program and LibTervik each link their own.
int OpenClosingMark(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::open(self.c_str(), O_PATH | O_CLOEXEC);
}

// Whether a close of the character device `device` goes on aside in this process.
bool MarkedClosing(dev_t device) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return false;
    }
    bool closing = false;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() < '0' || name.front() > '9') {
            continue;
        }
        const int fd = std::atoi(entry->d_name);
        const int flags = ::fcntl(fd, F_GETFL);
        struct stat st {};
        if (flags >= 0 && (flags & O_PATH) != 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == device) {
            closing = true;
            break;
        }
    }
    ::closedir(folder);
    return closing;
}

// Keeps the module that holds this code (a library) loaded until the process ends.
void StayLoaded() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&StayLoaded), &info) != 0 && info.dli_fname != nullptr) {
        // The handle is never closed; RTLD_NODELETE keeps the module past every dlclose.
        ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

} // namespace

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
    if (ClosingAside(path)) {
        errno = EBUSY;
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

void CloseAside(int fd, std::function<void()> close) {
    StayLoaded();
    const int mark = OpenClosingMark(fd);
    const auto closeAndUnmark = [mark, close = std::move(close)] {
        close();
        if (mark >= 0) {
            ::close(mark);
        }
    };
    try {
        std::thread(closeAndUnmark).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the caller waits for the close itself.
        closeAndUnmark();
    }
}

bool ClosingAside(const std::string& path) {
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 && S_ISCHR(named.st_mode) &&
           MarkedClosing(named.st_rdev);
}

} // namespace serialline
