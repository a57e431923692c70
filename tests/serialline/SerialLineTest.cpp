// The serial line of the program and LibTervik over pseudo-terminals: line settings, modem
// lines, the bounded drain, the exclusive open and the COM rule.

#include "serialline/SerialLine.h"
#include "serialline/SerialDevice.h"
#include "serialline/SerialLineRecorder.h"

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
#include <vector>

using namespace std::chrono_literals;
using serialline::LineSettings;
using serialline::NoSpeed;
using serialline::Parity;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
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
        EXPECT_FALSE(line->Drain(fd)) << path;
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

TEST(SerialLineDrain, QueueThatNeverEmptiesIsGivenUpAtTheDeadline) {
    // A stopped line: the driver keeps reporting the same bytes queued.
    int asked = 0;
    const auto stuck = [&asked] {
        ++asked;
        return 17;
    };
    const auto start = Clock::now();
    EXPECT_FALSE(serialline::WaitUntilSent(stuck, 300, 300));
    EXPECT_GE(MsSince(start), 299);
    EXPECT_LT(MsSince(start), 300 + 1500);
    EXPECT_GT(asked, 2) << "the queue is watched, not slept through";

    const auto at = Clock::now();
    EXPECT_FALSE(serialline::WaitUntilSent(stuck, 300, 0));
    EXPECT_FALSE(serialline::WaitUntilSent(stuck, 300, -50));
    EXPECT_LT(MsSince(at), 100);
}

TEST(SerialLineDrain, QueueThatEmptiesOrFailsEndsTheWaitAtOnce) {
    int left = 3;
    const auto start = Clock::now();
    EXPECT_TRUE(serialline::WaitUntilSent([&left] { return left > 0 ? left-- : 0; }, 300, 10000));
    EXPECT_EQ(left, 0);
    EXPECT_TRUE(serialline::WaitUntilSent([] { return 0; }, 0, 0));
    EXPECT_FALSE(serialline::WaitUntilSent([] { return -1; }, 9600, 10000))
        << "the queue is unknown";
    EXPECT_LT(MsSince(start), 1000);
}

TEST(SerialLineDrain, LineThatSendsAtItsSpeedIsWaitedForToTheLastByte) {
    // 24 bytes leave a line of 1200 baud in 220 ms.
    const auto start = Clock::now();
    const auto queued = [start] {
        const auto sent =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() *
            1200 / 11'000'000;
        return static_cast<int>(std::max<long long>(24 - sent, 0));
    };
    EXPECT_TRUE(serialline::WaitUntilSent(queued, 1200, serialline::LineTimeMs(24, 1200)));
    EXPECT_GE(MsSince(start), 219);
    EXPECT_LT(MsSince(start), 220 + 1500);
}

TEST(SerialLineDrain, PseudoTerminalThatNobodyReadsStillReturns) {
    // Nothing waits in a pseudo-terminal's own queue: what its master does not read is no
    // reason to wait.
    const auto line = serialline::SystemSerialLine();
    const Pty pty;
    const int fd = pty.OpenSlave();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(line->Configure(fd, {300, Parity::None, NoSpeed::Refused}));
    const std::string bytes(4096, 'x');
    ASSERT_GT(::write(fd, bytes.data(), bytes.size()), 0);
    const auto start = Clock::now();
    EXPECT_TRUE(line->Drain(fd));
    EXPECT_LT(MsSince(start), serialline::LineTimeMs(0, 300));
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

// A line whose far end stopped reading: the drain gives up at its bound, and the break and
// the close after it do not wait for what it could not send, which the kernel's own break and
// close would.
TEST(SerialLineStuckOutput, BreakAndCloseDoNotWaitForWhatTheDrainCouldNotSend) {
    using Op = serialline::SerialLineRecorder::Op;
    const Pty pty;
    constexpr int kStuck = 32;
    for (const bool kernelOwn : {false, true}) {
        SCOPED_TRACE(kernelOwn ? "the kernel's own break and close" : "Break and Close");
        auto line = std::make_shared<serialline::SerialLineRecorder>();
        const int fd = pty.OpenSlave();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(line->Configure(fd, {9600, Parity::None, NoSpeed::Refused}));
        line->SetOutputStuck(kStuck, 400ms);
        ASSERT_EQ(::write(fd, "request", 7), 7);
        auto start = Clock::now();
        EXPECT_FALSE(line->Drain(fd));
        EXPECT_GE(MsSince(start), serialline::LineTimeMs(kStuck, 9600) - 1);
        EXPECT_LT(MsSince(start), serialline::LineTimeMs(kStuck, 9600) + 1000);
        EXPECT_EQ(line->OutputQueued(fd), kStuck) << "still queued after the drain";

        line->Clear();
        start = Clock::now();
        EXPECT_TRUE(kernelOwn ? line->SetBreak(fd, true) : line->Break(fd, true));
        EXPECT_TRUE(line->Break(fd, false));
        if (kernelOwn) {
            EXPECT_GE(MsSince(start), 399) << "the fake waits as Linux does";
        } else {
            EXPECT_LT(MsSince(start), 200);
            EXPECT_EQ(line->Ops(), (std::vector<Op>{Op::DiscardOutput, Op::BreakOn, Op::BreakOff}));
        }

        EXPECT_FALSE(line->Drain(fd)) << "the bytes of the next request stay as well";
        line->Clear();
        start = Clock::now();
        EXPECT_TRUE(kernelOwn ? line->CloseDevice(fd) : line->Close(fd));
        if (kernelOwn) {
            EXPECT_GE(MsSince(start), 399);
        } else {
            EXPECT_LT(MsSince(start), 200);
            EXPECT_EQ(line->Ops(), (std::vector<Op>{Op::DiscardOutput, Op::Close}));
        }
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is released";
    }
}

// A line that sends what it is given: the break and the close leave the queue alone.
TEST(SerialLineStuckOutput, AnEmptyQueueIsNotDiscarded) {
    using Op = serialline::SerialLineRecorder::Op;
    const Pty pty;
    auto line = std::make_shared<serialline::SerialLineRecorder>();
    const int fd = pty.OpenSlave();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(line->Configure(fd, {9600, Parity::None, NoSpeed::Refused}));
    ASSERT_EQ(::write(fd, "request", 7), 7);
    EXPECT_TRUE(line->Drain(fd));
    line->Clear();
    EXPECT_TRUE(line->Break(fd, true));
    EXPECT_TRUE(line->Break(fd, false));
    EXPECT_TRUE(line->Close(fd));
    EXPECT_EQ(line->Ops(), (std::vector<Op>{Op::BreakOn, Op::BreakOff, Op::Close}));
}
