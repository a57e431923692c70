// The writes against another user who races them in a shared folder: nothing that user
// swaps in between the judgement of a name and its opening is followed or waited for.

#include "filewrite/FileWrite.h"
#include "tests/otheruser/OtherUser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

using otheruser::Folder;
using otheruser::Racer;

namespace {

using Clock = std::chrono::steady_clock;

// Every race runs this many tries, or this long, whichever ends first.
constexpr int kTries = 4000;
constexpr auto kRaceTime = std::chrono::seconds(3);

std::string Lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "line " + std::to_string(i) + " of the victim\n";
    }
    return text;
}

// A root file in a private folder, and a sticky folder writable by all, both of root.
struct SharedBench {
    SharedBench() {
        ready = folder.MakeFolder("shared", 01777, 0) && folder.MakeFolder("private", 0700, 0) &&
                otheruser::WriteNew(victim, kVictim);
    }

    static inline const std::string kVictim = Lines(50);
    Folder folder;
    const std::string shared = folder / "shared";
    const std::string victim = folder / "private/victim.txt";
    const std::string log = folder / "shared/log.txt";
    bool ready = false;
};

// Appends to `path` until the tries or the time run out; how many went.
int AppendRepeatedly(const std::string& path, bool removeOwn) {
    int appended = 0;
    const auto end = Clock::now() + kRaceTime;
    for (int i = 0; i < kTries && Clock::now() < end; ++i) {
        appended +=
            filewrite::AppendToFile(path.c_str(), "root's line\n", filewrite::Sync::No) ? 1 : 0;
        if (removeOwn) {
            otheruser::RemoveIfOwn(path);
        }
    }
    return appended;
}

} // namespace

TEST(FileWriteRace, AnAppendNeverFollowsALinkSwappedInAfterItsJudgement) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    const struct {
        const char* what;
        const char* mode;
    } cases[] = {
        {"own file and own link exchanged", "exchange"},
        {"a link made and removed", "relink"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedBench bench;
        ASSERT_TRUE(bench.ready);
        Racer racer({c.mode, bench.shared, "log.txt", bench.victim});
        ASSERT_TRUE(racer.Running());
        AppendRepeatedly(bench.log, std::strcmp(c.mode, "relink") == 0);
        EXPECT_FALSE(racer.Stop().empty()) << "the racer ran to the end";
        EXPECT_EQ(otheruser::ReadWhole(bench.victim), SharedBench::kVictim);
    }
}

TEST(FileWriteRace, AnAppendNeverWaitsForAFifoSwappedIn) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    SharedBench bench;
    ASSERT_TRUE(bench.ready);
    Racer racer({"exchange-fifo", bench.shared, "log.txt"});
    ASSERT_TRUE(racer.Running());
    const auto start = Clock::now();
    const auto outcome =
        otheruser::RunInChild([&] { return std::to_string(AppendRepeatedly(bench.log, false)); },
                              std::chrono::seconds(20));
    EXPECT_TRUE(outcome.has_value()) << "an append waited for the FIFO";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    racer.Stop();
}

// Every append fails past the file-size limit while the log and a link to another file are
// exchanged: the other file keeps every line.
TEST(FileWriteRace, AFailedAppendNeverShortensAnotherFile) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    SharedBench bench;
    ASSERT_TRUE(bench.ready);
    Racer racer({"exchange", bench.shared, "log.txt", bench.victim});
    ASSERT_TRUE(racer.Running());
    const auto outcome = otheruser::RunInChild(
        [&] {
            std::string unexpected;
            const auto end = Clock::now() + kRaceTime;
            for (int i = 0; i < kTries && Clock::now() < end; ++i) {
                const filewrite::Result r = filewrite::AppendToFile(
                    bench.log.c_str(), "root's line\n", filewrite::Sync::No);
                if (r.error != EFBIG && r.error != EACCES) {
                    unexpected += std::to_string(r.error) + " ";
                }
            }
            return unexpected;
        },
        std::chrono::seconds(20), 4);
    racer.Stop();
    EXPECT_EQ(outcome, std::optional<std::string>("")) << "every append fails, none succeeds";
    EXPECT_EQ(otheruser::ReadWhole(bench.victim), SharedBench::kVictim);
}

// On a disk with one page free an append of more than a page fails part way and is cut back
// on its descriptor, while the log and a link to a file on another disk are exchanged.
TEST(FileWriteRace, AnAppendCutBackOnAFullDiskNeverShortensAnotherFile) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    SharedBench bench;
    ASSERT_TRUE(bench.ready);
    otheruser::SmallDisk disk(bench.folder / "small", 16);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Reason();
    }
    const std::string log = bench.folder / "small/log.txt";
    Racer racer({"exchange", bench.folder / "small", "log.txt", bench.victim});
    ASSERT_TRUE(racer.Running());
    ASSERT_TRUE(otheruser::FillDisk(bench.folder / "small/filler", 1));
    const std::string append(6000, 'n');
    int unexpected = 0;
    const auto end = Clock::now() + kRaceTime;
    for (int i = 0; i < kTries && Clock::now() < end; ++i) {
        const filewrite::Result r =
            filewrite::AppendToFile(log.c_str(), append, filewrite::Sync::No);
        unexpected += r.error == ENOSPC || r.error == EACCES ? 0 : 1;
        unexpected += r.partLeft ? 1 : 0;
    }
    racer.Stop();
    EXPECT_EQ(unexpected, 0) << "every append fails and is taken back whole";
    EXPECT_EQ(otheruser::ReadWhole(bench.victim), SharedBench::kVictim);
    for (const std::string name : {"log.txt", ".log.txt.swap"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((bench.folder / "small/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISLNK(st.st_mode) || st.st_size == 0) << name << " holds no part";
    }
}

// Another user watching a folder while root rewrites a private file there reads nothing of
// the new content: the temporary file is private from its creation.
TEST(FileWriteRace, TheNewContentOfAPrivateFileIsNeverReadableDuringItsRewrite) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    Folder folder;
    const std::string path = folder / "private.ini";
    ASSERT_TRUE(otheruser::WriteNew(path, "old"));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    Racer watcher({"watch", folder.Path(), "SECRET"});
    ASSERT_TRUE(watcher.Running());
    const auto end = Clock::now() + kRaceTime;
    for (int i = 0; i < 2000 && Clock::now() < end; ++i) {
        const std::string content = "SECRET " + std::to_string(i) + std::string(4000, 's');
        ASSERT_TRUE(filewrite::WriteWholeFile(path.c_str(), content));
    }
    const std::string seen = watcher.Stop();
    long rounds = 0;
    long found = -1;
    ASSERT_EQ(std::sscanf(seen.c_str(), "%ld %ld", &rounds, &found), 2) << seen;
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(found, 0) << "reads of the new content by another user";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
