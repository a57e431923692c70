#pragma once

#include "links/LinkSettings.h"

#include <memory>

// The line-state operations of an open serial device. The port classes reach the line only
// through this interface, so that tests can record what a pseudo-terminal cannot carry
// (break, DTR/RTS, speed, parity) and let a simulator answer a break.
class SerialLine {
public:
    virtual ~SerialLine() = default;

    // Raw mode, 8 data bits, one stop bit, receiver on, modem status ignored, no flow
    // control, the line dropped at the last close (HUPCL), the given speed and parity, reads
    // that never wait in the driver. False when
    // the device is not a terminal or refuses one of these settings.
    virtual bool Configure(int fd, int baudRate, SerialParity parity) = 0;
    // Switches DTR and RTS on.
    virtual bool RaiseModemLines(int fd) = 0;
    // Discards what waits in the input and the output queue.
    virtual bool Purge(int fd) = 0;
    // Puts the line into break (true) or takes it out (false).
    virtual bool SetBreak(int fd, bool on) = 0;
    // Returns once every byte written has left the line.
    virtual bool Drain(int fd) = 0;
};

// The termios line of the operating system.
std::shared_ptr<SerialLine> SystemSerialLine();

// The line that ports opened from now on use: the system's unless another is installed.
std::shared_ptr<SerialLine> CurrentSerialLine();

// Installs the line for ports opened from now on (null restores the system's); returns the
// line installed before. Ports keep the line they were opened with.
std::shared_ptr<SerialLine> InstallSerialLine(std::shared_ptr<SerialLine> line);
