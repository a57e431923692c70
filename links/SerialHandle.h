#pragma once

#include "serialline/SerialPort.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Time-outs of one read or write call, in milliseconds, with the meaning of the serial
// time-outs of the original platform: a read ends when its buffer is full, when the total
// (multiplier times bytes asked plus constant) has passed, or when the interval passes
// between two bytes; a write gives up when its total has passed. All read values 0: a read
// waits for the whole buffer; both write values 0: a write has no time-out.
struct SerialTimeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;

    friend bool operator==(const SerialTimeouts&, const SerialTimeouts&) = default;
};

// The device path of the port with this index (0 is COM1, the rule of
// serialline::ComDevicePath); empty for a negative index.
std::string PortDevicePath(int portIndex);

// An open serial device: the port (-1 when closed), its time-outs and the line it was
// opened with. Shared by both port classes. On a worker every wait of a read or write, the
// drain after a write among them, ends at once when the worker's wake-up is triggered
// (platform/Workers.h).
class SerialHandle {
public:
    SerialHandle() = default;
    ~SerialHandle();
    SerialHandle(const SerialHandle&) = delete;
    SerialHandle& operator=(const SerialHandle&) = delete;

    bool IsOpen() const { return port_.IsOpen(); }
    int Descriptor() const { return port_.Descriptor(); }

    // Opens the device exclusively (a port held by another opener, or still being closed,
    // fails) and sets the line: raw, 8 data bits, one stop bit, the speed and parity, DTR and
    // RTS on. Closes first when open. False, and closed, when the device is missing, held or
    // busy, is not a terminal or refuses a line setting; a speed of 0 or less is refused.
    bool Open(const std::string& path, int baudRate, serialline::Parity parity);
    // Purges and closes, never waiting for the kernel's closing time of a line whose output
    // stays queued (serialline::Port::Close); false when nothing was open or the close
    // failed.
    bool Close();

    // One read call of up to buffer.size() bytes under the time-outs; the bytes read.
    int Read(std::span<std::uint8_t> buffer);
    // One write call under the write time-outs; the bytes written, or -1 when the line
    // refused them with an error other than a full queue (a hung-up line). Returns once they
    // can have left the line, or once they would long have (the line's drain is bounded by
    // the bytes written); that wait does not count against the time-out. A line whose output
    // stays queued is not waited for again until its queue reads empty (Port::Drain).
    int Write(std::span<const std::uint8_t> bytes);
    // Collects bytes one read call at a time until the buffer is full or timeoutMs pass
    // without a byte; the count collected.
    int ReadTimed(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs);
    // Writes one byte per call; 1 when all went, 0 when timeoutMs passed without a byte
    // being taken or the line refused one (Write's -1), which ends it at once.
    int WriteTimed(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs);

    bool Purge();
    // The break on or off (serialline::Port::Break): a line whose output stays queued gets
    // none, and false.
    bool SetBreak(bool on);

    const SerialTimeouts& Timeouts() const { return timeouts_; }
    void SetTimeouts(const SerialTimeouts& timeouts) { timeouts_ = timeouts; }

private:
    serialline::Port port_;
    SerialTimeouts timeouts_;
};
