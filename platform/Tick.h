#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping like a 32-bit tick counter.
std::uint32_t GetTickCount();

// Returns once at least `ms` milliseconds have passed, or at once when the calling worker's
// wake-up is triggered (Workers.h). It sleeps towards the deadline instead of spinning; a
// pause of 0 returns at once. On the GUI thread the windows are painted meanwhile.
void PauseMs(std::uint32_t ms);

// Returns true once the deadline has passed, to well within a millisecond, or false at once
// when the calling worker's wake-up is triggered. On the GUI thread the windows are painted
// meanwhile.
bool PauseUntil(std::chrono::steady_clock::time_point deadline);

} // namespace platform
