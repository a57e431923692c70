#include "archive/MeterAccess.h"

#include <chrono>

namespace {

std::recursive_timed_mutex& MeterMutex() {
    static std::recursive_timed_mutex mutex;
    return mutex;
}

constexpr auto kAskEvery = std::chrono::milliseconds(50);

} // namespace

MeterAccessLock::MeterAccessLock(const std::function<bool()>& giveUp)
    : lock_(MeterMutex(), std::defer_lock) {
    if (!giveUp) {
        lock_.lock();
        return;
    }
    while (!lock_.try_lock_for(kAskEvery)) {
        if (giveUp()) {
            return;
        }
    }
}

MeterAccessLock::MeterAccessLock(TryTag) : lock_(MeterMutex(), std::try_to_lock) {}

MeterAccessLock MeterAccessLock::TryAcquire() {
    return MeterAccessLock(TryTag{});
}

void MeterAccessLock::Release() {
    if (lock_.owns_lock()) {
        lock_.unlock();
    }
}

bool MeterAccessLock::IsHeldElsewhere() {
    std::unique_lock<std::recursive_timed_mutex> probe(MeterMutex(), std::try_to_lock);
    return !probe.owns_lock();
}
