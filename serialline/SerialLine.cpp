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

int DataBits(tcflag_t flags) {
    switch (flags & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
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

    LineTiming Timing(int fd) override {
        struct termios2 settings {};
        if (IoctlRetry(fd, TCGETS2, &settings) != 0) {
            return {};
        }
        const tcflag_t flags = settings.c_cflag;
        return {.baudRate = static_cast<int>(std::min<speed_t>(settings.c_ospeed, INT_MAX)),
                .bitsPerByte = 1 + DataBits(flags) + ((flags & PARENB) != 0 ? 1 : 0) +
                               ((flags & CSTOPB) != 0 ? 2 : 1)};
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

bool SleepUntil(Clock::time_point until) {
    std::this_thread::sleep_until(until);
    return true;
}

Drained SerialLine::Drain(int fd, std::size_t written, Clock::time_point since,
                          const Sleep& sleep) {
    return WaitUntilSent([this, fd] { return OutputQueued(fd); }, written, Timing(fd), since,
                         sleep);
}

long long LineTimeMs(long long count, int baudRate) {
    const long long baud = baudRate > 0 ? baudRate : 300;
    // No count this layer meets comes near the limit: a driver's queue is a few KiB.
    const long long bytes = std::clamp<long long>(count, 0, LLONG_MAX / 22'000);
    const long long lineMs = (bytes * 11 * 1000 + baud - 1) / baud;
    return 2 * lineMs + 1000;
}

Clock::duration TimeOnTheLine(std::size_t count, const LineTiming& timing) {
    const long long baud = timing.baudRate > 0 ? timing.baudRate : 300;
    const long long bits =
        static_cast<long long>(std::min<std::size_t>(count, INT_MAX)) * timing.bitsPerByte;
    return std::chrono::microseconds((bits * 1'000'000 + baud - 1) / baud);
}

Drained WaitUntilSent(const std::function<int()>& queued, std::size_t written,
                      const LineTiming& timing, Clock::time_point since, const Sleep& sleep) {
    const long long count = static_cast<long long>(std::min<std::size_t>(written, INT_MAX));
    const Clock::time_point bound =
        since + std::chrono::milliseconds(LineTimeMs(count, timing.baudRate));
    for (;;) {
        const int inQueue = queued();
        if (inQueue < 0) {
            return Drained::Failed;
        }
        if (inQueue == 0) {
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= bound) {
            return Drained::GaveUp;
        }
        // A driver may count more than was written (whole transfer buffers): the bytes
        // written are the most that can still be on their way.
        const Clock::duration lineTime =
            TimeOnTheLine(std::min(static_cast<std::size_t>(inQueue), written), timing);
        const Clock::duration look =
            std::min<Clock::duration>(lineTime, std::chrono::milliseconds(5));
        if (!sleep(std::min(bound, now + look))) {
            return Drained::Stopped;
        }
    }
    // The queue reads empty once the driver has handed the bytes on; they leave the line at
    // its speed.
    const Clock::time_point sent = since + TimeOnTheLine(written, timing);
    if (Clock::now() < sent && !sleep(sent)) {
        return Drained::Stopped;
    }
    return Drained::Sent;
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
