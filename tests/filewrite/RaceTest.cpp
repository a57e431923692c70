// The writes against another user who races them in a shared folder (nothing that user swaps
// in between the judgement of a name and its opening is followed or waited for), and the
// appends beside other writers of the same file.

#include "filewrite/FileWrite.h"
#include "tests/otheruser/OtherUser.h"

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
#include <optional>
#include <set>
#include <sstream>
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

// One tagged entry of an appender: its tag, number and length, then filling up to that
// length, and a line feed.
std::string Entry(char tag, int number) {
    const std::size_t length = 600 + static_cast<std::size_t>(number) * 7919 % 6000;
    const std::string head =
        std::string(1, tag) + " " + std::to_string(number) + " " + std::to_string(length) + "|";
    return head + std::string(length - head.size() - 1, tag) + "\n";
}

// What an appender of tagged entries did: the numbers of the entries it appended, of those
// it reported left in part, and the errors other than `expected`.
struct AppenderReport {
    std::set<int> appended;
    int failed = 0;
    int partLeft = 0;
    std::string unexpected;
};

std::string AppendTagged(const std::string& path, char tag, int expected) {
    std::string appended;
    int failed = 0;
    int partLeft = 0;
    std::string unexpected;
    const auto end = Clock::now() + kRaceTime;
    for (int i = 0; i < kTries && Clock::now() < end; ++i) {
        const filewrite::Result r =
            filewrite::AppendToFile(path.c_str(), Entry(tag, i), filewrite::Sync::No);
        if (r) {
            appended += std::to_string(i) + " ";
        } else {
            ++failed;
            partLeft += r.partLeft ? 1 : 0;
            if (r.error != expected) {
                unexpected += std::to_string(r.error) + " ";
            }
        }
    }
    return std::to_string(failed) + " " + std::to_string(partLeft) + " |" + unexpected + "|" +
           appended;
}

AppenderReport ParseReport(const std::string& text) {
    AppenderReport report;
    std::istringstream in(text);
    in >> report.failed >> report.partLeft;
    in.ignore(2);
    std::getline(in, report.unexpected, '|');
    for (int number = 0; in >> number;) {
        report.appended.insert(number);
    }
    return report;
}

