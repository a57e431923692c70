#include "libtervik/Pause.h"

#include <chrono>
#include <thread>

namespace tervik {

namespace {

void Sleep(int ms) {
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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
