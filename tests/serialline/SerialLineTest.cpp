// The serial line of the program and LibTervik over pseudo-terminals: line settings, modem
// lines, the bounded drain, the exclusive open, the COM rule, and ports on lines whose
// output stays queued.

#include "serialline/SerialLine.h"
#include "serialline/SerialDevice.h"
#include "serialline/SerialLineRecorder.h"
#include "serialline/SerialPort.h"
#include "tests/common/WaitBounds.h"

#include <gtest/gtest.h>

// termios2, to read back speeds without a B constant; it cannot share a unit with
// <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using serialline::LineSettings;
using serialline::NoSpeed;
using serialline::Parity;
using Clock = std::chrono::steady_clock;
using testsupport::kNoWait;

namespace {

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A deadline a drain asked its sleep for, and when it asked.
struct Asked {
    Clock::time_point at;
    Clock::time_point until;
};

// The sleep `then` (the plain one unless given), with every deadline asked of it recorded.
serialline::Sleep Recording(std::vector<Asked>& asked,
                            serialline::Sleep then = serialline::SleepUntil) {
    return [&asked, then = std::move(then)](Clock::time_point until) {
        asked.push_back({Clock::now(), until});
        return then(until);
    };
}

// A sleep that returns at once, for a drain judged by the deadlines it asks for.
bool NoSleep(Clock::time_point) {
    return true;
}

std::chrono::milliseconds BoundOf(long long count, int baudRate) {
    return std::chrono::milliseconds(serialline::LineTimeMs(count, baudRate));
}

// A pseudo-terminal; nobody reads its master side.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            slavePath_ = ::ptsname(master_);
        }
    }
    ~Pty() {
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    // The slave side opened as the ports open it, without the layer's lock.
    int OpenSlave() const {
        return ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }

private:
    int master_ = -1;
    std::string slavePath_;
};

std::optional<termios2> Settings(int fd) {
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return std::nullopt;
    }
    return settings;
}

// A fresh terminal's settings: canonical, echo, CR to LF, at 4800 baud.
bool MakeCooked(int fd) {
    std::optional<termios2> settings = Settings(fd);
    if (!settings) {
        return false;
    }
    settings->c_lflag |= ICANON | ECHO | ISIG;
    settings->c_iflag |= ICRNL;
    settings->c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings->c_cflag |= B4800;
    settings->c_ispeed = settings->c_ospeed = 4800;
    return ::ioctl(fd, TCSETS2, &*settings) == 0;
}

} // namespace

TEST(SerialLineConfigure, TableOfSettingsOverAPseudoTerminal) {
    const auto line = serialline::SystemSerialLine();
    struct Case {
        const char* what;
        LineSettings settings;
        bool taken;
        // What the terminal reads back: its speed and speed flag, raw mode. A pseudo-terminal
        // keeps speeds but clears the parity, so the parity is judged by the result alone.
        int speed;
        tcflag_t speedFlag;
        bool raw;
    };
    const auto program = [](int baud, Parity parity = Parity::None) {
        return LineSettings{.baudRate = baud, .parity = parity, .noSpeed = NoSpeed::Refused};
    };
    const auto library = [](int baud, Parity parity = Parity::None) {
        return LineSettings{.baudRate = baud, .parity = parity, .noSpeed = NoSpeed::LineSpeedKept};
    };
    const std::vector<Case> cases = {
        {"300", program(300), true, 300, B300, true},
        {"600", program(600), true, 600, B600, true},
        {"1200", program(1200), true, 1200, B1200, true},
        {"2400", program(2400), true, 2400, B2400, true},
        {"4800 even", program(4800, Parity::Even), true, 4800, B4800, true},
        {"9600 odd", program(9600, Parity::Odd), true, 9600, B9600, true},
        {"14400 mark", program(14400, Parity::Mark), true, 14400, BOTHER, true},
        {"14400 space", library(14400, Parity::Space), true, 14400, BOTHER, true},
        {"19200", program(19200), true, 19200, B19200, true},
        {"38400", library(38400), true, 38400, B38400, true},
        {"115200", library(115200), true, 115200, B115200, true},
        {"250000", library(250000), true, 250000, BOTHER, true},
        // No speed: the program's setting refuses it and leaves the line as it was, the
        // library's keeps the speed and sets the rest.
        {"0, refused", program(0, Parity::Even), false, 4800, B4800, false},
        {"-5, refused", program(-5), false, 4800, B4800, false},
        {"0, speed kept", library(0, Parity::Odd), true, 4800, B4800, true},
        {"-5, speed kept", library(-5), true, 4800, B4800, true},
    };
    const Pty pty;
    const int fd = pty.OpenSlave();
    ASSERT_GE(fd, 0);
    for (const Case& c : cases) {
        ASSERT_TRUE(MakeCooked(fd)) << c.what;
        EXPECT_EQ(line->Configure(fd, c.settings), c.taken) << c.what;
        const std::optional<termios2> back = Settings(fd);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->c_ospeed, static_cast<speed_t>(c.speed)) << c.what;
        EXPECT_EQ(back->c_cflag & CBAUD, c.speedFlag) << c.what;
        EXPECT_EQ((back->c_lflag & (ICANON | ECHO | ISIG)) == 0, c.raw) << c.what;
        EXPECT_EQ((back->c_iflag & ICRNL) == 0, c.raw) << c.what;
        if (c.raw) {
            EXPECT_EQ(back->c_cflag & (CS8 | CLOCAL | CREAD | HUPCL | CSTOPB | CRTSCTS),
                      static_cast<tcflag_t>(CS8 | CLOCAL | CREAD | HUPCL))
                << c.what;
            EXPECT_EQ(back->c_cc[VMIN], 0) << c.what;
            EXPECT_EQ(back->c_cc[VTIME], 0) << c.what;
        }
    }
    ::close(fd);
}

