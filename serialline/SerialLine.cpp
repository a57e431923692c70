#include "serialline/SerialLine.h"

// termios2 (for speeds without a B constant, such as 14400) cannot share a unit with
// <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace serialline {

namespace {

template <typename Argument> int IoctlRetry(int fd, unsigned long request, Argument argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

struct Speed {
    int baudRate;
    tcflag_t flag;
};

// Every speed with a B constant; drivers that cannot set any speed (BOTHER) still take these.
constexpr std::array<Speed, 29> kSpeeds = {{
    {50, B50},           {75, B75},           {110, B110},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},
    {1800, B1800},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
}};

// The B constant of a standard speed, or BOTHER for a speed given in c_ospeed.
tcflag_t SpeedFlag(int baudRate) {
    const auto speed = std::find_if(kSpeeds.begin(), kSpeeds.end(),
                                    [baudRate](const Speed& s) { return s.baudRate == baudRate; });
    return speed != kSpeeds.end() ? speed->flag : BOTHER;
}

tcflag_t ParityFlags(Parity parity) {
    switch (parity) {
    case Parity::Even:
        return PARENB;
    case Parity::Odd:
        return PARENB | PARODD;
    case Parity::Mark:
        return PARENB | CMSPAR | PARODD;
    case Parity::Space:
        return PARENB | CMSPAR;
    case Parity::None:
        break;
    }
    return 0;
}

class TermiosLine final : public SerialLine {
public:
    bool Configure(int fd, const LineSettings& line) override {
        const bool setSpeed = line.baudRate > 0;
        if (!setSpeed && line.noSpeed == NoSpeed::Refused) {
            return false;
        }
        struct termios2 settings {};
        if (IoctlRetry(fd, TCGETS2, &settings) != 0) {
            return false; // no terminal
        }
        settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                              IXOFF | IXANY | INPCK);
        settings.c_oflag &= ~OPOST;
        settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        // HUPCL: closing the port drops DTR, so a modem on the line hangs up.
        settings.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL | ParityFlags(line.parity);
        if (setSpeed) {
            settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
            settings.c_cflag |= SpeedFlag(line.baudRate);
            settings.c_ispeed = static_cast<speed_t>(line.baudRate);
            settings.c_ospeed = static_cast<speed_t>(line.baudRate);
        }
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        // Only the call's result counts: a pseudo-terminal reads back without parity.
        return IoctlRetry(fd, TCSETS2, &settings) == 0;
    }

    bool RaiseModemLines(int fd) override {
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (IoctlRetry(fd, TIOCMBIS, &lines) == 0) {
            return true;
        }
        // ENOTTY from a terminal: its driver has no modem lines.
        return errno == ENOTTY && ::isatty(fd) == 1;
    }

    bool Purge(int fd) override {
        return IoctlRetry(fd, TCFLSH, static_cast<unsigned long>(TCIOFLUSH)) == 0;
    }

    bool SetBreak(int fd, bool on) override {
        return IoctlRetry(fd, on ? TIOCSBRK : TIOCCBRK, 0UL) == 0;
    }

    int OutputQueued(int fd) override {
        int count = 0;
        return ::ioctl(fd, TIOCOUTQ, &count) == 0 ? count : -1;
    }

    bool DiscardOutput(int fd) override {
        return IoctlRetry(fd, TCFLSH, static_cast<unsigned long>(TCOFLUSH)) == 0;
    }

    bool CloseDevice(int fd) override { return ::close(fd) == 0; }

    // tcdrain has no time-out of its own and a stopped line never drains: the driver's queue
    // is watched up to a deadline, and only the transmitter's last bytes, which the driver
    // waits for within bounds, are left to tcdrain (TCSBRK with a non-zero argument).
    bool Drain(int fd) override {
        const int queued = OutputQueued(fd);
        if (queued < 0) {
            return false;
        }
        struct termios2 settings {};
        const int speed = IoctlRetry(fd, TCGETS2, &settings) == 0
                              ? static_cast<int>(std::min<speed_t>(settings.c_ospeed, INT_MAX))
                              : 0;
        return WaitUntilSent([this, fd] { return OutputQueued(fd); }, speed,
                             LineTimeMs(queued, speed)) &&
               IoctlRetry(fd, TCSBRK, 1UL) == 0;
    }
};

// The line installed for the ports opened from now on; empty: the system's.
struct Installed {
    std::mutex mutex;
    std::shared_ptr<SerialLine> line;
};

Installed& InstalledLine() {
    static Installed installed;
    return installed;
}

} // namespace

bool SerialLine::Break(int fd, bool on) {
    if (on) {
        DiscardUnsent(fd);
    }
    return SetBreak(fd, on);
}

bool SerialLine::Close(int fd) {
    DiscardUnsent(fd);
    return CloseDevice(fd);
}

void SerialLine::DiscardUnsent(int fd) {
    if (OutputQueued(fd) != 0) {
        DiscardOutput(fd);
    }
}

long long LineTimeMs(int count, int baudRate) {
    const long long baud = baudRate > 0 ? baudRate : 300;
    const long long lineMs =
        (static_cast<long long>(std::max(count, 0)) * 11 * 1000 + baud - 1) / baud;
    return 2 * lineMs + 1000;
}

bool WaitUntilSent(const std::function<int()>& queued, int baudRate, long long limitMs) {
    using Clock = std::chrono::steady_clock;
    const long long baud = baudRate > 0 ? baudRate : 300;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(limitMs, 0LL));
    for (;;) {
        const int count = queued();
        if (count <= 0) {
            return count == 0;
        }
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return false;
        }
        // Eleven bits a byte: a byte-wise writer waits about its own byte's time, no more.
        const Clock::duration lineTime =
            std::chrono::microseconds(static_cast<long long>(count) * 11'000'000 / baud + 1);
        std::this_thread::sleep_for(
            std::min({left, lineTime, Clock::duration(std::chrono::milliseconds(5))}));
    }
}

std::shared_ptr<SerialLine> SystemSerialLine() {
    static const auto line = std::make_shared<TermiosLine>();
    return line;
}

std::shared_ptr<SerialLine> CurrentSerialLine() {
    Installed& installed = InstalledLine();
    std::lock_guard lock(installed.mutex);
    return installed.line ? installed.line : SystemSerialLine();
}

std::shared_ptr<SerialLine> InstallSerialLine(std::shared_ptr<SerialLine> line) {
    Installed& installed = InstalledLine();
    std::lock_guard lock(installed.mutex);
    auto previous = std::exchange(installed.line, std::move(line));
    return previous ? previous : SystemSerialLine();
}

} // namespace serialline