// The entries of each tag in `content`; false with `fault` when anything else stands there:
// part of an entry, a zero byte.
bool WholeEntries(const std::string& content, std::vector<std::multiset<int>>& byTag,
                  std::string& fault) {
    if (const auto zero = content.find('\0'); zero != std::string::npos) {
        fault = "a zero byte at " + std::to_string(zero);
        return false;
    }
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t end = content.find('\n', at);
        const std::string line =
            content.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        char tag = 0;
        int number = -1;
        if (std::sscanf(line.c_str(), "%c %d", &tag, &number) != 2 || tag < 'a' ||
            tag >= 'a' + static_cast<char>(byTag.size()) || number < 0 ||
            Entry(tag, number) != line) {
            fault = "a part entry at " + std::to_string(at) + ": " + line.substr(0, 40);
            return false;
        }
        byTag[static_cast<std::size_t>(tag - 'a')].insert(number);
        at += line.size();
    }
    return true;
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
    for (int i = 0; i < kTries && Clock::now() < end; ++i) {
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

// On a disk with one page free an append of more than a page fails part way and is cut back
// on its descriptor, while the log and a link to a file on another disk are exchanged.
TEST(FileWriteRace, AnAppendCutBackOnAFullDiskNeverShortensAnotherFile) {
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
        int cutBack = 0;
        const auto end = Clock::now() + kRaceTime;
        for (int i = 0; i < kTries && Clock::now() < end; ++i) {
            const filewrite::Result r =
                filewrite::AppendToFile(log.c_str(), append, filewrite::Sync::No);
            cutBack += r.error == ENOSPC ? 1 : 0;
            unexpected += r.error == ENOSPC || r.error == EACCES ? 0 : 1;
            unexpected += r.partLeft ? 1 : 0;
        }
        racer.Stop();
        EXPECT_EQ(unexpected, 0) << "every append fails and is taken back whole";
        if (bench.racing == Racing::OwnerSwaps) {
            EXPECT_GT(cutBack, 0) << "the caller's own log was written and cut back";
        }
        EXPECT_EQ(otheruser::ReadWhole(bench.victim), SharedBench::kVictim);
        for (const std::string name : {"log.txt", ".log.txt.swap"}) {
            struct stat st {};
            ASSERT_EQ(::lstat((where + "/" + name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISLNK(st.st_mode) || st.st_size == 0) << name << " holds no part";
        }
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
// keeps appending to the same file about the limit without taking turns: an append that
// meets the limit fails with EFBIG, and the caller lives.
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

// Two processes append tagged entries to one log on a disk that is full but for the space
// freed now and then: every entry either reported appended stays whole, and nothing else is
// left: no part of a failed entry, no zero byte.
TEST(FileWriteRace, TwoAppendersOnAFullDiskKeepEachOthersEntries) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a small disk is mounted by root only";
    }
    Folder folder;
    otheruser::SmallDisk disk(folder / "small", 256);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Reason();
    }
    const std::string log = folder / "small/log.txt";
    const std::string filler = folder / "small/filler";
    ASSERT_TRUE(otheruser::FillDisk(filler, 2));
    auto first = Beside([&] { return AppendTagged(log, 'a', ENOSPC); });
    auto second = Beside([&] { return AppendTagged(log, 'b', ENOSPC); });
    // A page freed every few milliseconds, for the appenders to fill again.
    struct stat st {};
    ASSERT_EQ(::stat(filler.c_str(), &st), 0);
    for (off_t size = st.st_size;
         size > 0 && first.wait_for(std::chrono::milliseconds(4)) == std::future_status::timeout;) {
        size = std::max<off_t>(0, size - 4096);
        ASSERT_EQ(::truncate(filler.c_str(), size), 0);
    }
    const auto outcomes = std::vector{first.get(), second.get()};
    std::vector<std::multiset<int>> inFile(2);
    std::string fault;
    EXPECT_TRUE(WholeEntries(otheruser::ReadWhole(log), inFile, fault)) << fault;
    int failed = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(std::string("appender ") + static_cast<char>('a' + i));
        ASSERT_TRUE(outcomes[i].has_value());
        const AppenderReport report = ParseReport(*outcomes[i]);
        EXPECT_EQ(report.unexpected, "");
        EXPECT_EQ(report.partLeft, 0);
        EXPECT_FALSE(report.appended.empty());
        EXPECT_EQ(inFile[i], std::multiset<int>(report.appended.begin(), report.appended.end()))
            << "the entries in the file are those reported appended, each once";
        failed += report.failed;
    }
    EXPECT_GT(failed, 0) << "the disk was full";
}

// An append under a file-size limit, while another process keeps emptying the log as a user
// would (`: > log`, without taking turns): an append that does not fit is refused, and the
// log never grows back, with zero bytes, to a size seen before it was emptied.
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

// Entry `number` of thread `thread` of the appender `tag`: of several lengths, so that entries
// end within pages and cross them.
std::string ThreadEntry(char tag, int thread, int number) {
    const std::size_t length = 300 + static_cast<std::size_t>(thread * 131 + number * 7919) % 3000;
    std::string head(1, tag);
    head +=
        std::to_string(thread) + " " + std::to_string(number) + " " + std::to_string(length) + "|";
    return head + std::string(length - head.size() - 1, 'x') + "\n";
}

// `threads` threads append up to `count` entries each tagged `tag` to `log` until `end`: what
// each of them did, ENOSPC expected.
std::vector<AppenderReport> AppendFromThreads(const std::string& log, char tag, int threads,
                                              int count, Clock::time_point end) {
    std::vector<AppenderReport> reports(static_cast<std::size_t>(threads));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            AppenderReport& report = reports[static_cast<std::size_t>(t)];
            for (int i = 0; i < count && Clock::now() < end; ++i) {
                const filewrite::Result r = filewrite::AppendToFile(
                    log.c_str(), ThreadEntry(tag, t, i), filewrite::Sync::No);
                if (r) {
                    report.appended.insert(i);
                    continue;
                }
                ++report.failed;
                report.partLeft += r.partLeft ? 1 : 0;
                if (r.error != ENOSPC) {
                    report.unexpected += std::to_string(r.error) + " ";
                }
            }
        });
    }
    for (auto& thread : running) {
        thread.join();
    }
    return reports;
}

