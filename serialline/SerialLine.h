#pragma once

// The line-state operations of an open serial device, for the program and LibTervik alike:
// plain C++ and POSIX. Callers reach the line only through this interface, so that tests can
// record what a pseudo-terminal cannot carry (break, DTR/RTS, speed, parity) and let a
// simulator answer a break.

#include <functional>
#include <memory>

namespace serialline {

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
    // Discards what waits in the input and the output queue.
    virtual bool Purge(int fd) = 0;
    // Waits until everything written has left the line; false when it has not left within
    // LineTimeMs of the bytes queued at the start, at the line's speed.
    virtual bool Drain(int fd) = 0;

    // Puts the line into break (true) or takes it out (false) at once.
    bool Break(int fd, bool on);
    // Closes the device at once; the descriptor is released whatever the result.
    bool Close(int fd);

    // The operations of the kernel that Break and Close are built on; callers use those two.
    // A line whose far end stopped reading keeps bytes in the driver's output queue: Linux
    // sets a break only once that queue is empty, waiting without a time-out, and closes a
    // port only once it is empty or the port's closing time (30 s by default) has passed.
    // Break and Close therefore discard what the queue still holds, what a drain could not
    // send.

    // The bytes waiting in the driver's output queue; -1 when the driver cannot tell.
    virtual int OutputQueued(int fd) = 0;
    // Discards what waits in the output queue.
    virtual bool DiscardOutput(int fd) = 0;
    // The break as the kernel sets it (TIOCSBRK, TIOCCBRK).
    virtual bool SetBreak(int fd, bool on) = 0;
    // The close as the kernel makes it.
    virtual bool CloseDevice(int fd) = 0;

private:
    // Discards what the output queue still holds, so that nothing waits for it.
    void DiscardUnsent(int fd);
};

// How long count bytes may take to leave a line of baudRate bits per second (0 or less: the
// speed is not known and the slowest, 300, is assumed): twice eleven bits a byte, and a
// second to spare.
long long LineTimeMs(int count, int baudRate);

// The wait of Drain: asks `queued` for the bytes still waiting in the driver's output queue
// until it tells none, again after the time those bytes take at baudRate (0 or less: 300) and
// at least every 5 ms. False when it fails (a negative count) or still tells bytes after
// limitMs.
bool WaitUntilSent(const std::function<int()>& queued, int baudRate, long long limitMs);

// The termios line of the operating system.
std::shared_ptr<SerialLine> SystemSerialLine();
// The line that ports opened from now on use: the system's unless another is installed.
std::shared_ptr<SerialLine> CurrentSerialLine();
// Installs the line for ports opened from now on (null restores the system's); returns the
// line installed before. Ports keep the line they were opened with.
std::shared_ptr<SerialLine> InstallSerialLine(std::shared_ptr<SerialLine> line);

} // namespace serialline
