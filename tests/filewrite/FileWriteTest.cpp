// The one file-write implementation: owners, ACLs and modes, other users' files in shared
// folders, the file-size limit without its signal, appends that no lock delays and that take
// none, and the part a failed append leaves.

#include "filewrite/FileWrite.h"
#include "tests/otheruser/OtherUser.h"
#include "tests/otheruser/TaggedLog.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using otheruser::Folder;
using otheruser::kNobody;
using otheruser::kNogroup;

namespace {

struct stat StatusOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A folder with a small disk of 16 pages mounted at "small" in it, where it can be.
struct DiskBench {
    Folder folder;
    otheruser::SmallDisk disk{folder / "small", 16};

    std::string operator/(const std::string& name) const { return folder / ("small/" + name); }
};

// The access ACL of `path` as its extended attribute holds it, in hex; "none" without one.
std::string AccessAcl(const std::string& path) {
    std::string value(4096, '\0');
    const ssize_t size =
        ::lgetxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size());
    if (size < 0) {
        return errno == ENODATA ? "none" : std::string("unreadable: ") + std::strerror(errno);
    }
    std::string hex;
    for (ssize_t i = 0; i < size; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(value[i]));
        hex += byte;
    }
    return hex;
}

// Mode and access ACL of `path`, as one text.
std::string Permissions(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string(mode) + " " + AccessAcl(path);
}

// Whether the file system of `path` keeps ACLs.
bool KeepsAcls(const std::string& path) {
    return ::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0 ||
           errno == ENODATA;
}

// setfacl run on `path` with `arguments`; false when it failed.
bool SetAcl(const std::string& arguments, const std::string& path) {
    return std::system(("setfacl " + arguments + " '" + path + "'").c_str()) == 0;
}

// This child process without /proc (an empty file system over it in a mount namespace of
// its own); false when that could not be done.
bool WithoutProc() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") == 0 &&
           ::access("/proc/self/status", F_OK) != 0;
}

} // namespace

// A new file gets exactly what the shell's `: > file` gets in the same folder: the mode the
// umask leaves of 0666, or the folder's default ACL, however the process is set up (here
// without /proc).
TEST(WholeFileWrite, ANewFileTakesTheFoldersRulesAsTheShellsEmptyFileDoes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a mount namespace is made by root only";
    }
    const struct {
        const char* what;
        mode_t umask;
        const char* defaultAcl;
    } cases[] = {
        {"umask 077", 077, nullptr},
        {"umask 002", 002, nullptr},
        {"a default ACL for nobody, none for others", 077, "-m d:u:nobody:rw,d:o::-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        ASSERT_TRUE(folder.MakeFolder("site", 0777, 0));
        const std::string site = folder / "site";
        if (c.defaultAcl != nullptr) {
            if (!KeepsAcls(site)) {
                GTEST_SKIP() << "the file system of " << site << " keeps no ACLs";
            }
            ASSERT_TRUE(SetAcl(c.defaultAcl, site));
        }
        const std::string shell = site + "/shell.txt";
        const auto outcome = otheruser::RunInChild([&] {
            if (!WithoutProc()) {
                return std::string("/proc stayed: ") + std::strerror(errno);
            }
            ::umask(c.umask);
            if (std::system((": > '" + shell + "'").c_str()) != 0) {
                return std::string("no shell");
            }
            const bool written =
                filewrite::WriteWholeFile((site + "/written.txt").c_str(), "w") &&
                filewrite::AppendToFile((site + "/appended.txt").c_str(), "a", filewrite::Sync::No);
            return written ? std::string("written") : std::string("failed");
        });
        ASSERT_EQ(outcome, std::optional<std::string>("written"));
        const std::string expected = Permissions(shell);
        EXPECT_EQ(Permissions(site + "/written.txt"), expected);
        EXPECT_EQ(Permissions(site + "/appended.txt"), expected);
        if (c.defaultAcl != nullptr) {
            EXPECT_NE(AccessAcl(shell), "none") << "the default ACL gave the file one";
        }
    }
}