// The reports of threads as one text, a line each as AppendTagged gives it, and back.
std::string PackReports(const std::vector<AppenderReport>& reports) {
    std::string text;
    for (const AppenderReport& report : reports) {
        text += std::to_string(report.failed) + " " + std::to_string(report.partLeft) + " |" +
                report.unexpected + "|";
        for (const int number : report.appended) {
            text += std::to_string(number) + " ";
        }
        text += "\n";
    }
    return text;
}

std::vector<AppenderReport> UnpackReports(const std::string& text) {
    std::vector<AppenderReport> reports;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        reports.push_back(ParseReport(line));
    }
    return reports;
}

// Frees a page of `filler` whenever its disk is nearly full, for the appenders to fill again,
// until `done` says so or nothing is left to free; false when the filler could not be cut.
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

// A thread entry: its appender's tag, its thread and its number.
using EntryId = std::tuple<char, int, int>;

// What a log of thread entries holds. Each line ends with a whole entry; part entries of failed
// appends may stand before it on its line, glued to it, or end the log.
struct LogEntries {
    std::map<EntryId, int> whole;   // how often each entry stands whole
    std::set<EntryId> namedParts;   // the parts whose head is whole
    std::map<char, int> partsByTag; // all parts, by their appender's tag
};

// The entry whose head begins `piece`, when its head is whole.
std::optional<EntryId> HeadOf(const std::string& piece) {
    char tag = 0;
    int thread = -1;
    int number = -1;
    std::size_t length = 0;
    int used = 0;
    if (std::sscanf(piece.c_str(), "%c%d %d %zu|%n", &tag, &thread, &number, &length, &used) != 4 ||
        used == 0 || thread < 0 || number < 0) {
        return std::nullopt;
    }
    return EntryId{tag, thread, number};
}

// Reads `content` as LogEntries of appenders tagged with `tags`; false with `fault` when
// anything else stands there: a line that does not end with a whole entry, a part that is no
// entry's beginning, a zero byte.
bool ReadLog(const std::string& content, const std::string& tags, LogEntries& entries,
             std::string& fault) {
    for (std::size_t at = 0; at < content.size();) {
        // A piece runs to the next tag, or to the end of its line.
        const std::size_t line = content.find('\n', at);
        const std::size_t next = std::min(content.find_first_of(tags, at + 1),
                                          line == std::string::npos ? std::string::npos : line + 1);
        const std::string piece = content.substr(at, next - at);
        const std::optional<EntryId> id = HeadOf(piece);
        const std::string entry =
            id ? ThreadEntry(std::get<0>(*id), std::get<1>(*id), std::get<2>(*id)) : std::string();
        const bool known = tags.find(content[at]) != std::string::npos;
        if (known && piece.back() == '\n' && id && piece == entry) {
            ++entries.whole[*id];
        } else if (known && piece.back() != '\n' && id && piece.size() < entry.size() &&
                   entry.compare(0, piece.size(), piece) == 0) {
            entries.namedParts.insert(*id);
            ++entries.partsByTag[content[at]];
        } else if (known && !id && piece.find_first_not_of("0123456789 ", 1) == std::string::npos) {
            // Cut within its head.
            ++entries.partsByTag[content[at]];
        } else {
            fault = "neither an entry nor a part of one at " + std::to_string(at) + ": " +
                    piece.substr(0, 40);
            return false;
        }
        at = next;
    }
    return true;
}

// Checks one round's log against what its appenders reported, their threads by tag: every entry
// reported appended stands whole in it exactly once and nothing else does; the parts are those
// of the failed appends that reported leaving one. Adds the failed appends to `failed`.
void ExpectEntriesAsReported(const std::string& content,
                             const std::map<char, std::vector<AppenderReport>>& reports,
                             int& failed) {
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
            failed += report.failed;
        }
    }
    LogEntries entries;
    std::string fault;
    ASSERT_TRUE(ReadLog(content, tags, entries, fault)) << fault;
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

} // namespace

