// The writes against another user who races them in a shared folder (nothing that user swaps
// in between the judgement of a name and its opening is followed or waited for), and the
// appends beside other writers of the same file.

#include "filewrite/FileWrite.h"
#include "tests/otheruser/OtherUser.h"
#include "tests/otheruser/TaggedLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using otheruser::Folder;
using otheruser::kNobody;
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

// Who races the caller's log in a sticky folder writable by all: another user, exchanging
// a file and a link (or FIFO) of its own in root's folder; or the folder's owner (nobody),
// exchanging the caller's own log with a third user's link (or FIFO).
enum class Racing { OthersOwn, OwnerSwaps };

// A root file in a private folder, and a sticky folder writable by all, of root or of
// nobody as `racing` needs.
struct SharedBench {
    explicit SharedBench(Racing racing = Racing::OthersOwn) : racing(racing) {
        ready = folder.MakeFolder("shared", 01777, racing == Racing::OthersOwn ? 0 : kNobody) &&
                folder.MakeFolder("private", 0700, 0) && otheruser::WriteNew(victim, kVictim);
    }

    // The racer's arguments for a swap to the victim (a link) or a FIFO, in `where`.
    std::vector<std::string> Racer(bool fifo, const std::string& where) const {
        if (racing == Racing::OwnerSwaps) {
            return otheruser::OwnerSwaps(where, "log.txt", fifo ? "" : victim);
        }
        return fifo ? std::vector<std::string>{"exchange-fifo", where, "log.txt"}
                    : std::vector<std::string>{"exchange", where, "log.txt", victim};
    }
    std::vector<std::string> Racer(bool fifo) const { return Racer(fifo, shared); }

    static inline const std::string kVictim = Lines(50);
    Racing racing;
    Folder folder;
    const std::string shared = folder / "shared";
    const std::string victim = folder / "private/victim.txt";
    const std::string log = folder / "shared/log.txt";
    bool ready = false;
};

// Runs `body` on a fresh bench for each way of racing.
void ForEachRacing(const std::function<void(const SharedBench&)>& body) {
    const struct {
        const char* what;
        Racing racing;
    } racings[] = {
        {"another user's own file and link or FIFO", Racing::OthersOwn},
        {"the folder's owner swapping the caller's log", Racing::OwnerSwaps},
    };
    for (const auto& r : racings) {
        SCOPED_TRACE(r.what);
        const SharedBench bench(r.racing);
        ASSERT_TRUE(bench.ready);
        body(bench);
    }
}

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

// Runs `body` in a child process of this test's user beside the caller; its outcome as
// otheruser::RunInChild gives it.
std::future<std::optional<std::string>>
Beside(std::function<std::string()> body, rlim_t fileSizeLimit = RLIM_INFINITY,
       otheruser::FileSizeSignal signal = otheruser::FileSizeSignal::Ignored) {
    return std::async(std::launch::async, [=] {
        return otheruser::RunInChild(body, std::chrono::seconds(20), fileSizeLimit, signal);
    });
}

// Appends 150 bytes to `path` again and again, in a child under a file-size limit about
// which another writer keeps the file: the errors other than EFBIG (and with `whole` the
// appends left in part), or "none refused" when no append met the limit.
std::string AppendsAboutTheLimit(const std::string& path, bool whole) {
    int refused = 0;
    std::string unexpected;
    const auto end = Clock::now() + kRaceTime;
    for (int i = 0; i < 50000 && Clock::now() < end; ++i) {
        const filewrite::Result r =
            filewrite::AppendToFile(path.c_str(), std::string(150, 'a'), filewrite::Sync::No);
        refused += r.error == EFBIG ? 1 : 0;
        if ((r.error != 0 && r.error != EFBIG) || (whole && r.partLeft)) {
            unexpected += std::to_string(r.error) + (r.partLeft ? "+ " : " ");
        }
    }
    return refused > 0 ? unexpected : std::string("none refused");
}

} // namespace

