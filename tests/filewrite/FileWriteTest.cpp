// The one file-write implementation: owners kept, set-ID bits, the file-size limit without
// its signal, and a failed append taken back on its descriptor.

#include "filewrite/FileWrite.h"
#include "tests/otheruser/OtherUser.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

} // namespace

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

// On a disk with one page free, what does not fit fails part way: an append is cut back to
// its old size, a file the append made goes, a whole-file write keeps the old file.
TEST(WholeFileWrite, AWriteThatFillsTheDiskIsTakenBackWhole) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a small disk is mounted by root only";
    }
    Folder folder;
    otheruser::SmallDisk disk(folder / "small", 16);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Reason();
    }
    const std::string log = folder / "small/log.txt";
    const std::string old(4096, 'o');
    ASSERT_TRUE(otheruser::WriteNew(log, old));
    // The rest of the disk filled but for one page.
    ASSERT_TRUE(otheruser::FillDisk(folder / "small/filler", 1));
    const std::string more(6000, 'n');
    const filewrite::Result appended =
        filewrite::AppendToFile(log.c_str(), more, filewrite::Sync::Yes);
    EXPECT_EQ(appended.error, ENOSPC);
    EXPECT_FALSE(appended.partLeft);
    EXPECT_EQ(otheruser::ReadWhole(log), old);
    const std::string fresh = folder / "small/fresh.txt";
    EXPECT_EQ(filewrite::AppendToFile(fresh.c_str(), more, filewrite::Sync::No).error, ENOSPC);
    EXPECT_EQ(filewrite::WriteWholeFile(log.c_str(), std::string(9000, 'w')).error, ENOSPC);
    EXPECT_EQ(otheruser::ReadWhole(log), old);
    EXPECT_EQ(Entries(folder / "small"), (std::vector<std::string>{"filler", "log.txt"}));
    // The page is free again: what fits still goes.
    ASSERT_TRUE(filewrite::AppendToFile(log.c_str(), "+", filewrite::Sync::Yes));
    EXPECT_EQ(otheruser::ReadWhole(log), old + "+");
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
