#pragma once

// Pieces the simulator transports share.

#include "sim/DeviceModel.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace sim::detail {

// The stop request of a transport thread: a descriptor that poll sees and sleeps that end
// early when the transport stops.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    int Fd() const { return fd_; }
    // Makes the descriptor readable (the transport has something to do).
    void Wake();
    // Empties the descriptor.
    void Drain();
    void Stop();
    bool Stopped() const { return stopped_; }
    // Sleeps; false when the transport stopped meanwhile.
    bool SleepFor(Millis duration);

private:
    int fd_ = -1;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable stop_;
};

// What a device received, for tests.
class ReceiveLog {
public:
    void Append(std::span<const std::uint8_t> bytes);
    Bytes Contents() const;
    bool WaitFor(std::size_t count, Millis timeout) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    Bytes bytes_;
};

// Writes the reply's bytes to fd (a socket or a terminal) with its delay, gaps and cut;
// false when the transport stopped or the descriptor failed. `after` is left to the caller.
bool SendReply(int fd, bool socket, const Reply& reply, Waker& waker);

} // namespace sim::detail
