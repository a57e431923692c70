#include "filewrite/FileWrite.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <utility>

namespace filewrite {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
// How often a name that changed under the call is judged again.
constexpr int kMaxReopens = 100;
// The part of the file name kept in a temporary name, so that it stays within NAME_MAX.
constexpr std::size_t kTemporaryNameKept = 200;
// The byte that our appenders lock while they write (shared) and while one takes a failed
// entry back (exclusive): past any real file size, so that it stands for the whole file to
// ours alone. Open-file-description locks, so that every append, in whatever process or
// thread, holds its own.
constexpr off_t kAppendersByte = std::numeric_limits<off_t>::max();
// How long an append waits for its lock while only ours keep it out: a take-back holds the
// exclusive lock for a look at the file's size and a cut, an append its lock for one write,
// so this is far more than a busy machine takes for them.
constexpr auto kOursWait = std::chrono::seconds(3);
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

// How the final target is opened: for appending (created when missing), or when it exists,
// for reading the attributes that its rewrite keeps.
enum class Opening { Append, Attributes };

// The final target opened without following a link or waiting for a FIFO; -1 and errno
// when that failed.
int OpenTarget(const Target& target, Opening how) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int folder = target.folder.Get();
    const char* name = target.name.c_str();
    // An append reads nothing, but needs a descriptor open for reading for a shared lock.
    const int flags = how == Opening::Append ? O_APPEND | kFlags : kFlags;
    if (how == Opening::Append && !target.exists) {
        return ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | flags, 0666);
    }
    // A file this process may write but not read is opened for writing alone, never
    // truncated.
    const int fd = ::openat(folder, name, (how == Opening::Append ? O_RDWR : O_RDONLY) | flags);
    return fd >= 0 || errno != EACCES ? fd : ::openat(folder, name, O_WRONLY | flags);
}

