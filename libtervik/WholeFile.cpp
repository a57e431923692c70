#include "libtervik/WholeFile.h"

#include "libtervik/Texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>

namespace tervik {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
// The part of the file name kept in a temporary name, so that it stays within NAME_MAX.
constexpr std::size_t kTemporaryNameKept = 200;

// The folder of `path`, for a call that takes a folder.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Why the symbolic link `link` (of status `st`) must not be followed, 0 when it may: the
// kernel's rule for links in a folder that is sticky and writable by all (fs.protected_symlinks),
// whatever the system's setting. Such a link is followed only when it belongs to this process
// (its effective user) or to the folder's owner: another user may have planted it there.
int RefusedLink(const std::string& link, const struct stat& st) {
    if (st.st_uid == ::geteuid()) {
        return 0;
    }
    struct stat folder {};
    if (::stat(FolderOf(link).c_str(), &folder) != 0) {
        return errno;
    }
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && folder.st_uid != st.st_uid ? EACCES : 0;
}

// The file a write of `path` changes: the final target of a chain of symbolic links (a
// relative link taken from the link's own folder, every link judged by RefusedLink), else
// `path` itself. 0 or the error number.
int FinalTarget(const std::string& path, std::string& target) {
    target = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            // A missing file is created; a missing folder fails when it is.
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISLNK(st.st_mode)) {
            return 0;
        }
        if (links == kMaxLinks) {
            return ELOOP;
        }
        if (const int refused = RefusedLink(target, st); refused != 0) {
            return refused;
        }
        std::array<char, PATH_MAX> buffer{};
        const ssize_t length = ::readlink(target.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(length) >= buffer.size()) {
            return ENAMETOOLONG;
        }
        std::string next(buffer.data(), static_cast<std::size_t>(length));
        if (next.front() != '/') {
            if (const auto slash = target.rfind('/'); slash != std::string::npos) {
                next.insert(0, target, 0, slash + 1);
            }
        }
        target = std::move(next);
    }
}

// Why the existing `target` must not be written, as its reason text; empty for a missing
// file and one that may be written. `found` receives the status of an existing one.
std::string RefusedTarget(const std::string& target, std::optional<struct stat>& found) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        return errno == ENOENT ? std::string() : FileErrorReason(errno);
    }
    found = st;
    if (S_ISDIR(st.st_mode)) {
        return std::string(texts::kFileIsFolder);
    }
    if (!S_ISREG(st.st_mode)) {
        return std::string(texts::kFileNotRegular);
    }
    // Root passes every access check: the mode bits count as well.
    if (::access(target.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) {
        return std::string(texts::kFileReadOnly);
    }
    return {};
}

// A new file beside `target`, created exclusively with the umask's permissions.
int CreateTemporary(const std::string& target, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    const auto slash = target.rfind('/');
    const std::string folder = slash != std::string::npos ? target.substr(0, slash + 1) : "";
    const std::string name = (slash != std::string::npos ? target.substr(slash + 1) : target)
                                 .substr(0, kTemporaryNameKept);
    const auto seed = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned long long unique =
            (seed ^ (static_cast<unsigned long long>(::getpid()) << 32)) + counter++;
        char suffix[24];
        std::snprintf(suffix, sizeof(suffix), ".%06llx", unique & 0xFFFFFF);
        temporary = folder + "." + name + suffix;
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

// Flushes the folder of `target`, so that the rename in it survives a crash.
void SyncFolder(const std::string& target) {
    const int fd = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// `fd` as a stream when it names a regular file; closed otherwise. The flag that kept its
// opening from waiting is cleared again.
FilePointer RegularStream(int fd, const char* mode) {
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FilePointer file(::fdopen(fd, mode));
    if (!file) {
        ::close(fd);
    }
    return file;
}

// False for an existing path that is no regular file: it is not even opened (the opening of
// some devices does something).
bool MissingOrRegular(const char* path) {
    struct stat st {};
    return ::stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

} // namespace

std::string FileErrorReason(int error) {
    switch (error) {
    case EACCES:
        return std::string(texts::kFileNoPermission);
    case EPERM:
        return std::string(texts::kFileNotPermitted);
    case ENOENT:
        return std::string(texts::kFileNoSuchFile);
    case ENOTDIR:
        return std::string(texts::kFileNotAFolder);
    case EISDIR:
        return std::string(texts::kFileIsFolder);
    case ENOSPC:
        return std::string(texts::kFileDiskFull);
    case EDQUOT:
        return std::string(texts::kFileQuotaExceeded);
    case EFBIG:
        return std::string(texts::kFileTooLarge);
    case EROFS:
        return std::string(texts::kFileReadOnlySystem);
    case EIO:
        return std::string(texts::kFileInputOutput);
    case ENAMETOOLONG:
        return std::string(texts::kFileNameTooLong);
    case ELOOP:
        return std::string(texts::kFileTooManyLinks);
    case EMFILE:
    case ENFILE:
        return std::string(texts::kFileTooManyOpen);
    case ENOMEM:
        return std::string(texts::kFileNoMemory);
    case EBUSY:
    case ETXTBSY:
        return std::string(texts::kFileBusy);
    case EEXIST:
        return std::string(texts::kFileExists);
    default:
        return std::string(texts::kFileSystemError) + std::to_string(error);
    }
}

bool WriteWholeFile(const std::string& path, std::string_view content, std::string& reason) {
    std::string target;
    if (const int error = FinalTarget(path, target); error != 0) {
        reason = FileErrorReason(error);
        return false;
    }
    std::optional<struct stat> existing;
    if (reason = RefusedTarget(target, existing); !reason.empty()) {
        return false;
    }
    std::string temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0) {
        reason = FileErrorReason(errno);
        return false;
    }
    bool written = !existing || ::fchmod(fd, existing->st_mode & 07777) == 0;
    written = written && WriteAll(fd, content) && ::fsync(fd) == 0;
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        reason = FileErrorReason(error);
        return false;
    }
    SyncFolder(target);
    return true;
}

FilePointer OpenRegularFileForReading(const char* path) {
    if (path == nullptr || !MissingOrRegular(path)) {
        return nullptr;
    }
    return RegularStream(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), "rb");
}

FilePointer OpenLogForAppending(const char* path) {
    // Links are followed as a whole-file write follows them.
    std::string target;
    if (path == nullptr || FinalTarget(path, target) != 0 || !MissingOrRegular(target.c_str())) {
        return nullptr;
    }
    return RegularStream(::open(target.c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                0666),
                         "ab");
}

} // namespace tervik
