#include "libtervik/Pause.h"

#include <cerrno>
#include <ctime>

namespace tervik {

namespace {

// Sleeps until a deadline fixed at the start, so that a signal does not prolong the pause.
void Sleep(int ms) {
    if (ms <= 0) {
        return;
    }
    timespec deadline{};
    if (::clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        return;
    }
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

PauseFunction& Installed() {
    static PauseFunction pause;
    return pause;
}

} // namespace

void PauseMs(int ms) {
    if (const auto& pause = Installed()) {
        pause(ms);
    } else {
        Sleep(ms);
    }
}

PauseFunction InstallPause(PauseFunction pause) {
    auto previous = std::move(Installed());
    Installed() = std::move(pause);
    return previous ? previous : PauseFunction(Sleep);
}

} // namespace tervik
