#pragma once

// The line-state operations of an open serial device, for the program and LibTervik alike:
// plain C++ and POSIX. Callers reach the line only through this interface (through Port,
// SerialPort.h), so that tests can record what a pseudo-terminal cannot carry (break,
// DTR/RTS, speed, parity), let a simulator answer a break, and play drivers whose output
// queue does not behave as a UART's.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace serialline {

using Clock = std::chrono::steady_clock;

enum class Parity { None, Even, Odd, Mark, Space };

// What Configure does with a speed of 0 or less. Such a speed is never applied: B0 would
// hang up the line.
enum class NoSpeed {
    Refused,       // the settings are refused and the line is left as it is
    LineSpeedKept, // the line keeps its speed and takes every other setting
};

struct LineSettings {
    int baudRate = 0; // bits per second
    Parity parity = Parity::None;
    NoSpeed noSpeed = NoSpeed::Refused;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// The speed a line is set to and the bits one byte takes on it (start bit, eight data bits,
// parity bit, stop bits). A speed of 0 or less is not known: the slowest, 300, is assumed.
struct LineTiming {
    int baudRate = 0;
    int bitsPerByte = 11;
};

// Sleeps until the time given; false when the caller's wait was ended before it (a worker
// asked to stop).
using Sleep = std::function<bool(Clock::time_point until)>;
// The plain sleep, never ended early.
bool SleepUntil(Clock::time_point until);

enum class Drained {
    Sent,    // the bytes can have left the line
    GaveUp,  // still queued after the bound of the bytes written
    Failed,  // the driver cannot tell its queue
    Stopped, // the caller's sleep was ended
};

class SerialLine {
public:
    virtual ~SerialLine() = default;

    // Raw mode, 8 data bits, one stop bit, receiver on, modem status ignored, no flow
    // control, no parity check of received bytes, the line dropped at the last close
    // (HUPCL), reads that never wait in the driver, and the speed and parity of `settings`;
    // a speed without a B constant (14400) is set as it is. False when the device is no
    // terminal or the system call refuses the settings; what the line reads back is never
    // compared (a pseudo-terminal clears the parity).
    virtual bool Configure(int fd, const LineSettings& settings) = 0;
    // Switches DTR and RTS on. A terminal without modem lines (a pseudo-terminal) has none to
    // switch and counts as done.
    virtual bool RaiseModemLines(int fd) = 0;

    // The operations of the kernel, as it makes them. A line whose far end stopped reading
    // keeps bytes in the driver's output queue: Linux sets a break only once that queue is
    // empty, waiting without a time-out, and closes a port only once it is empty or the
    // port's closing time (30 s by default) has passed. Drivers on the kernel's USB-serial
    // core cannot discard their queue at all, and some count it in whole transfer buffers.
    // Port judges each of these calls by what it leaves. Two waits are the kernel's own
    // whatever the queue reads: where the driver asks its chip (FTDI, CP210x), the break and
    // the close wait as well until the chip says its transmitter is empty (the break without
    // end, the close up to the closing time), and a driver with a drain delay (pl2303,
    // cypress_m8, oti6858, spcp8x5) sleeps at every close of a healthy line, 2 s at 1200
    // baud or less, above it 2560 s divided by the speed, at least 0.1 s.

    // Discards what waits in the input and the output queue (TCFLSH, TCIOFLUSH).
    virtual bool Purge(int fd) = 0;
    // The bytes the driver counts in its output queue (TIOCOUTQ); -1 when it cannot tell.
    virtual int OutputQueued(int fd) = 0;
    // Discards what waits in the output queue (TCFLSH, TCOFLUSH).
    virtual bool DiscardOutput(int fd) = 0;
    // The break (TIOCSBRK, TIOCCBRK).
    virtual bool SetBreak(int fd, bool on) = 0;
    // The close.
    virtual bool CloseDevice(int fd) = 0;
    // The speed and byte length the line is set to; a speed of 0 when it cannot tell.
    virtual LineTiming Timing(int fd) = 0;

    // Waits until `written` bytes, whose write began at `since`, can have left the line:
    // WaitUntilSent on this line's queue and timing.
    virtual Drained Drain(int fd, std::size_t written, Clock::time_point since, const Sleep& sleep);
};

// How long count bytes may take to leave a line of baudRate bits per second (0 or less: the
// speed is not known and the slowest, 300, is assumed): twice eleven bits a byte, and a
// second to spare.
long long LineTimeMs(long long count, int baudRate);

// The time count bytes take on the line, at its speed and byte length.
Clock::duration TimeOnTheLine(std::size_t count, const LineTiming& timing);

// The wait of a drain, for `written` bytes whose write began at `since`: asks `queued` for
// the bytes the driver still counts in its output queue until it tells none, again after the
// time that many of the written bytes take and at least every 5 ms, and gives up once
// LineTimeMs of the bytes written has passed since `since`, whatever the driver counts. Then,
// as a queue that reads empty may still be in the chip (or a UART's transmitter), it sleeps
// until the bytes' own time on the line has passed since `since`.
Drained WaitUntilSent(const std::function<int()>& queued, std::size_t written,
                      const LineTiming& timing, Clock::time_point since, const Sleep& sleep);

// The termios line of the operating system.
std::shared_ptr<SerialLine> SystemSerialLine();
// The line that ports opened from now on use: the system's unless another is installed.
std::shared_ptr<SerialLine> CurrentSerialLine();
// Installs the line for ports opened from now on (null restores the system's); returns the
// line installed before. Ports keep the line they were opened with.
std::shared_ptr<SerialLine> InstallSerialLine(std::shared_ptr<SerialLine> line);

} // namespace serialline