// A rewrite keeps the old file's access ACL with its mode, and takes none from the folder's
// default ACL for a file that had none.
TEST(WholeFileWrite, ARewriteKeepsTheAccessAcl) {
    Folder folder;
    if (!KeepsAcls(folder.Path())) {
        GTEST_SKIP() << "the file system of " << folder.Path() << " keeps no ACLs";
    }
    const struct {
        const char* what;
        const char* folderAcl;
        const char* fileAcl;
    } cases[] = {
        {"0640 with nobody allowed to write", nullptr, "-m u:nobody:rw"},
        {"a group entry and a narrow mask", nullptr, "-m g:nogroup:rwx,m::r"},
        {"none, in a folder with a default ACL", "-m d:u:nobody:rw,d:o::-", nullptr},
        {"its own, in a folder with a default ACL", "-m d:u:nobody:rw", "-m u:daemon:r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(folder.MakeFolder(c.what, 0755, ::geteuid()));
        const std::string site = folder / c.what;
        const std::string path = site + "/config.ini";
        ASSERT_TRUE(otheruser::WriteNew(path, "old"));
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        if (c.fileAcl != nullptr) {
            ASSERT_TRUE(SetAcl(c.fileAcl, path));
        }
        // Set once the file is there, so that only its temporary file takes it.
        if (c.folderAcl != nullptr) {
            ASSERT_TRUE(SetAcl(c.folderAcl, site));
        }
        const std::string before = Permissions(path);
        ASSERT_TRUE(filewrite::WriteWholeFile(path.c_str(), "new"));
        EXPECT_EQ(Permissions(path), before);
        EXPECT_EQ(c.fileAcl == nullptr, AccessAcl(path) == "none");
        EXPECT_EQ(otheruser::ReadWhole(path), "new");
    }
}

// Root (running the program with sudo, say) rewrites a user's file: it stays the user's,
// with its group and mode, set-ID bits included since its owner did not change.
TEST(WholeFileWrite, ARewriteByRootKeepsTheOwnerGroupAndMode) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another user are made by root only";
    }
    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
    } cases[] = {
        {"a user's settings", kNobody, kNogroup, 0640},
        {"a user's set-ID file", kNobody, kNogroup, 06755},
        {"a user's file of root's group", kNobody, 0, 0664},
        {"root's own file", 0, 0, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const std::string path = folder / "config.ini";
        ASSERT_TRUE(otheruser::WriteNew(path, "old"));
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const filewrite::Result r = filewrite::WriteWholeFile(path.c_str(), "new");
        ASSERT_TRUE(r) << std::strerror(r.error);
        const struct stat st = StatusOf(path);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(otheruser::ReadWhole(path), "new");
        EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"config.ini"});
    }
}

// A writer that may not give the new file the old owner or group (another user writing a
// file of root's it may write) leaves no set-ID bit of the old file on its own.
TEST(WholeFileWrite, ARewriteThatChangesTheOwnerLeavesNoSetIdBit) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    const struct {
        const char* what;
        mode_t mode;
        mode_t written;
    } cases[] = {
        {"set-user-ID and set-group-ID", 06777, 0777},
        {"set-group-ID", 02777, 0777},
        {"no set-ID bit", 0666, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        ASSERT_TRUE(folder.MakeFolder("open", 0777, 0));
        const std::string path = folder / "open/tool";
        ASSERT_TRUE(otheruser::WriteNew(path, "old"));
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(otheruser::RunAsNobody({"rewrite", path, "new"}),
                  std::optional<std::string>("0\n"));
        const struct stat st = StatusOf(path);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNogroup);
        EXPECT_EQ(st.st_mode & 07777, c.written);
        EXPECT_EQ(otheruser::ReadWhole(path), "new");
    }
}

