/*
 * Wraps the steady clock as a 32-bit millisecond tick count. The pauses are built on
 * WaitForDescriptor with no descriptor, so a worker's wake-up ends them early and the GUI thread
 * keeps being served.
 */
#include "platform/Tick.h"

#include "platform/Workers.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

namespace platform {

std::uint32_t GetTickCount() {
    using namespace std::chrono;
    // Keeping the low 32 bits wraps the count every 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void PauseMs(std::uint32_t ms) {
    if (ms == 0) {
        return;
    }
    // The wait's result is dropped: a wake-up simply ends the pause early.
    WaitForDescriptor(-1, 0, static_cast<int>(std::min<std::uint32_t>(ms, INT_MAX)));
}

bool PauseUntil(std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (StopRequested()) {
            return false;
        }
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return true;
        }
        // Whole milliseconds go to WaitForDescriptor, which may return before the deadline, so the
        // loop measures again; only the last fraction below a millisecond is slept.
        const auto wholeMs = std::chrono::floor<std::chrono::milliseconds>(left).count();
        if (wholeMs == 0) {
            // Less than a millisecond, below the waits' grain.
            std::this_thread::sleep_for(left);
            return !StopRequested();
        }
        if (WaitForDescriptor(-1, 0, static_cast<int>(std::min<long long>(wholeMs, INT_MAX))) ==
            WaitResult::Stopped) {
            return false;
        }
    }
}

} // namespace platform