TEST(SerialLineConfigure, DeviceThatIsNoTerminalTakesNoSettings) {
    const auto line = serialline::SystemSerialLine();
    const std::filesystem::path plain =
        std::filesystem::temp_directory_path() / ("serialline-plain-" + std::to_string(::getpid()));
    std::ofstream(plain) << "x";
    for (const std::string& path : {std::string("/dev/null"), plain.string()}) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        for (const NoSpeed noSpeed : {NoSpeed::Refused, NoSpeed::LineSpeedKept}) {
            for (const int baud : {9600, 0}) {
                EXPECT_FALSE(line->Configure(fd, {baud, Parity::None, noSpeed})) << path;
            }
        }
        EXPECT_FALSE(line->RaiseModemLines(fd)) << path << ": no terminal, no modem lines";
        EXPECT_FALSE(line->Purge(fd)) << path;
        EXPECT_FALSE(line->SetBreak(fd, true)) << path;
        EXPECT_EQ(line->OutputQueued(fd), -1) << path;
        EXPECT_EQ(line->Timing(fd).baudRate, 0) << path;
        EXPECT_EQ(line->Drain(fd, 1, Clock::now(), serialline::SleepUntil),
                  serialline::Drained::Failed)
            << path;
        ::close(fd);
    }
    std::filesystem::remove(plain);
    EXPECT_FALSE(line->Configure(-1, {9600, Parity::None, NoSpeed::Refused}));
    EXPECT_FALSE(line->RaiseModemLines(-1));
}

TEST(SerialLineModemLines, PseudoTerminalHasNoneToRaiseAndCountsAsDone) {
    // Both deliverables configure the line first and then raise the modem lines; the terminal
    // refuses the call (ENOTTY) as one without modem lines does, whatever was configured.
    const auto line = serialline::SystemSerialLine();
    const Pty pty;
    const int fd = pty.OpenSlave();
    ASSERT_GE(fd, 0);
    int lines = TIOCM_DTR | TIOCM_RTS;
    errno = 0;
    ASSERT_NE(::ioctl(fd, TIOCMBIS, &lines), 0);
    ASSERT_EQ(errno, ENOTTY) << "the case this rule is for";
    for (const NoSpeed noSpeed : {NoSpeed::Refused, NoSpeed::LineSpeedKept}) {
        ASSERT_TRUE(line->Configure(fd, {9600, Parity::Even, noSpeed}));
        EXPECT_TRUE(line->RaiseModemLines(fd));
    }
    EXPECT_TRUE(line->Purge(fd));
    EXPECT_TRUE(line->SetBreak(fd, true));
    EXPECT_TRUE(line->SetBreak(fd, false));
    ::close(fd);
}