TEST(FileWriteRace, AnAppendNeverFollowsALinkSwappedInAfterItsJudgement) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    const struct {
        const char* what;
        Racing racing;
        const char* mode;
    } cases[] = {
        {"own file and own link exchanged", Racing::OthersOwn, "exchange"},
        {"a link made and removed", Racing::OthersOwn, "relink"},
        {"the caller's log and a third user's link exchanged", Racing::OwnerSwaps, "swap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedBench bench(c.racing);
        ASSERT_TRUE(bench.ready);
        const bool relink = std::strcmp(c.mode, "relink") == 0;
        Racer racer(relink
                        ? std::vector<std::string>{"relink", bench.shared, "log.txt", bench.victim}
                        : bench.Racer(false));
        ASSERT_TRUE(racer.Running());
        AppendRepeatedly(bench.log, relink);
        EXPECT_FALSE(racer.Stop().empty()) << "the racer ran to the end";
        EXPECT_EQ(otheruser::ReadWhole(bench.victim), SharedBench::kVictim);
    }
}

TEST(FileWriteRace, AnAppendNeverWaitsForAFifoSwappedIn) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    ForEachRacing([](const SharedBench& bench) {
        Racer racer(bench.Racer(true));
        ASSERT_TRUE(racer.Running());
        const auto start = Clock::now();
        const auto outcome = otheruser::RunInChild(
            [&] { return std::to_string(AppendRepeatedly(bench.log, false)); },
            std::chrono::seconds(20));
        EXPECT_TRUE(outcome.has_value()) << "an append waited for the FIFO";
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
        racer.Stop();
    });
}

// Every append fails past the file-size limit while the log and a link to another file are
// exchanged: the other file keeps every line.
TEST(FileWriteRace, AFailedAppendNeverShortensAnotherFile) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    ForEachRacing([](const SharedBench& bench) {
        Racer racer(bench.Racer(false));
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
    });
}

// The owner of a shared folder exchanges the caller's log there with a file of a third user:
// the file opened is judged again, so no append reaches the third user's file.
TEST(FileWriteRace, AnAppendNeverReachesAnotherUsersFileSwappedIn) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    Folder folder;
    ASSERT_TRUE(folder.MakeFolder("shared", 01777, otheruser::kNobody));
    const std::string log = folder / "shared/log.txt";
    const std::string other = folder / "shared/other.txt";
    const std::string kept = "a third user's\n";
    ASSERT_TRUE(otheruser::WriteNew(log, ""));
    ASSERT_TRUE(otheruser::WriteOwned(other, kept, otheruser::kThirdUser, 0666));
    Racer racer({"swap", folder / "shared", "log.txt", "other.txt"});
    ASSERT_TRUE(racer.Running());
    int refused = 0;
    std::string unexpected;
    const auto end = Clock::now() + kRaceTime;
    // On until the racer, which a busy machine may hold back, has swapped the file in.
    for (int i = 0; (i < kTries || refused == 0) && Clock::now() < end; ++i) {
        const filewrite::Result r =
            filewrite::AppendToFile(log.c_str(), "root's line\n", filewrite::Sync::No);
        refused += r.refusal == filewrite::Refusal::OtherUsersFile ? 1 : 0;
        if (!r && r.refusal != filewrite::Refusal::OtherUsersFile) {
            unexpected += std::to_string(r.error) + " ";
        }
    }
    EXPECT_FALSE(racer.Stop().empty()) << "the racer ran to the end";
    EXPECT_EQ(unexpected, "");
    EXPECT_GT(refused, 0) << "the third user's file stood there now and then";
    const std::string a = otheruser::ReadWhole(log);
    const std::string b = otheruser::ReadWhole(other);
    EXPECT_TRUE(a == kept || b == kept) << "the third user's file holds no line of root's";
}