// Under a file-size limit with SIGXFSZ at its default (a C caller that never heard of it),
// a write past the limit fails with EFBIG: the process lives, nothing is left half-written.
TEST(WholeFileWrite, TheFileSizeLimitFailsAWriteWithoutItsSignal) {
    Folder folder;
    const std::string whole = folder / "table.txt";
    const std::string log = folder / "log.txt";
    ASSERT_TRUE(otheruser::WriteNew(whole, "old table"));
    ASSERT_TRUE(otheruser::WriteNew(log, std::string(90, 'o')));
    const std::string fresh = folder / "fresh.txt";
    const auto outcome = otheruser::RunInChild(
        [&] {
            std::string seen;
            for (const filewrite::Result& r :
                 {filewrite::WriteWholeFile(whole.c_str(), std::string(101, 'n')),
                  filewrite::AppendToFile(log.c_str(), std::string(11, 'n'), filewrite::Sync::Yes),
                  filewrite::AppendToFile(fresh.c_str(), std::string(101, 'n'),
                                          filewrite::Sync::No),
                  filewrite::AppendToFile(log.c_str(), std::string(10, 'n'),
                                          filewrite::Sync::No)}) {
                seen += std::to_string(r.error) + (r.partLeft ? "+" : "") + " ";
            }
            return seen;
        },
        std::chrono::seconds(20), 100, otheruser::FileSizeSignal::Default);
    ASSERT_TRUE(outcome.has_value()) << "the child was ended by a signal";
    const std::string efbig = std::to_string(EFBIG) + " ";
    EXPECT_EQ(*outcome, efbig + efbig + efbig + "0 ") << "an append up to the limit still goes";
    EXPECT_EQ(otheruser::ReadWhole(whole), "old table");
    EXPECT_EQ(otheruser::ReadWhole(log), std::string(90, 'o') + std::string(10, 'n'));
    EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"log.txt", "table.txt"}));
}

// On a disk with one page free, what does not fit fails part way: an append leaves the part
// that fitted, up to the end of the page, and says so; on the disk then full, a file that an
// append made stays, empty, and a whole-file write keeps the old file. Once space is freed,
// the next append follows the part.
TEST(WholeFileWrite, AWriteThatFillsTheDiskLeavesTheAppendsPartAndTheOldFile) {
    const DiskBench bench;
    if (!bench.disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << bench.disk.Reason();
    }
    const std::string log = bench / "log.txt";
    const std::string old(4000, 'o');
    ASSERT_TRUE(otheruser::WriteNew(log, old));
    // The rest of the disk filled but for one page.
    ASSERT_TRUE(otheruser::FillDisk(bench / "filler", 1));
    const std::string more(6000, 'n');
    const filewrite::Result appended =
        filewrite::AppendToFile(log.c_str(), more, filewrite::Sync::Yes);
    EXPECT_EQ(appended.error, ENOSPC);
    EXPECT_TRUE(appended.partLeft);
    const std::string part = more.substr(0, 2 * 4096 - old.size());
    EXPECT_EQ(otheruser::ReadWhole(log), old + part) << "the part ends at a page";
    const std::string fresh = bench / "fresh.txt";
    const filewrite::Result created =
        filewrite::AppendToFile(fresh.c_str(), more, filewrite::Sync::No);
    EXPECT_EQ(created.error, ENOSPC);
    EXPECT_FALSE(created.partLeft);
    EXPECT_EQ(filewrite::WriteWholeFile(log.c_str(), std::string(9000, 'w')).error, ENOSPC);
    EXPECT_EQ(otheruser::ReadWhole(log), old + part);
    EXPECT_EQ(Entries(bench.folder / "small"),
              (std::vector<std::string>{"filler", "fresh.txt", "log.txt"}));
    EXPECT_EQ(StatusOf(fresh).st_size, 0);
    ASSERT_EQ(::unlink((bench / "filler").c_str()), 0);
    ASSERT_TRUE(filewrite::AppendToFile(log.c_str(), "+", filewrite::Sync::Yes));
    EXPECT_EQ(otheruser::ReadWhole(log), old + part + "+");
}

// The refusals say what refused them; the check before a write says the same.
TEST(WholeFileWrite, RefusalsNameTheirCause) {
    Folder folder;
    const std::string readOnly = folder / "read-only.txt";
    ASSERT_TRUE(otheruser::WriteNew(readOnly, "old"));
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const std::string fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const struct {
        std::string path;
        int error;
        filewrite::Refusal refusal;
    } cases[] = {
        {readOnly, EACCES, filewrite::Refusal::ReadOnly},
        {fifo, EINVAL, filewrite::Refusal::NotRegular},
        {folder.Path(), EISDIR, filewrite::Refusal::Folder},
        {folder.Path() + "/", EISDIR, filewrite::Refusal::Folder},
        {"/dev/null", EINVAL, filewrite::Refusal::NotRegular},
        {folder / "missing/a.txt", ENOENT, filewrite::Refusal::None},
        {"", ENOENT, filewrite::Refusal::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (const filewrite::Result& r :
             {filewrite::CheckTarget(c.path.c_str()),
              filewrite::WriteWholeFile(c.path.c_str(), "x"),
              filewrite::AppendToFile(c.path.c_str(), "x", filewrite::Sync::No)}) {
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(r.refusal, c.refusal);
        }
    }
    EXPECT_EQ(otheruser::ReadWhole(readOnly), "old");
    EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"fifo", "read-only.txt"}));
}