TEST(SerialLineDrain, TimeOnTheLineByCountAndSpeed) {
    struct Case {
        int count;
        int baudRate;
        long long ms;
    };
    const Case cases[] = {
        {0, 9600, 1000},     // nothing queued: the second to spare
        {1, 300, 1074},      // 11 bits at 300 baud: 36.7 ms, rounded up, twice
        {10, 9600, 1024},    // 110 bits: 11.5 ms
        {1024, 14400, 2566}, // the largest request of the library at 14400 baud
        {5, 0, 1368},        // speed unknown: 300 baud
        {5, -1, 1368},
        {-3, 9600, 1000},
        {INT_MAX, 300, 2LL * ((static_cast<long long>(INT_MAX) * 11000 + 299) / 300) + 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serialline::LineTimeMs(c.count, c.baudRate), c.ms)
            << c.count << " at " << c.baudRate;
    }
}

TEST(SerialLineDrain, TimeOfTheBytesThemselves) {
    struct Case {
        std::size_t count;
        serialline::LineTiming timing;
        long long us;
    };
    const Case cases[] = {
        {1, {9600, 10}, 1042},       // 8N1
        {1, {300, 11}, 36667},       // with a parity bit
        {24, {1200, 10}, 200000},    // rounded up to the microsecond
        {5, {0, 10}, 166667},        // speed unknown: 300 baud
        {0, {9600, 10}, 0},          // nothing written
        {1024, {14400, 12}, 853334}, // two stop bits and a parity bit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(
                      serialline::TimeOnTheLine(c.count, c.timing))
                      .count(),
                  c.us)
            << c.count << " at " << c.timing.baudRate;
    }
}

// The drain's bound is that of the bytes written, whatever the driver counts: cdc-acm counts
// whole transfer buffers (1280 bytes or more for a 5-byte request), and a driver whose far
// end stopped reading keeps counting its queue.
TEST(SerialLineDrain, QueueThatNeverEmptiesIsGivenUpAtTheBoundOfTheBytesWritten) {
    const auto stuck = [] { return 1280; };
    const serialline::LineTiming slow{300, 10};
    std::vector<Asked> asked;
    const auto start = Clock::now();
    const auto bound = start + BoundOf(5, 300);
    EXPECT_EQ(serialline::WaitUntilSent(stuck, 5, slow, start, Recording(asked)),
              serialline::Drained::GaveUp);
    EXPECT_GE(Clock::now(), bound) << "given up only at the bound";
    ASSERT_FALSE(asked.empty());
    for (const Asked& a : asked) {
        EXPECT_LE(a.until, bound) << "not the bound of 1280 bytes, "
                                  << serialline::LineTimeMs(1280, 300) << " ms";
        EXPECT_LE(a.until - a.at, 5ms)
            << "the queue is watched every few milliseconds, not slept through";
    }

    // A write that began long ago has no time left: given up at the first look.
    asked.clear();
    EXPECT_EQ(serialline::WaitUntilSent(stuck, 5, slow, Clock::now() - 2s, Recording(asked)),
              serialline::Drained::GaveUp);
    EXPECT_TRUE(asked.empty());
}

TEST(SerialLineDrain, QueueThatEmptiesOrFailsEndsTheWatch) {
    const serialline::LineTiming fast{115200, 10};
    std::vector<Asked> asked;
    int left = 3;
    int looks = 0;
    const auto shrinking = [&left, &looks] {
        ++looks;
        return left > 0 ? left-- : 0;
    };
    EXPECT_EQ(serialline::WaitUntilSent(shrinking, 3, fast, Clock::now(), Recording(asked)),
              serialline::Drained::Sent);
    EXPECT_EQ(looks, 4) << "no look after the queue read empty";
    // Three looks, then the bytes' own time: each wait as short as the bytes left.
    EXPECT_LE(asked.size(), 4U);
    for (const Asked& a : asked) {
        EXPECT_LE(a.until - a.at, serialline::TimeOnTheLine(3, fast));
    }
    asked.clear();
    looks = 0;
    EXPECT_EQ(serialline::WaitUntilSent(
                  [&looks] {
                      ++looks;
                      return -1;
                  },
                  3, fast, Clock::now(), Recording(asked)),
              serialline::Drained::Failed)
        << "the queue is unknown";
    EXPECT_EQ(looks, 1);
    EXPECT_TRUE(asked.empty());
}

