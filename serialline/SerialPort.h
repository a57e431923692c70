#pragma once

// An open serial port of the program or LibTervik: the device, the line it was opened with,
// and what its driver's output queue is known to hold. Every operation that discards output
// is judged by what it leaves, not only by its result: a driver on the kernel's USB-serial
// core cannot discard its queue, so a far end that stopped taking bytes (hung firmware, a
// stalled endpoint) keeps them there. Such a line is stuck until its queue reads empty; it
// gets no break, no later drain waits for it, and its close goes on aside.

#include "serialline/SerialLine.h"

#include <cstddef>
#include <memory>
#include <string>

namespace serialline {

class Port {
public:
    // How long a discard is given to empty the queue: some drivers cancel their transfers
    // asynchronously, so the queue may read full for a moment after one.
    static constexpr std::chrono::milliseconds kDiscardMoment{50};

    Port() = default;
    // Closes the port when open.
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Opens the device exclusively (OpenDevice), with the line installed now; a port still
    // open is closed first. False with errno when it cannot be opened: EBUSY while a close of
    // it still goes on aside.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }

    bool Configure(const LineSettings& settings);
    bool RaiseModemLines();

    // Discards what waits in both queues. False when refused, or when output stays queued
    // after it: the line is then stuck.
    bool Purge();
    // On: discards what the output queue still holds (what a drain could not send), then sets
    // the break. A line whose output stays queued gets no break, since the kernel would wait
    // for that queue without end: false. A chip that says its transmitter is busy while the
    // queue reads empty (FTDI, CP210x) still holds the break without end, until it says empty
    // or the adapter is pulled out. Off: takes the break away.
    bool Break(bool on);
    // Waits until `written` bytes, whose write began at `since`, can have left the line
    // (WaitUntilSent), sleeping with `sleep`. False when they have not left within their
    // bound, when the driver cannot tell, or when the sleep was ended; in the first two cases
    // the line counts as stuck. A stuck line is not waited for: false at once, until its
    // queue reads empty again.
    bool Drain(std::size_t written, Clock::time_point since, const Sleep& sleep = SleepUntil);
    // Closes the device and releases the descriptor, never waiting for the kernel's closing
    // time over a queue that does not drain: unsent output is discarded first, and where it
    // stays the close goes on aside (CloseAside), the device busy meanwhile. The kernel's own
    // waits remain on a close made here: a driver's drain delay at every close of a healthy
    // line (pl2303, cypress_m8, oti6858, spcp8x5: 2 s at 1200 baud or less, above it 2560 s
    // divided by the speed, at least 0.1 s) and, on a chip that says its transmitter is busy
    // while the queue reads empty, the closing time (30 s by default). False when nothing was
    // open or the close failed.
    bool Close();

    // A drain gave up, or a discard left output queued, since the queue last read empty.
    bool OutputStuck() const { return output_ != Output::Free; }

private:
    // What the output queue is known to hold since it last read empty.
    enum class Output {
        Free,   // nothing known
        Unsent, // a drain gave up, or the driver cannot tell
        Kept,   // a discard left it: the driver does not discard
    };

    // Discards the output queue when it holds anything; true when it reads empty after it.
    bool DiscardUnsent();
    // Whether the output queue reads empty (or cannot tell) within a discard's moment. Once a
    // discard has left the queue, the next ones are judged by one look, so that a stuck line
    // does not cost the moment at every query; a queue that empties is seen at the next look.
    bool QueueEmptied();

    int fd_ = -1;
    std::shared_ptr<SerialLine> line_ = SystemSerialLine();
    Output output_ = Output::Free;
};

} // namespace serialline
