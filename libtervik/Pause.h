#pragma once

#include <functional>

namespace tervik {

// The pauses between commands. They go through one function so that tests can record them.
void PauseMs(int ms);

// Installs the function that PauseMs calls (null restores sleeping); returns the one before.
using PauseFunction = std::function<void(int ms)>;
PauseFunction InstallPause(PauseFunction pause);

} // namespace tervik
