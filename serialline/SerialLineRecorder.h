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
// default), records it (the queue count asked aside), and runs the hooks a test set. It can
// also stand for a line whose output never drains, which a pseudo-terminal cannot be.
// Install it with ScopedSerialLine so that ports opened meanwhile use it.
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

    explicit SerialLineRecorder(std::shared_ptr<SerialLine> next = SystemSerialLine());

    bool Configure(int fd, const LineSettings& settings) override;
    bool RaiseModemLines(int fd) override;
    bool Purge(int fd) override;
    bool Drain(int fd) override;
    int OutputQueued(int fd) override;
    bool DiscardOutput(int fd) override;
    bool SetBreak(int fd, bool on) override;
    bool CloseDevice(int fd) override;

    // From now on the line stands for one whose far end stopped reading (0 bytes: a line as
    // it is): the driver's output queue holds `bytes` that never leave, and every drain finds
    // them there again and gives up at its bound (LineTimeMs at the speed last configured).
    // Discarding the output empties the queue until the next drain. Meanwhile the kernel's
    // break and close wait for the queue as Linux waits, here up to `kernelWait`.
    void SetOutputStuck(int bytes, std::chrono::milliseconds kernelWait = kKernelWait);
    static constexpr std::chrono::milliseconds kKernelWait{8000};

    void SetHooks(Hooks hooks);
    // Makes the next calls of `op` fail, as a device that refuses them, without forwarding
    // them; they are still recorded and their hooks run.
    void SetRefused(Op op, bool refused);

    std::vector<Entry> Entries() const;
    std::vector<Op> Ops() const;
    std::size_t Count(Op op) const;
    void Clear();

private:
    // Records the operation; false when it is refused.
    bool Record(Op op, const LineSettings& settings = {});
    Hooks HooksCopy() const;
    // Empties the stuck output queue.
    void EmptyQueue();
    // Waits as the kernel does until the stuck output queue is empty.
    void WaitForEmptyQueue();

    std::shared_ptr<SerialLine> next_;
    mutable std::mutex mutex_;
    std::condition_variable queueEmptied_;
    std::vector<Entry> entries_;
    Hooks hooks_;
    std::array<bool, 8> refused_{};
    int stuckBytes_ = 0;
    int queued_ = 0;
    std::chrono::milliseconds kernelWait_ = kKernelWait;
    int baudRate_ = 0;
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
