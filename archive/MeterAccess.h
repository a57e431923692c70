#pragma once

#include <functional>
#include <mutex>

// One meter conversation at a time in the whole program. The archive and error-register
// readers hold it while they use a serial port, a TCP connection to a meter or the meter
// service library, which serves one call at a time and opens the serial port on its own.
// The thread that holds it may take it again.
class MeterAccessLock {
public:
    // Waits for the lock. `giveUp`, when given, is asked about every 50 ms while another
    // thread holds the lock; when it says true the wait ends without the lock.
    explicit MeterAccessLock(const std::function<bool()>& giveUp = {});
    // Takes the lock only when it is free at once (the user-interface thread never waits
    // for a worker: the worker may be waiting for it).
    static MeterAccessLock TryAcquire();

    MeterAccessLock(MeterAccessLock&&) noexcept = default;
    MeterAccessLock& operator=(MeterAccessLock&&) noexcept = default;
    MeterAccessLock(const MeterAccessLock&) = delete;
    MeterAccessLock& operator=(const MeterAccessLock&) = delete;
    ~MeterAccessLock() = default;

    bool OwnsLock() const { return lock_.owns_lock(); }
    explicit operator bool() const { return OwnsLock(); }
    // Leaves the lock before the end of the scope.
    void Release();

    // True while a thread other than the calling one holds the lock.
    static bool IsHeldElsewhere();

private:
    struct TryTag {};
    explicit MeterAccessLock(TryTag);

    std::unique_lock<std::recursive_timed_mutex> lock_;
};
