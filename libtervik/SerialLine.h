#pragma once

// The line-state operations of an open serial device. The connection reaches the line only
// through this interface, so that tests can record what a pseudo-terminal cannot carry
// (break, DTR/RTS, speed, parity) and let a simulator answer a break.

#include <memory>
#include <string>

namespace tervik {

enum class Parity { None, Even, Odd };

class SerialLine {
public:
    virtual ~SerialLine() = default;

    // Raw mode, 8 data bits, one stop bit, receiver on, modem status ignored, no flow control,
    // no parity check of received bytes, the given speed and parity, reads that never wait in
    // the driver. A speed of 0 or less leaves the line's speed as it is and sets the rest.
    // False when the device is no terminal or refuses the settings.
    virtual bool Configure(int fd, int baudRate, Parity parity) = 0;
    // Switches DTR and RTS on; a terminal without modem lines (a pseudo-terminal) has none to
    // switch and counts as done.
    virtual bool RaiseModemLines(int fd) = 0;
    // Discards what waits in the input and the output queue.
    virtual bool Purge(int fd) = 0;
    // Waits until everything written has left the line; false when it has not left within
    // LineTimeMs of the bytes queued at the start, at the line's speed.
    virtual bool Drain(int fd) = 0;
    // Puts the line into break (true) or takes it out (false).
    virtual bool SetBreak(int fd, bool on) = 0;
};

// How long count bytes may take to leave a line of baudRate bits per second (0 or less: the
// speed is not known and the slowest, 300, is assumed): twice eleven bits a byte, and a
// second to spare.
long long LineTimeMs(int count, int baudRate);

// The termios line of the operating system.
std::shared_ptr<SerialLine> SystemSerialLine();
// The line that ports opened from now on use: the system's unless another is installed.
std::shared_ptr<SerialLine> CurrentSerialLine();
// Installs the line for ports opened from now on (null restores the system's); returns the
// line installed before.
std::shared_ptr<SerialLine> InstallSerialLine(std::shared_ptr<SerialLine> line);

// The device path of "COM<number>": the environment variable HABITRA_COM<number> when set,
// otherwise /dev/ttyS<number - 1>. Empty for a number below 1.
std::string ComDevicePath(int number);

} // namespace tervik
