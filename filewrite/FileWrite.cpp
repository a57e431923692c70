#include "filewrite/FileWrite.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace filewrite {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
// How often a name that changed between its judgement and its opening is judged again.
constexpr int kMaxReopens = 100;
// The part of the file name kept in a temporary name, so that it stays within NAME_MAX.
constexpr std::size_t kTemporaryNameKept = 200;

// An open descriptor, closed once.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; the close's error number, 0 when it went.
    int Close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

    int fd_ = -1;
};

Result Failed(int error, Refusal refusal = Refusal::None) {
    return {error, refusal, false};
}

// The final target of a path: its folder, open, and its name there, with the name's status
// as it was judged.
struct Target {
    Descriptor folder;
    std::string name;
    bool exists = false;
    struct stat status {};
};

// Whether the symbolic link of status `link`, in the open folder `folder`, may be followed:
// the kernel's rule for a folder that is sticky and writable by all. There a link is
// followed only when it belongs to this process or to the folder's owner, since another
// user may have planted it.
Result JudgeLink(int folder, const struct stat& link) {
    if (link.st_uid == ::geteuid()) {
        return {};
    }
    struct stat st {};
    if (::fstat(folder, &st) != 0) {
        return Failed(errno);
    }
    const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    return shared && st.st_uid != link.st_uid ? Failed(EACCES, Refusal::Link) : Result{};
}

// Follows `path` through its links to the final target, each link judged by JudgeLink in
// its own folder.
Result Resolve(const char* path, Target& target) {
    if (path == nullptr || *path == '\0') {
        return Failed(ENOENT);
    }
    std::string current = path;
    // The folder a relative link is taken from: the current directory at first, later the
    // folder of the link that named it.
    Descriptor base;
    for (int links = 0;; ++links) {
        const auto slash = current.rfind('/');
        const std::string folderPart = slash == std::string::npos ? std::string(".")
                                       : slash == 0               ? std::string("/")
                                                                  : current.substr(0, slash);
        std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
        Descriptor folder(::openat(base ? base.Get() : AT_FDCWD, folderPart.c_str(),
                                   O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) {
            return Failed(errno);
        }
        if (name.empty()) {
            return Failed(EISDIR, Refusal::Folder);
        }
        struct stat st {};
        if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return Failed(errno);
            }
            target = {std::move(folder), std::move(name), false, {}};
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            target = {std::move(folder), std::move(name), true, st};
            return {};
        }
        if (links == kMaxLinks) {
            return Failed(ELOOP);
        }
        if (const Result judged = JudgeLink(folder.Get(), st); !judged) {
            return judged;
        }
        std::array<char, PATH_MAX> text{};
        const ssize_t length = ::readlinkat(folder.Get(), name.c_str(), text.data(), text.size());
        if (length < 0) {
            return Failed(errno);
        }
        if (static_cast<std::size_t>(length) >= text.size()) {
            return Failed(ENAMETOOLONG);
        }
        if (length == 0) {
            return Failed(ENOENT);
        }
        current.assign(text.data(), static_cast<std::size_t>(length));
        base = std::move(folder);
    }
}

// Why an existing target of status `st` may not be written.
Result JudgeExisting(const Target& target, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        return Failed(EISDIR, Refusal::Folder);
    }
    if (!S_ISREG(st.st_mode)) {
        return Failed(EINVAL, Refusal::NotRegular);
    }
    // Asked for the effective user; the superuser passes that check, so the mode bits count.
    if (::faccessat(target.folder.Get(), target.name.c_str(), W_OK,
                    AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 ||
        (st.st_mode & 0222) == 0) {
        return Failed(EACCES, Refusal::ReadOnly);
    }
    return {};
}

Result JudgeTarget(const Target& target) {
    return target.exists ? JudgeExisting(target, target.status) : Result{};
}

// Whether `size` more bytes at `offset` stay within the process's file-size limit.
bool WithinSizeLimit(off_t offset, std::size_t size) {
    rlimit limit{};
    if (size == 0 || ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    const auto start = static_cast<std::uintmax_t>(offset < 0 ? 0 : offset);
    return start <= limit.rlim_cur && size <= limit.rlim_cur - start;
}

// Writes all of `bytes`; the error number of the failed write, 0 when everything went.
int WriteAll(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return EIO;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Flushes the folder, so that a new name in it survives a crash.
void SyncFolder(int folder) {
    const Descriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.Get());
    }
}

// The mode a file created with 0666 gets: the umask is read from the kernel, since umask()
// would change it for every thread while it is asked.
mode_t NewFileMode() {
    mode_t mask = 022;
    const Descriptor fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    std::array<char, 4096> text{};
    const ssize_t length = fd ? ::read(fd.Get(), text.data(), text.size() - 1) : -1;
    if (length > 0) {
        if (const char* line = std::strstr(text.data(), "\nUmask:")) {
            mask = static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
        }
    }
    return 0666 & ~mask;
}

std::string TemporarySuffix() {
    std::uint64_t unique = 0;
    if (::getrandom(&unique, sizeof unique, GRND_NONBLOCK) != sizeof unique) {
        static std::atomic<std::uint64_t> counter{0};
        unique = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                 static_cast<std::uint64_t>(std::time(nullptr)) ^ ++counter;
    }
    std::array<char, 24> suffix{};
    std::snprintf(suffix.data(), suffix.size(), ".%012llx",
                  static_cast<unsigned long long>(unique & 0xFFFFFFFFFFFFULL));
    return suffix.data();
}

