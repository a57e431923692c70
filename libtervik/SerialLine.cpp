#include "libtervik/SerialLine.h"

// termios2 (for speeds without a B constant, such as 14400) cannot share a unit with
// <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace tervik {

namespace {

int IoctlRetry(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

tcflag_t SpeedFlag(int baudRate) {
    switch (baudRate) {
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return BOTHER;
    }
}

class TermiosLine final : public SerialLine {
public:
    bool Configure(int fd, int baudRate, Parity parity) override {
        struct termios2 settings {};
        if (IoctlRetry(fd, TCGETS2, &settings) != 0) {
            return false; // no terminal
        }
        settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                              IXOFF | IXANY | INPCK);
        settings.c_oflag &= ~OPOST;
        settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        settings.c_cflag |= CS8 | CLOCAL | CREAD;
        if (parity == Parity::Even) {
            settings.c_cflag |= PARENB;
        } else if (parity == Parity::Odd) {
            settings.c_cflag |= PARENB | PARODD;
        }
        // A speed of 0 would be B0, which hangs up the line: the speed stays as it is.
        if (baudRate > 0) {
            settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
            settings.c_cflag |= SpeedFlag(baudRate);
            settings.c_ispeed = static_cast<speed_t>(baudRate);
            settings.c_ospeed = static_cast<speed_t>(baudRate);
        }
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        // Only the call's result counts: a pseudo-terminal reads back without parity.
        return IoctlRetry(fd, TCSETS2, &settings) == 0;
    }

    bool RaiseModemLines(int fd) override {
        int lines = TIOCM_DTR | TIOCM_RTS;
        // ENOTTY on a terminal: its driver has no modem lines.
        return IoctlRetry(fd, TIOCMBIS, &lines) == 0 || errno == ENOTTY;
    }

    bool Purge(int fd) override { return ::ioctl(fd, TCFLSH, TCIOFLUSH) == 0; }

    // tcdrain has no time-out of its own and a stopped line never drains: the driver's queue
    // is watched up to a deadline, and only the transmitter's last bytes, which the driver
    // waits for within bounds, are left to tcdrain (TCSBRK with a non-zero argument).
    bool Drain(int fd) override {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0) {
            return false;
        }
        struct termios2 settings {};
        const int speed = IoctlRetry(fd, TCGETS2, &settings) == 0
                              ? static_cast<int>(std::min<speed_t>(settings.c_ospeed, INT_MAX))
                              : 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(LineTimeMs(queued, speed));
        while (queued > 0) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                return false;
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
            if (::ioctl(fd, TIOCOUTQ, &queued) != 0) {
                return false;
            }
        }
        return IoctlRetry(fd, TCSBRK, reinterpret_cast<void*>(1)) == 0;
    }

    bool SetBreak(int fd, bool on) override { return ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0; }
};

std::shared_ptr<SerialLine>& Installed() {
    static std::shared_ptr<SerialLine> line;
    return line;
}

} // namespace

std::shared_ptr<SerialLine> SystemSerialLine() {
    static const auto line = std::make_shared<TermiosLine>();
    return line;
}

std::shared_ptr<SerialLine> CurrentSerialLine() {
    return Installed() ? Installed() : SystemSerialLine();
}

std::shared_ptr<SerialLine> InstallSerialLine(std::shared_ptr<SerialLine> line) {
    auto previous = std::move(Installed());
    Installed() = std::move(line);
    return previous ? previous : SystemSerialLine();
}

long long LineTimeMs(int count, int baudRate) {
    const long long baud = baudRate > 0 ? baudRate : 300;
    const long long lineMs =
        (static_cast<long long>(std::max(count, 0)) * 11 * 1000 + baud - 1) / baud;
    return 2 * lineMs + 1000;
}

std::string ComDevicePath(int number) {
    if (number < 1) {
        return {};
    }
    const std::string variable = "HABITRA_COM" + std::to_string(number);
    if (const char* path = std::getenv(variable.c_str())) {
        return path;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

} // namespace tervik
