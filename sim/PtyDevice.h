#pragma once

#include "sim/DeviceModel.h"
#include "sim/Transport.h"

#include <atomic>
#include <string>
#include <thread>

namespace sim {

// A device on a pseudo-terminal pair: the program opens the slave path as its serial port
// (hand it to the port rule, HABITRA_COM<n>), the device model talks on the master side.
// The device keeps a slave descriptor of its own, so the line stays up (and raw) while the
// program closes and reopens its port. It watches the opens and closes of the slave path:
// when the last descriptor of the program closes, the model hears a hang-up (OnHangUp), as a
// real line drops DTR then. A pseudo-terminal carries no break: whoever sees the program put
// the line into break calls Break().
class PtyDevice {
public:
    // `model` must outlive the device. Throws std::runtime_error when no pair can be made.
    explicit PtyDevice(DeviceModel& model);
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& SlavePath() const { return slavePath_; }

    // The line went into break: the model's OnBreak answers.
    void Break();
    // Ends the line from the device side; the program's port then sees a hung-up line.
    void HangUp();
    bool IsHungUp() const { return hungUp_; }

    // Every byte the device received, the wake-up bursts included.
    Bytes Received() const { return log_.Contents(); }
    bool WaitForReceived(std::size_t count, Millis timeout) const {
        return log_.WaitFor(count, timeout);
    }
    void ClearReceived() { log_.Clear(); }

private:
    void Run();
    void Deliver(const Replies& replies);
    void CloseLine();
    // The opens and closes of the slave path since the last call; a hang-up when the last
    // opener closed.
    void TakeOpensAndCloses();
    // Waits until the program has read what the device wrote.
    void WaitUntilTaken(Millis limit);

    DeviceModel& model_;
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    int watch_ = -1;  // inotify descriptor watching the slave path; -1 without one
    int openers_ = 0; // descriptors of the slave path open besides the device's own
    detail::Waker waker_;
    detail::ReceiveLog log_;
    std::atomic<int> pendingBreaks_{0};
    std::atomic<bool> hangUpAsked_{false};
    std::atomic<bool> hungUp_{false};
    std::thread thread_;
};

} // namespace sim