// A new temporary file beside the target, readable and writable by this process's user
// alone; its name in `temporary`.
Descriptor CreateTemporary(const Target& target, std::string& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary.assign(1, '.');
        temporary.append(target.name, 0, kTemporaryNameKept);
        temporary.append(TemporarySuffix());
        Descriptor fd(::openat(target.folder.Get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return Descriptor();
}

// Gives the written temporary file `fd` the owner, group and mode of the old file `old`, as
// far as this process may; set-ID bits go with an owner or group that could not be kept.
int TakeOldAttributes(int fd, const struct stat& old) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) {
        return errno;
    }
    uid_t owner = mine.st_uid;
    gid_t group = mine.st_gid;
    if (owner != old.st_uid || group != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) == 0) {
            owner = old.st_uid;
            group = old.st_gid;
        } else if (group != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) {
            group = old.st_gid;
        }
    }
    mode_t mode = old.st_mode & 07777;
    if (owner != old.st_uid) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    if (group != old.st_gid) {
        mode &= ~static_cast<mode_t>(S_ISGID);
    }
    return ::fchmod(fd, mode) != 0 ? errno : 0;
}

// Takes a failed append back on its descriptor: a file it created is emptied and its name
// removed while the name still leads to it; an old one is cut back to `size`. False when
// the cut failed.
bool TakeBack(const Target& target, int fd, bool created, off_t size) {
    if (!created) {
        return ::ftruncate(fd, size) == 0;
    }
    const bool emptied = ::ftruncate(fd, 0) == 0;
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd, &mine) == 0 &&
        ::fstatat(target.folder.Get(), target.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) {
        return ::unlinkat(target.folder.Get(), target.name.c_str(), 0) == 0 || emptied;
    }
    return emptied;
}

// The final target of `path` opened for appending, as a regular file; `created` tells
// whether this call made it.
Result OpenForAppending(const char* path, Target& target, Descriptor& fd, bool& created) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int reopens = 0;; ++reopens) {
        if (const Result resolved = Resolve(path, target); !resolved) {
            return resolved;
        }
        if (const Result judged = JudgeTarget(target); !judged) {
            return judged;
        }
        created = !target.exists;
        fd = Descriptor(created ? ::openat(target.folder.Get(), target.name.c_str(),
                                           kFlags | O_CREAT | O_EXCL, 0666)
                                : ::openat(target.folder.Get(), target.name.c_str(), kFlags));
        if (fd) {
            return {};
        }
        // The name changed since it was judged: a link (ELOOP), a new file (EEXIST), none
        // (ENOENT) or a FIFO without reader (ENXIO) stands there now.
        const int error = errno;
        const bool changed = error == ELOOP || error == EEXIST || error == ENOENT || error == ENXIO;
        if (!changed) {
            return Failed(error);
        }
        if (reopens == kMaxReopens) {
            // Changed again at every try, as only another user racing the call changes it:
            // refused for what it last turned into.
            return error == ELOOP   ? Failed(EACCES, Refusal::Link)
                   : error == ENXIO ? Failed(EINVAL, Refusal::NotRegular)
                                    : Failed(error);
        }
    }
}

} // namespace

Result CheckTarget(const char* path) {
    Target target;
    if (const Result resolved = Resolve(path, target); !resolved) {
        return resolved;
    }
    return JudgeTarget(target);
}

Result WriteWholeFile(const char* path, std::string_view bytes) {
    Target target;
    if (const Result resolved = Resolve(path, target); !resolved) {
        return resolved;
    }
    if (const Result judged = JudgeTarget(target); !judged) {
        return judged;
    }
    if (!WithinSizeLimit(0, bytes.size())) {
        return Failed(EFBIG);
    }
    std::string temporary;
    Descriptor fd = CreateTemporary(target, temporary);
    if (!fd) {
        return Failed(errno);
    }
    int error = WriteAll(fd.Get(), bytes);
    if (error == 0 && ::fsync(fd.Get()) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = target.exists ? TakeOldAttributes(fd.Get(), target.status)
                : ::fchmod(fd.Get(), NewFileMode()) != 0 ? errno
                                                         : 0;
    }
    if (const int closed = fd.Close(); error == 0) {
        error = closed;
    }
    if (error == 0 && ::renameat(target.folder.Get(), temporary.c_str(), target.folder.Get(),
                                 target.name.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlinkat(target.folder.Get(), temporary.c_str(), 0);
        return Failed(error);
    }
    SyncFolder(target.folder.Get());
    return {};
}

Result AppendToFile(const char* path, std::string_view bytes, Sync sync) {
    Target target;
    Descriptor fd;
    bool created = false;
    if (const Result opened = OpenForAppending(path, target, fd, created); !opened) {
        return opened;
    }
    struct stat before {};
    if (::fstat(fd.Get(), &before) != 0) {
        const int error = errno;
        TakeBack(target, fd.Get(), created, 0);
        return Failed(error);
    }
    // Opened without waiting, so that a FIFO put in its place could not hold the call; only
    // a regular file is written.
    if (!S_ISREG(before.st_mode)) {
        return Failed(EINVAL, Refusal::NotRegular);
    }
    if (!created && (before.st_mode & 0222) == 0) {
        return Failed(EACCES, Refusal::ReadOnly);
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    int error = flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ? errno : 0;
    if (error == 0 && !WithinSizeLimit(before.st_size, bytes.size())) {
        error = EFBIG;
    }
    if (error == 0) {
        error = WriteAll(fd.Get(), bytes);
    }
    if (error == 0 && sync == Sync::Yes && ::fsync(fd.Get()) != 0) {
        error = errno;
    }
    if (error != 0) {
        const bool whole = TakeBack(target, fd.Get(), created, before.st_size);
        return {error, Refusal::None, !whole};
    }
    if (const int closed = fd.Close(); closed != 0) {
        // Too late to take anything back.
        return {closed, Refusal::None, true};
    }
    if (created && sync == Sync::Yes) {
        SyncFolder(target.folder.Get());
    }
    return {};
}

} // namespace filewrite