// On a disk with one page free an append of more than a page fails part way and leaves its
// part, while the log and a link to a file on another disk are exchanged: no part reaches the
// other file, and the part left in the log was reported.
TEST(FileWriteRace, AFailedAppendOnAFullDiskNeverReachesAnotherFile) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    ForEachRacing([](const SharedBench& bench) {
        otheruser::SmallDisk disk(bench.folder / "small", 16);
        if (!disk.Mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Reason();
        }
        // The disk's own folder is root's; the folder's owner races in one of its own.
        const std::string where = bench.folder / "small/shared";
        ASSERT_TRUE(bench.folder.MakeFolder("small/shared", 01777,
                                            bench.racing == Racing::OthersOwn ? 0 : kNobody));
        const std::string log = where + "/log.txt";
        Racer racer(bench.Racer(false, where));
        ASSERT_TRUE(racer.Running());
        ASSERT_TRUE(otheruser::FillDisk(bench.folder / "small/filler", 1));
        const std::string append(6000, 'n');
        int unexpected = 0;
        int full = 0;
        int parts = 0;
        const auto end = Clock::now() + kRaceTime;
        // Where the caller's own log stands there now and then, on until it was met: a racer
        // that a busy machine holds back may keep it away meanwhile.
        const bool ownLog = bench.racing == Racing::OwnerSwaps;
        for (int i = 0; (i < kTries || (ownLog && full == 0)) && Clock::now() < end; ++i) {
            const filewrite::Result r =
                filewrite::AppendToFile(log.c_str(), append, filewrite::Sync::No);
            full += r.error == ENOSPC ? 1 : 0;
            parts += r.partLeft ? 1 : 0;
            unexpected += r.error == ENOSPC || r.error == EACCES ? 0 : 1;
        }
        racer.Stop();
        EXPECT_EQ(unexpected, 0) << "every append fails, on the full disk or refused";
        if (ownLog) {
            EXPECT_GT(full, 0) << "the caller's own log was written";
        }
        EXPECT_EQ(otheruser::ReadWhole(bench.victim), SharedBench::kVictim);
        std::string left;
        for (const std::string name : {"log.txt", ".log.txt.swap"}) {
            struct stat st {};
            ASSERT_EQ(::lstat((where + "/" + name).c_str(), &st), 0) << name;
            if (S_ISREG(st.st_mode)) {
                left += otheruser::ReadWhole(where + "/" + name);
            }
        }
        EXPECT_EQ(left, std::string(left.size(), 'n')) << "only parts of the appends";
        EXPECT_EQ(left.empty(), parts == 0) << "a part stays where one was reported";
    });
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

// A caller under a file-size limit with SIGXFSZ at its default, beside another process that
// keeps appending to the same file about the limit: an append that meets the limit fails with
// EFBIG, and the caller lives.
TEST(FileWriteRace, AnAppendMeetingTheFileSizeLimitBesideAnotherWriterGetsEfbigNotTheSignal) {
    Folder folder;
    const std::string log = folder / "log.txt";
    ASSERT_TRUE(otheruser::WriteNew(log, ""));
    constexpr off_t kLimit = 64 * 1024;
    auto writer = Beside([&] {
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            return std::string("no log");
        }
        const std::string chunk(97, 'w');
        for (const auto end = Clock::now() + kRaceTime; Clock::now() < end;) {
            struct stat st {};
            const bool over = ::fstat(fd, &st) == 0 && st.st_size > kLimit + 4096;
            if (over ? ::ftruncate(fd, kLimit - 4096) != 0
                     : ::write(fd, chunk.data(), chunk.size()) < 0) {
                break;
            }
        }
        ::close(fd);
        return std::string("done");
    });
    const auto outcome =
        otheruser::RunInChild([&] { return AppendsAboutTheLimit(log, false); },
                              std::chrono::seconds(20), kLimit, otheruser::FileSizeSignal::Default);
    EXPECT_EQ(writer.get(), std::optional<std::string>("done"));
    EXPECT_EQ(outcome, std::optional<std::string>("")) << "empty: ended by SIGXFSZ";
}