// A queue that reads empty says only that the driver handed the bytes on: pl2303, ch341 and
// cdc-acm do so while the chip still holds them. The answer wait starts once they can have
// left the line.
TEST(SerialLineDrain, QueueThatReadsEmptyAtOnceStillTakesTheBytesTime) {
    const serialline::LineTiming line{1200, 10};
    const auto empty = [] { return 0; };
    std::vector<Asked> asked;
    const auto start = Clock::now();
    EXPECT_EQ(serialline::WaitUntilSent(empty, 1200, line, start, Recording(asked, NoSleep)),
              serialline::Drained::Sent);
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].until, start + 10s) << "1200 bytes take 10 s at 1200 baud";
    // Time already spent on the write counts.
    asked.clear();
    const auto since = Clock::now() - 4s;
    EXPECT_EQ(serialline::WaitUntilSent(empty, 1200, line, since, Recording(asked, NoSleep)),
              serialline::Drained::Sent);
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].until, since + 10s);
    // Bytes whose time has passed are not waited for.
    asked.clear();
    EXPECT_EQ(serialline::WaitUntilSent(empty, 24, line, Clock::now() - 1s, Recording(asked)),
              serialline::Drained::Sent);
    EXPECT_TRUE(asked.empty());
}

TEST(SerialLineDrain, LineThatSendsAtItsSpeedIsWaitedForToTheLastByte) {
    // 24 bytes leave a line of 1200 baud in 220 ms.
    std::vector<Asked> asked;
    std::optional<Clock::time_point> emptied;
    int looksAfter = 0;
    const auto start = Clock::now();
    const auto queued = [start, &emptied, &looksAfter] {
        const auto now = Clock::now();
        if (emptied) {
            ++looksAfter;
        }
        const auto sent =
            std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() * 1200 /
            11'000'000;
        const int left = static_cast<int>(std::max<long long>(24 - sent, 0));
        if (left == 0 && !emptied) {
            emptied = now;
        }
        return left;
    };
    EXPECT_EQ(serialline::WaitUntilSent(queued, 24, {1200, 11}, start, Recording(asked)),
              serialline::Drained::Sent);
    EXPECT_GE(MsSince(start), 219);
    ASSERT_TRUE(emptied);
    EXPECT_EQ(looksAfter, 0) << "ended at the look that found the queue empty";
    ASSERT_FALSE(asked.empty());
    for (const Asked& a : asked) {
        EXPECT_LT(a.at, *emptied) << "no wait once the bytes had left";
        EXPECT_LE(a.until - a.at, 5ms);
    }
}

// The caller's sleep ends the drain at once: a worker asked to stop does not wait for the
// line, neither while it watches the queue nor for the bytes' own time.
TEST(SerialLineDrain, AnEndedSleepStopsTheDrainAtOnce) {
    for (const int queued : {1280, 0}) {
        SCOPED_TRACE(queued);
        int asked = 0;
        const auto stopped = [&asked](Clock::time_point) {
            ++asked;
            return false;
        };
        // 1024 bytes at 300 baud: 34 s on the line, 76 s of bound.
        EXPECT_EQ(serialline::WaitUntilSent([queued] { return queued; }, 1024, {300, 10},
                                            Clock::now(), stopped),
                  serialline::Drained::Stopped);
        EXPECT_EQ(asked, 1) << "nothing more after the ended sleep";
    }
}

TEST(SerialLineDrain, PseudoTerminalThatNobodyReadsStillReturns) {
    // Nothing waits in a pseudo-terminal's own queue: what its master does not read is no
    // reason to wait longer than the bytes take.
    const auto line = serialline::SystemSerialLine();
    const Pty pty;
    const int fd = pty.OpenSlave();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(line->Configure(fd, {38400, Parity::None, NoSpeed::Refused}));
    EXPECT_EQ(line->Timing(fd).baudRate, 38400);
    EXPECT_EQ(line->Timing(fd).bitsPerByte, 10);
    const std::string bytes(384, 'x');
    std::vector<Asked> asked;
    const auto start = Clock::now();
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(line->Drain(fd, bytes.size(), start, Recording(asked)), serialline::Drained::Sent);
    EXPECT_GE(Clock::now(), start + 100ms) << "384 bytes take 100 ms at 38400 baud";
    for (const Asked& a : asked) {
        EXPECT_LE(a.until, start + 100ms) << "no wait past the bytes' own time";
    }
    ::close(fd);
}