// Whether an existing file may be written is asked for the effective user, as the link rule
// is: a process whose real and effective users differ gets the effective user's answer.
TEST(WholeFileWrite, TheWritableCheckAsksForTheEffectiveUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the users are changed by root only";
    }
    const struct {
        const char* what;
        uid_t real;
        uid_t effective;
        int error;
    } cases[] = {
        {"root in effect, another user real", kNobody, 0, 0},
        {"another user in effect, root real", 0, kNobody, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        ASSERT_TRUE(folder.MakeFolder("open", 0777, 0));
        const std::string path = folder / "open/root.ini";
        ASSERT_TRUE(otheruser::WriteNew(path, "old"));
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        const auto outcome = otheruser::RunInChild([&] {
            if (::setresuid(c.real, c.effective, 0) != 0) {
                return std::string("no users");
            }
            std::string seen;
            for (const filewrite::Result& r :
                 {filewrite::CheckTarget(path.c_str()),
                  filewrite::WriteWholeFile(path.c_str(), "new"),
                  filewrite::AppendToFile(path.c_str(), "+", filewrite::Sync::No)}) {
                seen += std::to_string(r.error) + " ";
            }
            return seen;
        });
        const std::string error = std::to_string(c.error) + " ";
        EXPECT_EQ(outcome, std::optional<std::string>(error + error + error));
        EXPECT_EQ(otheruser::ReadWhole(path), c.error == 0 ? "new+" : "old");
        EXPECT_EQ(StatusOf(path).st_uid, 0u) << "the file stays root's";
    }
}

// In a folder that is sticky and writable by all, a file of another user that does not own
// the folder is neither written nor appended to (the kernel's fs.protected_regular rule,
// whatever the system's setting); the writer's own files and the folder owner's are.
TEST(WholeFileWrite, AnotherUsersFileInASharedFolderIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another user are made by root only";
    }
    const uid_t self = ::geteuid();
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t fileOwner;
        bool written;
    } cases[] = {
        {"another user's in a sticky folder writable by all", 01777, self, kNobody, false},
        {"the writer's own there, in a folder of another", 01777, kNobody, self, true},
        {"the folder owner's there", 01777, kNobody, kNobody, true},
        {"another user's in a folder writable by all without sticky bit", 0777, self, kNobody,
         true},
        {"another user's in a sticky folder not writable by all", 01775, self, kNobody, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        ASSERT_TRUE(folder.MakeFolder("shared", c.folderMode, c.folderOwner));
        const std::string log = folder / "shared/_serial.log";
        const std::string table = folder / "shared/table.txt";
        for (const std::string& path : {log, table}) {
            ASSERT_TRUE(otheruser::WriteOwned(path, "old\n", c.fileOwner, 0666));
        }
        const filewrite::Result results[] = {
            filewrite::CheckTarget(table.c_str()),
            filewrite::WriteWholeFile(table.c_str(), "new\n"),
            filewrite::AppendToFile(log.c_str(), "root's\n", filewrite::Sync::No),
        };
        for (const filewrite::Result& r : results) {
            EXPECT_EQ(r.error, c.written ? 0 : EACCES);
            EXPECT_EQ(r.refusal,
                      c.written ? filewrite::Refusal::None : filewrite::Refusal::OtherUsersFile);
        }
        EXPECT_EQ(otheruser::ReadWhole(table), c.written ? "new\n" : "old\n");
        EXPECT_EQ(otheruser::ReadWhole(log), c.written ? "old\nroot's\n" : "old\n");
        EXPECT_EQ(StatusOf(table).st_uid, c.fileOwner);
        EXPECT_EQ(Entries(folder / "shared"),
                  (std::vector<std::string>{"_serial.log", "table.txt"}));
    }
}