// Threads of one process append to one log on a disk that is full but for the space freed now
// and then, while another user keeps the log's lock: they still take turns, so in every round
// each entry reported appended stands whole exactly once. Without the lock a failed append
// leaves its part (another process may have appended after it), glued to the next entry.
TEST(FileWriteRace, ThreadsOnAFullDiskTakeTurnsWhileAnotherUserKeepsTheLock) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    Folder folder;
    otheruser::SmallDisk disk(folder / "small", 512);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Reason();
    }
    const std::string log = folder / "small/log.txt";
    const std::string filler = folder / "small/filler";
    ASSERT_TRUE(otheruser::WriteNew(log, ""));
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    Racer holder({"hold", log});
    ASSERT_TRUE(holder.Running());
    constexpr int kRounds = 6;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(::truncate(log.c_str(), 0), 0);
        ::unlink(filler.c_str());
        ASSERT_TRUE(otheruser::FillDisk(filler, 2));
        const auto end = Clock::now() + std::chrono::milliseconds(1500);
        auto threads = std::async(std::launch::async,
                                  [&] { return AppendFromThreads(log, 't', 200, 20, end); });
        ASSERT_TRUE(FreeWhileNearlyFull(filler, [&] {
            return threads.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        ExpectEntriesAsReported(otheruser::ReadWhole(log), {{'t', threads.get()}}, failed);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_NE(holder.Stop(), "") << "the lock was kept throughout";
    EXPECT_GT(failed, 0) << "the disk was full";
}

// Two processes of 20 threads each append to one log on a disk that is full but for the space
// freed now and then, while another user keeps the log's lock. A failed append never takes its
// bytes back without the lock, so it never cuts off what the other process appended after
// them: in every round each entry reported appended stands whole exactly once.
TEST(FileWriteRace, TwoProcessesOnAFullDiskLoseNoEntryWhileAnotherUserKeepsTheLock) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    Folder folder;
    otheruser::SmallDisk disk(folder / "small", 512);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Reason();
    }
    const std::string log = folder / "small/log.txt";
    const std::string filler = folder / "small/filler";
    ASSERT_TRUE(otheruser::WriteNew(log, ""));
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    Racer holder({"hold", log});
    ASSERT_TRUE(holder.Running());
    constexpr int kRounds = 6;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(::truncate(log.c_str(), 0), 0);
        ::unlink(filler.c_str());
        ASSERT_TRUE(otheruser::FillDisk(filler, 2));
        const auto end = Clock::now() + std::chrono::milliseconds(1500);
        std::vector<std::future<std::optional<std::string>>> appenders;
        for (const char tag : {'a', 'b'}) {
            appenders.push_back(
                Beside([&, tag] { return PackReports(AppendFromThreads(log, tag, 20, 40, end)); }));
        }
        ASSERT_TRUE(FreeWhileNearlyFull(filler, [&] {
            return std::all_of(appenders.begin(), appenders.end(), [](const auto& appender) {
                return appender.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
        }));
        std::map<char, std::vector<AppenderReport>> reports;
        for (const char tag : {'a', 'b'}) {
            const std::optional<std::string> outcome =
                appenders[static_cast<std::size_t>(tag - 'a')].get();
            ASSERT_TRUE(outcome.has_value()) << "appender " << tag;
            reports[tag] = UnpackReports(*outcome);
        }
        ExpectEntriesAsReported(otheruser::ReadWhole(log), reports, failed);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_NE(holder.Stop(), "") << "the lock was kept throughout";
    EXPECT_GT(failed, 0) << "the disk was full";
}

// The folder's owner puts a new file of its own, locked, in place of the log every 100 ms:
// one append waits for the lock half a second at most in all, however often the file is
// replaced under it, and then goes in.
TEST(FileWriteRace, AnAppendWaitsHalfASecondInAllWhileTheLockedFileIsReplaced) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    Folder folder;
    ASSERT_TRUE(folder.MakeFolder("owners", 0755, kNobody));
    const std::string log = folder / "owners/log.txt";
    ASSERT_TRUE(otheruser::WriteNew(log, ""));
    Racer replacer({"replace", folder / "owners", "log.txt"});
    ASSERT_TRUE(replacer.Running());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("append " + std::to_string(i));
        const auto start = Clock::now();
        const filewrite::Result r =
            filewrite::AppendToFile(log.c_str(), "root's line\n", filewrite::Sync::No);
        const auto took = Clock::now() - start;
        EXPECT_TRUE(r) << std::strerror(r.error);
        EXPECT_LT(took, std::chrono::milliseconds(900));
        // The next append finds another locked file in place.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const std::string rounds = replacer.Stop();
    EXPECT_GT(std::atoi(rounds.c_str()), 1) << "the file was replaced meanwhile";
}
