#include "platform/Tick.h"

#include "platform/Workers.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace platform {

std::uint32_t GetTickCount() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void PauseMs(std::uint32_t ms) {
    if (ms == 0) {
        return;
    }
    WaitForDescriptor(-1, 0, static_cast<int>(std::min<std::uint32_t>(ms, INT_MAX)));
}

} // namespace platform
