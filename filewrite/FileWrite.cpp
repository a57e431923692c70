#include "filewrite/FileWrite.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

namespace filewrite {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
// How often a name that changed under the call is judged again.
constexpr int kMaxReopens = 100;
// The part of the file name kept in a temporary name, so that it stays within NAME_MAX.
constexpr std::size_t kTemporaryNameKept = 200;
// The extended attribute that holds a file's access ACL.
constexpr const char* kAccessAcl = "system.posix_acl_access";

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

// The final target of a path: its folder, open, with the folder's status, and its name
// there, with the name's status as it was judged.
struct Target {
    Descriptor folder;
    struct stat folderStatus {};
    std::string name;
    bool exists = false;
    struct stat status {};
};

// Whether a link or file of `owner` in the folder of status `folder` may be followed or
// written: the kernel's rules for a folder that is sticky and writable by all
// (fs.protected_symlinks, fs.protected_regular). There only what belongs to this process or
// to the folder's owner is taken, since another user may have planted anything else.
bool Trusted(const struct stat& folder, uid_t owner) {
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || owner == ::geteuid() || owner == folder.st_uid;
}

// Follows `path` through its links to the final target, each link judged by Trusted in its
// own folder.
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
        struct stat folderStatus {};
        if (!folder || ::fstat(folder.Get(), &folderStatus) != 0) {
            return Failed(errno);
        }
        if (name.empty()) {
            return Failed(EISDIR, Refusal::Folder);
        }
        struct stat st {};
        const bool exists = ::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT) {
            return Failed(errno);
        }
        if (!exists || !S_ISLNK(st.st_mode)) {
            target = {std::move(folder), folderStatus, std::move(name), exists, st};
            return {};
        }
        if (links == kMaxLinks) {
            return Failed(ELOOP);
        }
        if (!Trusted(folderStatus, st.st_uid)) {
            return Failed(EACCES, Refusal::Link);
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

// Why a file of status `st` in the folder of status `folder` may not be written, as far as
// its status tells: only a regular file is, and in a shared folder only one of this process
// or of the folder's owner.
Result JudgeKind(const struct stat& folder, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        return Failed(EISDIR, Refusal::Folder);
    }
    if (!S_ISREG(st.st_mode)) {
        return Failed(EINVAL, Refusal::NotRegular);
    }
    if (!Trusted(folder, st.st_uid)) {
        return Failed(EACCES, Refusal::OtherUsersFile);
    }
    return {};
}

// The superuser passes the write check of the kernel, so a file without any write bit is
// refused by its mode.
bool HasWriteBit(const struct stat& st) {
    return (st.st_mode & 0222) != 0;
}