TEST(SerialDeviceOpen, ExclusiveTerminalOnly) {
    const Pty pty;
    const int fd = serialline::OpenDevice(pty.SlavePath());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR | O_NONBLOCK);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    errno = 0;
    EXPECT_EQ(serialline::OpenDevice(pty.SlavePath()), -1) << "held by the first opener";
    EXPECT_EQ(errno, EWOULDBLOCK);
    // Another program that locks the device is kept out as well.
    const int other = pty.OpenSlave();
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    ::close(fd);
    const int again = serialline::OpenDevice(pty.SlavePath());
    EXPECT_GE(again, 0) << "free once closed";
    ::close(again);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("serialline-" + std::to_string(::getpid()));
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "plain") << "x";
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"", ENOENT},
        {(folder / "missing").string(), ENOENT},
        {(folder / "plain").string(), ENOTTY},
        {"/dev/null", ENOTTY},
        {folder.string(), EISDIR},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(serialline::OpenDevice(c.path), -1) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "missing")) << "never created";
    std::filesystem::remove_all(folder);
}

TEST(SerialDeviceOpen, UserWithoutAccessToTheDeviceIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another user's side needs root";
    }
    // The device as a serial port is kept: readable and writable by its owner and group
    // alone; a user outside the group (nobody) gets EACCES.
    const Pty pty;
    ASSERT_EQ(::chown(pty.SlavePath().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0660), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(2);
        }
        errno = 0;
        const int fd = serialline::OpenDevice(pty.SlavePath());
        ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SerialDeviceName, ComNumberMapsToDevice) {
    struct Case {
        int number;
        const char* expected;
    };
    const Case cases[] = {{1, "/dev/ttyS0"},
                          {9, "/dev/ttyS8"},
                          {256, "/dev/ttyS255"},
                          {257, "/dev/ttyS256"},
                          {INT_MAX, "/dev/ttyS2147483646"},
                          {0, ""},
                          {-1, ""},
                          {INT_MIN, ""}};
    for (const Case& c : cases) {
        const serialline::ScopedComDevice unset(c.number, std::nullopt);
        EXPECT_EQ(serialline::ComDevicePath(c.number), c.expected) << c.number;
    }
    const serialline::ScopedComDevice com3(3, "/tmp/some-line");
    EXPECT_EQ(serialline::ComDevicePath(3), "/tmp/some-line");
    EXPECT_EQ(serialline::ComDevicePath(2), "/dev/ttyS1");
}

TEST(SerialLineSeam, InstalledLineServesTheOpensFromThenOn) {
    const auto system = serialline::SystemSerialLine();
    EXPECT_EQ(serialline::CurrentSerialLine(), system);
    auto recorder = std::make_shared<serialline::SerialLineRecorder>();
    {
        const serialline::ScopedSerialLine installed(recorder);
        EXPECT_EQ(serialline::CurrentSerialLine(), recorder);
        auto other = std::make_shared<serialline::SerialLineRecorder>();
        EXPECT_EQ(serialline::InstallSerialLine(other), recorder);
        EXPECT_EQ(serialline::InstallSerialLine(recorder), other);
    }
    EXPECT_EQ(serialline::CurrentSerialLine(), system);
    EXPECT_EQ(serialline::InstallSerialLine(nullptr), system);
    EXPECT_EQ(serialline::CurrentSerialLine(), system);
}

namespace {

using Op = serialline::SerialLineRecorder::Op;
using Discard = serialline::SerialLineRecorder::Discard;

// A port on a pseudo-terminal that nobody reads, with a recording line installed.
class RecordedPort {
public:
    RecordedPort() : installed_(line) {}

    bool Open(int baudRate) {
        return port.Open(pty.SlavePath()) &&
               port.Configure({baudRate, Parity::None, NoSpeed::Refused});
    }
    // Writes a request at `since` and waits for it as the ports do, with `sleep`.
    bool Send(std::string_view request, Clock::time_point since,
              const serialline::Sleep& sleep = serialline::SleepUntil) {
        return ::write(port.Descriptor(), request.data(), request.size()) ==
                   static_cast<ssize_t>(request.size()) &&
               port.Drain(request.size(), since, sleep);
    }
    // Waits up to `limit` for the close to have been made and ended.
    bool WaitForClose(std::chrono::milliseconds limit) const {
        return line->WaitForClose(pty.SlavePath(), limit);
    }

