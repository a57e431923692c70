#pragma once

#include "links/SerialLine.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A serial line for tests: forwards every operation to another line (the system's by
// default), records it, and runs the hooks a test set. Install it with ScopedSerialLine so
// that ports opened meanwhile use it.
class SerialLineRecorder final : public SerialLine {
public:
    enum class Op { Configure, RaiseModemLines, Purge, BreakOn, BreakOff, Drain };

    struct Entry {
        Op op;
        int baudRate = 0;                         // Configure only
        SerialParity parity = SerialParity::None; // Configure only
        std::chrono::steady_clock::time_point at;
    };

    // Hooks run on the calling thread after the operation was forwarded.
    struct Hooks {
        std::function<void(bool on)> onBreak{};
        std::function<void()> onPurge{};
        std::function<void()> onDrain{};
    };

    explicit SerialLineRecorder(std::shared_ptr<SerialLine> next = SystemSerialLine());

    bool Configure(int fd, int baudRate, SerialParity parity) override;
    bool RaiseModemLines(int fd) override;
    bool Purge(int fd) override;
    bool SetBreak(int fd, bool on) override;
    bool Drain(int fd) override;

    void SetHooks(Hooks hooks);
    // Makes the next Configure calls fail as a device that refuses its settings.
    void SetRefuseConfigure(bool refuse);

    std::vector<Entry> Entries() const;
    std::vector<Op> Ops() const;
    std::size_t Count(Op op) const;
    void Clear();

private:
    void Record(Op op, int baudRate = 0, SerialParity parity = SerialParity::None);
    Hooks HooksCopy() const;

    std::shared_ptr<SerialLine> next_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    Hooks hooks_;
    bool refuseConfigure_ = false;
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
