#pragma once

#include <chrono>

namespace testsupport {

// Bound of a call that must not wait: far above what it takes on a loaded machine, far below
// the waits it must not make (kLongTimeoutMs, the kernel's closing time of 30 s).
inline constexpr std::chrono::milliseconds kNoWait{2000};
// A time-out that a call under test must never reach.
inline constexpr int kLongTimeoutMs = 30000;

} // namespace testsupport