    const Pty pty;
    const std::shared_ptr<serialline::SerialLineRecorder> line =
        std::make_shared<serialline::SerialLineRecorder>();
    serialline::Port port;

private:
    serialline::ScopedSerialLine installed_;
};

} // namespace

// A line whose far end stopped reading, on each kind of driver: the drain gives up at the
// bound of what was written. Where the discard leaves the queue (the kernel's USB-serial core
// has none) the line stays stuck: no break is set, no later drain waits for it, and the close
// goes on aside while the port counts as busy. Where the queue empties, at once or a moment
// later, the break is set and the close made at once. The kernel's break and close wait 30 s
// for a queue that stays, as Linux's close does.
TEST(SerialPortStuckOutput, EachDriverIsJudgedByWhatItsDiscardLeaves) {
    struct Case {
        const char* what;
        Discard discard;
        std::chrono::milliseconds delay;
        bool staysStuck;
    };
    const Case cases[] = {
        {"a UART's driver", Discard::Empties, 0ms, false},
        {"the USB-serial core, without a discard", Discard::Leaves, 0ms, true},
        {"a driver that cancels its transfers asynchronously", Discard::EmptiesLater, 10ms, false},
        {"a discard that empties nothing within its moment", Discard::EmptiesLater, 5s, true},
    };
    constexpr auto kKernelWait = 30s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedPort bench;
        ASSERT_TRUE(bench.Open(115200));
        bench.line->SetOutputStuck({.bytes = 32,
                                    .discard = c.discard,
                                    .discardDelay = c.delay,
                                    .kernelWait = kKernelWait});
        std::vector<Asked> asked;
        auto start = Clock::now();
        const auto bound = start + BoundOf(7, 115200);
        EXPECT_FALSE(bench.Send("request", start, Recording(asked)));
        EXPECT_GE(Clock::now(), bound);
        for (const Asked& a : asked) {
            EXPECT_LE(a.until, bound);
        }
        EXPECT_TRUE(bench.port.OutputStuck());

        bench.line->Clear();
        start = Clock::now();
        EXPECT_EQ(bench.port.Break(true), !c.staysStuck);
        if (!c.staysStuck) {
            EXPECT_TRUE(bench.port.Break(false));
        }
        EXPECT_LT(MsSince(start), kNoWait.count()) << "the kernel's break never waited";
        const std::vector<Op> breakOps =
            c.staysStuck ? std::vector<Op>{Op::DiscardOutput}
                         : std::vector<Op>{Op::DiscardOutput, Op::BreakOn, Op::BreakOff};
        EXPECT_EQ(bench.line->Ops(), breakOps);
        EXPECT_EQ(bench.port.OutputStuck(), c.staysStuck);
        if (c.staysStuck) {
            asked.clear();
            EXPECT_FALSE(bench.Send("request", Clock::now(), Recording(asked)));
            EXPECT_TRUE(asked.empty()) << "the next request is not waited for";
            // A queue known to stay is judged at one look, not once a discard's moment.
            bench.line->Clear();
            for (int purge = 0; purge < 5; ++purge) {
                EXPECT_FALSE(bench.port.Purge()) << "the purge left the queue as it was";
            }
            EXPECT_EQ(bench.line->QueueLooks(), 5U);
            EXPECT_TRUE(bench.port.OutputStuck());
        }

        bench.line->Clear();
        start = Clock::now();
        EXPECT_TRUE(bench.port.Close());
        EXPECT_LT(MsSince(start), kNoWait.count()) << "the close never waited";
        EXPECT_FALSE(bench.port.IsOpen());
        errno = 0;
        start = Clock::now();
        const int again = serialline::OpenDevice(bench.pty.SlavePath());
        if (c.staysStuck) {
            EXPECT_EQ(again, -1) << "busy while the close goes on";
            EXPECT_EQ(errno, EBUSY);
            EXPECT_LT(MsSince(start), kNoWait.count())
                << "refused at once, not in the kernel's time";
            // The device takes its bytes again: the kernel's close ends.
            bench.line->SetOutputStuck(0);
            ASSERT_TRUE(bench.WaitForClose(10s));
            const int later = serialline::OpenDevice(bench.pty.SlavePath());
            EXPECT_GE(later, 0) << "free once closed";
            ::close(later);
        } else {
            EXPECT_EQ(bench.line->Ops(), std::vector<Op>{Op::Close}) << "closed at once";
            EXPECT_GE(again, 0);
            ::close(again);
        }
    }
}