// An append under a file-size limit, while another process keeps emptying the log as a user
// would (`: > log`): an append that does not fit is refused, and the log never grows back,
// with zero bytes, to a size seen before it was emptied.
TEST(FileWriteRace, AFailedAppendNeverGrowsAFileEmptiedMeanwhile) {
    Folder folder;
    const std::string log = folder / "log.txt";
    ASSERT_TRUE(otheruser::WriteNew(log, ""));
    constexpr rlim_t kLimit = 2000;
    auto emptier = Beside([&] {
        long zeros = 0;
        std::string seen;
        long round = 0;
        for (const auto end = Clock::now() + kRaceTime; Clock::now() < end; ++round) {
            seen = otheruser::ReadWhole(log);
            zeros += static_cast<long>(std::count(seen.begin(), seen.end(), '\0'));
            const int fd = ::open(log.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(round % 4 * 20));
        }
        return std::to_string(zeros);
    });
    const auto outcome = otheruser::RunInChild([&] { return AppendsAboutTheLimit(log, true); },
                                               std::chrono::seconds(20), kLimit);
    EXPECT_EQ(emptier.get(), std::optional<std::string>("0")) << "zero bytes seen in the log";
    EXPECT_EQ(outcome, std::optional<std::string>(""));
    const std::string rest = otheruser::ReadWhole(log);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\0'), 0);
    EXPECT_LE(rest.size(), kLimit);
}