// Judges `path` and opens its final target as `how` says (a missing one is not opened for
// its attributes), both again while the name changes between them.
Result JudgeAndOpen(const char* path, Opening how, Target& target, Descriptor& fd) {
    for (int reopens = 0;; ++reopens) {
        if (const Result judged = Judge(path, target); !judged) {
            return judged;
        }
        if (!target.exists && how == Opening::Attributes) {
            return {};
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

// Whether `size` more bytes at `offset` stay within the process's file-size limit.
bool WithinSizeLimit(off_t offset, std::size_t size) {
    rlimit limit{};
    if (size == 0 || ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    const auto start = static_cast<std::uintmax_t>(offset < 0 ? 0 : offset);
    return start <= limit.rlim_cur && size <= limit.rlim_cur - start;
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

// Where the bytes of an append went in its file: `count` bytes from `start` to `end`; `known`
// is false when that could not be told.
struct Written {
    std::size_t count = 0;
    off_t start = 0;
    off_t end = 0;
    bool known = true;
};

// Appends `bytes` to `fd` (open with O_APPEND) in one write, with SIGXFSZ held back, so that
// no other append lands inside them. A short write is not continued, since its rest would go
// after whatever was appended meanwhile: the append failed, and `written` tells what stayed.
// The error number, 0 when every byte went.
int WriteOnce(int fd, std::string_view bytes, Written& written) {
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
    if (n > 0) {
        // The offset after an appended write is the end of its bytes.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        written = {static_cast<std::size_t>(n), at - n, at, at >= n};
    }
    if (written.count == bytes.size()) {
        return 0;
    }
    // The next write would tell why; without it, the file-size limit or a full disk (or
    // quota) is what stops a regular file short.
    return n == 0                                                       ? EIO
           : WithinSizeLimit(written.end, bytes.size() - written.count) ? ENOSPC
                                                                        : EFBIG;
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

// Whether every user who may write the file open as `fd` may read it as well, by its mode and
// access ACL: only a descriptor open for reading can hold the appenders' byte, so only then
// does every append of ours hold it while it writes (or look at its bytes afterwards), and
// only then may a failed one take its bytes back. False where that cannot be told.
bool EveryWriterMayRead(int fd) {
    // Of the bits read, write and execute of one class: writing without reading.
    const auto writeOnly = [](unsigned bits) { return (bits & 06) == 02; };
    struct stat st {};
    AccessAcl acl;
    if (::fstat(fd, &st) != 0 || ReadAccessAcl(fd, acl) != 0) {
        return false;
    }
    if (acl.value.empty()) {
        return !writeOnly(st.st_mode >> 6) && !writeOnly(st.st_mode >> 3) && !writeOnly(st.st_mode);
    }
    // The extended attribute: a version of 4 bytes, then entries of a tag (2 bytes), the
    // permission bits (2) and an id (4), little-endian.
    constexpr unsigned kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kMask = 0x10;
    const auto byteAt = [&acl](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(acl.value[at]));
    };
    const auto wordAt = [&byteAt](std::size_t at) { return byteAt(at) | byteAt(at + 1) << 8; };
    const std::size_t size = acl.value.size();
    if (size < 4 || (size - 4) % 8 != 0 || wordAt(0) != 2 || wordAt(2) != 0) {
        return false;
    }
    unsigned mask = 07;
    for (std::size_t at = 4; at < size; at += 8) {
        if (wordAt(at) == kMask) {
            mask = wordAt(at + 2);
        }
    }
    for (std::size_t at = 4; at < size; at += 8) {
        const unsigned tag = wordAt(at);
        const bool masked = tag == kUser || tag == kGroupObject || tag == kGroup;
        if (tag != kMask && writeOnly(masked ? wordAt(at + 2) & mask : wordAt(at + 2))) {
            return false;
        }
    }
    return true;
}

// An append's lock on the appenders' byte of the file open as `fd`, released when it goes.
// An append holds it shared while it writes; a failed one takes its bytes back only while it
// holds it exclusively, so that no append of ours can be writing. Only write locks keep a
// shared lock out, and only a writer can hold one: our take-backs, or another program that
// may write the file anyway. Anyone who may read the file can take read locks on the byte (a
// whole-file read lock covers it), which keep out only exclusive locks, so only take-backs.
class AppendLock {
public:
    explicit AppendLock(int fd) : fd_(fd) {
        const int mode = ::fcntl(fd_, F_GETFL);
        readable_ = mode >= 0 && (mode & O_ACCMODE) != O_WRONLY;
    }
    ~AppendLock() { Release(); }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

    // How an append went for its lock.
    enum class Taken {
        Held,    // held
        Without, // to be gone on without: a descriptor open for writing alone, a file system
                 // that keeps no such locks, another program's write lock on the byte, or a
                 // file that lost its last name meanwhile, which the caller sees
        Busy,    // held by a take-back of ours past the wait, which may be cutting the file
    };

    // Whether the descriptor may hold the lock and read what it wrote.
    bool Readable() const { return readable_; }

    // Takes the shared lock an append holds while it writes; waits only while a take-back of
    // ours holds the byte and the file still has a name.
    Taken TakeToWrite() {
        if (!readable_) {
            return Taken::Without;
        }
        const auto named = [this] {
            struct stat st {};
            return ::fstat(fd_, &st) != 0 || st.st_nlink > 0;
        };
        const Taken taken = Take(F_RDLCK, named);
        held_ = taken == Taken::Held;
        return taken;
    }

    // Takes the exclusive lock, from the shared one or none. Waits only while appends of ours
    // keep it out and `wanted` says it is still worth having; any other lock ends the wait,
    // since it may be kept for good.
    template <class Wanted> bool TakeExclusive(Wanted wanted) {
        if (!Set(F_WRLCK)) {
            // Failed appends of ours must not keep each other out with their shared locks.
            Release();
            if (Take(F_WRLCK, wanted) != Taken::Held) {
                return false;
            }
        }
        held_ = true;
        return true;
    }

    // Waits, three seconds at most, while a take-back of ours holds the byte exclusively:
    // false when one still does. Once none does, no take-back that looked at the file's size
    // before this append's bytes went in can still cut them.
    bool WaitForTakeBacks() const {
        return Wait([this] { return HolderAgainst(F_RDLCK) != Holder::Ours; });
    }

    // Gives up whatever this append holds: a child forked meanwhile keeps the descriptor
    // until it executes, but not the lock.
    void Release() {
        if (held_) {
            Set(F_UNLCK);
            held_ = false;
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    // Waits up to kOursWait until `done` says so; its last answer.
    template <class Done> static bool Wait(Done done) {
        const auto end = Clock::now() + kOursWait;
        auto pause = std::chrono::microseconds(50);
        while (!done()) {
            const auto now = Clock::now();
            if (now >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - now));
            pause = std::min(pause * 2, std::chrono::microseconds(2000));
        }
        return true;
    }

    // Takes a lock of `type` on the byte, waiting up to kOursWait while only locks of
    // ours keep it out and `goOn` says so.
    template <class GoOn> Taken Take(short type, GoOn goOn) {
        Taken taken = Taken::Busy;
        Wait([&] {
            while (!Set(type)) {
                if (errno == EINTR) {
                    continue;
                }
                const Holder holder =
                    errno == EAGAIN || errno == EACCES ? HolderAgainst(type) : Holder::Other;
                if (holder == Holder::Other || !goOn()) {
                    taken = Taken::Without;
                    return true;
                }
                if (holder == Holder::Ours) {
                    return false;
                }
                // Let go meanwhile: tried again at once.
            }
            taken = Taken::Held;
            return true;
        });
        return taken;
    }

    bool Set(short type) {
        struct flock range = Range(type);
        return ::fcntl(fd_, F_OFD_SETLK, &range) == 0;
    }

    enum class Holder { None, Ours, Other };

    // Who holds a lock that keeps one of `type` out. Ours lock the byte alone (a lock that
    // starts there can take no other), as open-file-description locks, which name no
    // process; another program's lock starts before it, or names its process. Other where
    // the file system keeps no such locks.
    Holder HolderAgainst(short type) const {
        struct flock range = Range(type);
        if (::fcntl(fd_, F_OFD_GETLK, &range) != 0) {
            return Holder::Other;
        }
        if (range.l_type == F_UNLCK) {
            return Holder::None;
        }
        return range.l_pid == -1 && range.l_start == kAppendersByte ? Holder::Ours : Holder::Other;
    }

    static struct flock Range(short type) {
        struct flock range {};
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = kAppendersByte;
        range.l_len = 1;
        return range;
    }

    int fd_;
    bool readable_ = false;
    bool held_ = false;
};

// Removes the file open as `fd` that the call created, when it is empty and its name still
// leads to it.
void RemoveIfEmpty(const Target& target, int fd) {
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd, &mine) == 0 && mine.st_size == 0 &&
        ::fstatat(target.folder.Get(), target.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) {
        ::unlinkat(target.folder.Get(), target.name.c_str(), 0);
    }
}

// How a failed append's bytes stand in its file of size `size`: none of them (none written,
// or the file emptied or cut below them meanwhile), ending it, or kept there (something
// after them, or the file cut into them).
enum class Standing { None, Last, Kept };

Standing StandingOf(const Written& written, off_t size) {
    if (written.count == 0 || (written.known && size <= written.start)) {
        return Standing::None;
    }
    return written.known && size == written.end ? Standing::Last : Standing::Kept;
}

// Takes a failed append back: only an append that wrote under its lock, only under the
// exclusive one, so that no append of ours lands between the look at the file's size and the
// cut, and only in a file that every user who may write it may read, so that no append of
// ours wrote without the lock. Its bytes are cut off only while they still end the file,
// never so that the file grows; a file it created goes when left empty. False when some of
// its bytes stay.
bool TakeBack(const Target& target, int fd, bool created, bool wroteLocked, AppendLock& lock,
              const Written& written) {
    const auto size = [fd] {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? st.st_size : off_t{-1};
    };
    // Worth waiting for while the bytes end the file, or the empty file made stays empty.
    const auto wanted = [&] {
        const off_t now = size();
        const Standing standing = StandingOf(written, now);
        return standing == Standing::Last || (standing == Standing::None && created && now == 0);
    };
    if (!wroteLocked || !wanted() || !lock.TakeExclusive(wanted) || !EveryWriterMayRead(fd)) {
        return StandingOf(written, size()) == Standing::None;
    }
    const Standing standing = StandingOf(written, size());
    const bool whole = standing == Standing::None ||
                       (standing == Standing::Last && ::ftruncate(fd, written.start) == 0);
    if (created) {
        RemoveIfEmpty(target, fd);
    }
    return whole;
}

// What became of bytes that an append wrote without holding the appenders' byte, once no
// take-back of ours that looked at the file before they went in can still cut them.
enum class Fate {
    Stand,   // still in the file as written
    Gone,    // cut by such a take-back, or the file lost its last name
    Unknown, // a take-back still under way past the wait, or the file could not be read
};

Fate FateOfUnlocked(int fd, const AppendLock& lock, const Written& written,
                    std::string_view bytes) {
    if (!lock.WaitForTakeBacks() || !written.known) {
        return Fate::Unknown;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return Fate::Unknown;
    }
    if (st.st_nlink == 0 || st.st_size < written.end) {
        return Fate::Gone;
    }
    std::array<char, 16384> buffer{};
    for (std::size_t done = 0; done < written.count;) {
        const std::size_t wanted = std::min(buffer.size(), written.count - done);
        const ssize_t n =
            ::pread(fd, buffer.data(), wanted, written.start + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Fate::Unknown;
        }
        if (n == 0 ||
            bytes.compare(done, static_cast<std::size_t>(n),
                          std::string_view(buffer.data(), static_cast<std::size_t>(n))) != 0) {
            return Fate::Gone;
        }
        done += static_cast<std::size_t>(n);
    }
    return Fate::Stand;
}

// How an append to an open file went: its result, or that a take-back of ours cut the
// bytes it wrote whole without the lock, so that it is to be made again.
struct Outcome {
    Result result;
    bool again = false;
};

// Appends `bytes` to the judged file open as `fd`, of status `st`; `taken` tells how `lock`
// went for the lock to write.
Outcome AppendOpened(const Target& target, Descriptor& fd, bool created, AppendLock& lock,
                     AppendLock::Taken taken, const struct stat& st, std::string_view bytes,
                     Sync sync) {
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    int error = flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ? errno : 0;
    if (error == 0 && !WithinSizeLimit(st.st_size, bytes.size())) {
        error = EFBIG;
    }
    Written written;
    if (error == 0) {
        error = WriteOnce(fd.Get(), bytes, written);
    }
    const bool locked = taken == AppendLock::Taken::Held;
    if (!locked && lock.Readable() && written.count > 0) {
        // Written beside another program's write lock (or where the file system keeps no
        // locks): a take-back of ours that looked at the file just before may have cut them.
        const Fate fate = FateOfUnlocked(fd.Get(), lock, written, bytes);
        if (fate == Fate::Gone && error == 0) {
            return {{}, true};
        }
        if (error != 0) {
            return {{error, Refusal::None, fate != Fate::Gone}};
        }
        if (fate == Fate::Unknown) {
            return {{EBUSY, Refusal::None, true}};
        }
    }
    if (error == 0) {
        // Once in, the bytes need no lock: a take-back cuts only what ends the file.
        lock.Release();
        if (sync == Sync::Yes && ::fsync(fd.Get()) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        const bool whole = TakeBack(target, fd.Get(), created, locked, lock, written);
        return {{error, Refusal::None, !whole}};
    }
    if (const int closed = fd.Close(); closed != 0) {
        // Too late to take anything back.
        return {{closed, Refusal::None, true}};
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
        if (const Result opened = JudgeAndOpen(path, Opening::Append, target, fd); !opened) {
            return opened;
        }
        const bool created = !target.exists;
        // Opened without waiting, so that a FIFO put in its place could not hold the call;
        // the file open may be another than the one judged by name. Judged before any lock
        // is waited for, so that nothing refused can hold the call either.
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) {
            return Failed(errno);
        }
        if (const Result judged = JudgeOpened(target, st, created); !judged) {
            return judged;
        }
        AppendLock lock(fd.Get());
        const AppendLock::Taken taken = lock.TakeToWrite();
        if (::fstat(fd.Get(), &st) != 0) {
            return Failed(errno);
        }
        if (st.st_nlink == 0) {
            // Removed meanwhile (a take-back removed the empty file it had made, or another
            // file was renamed over it): from the name again.
            if (reopens == kMaxReopens) {
                return Failed(ENOENT);
            }
            continue;
        }
        if (taken == AppendLock::Taken::Busy) {
            // Written now, the entry might be cut with a take-back's bytes.
            return Failed(EBUSY);
        }
        const Outcome outcome = AppendOpened(target, fd, created, lock, taken, st, bytes, sync);
        if (!outcome.again) {
            return outcome.result;
        }
        if (reopens == kMaxReopens) {
            // Cut again at every try, which only take-backs at every turn could do.
            return Failed(EBUSY);
        }
    }
}

} // namespace filewrite