// On a read-only file system a write fails with EROFS, not as a read-only file.
TEST(WholeFileWrite, AReadOnlyDiskGivesErofs) {
    const DiskBench bench;
    if (!bench.disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << bench.disk.Reason();
    }
    const std::string existing = bench / "log.txt";
    ASSERT_TRUE(otheruser::WriteNew(existing, "old"));
    ASSERT_TRUE(bench.disk.MakeReadOnly());
    for (const std::string& path : {existing, bench / "new.txt"}) {
        SCOPED_TRACE(path);
        for (const filewrite::Result& r :
             {filewrite::CheckTarget(path.c_str()), filewrite::WriteWholeFile(path.c_str(), "x"),
              filewrite::AppendToFile(path.c_str(), "x", filewrite::Sync::No)}) {
            EXPECT_EQ(r.error, path == existing || !r ? EROFS : 0);
            EXPECT_EQ(r.refusal, filewrite::Refusal::None);
        }
    }
    EXPECT_EQ(otheruser::ReadWhole(existing), "old");
}

namespace {

// A lock on `fd` as fcntl takes it: `command` F_SETLK (a process lock) or F_OFD_SETLK (an
// open-file-description lock), of `type` on `length` bytes from `start` (0: to any end).
bool Lock(int fd, int command, short type, off_t start = 0, off_t length = 0) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return ::fcntl(fd, command, &range) == 0;
}

// A lock that another program keeps on a log: how it opens the file and which lock it takes.
struct KeptLock {
    const char* what;
    int openFlags;
    std::function<bool(int)> take;
};

// Every kind of lock anyone may keep on a log: those a reader, who may open it for reading
// alone, can take, and those of a writer.
const KeptLock kKeptLocks[] = {
    {"none", O_RDONLY, [](int) { return true; }},
    {"flock", O_RDONLY, [](int fd) { return ::flock(fd, LOCK_EX) == 0; }},
    {"a process read lock on the whole file", O_RDONLY,
     [](int fd) { return Lock(fd, F_SETLK, F_RDLCK); }},
    {"an open-file-description read lock on the whole file", O_RDONLY,
     [](int fd) { return Lock(fd, F_OFD_SETLK, F_RDLCK); }},
    {"a writer's process write lock on the whole file", O_RDWR,
     [](int fd) { return Lock(fd, F_SETLK, F_WRLCK); }},
    {"a writer's open-file-description write lock on the whole file", O_RDWR,
     [](int fd) { return Lock(fd, F_OFD_SETLK, F_WRLCK); }},
    {"a writer's write lock on the last byte a file may have", O_RDWR,
     [](int fd) { return Lock(fd, F_OFD_SETLK, F_WRLCK, std::numeric_limits<off_t>::max(), 1); }},
};

// Installs a filter that ends this process by SIGSYS at its first lock call: flock, or fcntl
// asked to take, free or look up a lock of any kind. False, with errno, when it could not.
bool EndAtAnyLockCall() {
#if defined(__x86_64__)
    constexpr __u32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 kArch = AUDIT_ARCH_AARCH64;
#else
    errno = ENOSYS;
    return false;
#endif
    constexpr __u32 kEnd = SECCOMP_RET_KILL_PROCESS;
    // The low half of fcntl's command, as a little-endian machine keeps it.
    constexpr __u32 kCommand = offsetof(seccomp_data, args[1]);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kEnd),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 9, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 7),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kCommand),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLK, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLKW, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_GETLK, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLK, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLKW, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_GETLK, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, kEnd),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