// Why the existing target may not be written. ENOENT: its name went after its status was
// taken.
Result JudgeExisting(const Target& target) {
    if (const Result kind = JudgeKind(target.folderStatus, target.status); !kind) {
        return kind;
    }
    // Asked for the effective user; EROFS for a read-only file system.
    if (::faccessat(target.folder.Get(), target.name.c_str(), W_OK,
                    AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == EACCES ? Failed(EACCES, Refusal::ReadOnly) : Failed(errno);
    }
    return HasWriteBit(target.status) ? Result{} : Failed(EACCES, Refusal::ReadOnly);
}

// Why the open file of status `st` in the target's folder may not be written: it may be
// another file than the one judged by name. A file the call created is written whatever its
// mode.
Result JudgeOpened(const Target& target, const struct stat& st, bool created) {
    if (const Result kind = JudgeKind(target.folderStatus, st); !kind) {
        return kind;
    }
    return created || HasWriteBit(st) ? Result{} : Failed(EACCES, Refusal::ReadOnly);
}

// Resolves `path` and judges its final target; a name that goes between its status and the
// write check (a log renamed away) is judged again.
Result Judge(const char* path, Target& target) {
    for (int tries = 0;; ++tries) {
        if (const Result resolved = Resolve(path, target); !resolved) {
            return resolved;
        }
        const Result judged = target.exists ? JudgeExisting(target) : Result{};
        if (judged.error != ENOENT || tries == kMaxReopens) {
            return judged;
        }
    }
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

// How the final target is opened: for appending (created when missing), or when it exists,
// for reading the attributes that its rewrite keeps.
enum class Opening { Append, Attributes };

// The final target opened without following a link or waiting for a FIFO; -1 and errno
// when that failed.
int OpenTarget(const Target& target, Opening how) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int folder = target.folder.Get();
    const char* name = target.name.c_str();
    if (how == Opening::Append) {
        const int create = target.exists ? 0 : O_CREAT | O_EXCL;
        return ::openat(folder, name, O_WRONLY | O_APPEND | create | kFlags, 0666);
    }
    // A file this process may write but not read is opened for writing alone, never
    // truncated.
    const int fd = ::openat(folder, name, O_RDONLY | kFlags);
    return fd >= 0 || errno != EACCES ? fd : ::openat(folder, name, O_WRONLY | kFlags);
}

// Judges `path` and opens its final target as `how` says (a missing one is not opened for
// its attributes), both again while the name changes between them. A missing target is not
// created for an append of `appending` bytes that no file could take within the file-size
// limit (EFBIG).
Result JudgeAndOpen(const char* path, Opening how, Target& target, Descriptor& fd,
                    std::size_t appending = 0) {
    for (int reopens = 0;; ++reopens) {
        if (const Result judged = Judge(path, target); !judged) {
            return judged;
        }
        if (!target.exists && how == Opening::Attributes) {
            return {};
        }
        if (!target.exists && !WithinSizeLimit(0, appending)) {
            return Failed(EFBIG);
        }
        fd = Descriptor(OpenTarget(target, how));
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

// SIGXFSZ held back for the calling thread while it lives (the kernel sends it to the thread
// that wrote), so that a write that meets the file-size limit fails with EFBIG whatever
// another writer made of the file's size meanwhile. A signal raised meanwhile is taken
// before the mask is restored; one pending before is left to the caller.
class FileSizeSignalHeld {
public:
    FileSizeSignalHeld() {
        ::sigemptyset(&signal_);
        ::sigaddset(&signal_, SIGXFSZ);
        held_ = ::pthread_sigmask(SIG_BLOCK, &signal_, &previous_) == 0;
        pendingBefore_ = held_ && Pending();
    }
    ~FileSizeSignalHeld() {
        if (!held_) {
            return;
        }
        const int error = errno;
        if (!pendingBefore_ && Pending()) {
            const timespec now{};
            while (::sigtimedwait(&signal_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = error;
    }
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

private:
    static bool Pending() {
        sigset_t pending;
        return ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGXFSZ) == 1;
    }

    sigset_t signal_{};
    sigset_t previous_{};
    bool held_ = false;
    bool pendingBefore_ = false;
};

// Writes all of `bytes` to the private file `fd`, with SIGXFSZ held back; the error number of
// the failed write, 0 when everything went.
int WriteAll(int fd, std::string_view bytes) {
    const FileSizeSignalHeld held;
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

// Appends `bytes` to `fd` (open with O_APPEND) in one write, with SIGXFSZ held back, so that
// no other append lands inside them. A short write is not continued, since its rest would go
// after whatever was appended meanwhile: the append failed, and `written` tells how many of
// its bytes stayed. The error number, 0 when every byte went.
int WriteOnce(int fd, std::string_view bytes, std::size_t& written) {
    written = 0;
    if (bytes.empty()) {
        return 0;
    }
    const FileSizeSignalHeld held;
    ssize_t n = 0;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return errno;
    }
    written = static_cast<std::size_t>(n);
    if (written == bytes.size()) {
        return 0;
    }
    // The next write would tell why; without it, the file-size limit or a full disk (or
    // quota) is what stops a regular file short. The offset after an appended write is the
    // end of its bytes.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    return n == 0 ? EIO : WithinSizeLimit(end, bytes.size() - written) ? ENOSPC : EFBIG;
}

// Flushes the folder, so that a new name in it survives a crash.
void SyncFolder(int folder) {
    const Descriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.Get());
    }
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

// A new temporary file beside the target, created with `mode` (the umask and the folder's
// default ACL applied as to any new file); its name in `temporary`.
Descriptor CreateTemporary(const Target& target, mode_t mode, std::string& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary.assign(1, '.');
        temporary.append(target.name, 0, kTemporaryNameKept);
        temporary.append(TemporarySuffix());
        Descriptor fd(::openat(target.folder.Get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return Descriptor();
}

// Whether `error` says that the file system keeps no ACLs.
bool NoAcls(int error) {
#if ENOTSUP != EOPNOTSUPP
    if (error == EOPNOTSUPP) {
        return true;
    }
#endif
    return error == ENOTSUP;
}

// A file's access ACL, as its extended attribute holds it.
struct AccessAcl {
    bool kept = false; // whether the file system keeps ACLs
    std::string value; // empty when the file has none beyond its mode
};

// The access ACL of the file open as `fd`; the error number when it could not be read.
int ReadAccessAcl(int fd, AccessAcl& acl) {
    for (int tries = 0; tries < 10; ++tries) {
        const ssize_t size = ::fgetxattr(fd, kAccessAcl, nullptr, 0);
        if (size <= 0) {
            if (size < 0 && errno != ENODATA) {
                return NoAcls(errno) ? 0 : errno;
            }
            acl = {true, {}};
            return 0;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, kAccessAcl, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            acl = {true, std::move(value)};
            return 0;
        }
        // Changed between the two calls: asked again.
        if (errno != ERANGE && errno != ENODATA) {
            return errno;
        }
    }
    return ERANGE;
}

// Gives the written temporary file `fd` the owner, group, access ACL and mode of the old
// file `old`, as far as this process may; set-ID bits go with an owner or group that could
// not be kept. The mode comes last: it sets the ACL's mask from its group bits, which are
// the old file's mask, and gives back the set-ID bits that the change of owner cleared.
int TakeOldAttributes(int fd, const struct stat& old, const AccessAcl& acl) {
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
    if (acl.kept) {
        // An ACL the temporary file took from the folder's default ACL goes with the old
        // file's, or without one.
        const bool set = acl.value.empty() ? ::fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA
                                           : ::fsetxattr(fd, kAccessAcl, acl.value.data(),
                                                         acl.value.size(), 0) == 0;
        if (!set && !NoAcls(errno)) {
            return errno;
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

// Appends `bytes` to the judged file open as `fd`, of status `st`, which the call created
// when `created` says so. Whatever the write put in stays: nothing is locked, waited for,
// read back or cut.
Result AppendOpened(const Target& target, Descriptor& fd, bool created, const struct stat& st,
                    std::string_view bytes, Sync sync) {
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Failed(errno);
    }
    if (!WithinSizeLimit(st.st_size, bytes.size())) {
        return Failed(EFBIG);
    }
    std::size_t written = 0;
    int error = WriteOnce(fd.Get(), bytes, written);
    if (error == 0 && sync == Sync::Yes && ::fsync(fd.Get()) != 0) {
        error = errno;
    }
    if (const int closed = fd.Close(); error == 0) {
        error = closed;
    }
    if (error != 0) {
        return {error, Refusal::None, written > 0};
    }
    if (created && sync == Sync::Yes) {
        SyncFolder(target.folder.Get());
    }
    return {};
}

} // namespace

Result CheckTarget(const char* path) {
    Target target;
    return Judge(path, target);
}

Result WriteWholeFile(const char* path, std::string_view bytes) {
    Target target;
    Descriptor old;
    if (const Result opened = JudgeAndOpen(path, Opening::Attributes, target, old); !opened) {
        return opened;
    }
    struct stat oldStatus {};
    AccessAcl acl;
    if (old) {
        if (::fstat(old.Get(), &oldStatus) != 0) {
            return Failed(errno);
        }
        if (const Result judged = JudgeOpened(target, oldStatus, false); !judged) {
            return judged;
        }
        if (const int error = ReadAccessAcl(old.Get(), acl); error != 0) {
            return Failed(error);
        }
        old.Close();
    }
    if (!WithinSizeLimit(0, bytes.size())) {
        return Failed(EFBIG);
    }
    // A new file is made as any file there (umask, the folder's default ACL); the new content
    // of an existing one stays private until it takes the old file's attributes.
    std::string temporary;
    Descriptor fd = CreateTemporary(target, target.exists ? 0600 : 0666, temporary);
    if (!fd) {
        return Failed(errno);
    }
    int error = WriteAll(fd.Get(), bytes);
    if (error == 0 && ::fsync(fd.Get()) != 0) {
        error = errno;
    }
    if (error == 0 && target.exists) {
        error = TakeOldAttributes(fd.Get(), oldStatus, acl);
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
    for (int reopens = 0;; ++reopens) {
        Target target;
        Descriptor fd;
        if (const Result opened = JudgeAndOpen(path, Opening::Append, target, fd, bytes.size());
            !opened) {
            return opened;
        }
        const bool created = !target.exists;
        // Opened without waiting, so that a FIFO put in its place could not hold the call;
        // the file open may be another than the one judged by name.
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) {
            return Failed(errno);
        }
        if (const Result judged = JudgeOpened(target, st, created); !judged) {
            return judged;
        }
        if (st.st_nlink == 0) {
            // Removed, or another file renamed over it, since it was judged: from the name
            // again.
            if (reopens == kMaxReopens) {
                return Failed(ENOENT);
            }
            continue;
        }
        return AppendOpened(target, fd, created, st, bytes, sync);
    }
}

} // namespace filewrite