// Four appenders of a log that is renamed away again and again (a rotation): a name that
// goes between its judgement and the write check is judged again, never refused as
// read-only, and every append goes.
TEST(FileWriteRace, AppendsWhileTheLogIsRenamedAwayAreNeverRefused) {
    Folder folder;
    const std::string log = folder / "app.log";
    const std::string rotated = folder / "app.log.1";
    std::atomic<bool> stop{false};
    std::atomic<long> rotations{0};
    std::thread rotator([&] {
        while (!stop) {
            if (::rename(log.c_str(), rotated.c_str()) == 0) {
                ++rotations;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::vector<std::future<std::string>> appenders;
    for (int i = 0; i < 4; ++i) {
        appenders.push_back(std::async(std::launch::async, [&] {
            std::string unexpected;
            const auto end = Clock::now() + kRaceTime;
            for (int n = 0; n < 20000 && Clock::now() < end; ++n) {
                const filewrite::Result r =
                    filewrite::AppendToFile(log.c_str(), "an entry\n", filewrite::Sync::No);
                if (!r) {
                    unexpected += std::to_string(r.error) + "/" +
                                  std::to_string(static_cast<int>(r.refusal)) + " ";
                }
            }
            return unexpected;
        }));
    }
    for (auto& appender : appenders) {
        EXPECT_EQ(appender.get(), "") << "failed appends (error/refusal)";
    }
    stop = true;
    rotator.join();
    EXPECT_GT(rotations.load(), 0);
}

namespace {

using otheruser::AppenderReport;
using otheruser::EntryId;

// Frees a page of `filler` whenever its disk is nearly full for users other than root, for the
// appenders to fill again, until `done` says so or nothing is left to free; false when the
// filler could not be cut.
bool FreeWhileNearlyFull(const std::string& filler, const std::function<bool()>& done) {
    struct stat st {};
    if (::stat(filler.c_str(), &st) != 0) {
        return false;
    }
    for (off_t size = st.st_size; size > 0 && !done();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        struct statvfs disk {};
        if (::statvfs(filler.c_str(), &disk) == 0 && disk.f_bavail < 2) {
            size = std::max<off_t>(0, size - 4096);
            if (::truncate(filler.c_str(), size) != 0) {
                return false;
            }
        }
    }
    return true;
}

// What the appenders of rounds did in all.
struct Totals {
    int appended = 0;
    int failed = 0;
    int parts = 0;
};

// Checks one round's log against what its appenders reported, their threads by tag: every entry
// reported appended stands whole in it exactly once and nothing else does; the parts are those
// of the failed appends that reported leaving one. Adds what they did to `totals`.
void ExpectEntriesAsReported(const std::string& content,
                             const std::map<char, std::vector<AppenderReport>>& reports,
                             Totals& totals) {
    std::string tags;
    std::map<EntryId, int> expected;
    std::map<char, int> partLeft;
    for (const auto& [tag, threads] : reports) {
        tags += tag;
        for (std::size_t t = 0; t < threads.size(); ++t) {
            const AppenderReport& report = threads[t];
            SCOPED_TRACE(std::string("appender ") + tag + ", thread " + std::to_string(t));
            EXPECT_EQ(report.unexpected, "");
            for (const int number : report.appended) {
                expected[{tag, static_cast<int>(t), number}] = 1;
            }
            partLeft[tag] += report.partLeft;
            totals.appended += static_cast<int>(report.appended.size());
            totals.failed += report.failed;
            totals.parts += report.partLeft;
        }
    }
    otheruser::LogEntries entries;
    std::string fault;
    ASSERT_TRUE(otheruser::ReadLog(content, tags, entries, fault)) << fault;
    const auto name = [](const EntryId& id) {
        return std::string(1, std::get<0>(id)) + std::to_string(std::get<1>(id)) + " " +
               std::to_string(std::get<2>(id));
    };
    std::string missing;
    for (const auto& [id, once] : expected) {
        if (entries.whole.count(id) == 0) {
            missing += name(id) + (entries.namedParts.count(id) != 0 ? " (in part), " : ", ");
        }
    }
    std::string unexpected;
    for (const auto& [id, times] : entries.whole) {
        if (expected.count(id) == 0 || times != 1) {
            unexpected += name(id) + " " + std::to_string(times) + " times, ";
        }
    }
    EXPECT_EQ(missing, "") << "entries reported appended that do not stand whole";
    EXPECT_EQ(unexpected, "") << "whole entries not reported appended, or repeated";
    for (const auto& [tag, left] : partLeft) {
        SCOPED_TRACE(std::string("appender ") + tag);
        EXPECT_EQ(entries.partsByTag[tag], left) << "the parts in the log are those reported";
    }
}

// Who holds locks on the whole log beside its appenders: nobody; a reader, every lock a reader
// can take (file_racer hold); or a writer, a writer's locks (file_racer hold-write); each for
// good, or 700 ms out of every second.
enum class Holder { None, ReaderForGood, ReaderCycled, WriterForGood, WriterCycled };

// The holder's side, running as `user`; none for Holder::None.
std::unique_ptr<Racer> StartHolder(const std::string& log, Holder holder,
                                   otheruser::RacerUser user) {
    if (holder == Holder::None) {
        return nullptr;
    }
    const bool writer = holder == Holder::WriterForGood || holder == Holder::WriterCycled;
    std::vector<std::string> arguments = {writer ? "hold-write" : "hold", log};
    if (holder == Holder::ReaderCycled || holder == Holder::WriterCycled) {
        arguments.insert(arguments.end(), {"700", "300"});
    }
    return std::make_unique<Racer>(arguments, user);
}

// An appender of the rounds: started with its tag and the end of the round, it hands back its
// threads' reports (otheruser::PackReports), or nothing when it failed.
using Appender =
    std::function<std::future<std::optional<std::string>>(char tag, Clock::time_point end)>;

// Entries per thread and round, at most.
constexpr int kEntriesPerThread = 200;

// `threads` threads of a child process of the test's user.
Appender OwnThreads(const std::string& log, int threads) {
    return [=](char tag, Clock::time_point end) {
        return Beside([=] {
            return otheruser::PackReports(
                otheruser::AppendFromThreads(log, tag, threads, kEntriesPerThread, end));
        });
    };
}

// `threads` threads of file_racer, run as nobody.
Appender OtherUsersThreads(const std::string& log, int threads) {
    return [=](char tag, Clock::time_point end) {
        return std::async(std::launch::async, [=] {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            return otheruser::RunAsNobody({"append", log, std::string(1, tag),
                                           std::to_string(threads),
                                           std::to_string(kEntriesPerThread),
                                           std::to_string(std::max<long>(left.count(), 0))});
        });
    };
}

// Rounds of appends to `log`, alone on its small disk but for `filler`: in each the log is
// emptied, the disk filled up to two pages left to users, and the appenders, tagged a, b, ...,
// append for 600 ms while the filler gives up a page whenever the disk is nearly full. Each
// round's log is checked against the appenders' reports (ExpectEntriesAsReported).
Totals AppendRounds(const std::string& log, const std::string& filler,
                    const std::vector<Appender>& appenders, int rounds) {
    Totals totals;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(::truncate(log.c_str(), 0), 0);
        ::unlink(filler.c_str());
        EXPECT_TRUE(otheruser::FillDiskForUsers(filler, 2));
        const auto end = Clock::now() + std::chrono::milliseconds(600);
        std::vector<std::future<std::optional<std::string>>> running;
        for (std::size_t i = 0; i < appenders.size(); ++i) {
            running.push_back(appenders[i](static_cast<char>('a' + i), end));
        }
        EXPECT_TRUE(FreeWhileNearlyFull(filler, [&] {
            return std::all_of(running.begin(), running.end(), [](const auto& appender) {
                return appender.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
        }));
        std::map<char, std::vector<AppenderReport>> reports;
        for (std::size_t i = 0; i < running.size(); ++i) {
            const std::optional<std::string> outcome = running[i].get();
            const char tag = static_cast<char>('a' + i);
            EXPECT_TRUE(outcome.has_value()) << "appender " << tag;
            reports[tag] = otheruser::UnpackReports(outcome.value_or(""));
        }
        ExpectEntriesAsReported(otheruser::ReadWhole(log), reports, totals);
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    return totals;
}

// Four rounds of `appenders` on the new empty `log` of `mode` beside `holder`, run as
// `holdersUser` (AppendRounds): some entries went in, and some failed as the disk was full.
void AppendRoundsBeside(Holder holderKind, const std::string& log, mode_t mode,
                        const std::string& filler, const std::vector<Appender>& appenders,
                        otheruser::RacerUser holdersUser) {
    ASSERT_TRUE(otheruser::WriteNew(log, ""));
    ASSERT_EQ(::chmod(log.c_str(), mode), 0);
    const std::unique_ptr<Racer> holder = StartHolder(log, holderKind, holdersUser);
    ASSERT_TRUE(!holder || holder->Running());
    const Totals totals = AppendRounds(log, filler, appenders, 4);
    if (holder) {
        EXPECT_NE(holder->Stop(), "") << "the locks were held throughout";
    }
    EXPECT_GT(totals.appended, 0);
    EXPECT_GT(totals.failed, 0) << "the disk was full for users";
}

} // namespace

// Processes of ours, threads in each, append to one log on a disk that is full but for the
// space freed now and then, beside another user who holds every lock a reader can take on the
// log (flock, process and open-file-description read locks), or beside another program that
// holds a writer's locks on it, for good or now and then, or beside nobody. Each entry is one
// write, and a failed one leaves what it wrote: in every round each entry reported appended
// stands whole exactly once, and every part of a failed one that stays was reported.
TEST(FileWriteRace, AppendsOnAFullDiskStandWholeAsReportedBesideAReadersLocks) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    const struct {
        const char* what;
        int processes;
        int threads;
        Holder holder;
    } cases[] = {
        {"two processes of one thread, no reader", 2, 1, Holder::None},
        {"one process of 200 threads, the locks kept", 1, 200, Holder::ReaderForGood},
        {"two processes of 20 threads, the locks kept", 2, 20, Holder::ReaderForGood},
        {"three processes of 20 threads, the locks kept", 3, 20, Holder::ReaderForGood},
        {"two processes of 20 threads, the locks taken and freed", 2, 20, Holder::ReaderCycled},
        {"three processes of 20 threads, the locks taken and freed", 3, 20, Holder::ReaderCycled},
        {"three processes of 20 threads, a writer's locks kept", 3, 20, Holder::WriterForGood},
        {"three processes of 20 threads, a writer's locks taken and freed", 3, 20,
         Holder::WriterCycled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        otheruser::SmallDisk disk(folder / "small", 512);
        if (!disk.Mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Reason();
        }
        const std::string log = folder / "small/log.txt";
        // A writer of the log is another program of the log's owner.
        const bool writer = c.holder == Holder::WriterForGood || c.holder == Holder::WriterCycled;
        AppendRoundsBeside(c.holder, log, 0644, folder / "small/filler",
                           std::vector<Appender>(static_cast<std::size_t>(c.processes),
                                                 OwnThreads(log, c.threads)),
                           writer ? otheruser::RacerUser::TestsOwn : otheruser::RacerUser::Nobody);
        if (HasFailure()) {
            return;
        }
    }
}

// One process of root's and two of another user's append to one log on a disk whose last free
// space only root may fill, so that the users' appends fail part way while root's go on:
// beside no reader, beside one who keeps every lock a reader can take, for good or now and
// then, beside a writer who keeps a writer's locks, and with a log the users may write but
// not read, beside no reader or root reading it now and then. In every round each entry
// reported appended stands whole exactly once, and every part that stays was reported.
TEST(FileWriteRace, AppendsOfRootAndOtherUsersOnADiskOnlyRootMayFillStandWholeAsReported) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    const struct {
        const char* what;
        Holder holder;
        mode_t mode;
        otheruser::RacerUser holdersUser;
    } cases[] = {
        {"no reader", Holder::None, 0666, otheruser::RacerUser::Nobody},
        {"the locks kept", Holder::ReaderForGood, 0666, otheruser::RacerUser::Nobody},
        {"the locks taken and freed", Holder::ReaderCycled, 0666, otheruser::RacerUser::Nobody},
        {"a user's writer's locks kept", Holder::WriterForGood, 0666, otheruser::RacerUser::Nobody},
        {"a log the users may not read", Holder::None, 0622, otheruser::RacerUser::Nobody},
        {"a log the users may not read, root's locks taken and freed", Holder::ReaderCycled, 0622,
         otheruser::RacerUser::TestsOwn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        otheruser::ReservedDisk disk(folder / "disk", 16, 40);
        if (!disk.Mounted()) {
            GTEST_SKIP() << "no ext4 disk can be mounted here: " << disk.Reason();
        }
        const std::string log = folder / "disk/log.txt";
        AppendRoundsBeside(
            c.holder, log, c.mode, folder / "disk/filler",
            {OwnThreads(log, 20), OtherUsersThreads(log, 20), OtherUsersThreads(log, 20)},
            c.holdersUser);
        if (HasFailure()) {
            return;
        }
    }
}

// The folder's owner puts a new file of its own in place of the log every 100 ms, with every
// lock a reader can take on it, kept for good: no append waits for those locks, whichever file
// it meets (one that waited would wait for good), so each goes in far within a second.
TEST(FileWriteRace, AnAppendDoesNotWaitForAReadersLocksOnTheFilesPutInItsPlace) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    Folder folder;
    ASSERT_TRUE(folder.MakeFolder("owners", 0755, kNobody));
    const std::string log = folder / "owners/log.txt";
    ASSERT_TRUE(otheruser::WriteNew(log, ""));
    Racer replacer({"replace", folder / "owners", "log.txt"});
    ASSERT_TRUE(replacer.Running());
    const auto outcome = otheruser::RunInChild(
        [&] {
            std::string seen;
            for (int i = 0; i < 4; ++i) {
                const auto start = Clock::now();
                const filewrite::Result r =
                    filewrite::AppendToFile(log.c_str(), "root's line\n", filewrite::Sync::No);
                const bool atOnce = Clock::now() - start < std::chrono::seconds(1);
                seen += !r ? std::strerror(r.error) : atOnce ? "at once " : "late ";
                // The next append finds another locked file in place.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            return seen;
        },
        std::chrono::seconds(20));
    const std::string rounds = replacer.Stop();
    EXPECT_EQ(outcome, std::optional<std::string>("at once at once at once at once "));
    EXPECT_GT(std::atoi(rounds.c_str()), 1) << "the file was replaced meanwhile";
}
