#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping like a 32-bit tick counter.
std::uint32_t GetTickCount();

// Returns once at least `ms` milliseconds have passed, or at once when the calling worker's
// wake-up is triggered (Workers.h). It sleeps towards the deadline instead of spinning; a
// pause of 0 returns at once. On the GUI thread the windows are painted meanwhile.
void PauseMs(std::uint32_t ms);

} // namespace platform
