#include "libtervik/WholeFile.h"

#include "libtervik/Texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace tervik {

namespace {

std::string SystemReason(int error) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which need not be in the buffer.
    return ::strerror_r(error, buffer, sizeof(buffer));
}

// A new file beside the target, created exclusively with the umask's permissions.
int CreateTemporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    const auto seed = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned long long unique =
            (seed ^ (static_cast<unsigned long long>(::getpid()) << 32)) + counter++;
        char suffix[24];
        std::snprintf(suffix, sizeof(suffix), ".%06llx", unique & 0xFFFFFF);
        temporary = path + suffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, std::string_view content) {
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            errno = EIO;
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& reason) {
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    // Root passes every access check: the mode bits count as well.
    if (exists && (::access(path.c_str(), W_OK) != 0 || (existing.st_mode & 0222) == 0)) {
        reason = texts::kFileReadOnly;
        return false;
    }
    std::string temporary;
    const int fd = CreateTemporary(path, temporary);
    if (fd < 0) {
        reason = SystemReason(errno);
        return false;
    }
    bool written = !exists || ::fchmod(fd, existing.st_mode & 07777) == 0;
    written = written && WriteAll(fd, content) && ::fsync(fd) == 0;
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        reason = SystemReason(error);
        return false;
    }
    return true;
}

} // namespace tervik