// cdc-acm counts whole transfer buffers: 5 bytes read as 1280. The drain's bound is that of the
// 5 bytes written (1.4 s at 300 baud), not that of 1280 (95 s).
TEST(SerialPortStuckOutput, ADrainWhoseDriverOverstatesItsQueueIsBoundedByTheBytesWritten) {
    RecordedPort bench;
    ASSERT_TRUE(bench.Open(300));
    bench.line->SetOutputStuck({.bytes = 5, .countBlock = 1280, .kernelWait = 200ms});
    EXPECT_EQ(bench.line->OutputQueued(bench.port.Descriptor()), 1280);
    std::vector<Asked> asked;
    const auto start = Clock::now();
    const auto bound = start + BoundOf(5, 300);
    EXPECT_FALSE(bench.Send("12345", start, Recording(asked)));
    EXPECT_GE(Clock::now(), bound);
    ASSERT_FALSE(asked.empty());
    for (const Asked& a : asked) {
        EXPECT_LE(a.until, bound);
    }
}

// A line that sends what it is given keeps all it had: the drain waits for the bytes, the
// break is set, and nothing is discarded.
TEST(SerialPortHealthyLine, DrainsBreaksAndClosesWithoutDiscarding) {
    RecordedPort bench;
    ASSERT_TRUE(bench.Open(9600));
    std::vector<Asked> asked;
    const auto start = Clock::now();
    EXPECT_TRUE(bench.Send(std::string(48, 'x'), start, Recording(asked)));
    EXPECT_GE(Clock::now(), start + 50ms) << "48 bytes take 50 ms at 9600 baud";
    for (const Asked& a : asked) {
        EXPECT_LE(a.until, start + 50ms);
    }
    EXPECT_FALSE(bench.port.OutputStuck());
    EXPECT_TRUE(bench.port.Break(true));
    EXPECT_TRUE(bench.port.Break(false));
    EXPECT_TRUE(bench.port.Purge());
    EXPECT_TRUE(bench.port.Close());
    EXPECT_EQ(bench.line->Ops(), (std::vector<Op>{Op::Configure, Op::Drain, Op::BreakOn,
                                                  Op::BreakOff, Op::Purge, Op::Close}));
    EXPECT_FALSE(bench.port.Close()) << "nothing left to close";
    const int again = serialline::OpenDevice(bench.pty.SlavePath());
    EXPECT_GE(again, 0) << "closed at once";
    ::close(again);
}

// The test line stands for Linux: its own break and close wait for a queue that stays, as
// the kernel's do.
TEST(SerialPortStuckOutput, TheKernelsOwnBreakAndCloseWaitForTheQueue) {
    RecordedPort bench;
    ASSERT_TRUE(bench.Open(9600));
    bench.line->SetOutputStuck({.bytes = 32, .discard = Discard::Leaves, .kernelWait = 400ms});
    const int fd = bench.port.Descriptor();
    auto start = Clock::now();
    EXPECT_TRUE(bench.line->SetBreak(fd, true));
    EXPECT_GE(MsSince(start), 399);
    EXPECT_TRUE(bench.line->SetBreak(fd, false));
    start = Clock::now();
    const int other = bench.pty.OpenSlave();
    ASSERT_GE(other, 0);
    EXPECT_TRUE(bench.line->CloseDevice(other));
    EXPECT_GE(MsSince(start), 399);
    EXPECT_EQ(::fcntl(other, F_GETFD), -1) << "the descriptor is released";
}

// A process that ends while a close of its goes on aside ends at once and cleanly.
TEST(SerialPortCloseAside, TheProcessEndsWhileACloseGoesOn) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordedPort bench;
        if (!bench.Open(9600)) {
            ::_exit(2);
        }
        bench.line->SetOutputStuck({.bytes = 32, .discard = Discard::Leaves, .kernelWait = 20s});
        bench.port.Close();
        std::exit(0); // static objects go while the close waits
    }
    const auto start = Clock::now();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_LT(MsSince(start), 3000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
