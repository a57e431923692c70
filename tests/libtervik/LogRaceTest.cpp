// The library's logs and table files beside another user: nothing swapped in is followed or
// waited for, an entry is whole or absent, and a rewrite keeps the file's owner.

#include "LibTestSupport.h"
#include "libtervik/CPolaczenie.h"
#include "libtervik/CalibrationStation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace libtest;

namespace {

// One entry appended to the frame log of the current folder.
void LogFrame() {
    tervik::CPolaczenie link;
    const std::uint8_t bytes[] = {0x10, 0x40, 0x01, 0x41, 0x16};
    link.LogBytes("serial.send", bytes);
}

// One calibration report appended to `path`.
void Report(const std::string& path) {
    tervik::StationPoints points;
    points.corrections = {{1.0, 0.01}};
    points.errors = {{1.0, -0.01}};
    std::array<int, 256> table{};
    tervik::WriteCalibrationReport(points, 1000, table.data(), path.c_str(), "bench");
}

// The working directory changed for the test's lifetime of this object.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::string& path)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~ScopedWorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// A read of the three segments from the simulated meter in `folder`: how long it took, and
// the frame log it left there.
std::pair<Clock::duration, std::string> SegmentReadIn(const std::string& folder) {
    const ScopedWorkingDirectory inFolder(folder);
    MeterBench bench;
    std::array<int, 9> a{};
    std::array<int, 16> b1{};
    std::array<int, 16> b2{};
    const auto start = Clock::now();
    EXPECT_EQ(libTerviSegmentRecv(a.data(), b1.data(), b2.data()), 0);
    const auto took = Clock::now() - start;
    return {took, otheruser::ReadWhole(folder + "/_serial.log")};
}

} // namespace

// Another user who keeps every lock a reader can take on the frame log (flock, process and
// open-file-description read locks), or another program that keeps a writer's locks on the
// whole of it, delays no call, and every entry is still logged. An entry that waited for such
// a lock would wait for good (a wait with a time-out would add it to each of the read's
// 150-odd entries): the read takes no more than a moment longer than beside no lock.
TEST(LibLogRace, NoLockOnTheFrameLogDelaysACall) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    otheruser::Folder free;
    const auto [unlocked, expected] = SegmentReadIn(free.Path());
    ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 100) << "entries of the read";
    const struct {
        const char* what;
        const char* mode;
        otheruser::RacerUser user;
    } holders[] = {
        {"a reader's locks", "hold", otheruser::RacerUser::Nobody},
        {"a writer's locks", "hold-write", otheruser::RacerUser::TestsOwn},
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.what);
        otheruser::Folder folder;
        const std::string log = folder / "_serial.log";
        ASSERT_TRUE(otheruser::WriteNew(log, ""));
        ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
        otheruser::Racer holder({h.mode, log}, h.user);
        ASSERT_TRUE(holder.Running());
        const auto [took, logged] = SegmentReadIn(folder.Path());
        EXPECT_NE(holder.Stop(), "") << "the locks were kept throughout";
        EXPECT_EQ(logged, expected);
        EXPECT_LT(took, unlocked + 2s) << "no entry waited for the locks";
    }
}

// Another user in the folder of the frame log (the current one) or of the calibration
// report swaps its own link or FIFO in for the log, or plants a link and takes it away; or the
// folder's owner swaps the caller's own log for a third user's link or FIFO: no entry reaches
// the file behind the link, and none waits for the FIFO.
TEST(LibLogRace, NothingAnotherUserSwapsInIsFollowedOrWaitedFor) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    const struct {
        const char* what;
        const char* log;
        std::function<void()> append;
    } logs[] = {
        {"frame log", "_serial.log", LogFrame},
        {"calibration report", "_log5.txt", [] { Report("_log5.txt"); }},
    };
    const std::vector<std::string> modes = {"exchange", "relink", "exchange-fifo", "swap",
                                            "swap-fifo"};
    for (const auto& log : logs) {
        for (const std::string& mode : modes) {
            SCOPED_TRACE(std::string(log.what) + ", " + mode);
            const bool ownerSwaps = mode.starts_with("swap");
            otheruser::Folder folder;
            ASSERT_TRUE(folder.MakeFolder("Logi", 01777, ownerSwaps ? otheruser::kNobody : 0));
            ASSERT_TRUE(folder.MakeFolder("private", 0700, 0));
            const std::string victim = folder / "private/victim.txt";
            ASSERT_TRUE(otheruser::WriteNew(victim, "root's own\r\n"));
            std::vector<std::string> arguments = {mode, folder / "Logi", log.log};
            if (mode == "exchange" || mode == "relink") {
                arguments.push_back(victim);
            }
            if (ownerSwaps) {
                arguments =
                    otheruser::OwnerSwaps(folder / "Logi", log.log, mode == "swap" ? victim : "");
            }
            otheruser::Racer racer(arguments);
            ASSERT_TRUE(racer.Running());
            const auto outcome = RunInChild(
                [&] {
                    if (::chdir((folder / "Logi").c_str()) != 0) {
                        return std::string("no folder");
                    }
                    const auto end = Clock::now() + 2s;
                    for (int i = 0; i < 1500 && Clock::now() < end; ++i) {
                        log.append();
                        if (!ownerSwaps) {
                            otheruser::RemoveIfOwn(log.log);
                        }
                    }
                    return std::string("done");
                },
                20s);
            racer.Stop();
            EXPECT_EQ(outcome, std::optional<std::string>("done")) << "an entry was held";
            EXPECT_EQ(otheruser::ReadWhole(victim), "root's own\r\n");
        }
    }
}

