#pragma once

#include "serialline/SerialLine.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace serialline {

// A serial line for tests: forwards every operation to another line (the system's by
// default), records it (the queue count and timing asked aside), and runs the hooks a test
// set. It can also stand for drivers whose output queue a pseudo-terminal cannot play: one
// whose far end stopped reading, one that cannot discard its queue, one that discards it
// only a moment later, and one that counts it in whole transfer buffers. Install it with
// ScopedSerialLine so that ports opened meanwhile use it.
class SerialLineRecorder final : public SerialLine {
public:
    enum class Op {
        Configure,
        RaiseModemLines,
        Purge,
        BreakOn,
        BreakOff,
        Drain,
        DiscardOutput,
        Close,
    };

    struct Entry {
        Op op;
        LineSettings settings{}; // Configure only
        std::chrono::steady_clock::time_point at;
    };

    // Hooks run on the calling thread after the operation was forwarded.
    struct Hooks {
        std::function<void(bool on)> onBreak{};
        std::function<void()> onPurge{};
        std::function<void()> onDrain{};
    };

    // What a discard (of the output queue alone, or of both queues) does to the stuck bytes.
    enum class Discard {
        Empties,      // a UART's driver: the queue is empty at once
        Leaves,       // the kernel's USB-serial core, which has no discard: the queue stays
        EmptiesLater, // a driver that cancels its transfers asynchronously
    };

    static constexpr std::chrono::milliseconds kKernelWait{8000};

    // A line whose far end stopped reading: the driver's output queue holds `bytes` that
    // never leave, found there again by every drain.
    struct StuckOutput {
        int bytes = 0; // 0: a line as it is
        Discard discard = Discard::Empties;
        // EmptiesLater: how long after a discard the queue reads empty.
        std::chrono::milliseconds discardDelay{0};
        // The driver counts a queue that holds anything in whole blocks of this many bytes.
        int countBlock = 1;
        // How long the kernel's break and close wait for the queue, as Linux waits (its
        // break without end, its close up to 30 s).
        std::chrono::milliseconds kernelWait = kKernelWait;
    };

    explicit SerialLineRecorder(std::shared_ptr<SerialLine> next = SystemSerialLine());

    bool Configure(int fd, const LineSettings& settings) override;
    bool RaiseModemLines(int fd) override;
    bool Purge(int fd) override;
    int OutputQueued(int fd) override;
    bool DiscardOutput(int fd) override;
    bool SetBreak(int fd, bool on) override;
    bool CloseDevice(int fd) override;
    LineTiming Timing(int fd) override;
    Drained Drain(int fd, std::size_t written, Clock::time_point since,
                  const Sleep& sleep) override;

    // From now on the line stands for one whose far end stopped reading, with a driver whose
    // discard empties the queue (0 bytes: a line as it is).
    void SetOutputStuck(int bytes, std::chrono::milliseconds kernelWait = kKernelWait);
    void SetOutputStuck(const StuckOutput& stuck);

    void SetHooks(Hooks hooks);
    // Makes the next calls of `op` fail, as a device that refuses them, without forwarding
    // them; they are still recorded and their hooks run.
    void SetRefused(Op op, bool refused);

    std::vector<Entry> Entries() const;
    std::vector<Op> Ops() const;
    std::size_t Count(Op op) const;
    // How often the output queue was asked for (OutputQueued).
    std::size_t QueueLooks() const;
    // Forgets the operations and the looks recorded so far.
    void Clear();
    // Waits up to `limit` until a close of the line has been made and has ended, the device at
    // `path` no longer closing aside (ClosingAside); whether it came to that.
    bool WaitForClose(const std::string& path, std::chrono::milliseconds limit) const;

private:
    // Records the operation; false when it is refused.
    bool Record(Op op, const LineSettings& settings = {});
    Hooks HooksCopy() const;
    // What a discard does to the stuck queue.
    void Discarded();
    // The stuck bytes now, with a discard's late emptying applied; the mutex held.
    int QueuedLocked(std::chrono::steady_clock::time_point now);
    // Waits as the kernel does until the stuck output queue is empty.
    void WaitForEmptyQueue();

    std::shared_ptr<SerialLine> next_;
    mutable std::mutex mutex_;
    std::condition_variable queueEmptied_;
    std::vector<Entry> entries_;
    std::size_t queueLooks_ = 0;
    Hooks hooks_;
    std::array<bool, 8> refused_{};
    StuckOutput stuck_;
    int queued_ = 0;
    // EmptiesLater: when the queue reads empty after the last discard.
    std::optional<std::chrono::steady_clock::time_point> emptiesAt_;
};

// Installs a serial line for the ports opened while alive.
class ScopedSerialLine {
public:
    explicit ScopedSerialLine(std::shared_ptr<SerialLine> line);
    ~ScopedSerialLine();
    ScopedSerialLine(const ScopedSerialLine&) = delete;
    ScopedSerialLine& operator=(const ScopedSerialLine&) = delete;

private:
    std::shared_ptr<SerialLine> previous_;
};

// Points "COM<number>" at a device path while alive (nothing: the variable is unset, so the
// number names /dev/ttyS<number - 1>).
class ScopedComDevice {
public:
    ScopedComDevice(int number, std::optional<std::string> path);
    ~ScopedComDevice();
    ScopedComDevice(const ScopedComDevice&) = delete;
    ScopedComDevice& operator=(const ScopedComDevice&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace serialline