// No lock that anyone keeps on a log delays its appends: neither those a reader can take nor
// a writer's. Each is kept here, by this process, while another process appends the same
// entry 200 times: they all go in at once, far within the time that any wait for a lock would
// take (an append that waited for a lock kept for good would never end), and each stands.
TEST(WholeFileWrite, NoLockAnyoneKeepsDelaysAnAppend) {
    using Clock = std::chrono::steady_clock;
    for (const KeptLock& k : kKeptLocks) {
        SCOPED_TRACE(k.what);
        Folder folder;
        const std::string log = folder / "log.txt";
        ASSERT_TRUE(otheruser::WriteNew(log, ""));
        const int fd = ::open(log.c_str(), k.openFlags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(k.take(fd));
        const std::string entry = "an entry\n";
        const auto outcome = otheruser::RunInChild(
            [&] {
                const auto start = Clock::now();
                std::string failed;
                for (int i = 0; i < 200; ++i) {
                    const filewrite::Result r =
                        filewrite::AppendToFile(log.c_str(), entry, filewrite::Sync::No);
                    if (!r) {
                        failed += std::to_string(i) + ": " + std::strerror(r.error) + ", ";
                    }
                }
                const auto took =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                return failed.empty() && took < std::chrono::seconds(2)
                           ? std::string("at once")
                           : failed + "took " + std::to_string(took.count()) + " ms";
            },
            std::chrono::seconds(20));
        ::close(fd);
        EXPECT_EQ(outcome, std::optional<std::string>("at once"));
        std::string expected;
        for (int i = 0; i < 200; ++i) {
            expected += entry;
        }
        EXPECT_EQ(otheruser::ReadWhole(log), expected) << "every entry stands once";
    }
}

// An append takes no lock of any kind and asks for none: a child process that any lock call
// ends (SIGSYS) appends entries that go in, beside no lock and beside a reader's and a
// writer's locks kept here, and one that fails part way on a full disk, and lives.
TEST(WholeFileWrite, AnAppendTakesNoLock) {
    const DiskBench bench;
    if (!bench.disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << bench.disk.Reason();
    }
    const std::string alone = bench / "alone.txt";
    const std::string beside = bench / "beside.txt";
    const std::string full = bench / "full.txt";
    for (const std::string& log : {alone, beside, full}) {
        ASSERT_TRUE(otheruser::WriteNew(log, "old\n"));
    }
    const int reader = ::open(beside.c_str(), O_RDONLY | O_CLOEXEC);
    const int writer = ::open(beside.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(Lock(reader, F_OFD_SETLK, F_RDLCK, 0, 1));
    ASSERT_TRUE(Lock(writer, F_SETLK, F_WRLCK, 1, 0));
    ASSERT_TRUE(otheruser::FillDisk(bench / "filler", 1));
    // More than the rest of its page and the page left.
    const std::string more(3 * 4096, 'n');
    const auto outcome = otheruser::RunInChild([&] {
        if (!EndAtAnyLockCall()) {
            return std::string("no filter: ") + std::strerror(errno);
        }
        std::string seen;
        for (const filewrite::Result& r :
             {filewrite::AppendToFile(alone.c_str(), "new\n", filewrite::Sync::Yes),
              filewrite::AppendToFile(beside.c_str(), "new\n", filewrite::Sync::No),
              filewrite::AppendToFile(full.c_str(), more, filewrite::Sync::No)}) {
            seen += std::to_string(r.error) + (r.partLeft ? "+ " : " ");
        }
        return seen;
    });
    ::close(reader);
    ::close(writer);
    EXPECT_EQ(outcome, std::optional<std::string>("0 0 " + std::to_string(ENOSPC) + "+ "))
        << "empty: a lock call ended the child";
    EXPECT_EQ(otheruser::ReadWhole(alone), "old\nnew\n");
    EXPECT_EQ(otheruser::ReadWhole(beside), "old\nnew\n");
}

// Whatever lock anyone keeps on the log, a failed append leaves the part that fitted, up to
// the end of the disk's last page, and says so; on a full disk it writes nothing and says
// that nothing stayed. What stood before stays, and the next entry follows the part.
TEST(WholeFileWrite, AFailedAppendLeavesItsPartAndSaysSoWhateverLockIsKept) {
    for (const KeptLock& k : kKeptLocks) {
        for (const int freePages : {1, 0}) {
            SCOPED_TRACE(std::string(k.what) + ", free pages: " + std::to_string(freePages));
            const DiskBench bench;
            if (!bench.disk.Mounted()) {
                GTEST_SKIP() << "no tmpfs can be mounted here: " << bench.disk.Reason();
            }
            const std::string log = bench / "log.txt";
            const std::string old(4096, 'o');
            ASSERT_TRUE(otheruser::WriteNew(log, old));
            ASSERT_TRUE(otheruser::FillDisk(bench / "filler", freePages));
            const int kept = ::open(log.c_str(), k.openFlags | O_CLOEXEC);
            ASSERT_GE(kept, 0);
            ASSERT_TRUE(k.take(kept));
            const std::string more(6000, 'n');
            const auto outcome = otheruser::RunInChild([&] {
                const filewrite::Result r =
                    filewrite::AppendToFile(log.c_str(), more, filewrite::Sync::No);
                return std::to_string(r.error) + (r.partLeft ? " part left" : "");
            });
            const std::string part = more.substr(0, freePages * 4096);
            EXPECT_EQ(outcome, std::optional<std::string>(std::to_string(ENOSPC) +
                                                          (part.empty() ? "" : " part left")));
            EXPECT_EQ(otheruser::ReadWhole(log), old + part);
            ASSERT_EQ(::unlink((bench / "filler").c_str()), 0);
            EXPECT_TRUE(filewrite::AppendToFile(log.c_str(), "next\n", filewrite::Sync::No));
            ::close(kept);
            EXPECT_EQ(otheruser::ReadWhole(log), old + part + "next\n");
        }
    }
}

// Another user who may write a log but not read it appends to it as any other: a failed
// append leaves its part, alone or beside a reader's lock, and says so.
TEST(WholeFileWrite, AFailedAppendToAFileItMayNotReadLeavesItsPartAndSaysSo) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    for (const bool readerLock : {false, true}) {
        SCOPED_TRACE(readerLock ? "beside a reader's lock" : "alone");
        const DiskBench bench;
        if (!bench.disk.Mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here: " << bench.disk.Reason();
        }
        const std::string log = bench / "log.txt";
        // Its last page has 96 bytes free, and the disk none.
        const std::string old(4000, 'o');
        ASSERT_TRUE(otheruser::WriteOwned(log, old, kNobody, 0200));
        ASSERT_TRUE(otheruser::FillDisk(bench / "filler", 0));
        const int reader = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        if (readerLock) {
            ASSERT_TRUE(Lock(reader, F_SETLK, F_RDLCK));
        }
        const auto report = otheruser::RunAsNobody({"append", log, "a", "1", "1", "5000"});
        ::close(reader);
        ASSERT_TRUE(report.has_value());
        const std::string part = otheruser::ThreadEntry('a', 0, 0).substr(0, 96);
        EXPECT_EQ(*report, "1 1 ||\n") << "one append failed and left its part";
        EXPECT_EQ(otheruser::ReadWhole(log), old + part);
    }
}

// Whoever may write or read the log, by its mode or its ACL, a failed append leaves its part
// and says so.
TEST(WholeFileWrite, AFailedAppendLeavesItsPartWhateverTheModeAndAcl) {
    const struct {
        const char* what;
        mode_t mode;
        const char* acl;
    } cases[] = {
        {"0644", 0644, nullptr},
        {"0666", 0666, nullptr},
        {"0600", 0600, nullptr},
        {"0622: others may write alone", 0622, nullptr},
        {"0626: the group may write alone", 0626, nullptr},
        {"0200: the owner may write alone", 0200, nullptr},
        {"a user who may write alone", 0644, "-m u:nobody:w"},
        {"a group that may write alone", 0644, "-m g:nogroup:w"},
        {"a user who may read and write", 0644, "-m u:nobody:rw"},
        {"a user whose write the mask takes", 0644, "-m u:nobody:w,m::r"},
        {"a user whose read the mask takes", 0644, "-m u:nobody:rw,m::w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DiskBench bench;
        if (!bench.disk.Mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here: " << bench.disk.Reason();
        }
        const std::string log = bench / "log.txt";
        const std::string old(4096, 'o');
        ASSERT_TRUE(otheruser::WriteNew(log, old));
        ASSERT_EQ(::chmod(log.c_str(), c.mode), 0);
        if (c.acl != nullptr) {
            if (!KeepsAcls(log)) {
                GTEST_SKIP() << "the small disk keeps no ACLs";
            }
            ASSERT_TRUE(SetAcl(c.acl, log));
        }
        ASSERT_TRUE(otheruser::FillDisk(bench / "filler", 1));
        const std::string more(6000, 'n');
        const filewrite::Result r = filewrite::AppendToFile(log.c_str(), more, filewrite::Sync::No);
        EXPECT_EQ(r.error, ENOSPC);
        EXPECT_TRUE(r.partLeft);
        EXPECT_EQ(otheruser::ReadWhole(log), old + more.substr(0, 4096));
    }
}