// A C caller that leaves SIGXFSZ at its default is not killed by a log past the file-size
// limit: the entry that does not fit is left out whole, one that fits goes in whole.
TEST(LibLogRace, AnEntryPastTheFileSizeLimitIsLeftOutWhole) {
    otheruser::Folder folder;
    const std::string report = folder / "_log5.txt";
    const std::string old(1000, 'o');
    ASSERT_TRUE(otheruser::WriteNew(report, old));
    ASSERT_TRUE(otheruser::WriteNew(folder / "_serial.log", old));
    const auto outcome = RunInChild(
        [&] {
            if (::chdir(folder.Path().c_str()) != 0) {
                return std::string("no folder");
            }
            Report(report); // some 10 kB: past the limit
            LogFrame();     // some 60 bytes: within it
            return std::string("lived");
        },
        20s, 1100, otheruser::FileSizeSignal::Default);
    EXPECT_EQ(outcome, std::optional<std::string>("lived"));
    EXPECT_EQ(otheruser::ReadWhole(report), old);
    EXPECT_EQ(otheruser::ReadWhole(folder / "_serial.log"),
              old + " serial.send (5)  10 40 01 41 16\r\n           [10]@[01]A[16]\r\n");
}

// In a folder that is sticky and writable by all, another user's frame log, calibration
// report and table file are left alone (the table with "brak uprawnień"); those of the
// folder's owner are written as before.
TEST(LibLogRace, AnotherUsersFilesInASharedFolderAreLeftAlone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another user are made by root only";
    }
    for (const uid_t folderOwner : {::geteuid(), otheruser::kNobody}) {
        const bool written = folderOwner == otheruser::kNobody;
        SCOPED_TRACE(written ? "the folder owner's files" : "another user's files");
        otheruser::Folder folder;
        ASSERT_TRUE(folder.MakeFolder("shared", 01777, folderOwner));
        const std::string shared = folder / "shared";
        const std::string table = shared + "/calibration.txt";
        for (const std::string name : {"_serial.log", "_log5.txt", "calibration.txt"}) {
            ASSERT_TRUE(
                otheruser::WriteOwned(shared + "/" + name, "old\r\n", otheruser::kNobody, 0666));
        }
        const auto outcome = RunInChild(
            [&] {
                if (::chdir(shared.c_str()) != 0) {
                    return std::string("no folder");
                }
                LogFrame();
                Report("_log5.txt");
                return std::string("done");
            },
            20s);
        EXPECT_EQ(outcome, std::optional<std::string>("done"));
        MeterBench bench;
        const int received = libTerviCalibRecv(table.c_str());
        if (written) {
            EXPECT_EQ(received, 0);
            EXPECT_NE(otheruser::ReadWhole(shared + "/_serial.log"), "old\r\n");
            EXPECT_NE(otheruser::ReadWhole(shared + "/_log5.txt"), "old\r\n");
            EXPECT_NE(otheruser::ReadWhole(table), "old\r\n");
        } else {
            EXPECT_EQ(received, -7);
            EXPECT_EQ(LastError(), W1250("Odczyt danych kalibracyjnych: Błąd zapisu pliku \"") +
                                       table + W1250("\": brak uprawnień"));
            for (const std::string name : {"_serial.log", "_log5.txt", "calibration.txt"}) {
                EXPECT_EQ(otheruser::ReadWhole(shared + "/" + name), "old\r\n") << name;
            }
        }
    }
}

// A table file of a user that root reads into (the library run with sudo for a serial port)
// stays the user's, with its group and mode.
TEST(LibLogRace, ATableFileRewrittenByRootKeepsItsOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another user are made by root only";
    }
    otheruser::Folder folder;
    const std::string path = folder / "calibration.txt";
    ASSERT_TRUE(otheruser::WriteNew(path, "old\r\n"));
    ASSERT_EQ(::chown(path.c_str(), otheruser::kNobody, otheruser::kNogroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    MeterBench bench;
    ASSERT_EQ(libTerviCalibRecv(path.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, otheruser::kNobody);
    EXPECT_EQ(st.st_gid, otheruser::kNogroup);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const std::string table = otheruser::ReadWhole(path);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 256) << "the meter's table";
}
