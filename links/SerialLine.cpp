/*
 * Provides the termios2 line of the operating system and one process-wide slot through which
 * another SerialLine can replace it. CurrentSerialLine and InstallSerialLine share a mutex-guarded
 * shared_ptr; while it is empty, both give the system line. Configure sets the whole line state in
 * a single TCSETS2 call.
 */
#include "links/SerialLine.h"

// termios2 (for speeds without a B constant) cannot share a unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <mutex>

namespace {

// Repeats the call while it is interrupted by a signal.
int IoctlRetry(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// The B constant of a standard speed, or BOTHER for a speed given in c_ospeed.
tcflag_t SpeedFlag(int baudRate) {
    // 14400 from the baud table has no B constant, so it goes as BOTHER, with the rate given in
    // c_ispeed and c_ospeed.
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
    default:
        return BOTHER;
    }
}

tcflag_t ParityFlags(SerialParity parity) {
    switch (parity) {
    case SerialParity::Even:
        return PARENB;
    case SerialParity::Odd:
        return PARENB | PARODD;
    case SerialParity::Mark:
        // With CMSPAR, PARODD makes the parity bit always 1 (mark); without PARODD it is always 0
        // (space).
        return PARENB | CMSPAR | PARODD;
    case SerialParity::Space:
        return PARENB | CMSPAR;
    case SerialParity::None:
        break;
    }
    return 0;
}

class TermiosLine final : public SerialLine {
public:
    bool Configure(int fd, int baudRate, SerialParity parity) override {
        if (baudRate <= 0) {
            return false; // B0 would hang up the line
        }
        struct termios2 settings {};
        if (IoctlRetry(fd, TCGETS2, &settings) != 0) {
            return false; // not a terminal
        }
        settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                              IXOFF | IXANY | INPCK);
        settings.c_oflag &= ~OPOST;
        settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // Clears the output and input speed fields as well. The input field left at 0 makes input
        // use the output speed.
        settings.c_cflag &=
            ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
        // HUPCL: closing the port drops DTR, so a modem on the line hangs up.
        settings.c_cflag |=
            CS8 | CLOCAL | CREAD | HUPCL | ParityFlags(parity) | SpeedFlag(baudRate);
        settings.c_ispeed = static_cast<speed_t>(baudRate);
        settings.c_ospeed = static_cast<speed_t>(baudRate);
        // Reads return at once with whatever waits; SerialHandle does the waiting with poll.
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        // Only the call's result counts: a pseudo-terminal reads back without parity.
        return IoctlRetry(fd, TCSETS2, &settings) == 0;
    }

    bool RaiseModemLines(int fd) override {
        int lines = TIOCM_DTR | TIOCM_RTS;
        return IoctlRetry(fd, TIOCMBIS, &lines) == 0;
    }

    bool Purge(int fd) override { return ::ioctl(fd, TCFLSH, TCIOFLUSH) == 0; }

    bool SetBreak(int fd, bool on) override { return ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0; }

    bool Drain(int fd) override {
        int result;
        do {
            // A nonzero argument makes TCSBRK wait for the output to leave without sending a
            // break.
            result = ::ioctl(fd, TCSBRK, 1); // tcdrain
        } while (result < 0 && errno == EINTR);
        return result == 0;
    }
};

// Guards the slot returned by Installed.
std::mutex installedMutex;

std::shared_ptr<SerialLine>& Installed() {
    static std::shared_ptr<SerialLine> line;
    return line;
}

} // namespace

// One instance, created on first use and shared by every caller.
std::shared_ptr<SerialLine> SystemSerialLine() {
    static const auto line = std::make_shared<TermiosLine>();
    return line;
}

std::shared_ptr<SerialLine> CurrentSerialLine() {
    std::lock_guard lock(installedMutex);
    return Installed() ? Installed() : SystemSerialLine();
}

std::shared_ptr<SerialLine> InstallSerialLine(std::shared_ptr<SerialLine> line) {
    std::lock_guard lock(installedMutex);
    // Moving out empties the slot before the new line goes in. When nothing was installed the
    // system line is returned, so passing that back later restores the same behaviour.
    auto previous = std::move(Installed());
    Installed() = std::move(line);
    return previous ? previous : SystemSerialLine();
}
