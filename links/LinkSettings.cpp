#include "links/LinkSettings.h"

#include <array>

namespace {

constexpr std::array<int, kBaudCount> kBaudRates = {300, 600, 1200, 2400, 4800, 9600, 14400, 19200};
constexpr std::array<int, 7> kWakeUpPauses = {333, 166, 83, 41, 21, 10, 5};

} // namespace

int BaudRateOf(int baudIndex) {
    return baudIndex >= 0 && baudIndex < kBaudCount ? kBaudRates[baudIndex] : 0;
}

int WakeUpPauseMs(int baudIndex) {
    return baudIndex >= 0 && baudIndex < static_cast<int>(kWakeUpPauses.size())
               ? kWakeUpPauses[baudIndex]
               : 41;
}
