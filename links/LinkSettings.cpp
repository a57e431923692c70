/*
 * Turns the baud and parity indexes of the link settings into rates, texts, parities and wake-up
 * pauses by looking them up in fixed tables. Every lookup checks the index against its table
 * first, so an index out of range gives 0, empty text or no parity instead of reading past the
 * array.
 */
#include "links/LinkSettings.h"

#include <array>

namespace {

// The order matches kBaudTexts entry for entry: index 5 gives 9600 and "9600".
constexpr std::array<int, kBaudCount> kBaudRates = {300, 600, 1200, 2400, 4800, 9600, 14400, 19200};
constexpr std::array<const char*, kBaudCount> kBaudTexts = {"300",  "600",  "1200",  "2400",
                                                            "4800", "9600", "14400", "19200"};

struct ParityEntry {
    serialline::Parity parity;
    const char* name;
};
// The order of entries is the parity index: index 2 gives Parity::None and "NOPARITY".
constexpr std::array<ParityEntry, kParityCount> kParities = {{
    {serialline::Parity::Even, "EVENPARITY"},
    {serialline::Parity::Mark, "MARKPARITY"},
    {serialline::Parity::None, "NOPARITY"},
    {serialline::Parity::Odd, "ODDPARITY"},
    {serialline::Parity::Space, "SPACEPARITY"},
}};

// Holds seven entries for the eight baud indexes, so index 7 (19200 baud) is outside it and gets
// kDefaultWakeUpPause; index 0 (300 baud) gives 333 ms.
constexpr std::array<std::uint32_t, 7> kWakeUpPauses = {333, 166, 83, 41, 21, 10, 5};
constexpr std::uint32_t kDefaultWakeUpPause = 41;

bool InBaudTable(int baudIndex) {
    return baudIndex >= 0 && baudIndex < kBaudCount;
}

bool InParityTable(int parityIndex) {
    return parityIndex >= 0 && parityIndex < kParityCount;
}

} // namespace

int BaudRateOf(int baudIndex) {
    return InBaudTable(baudIndex) ? kBaudRates[baudIndex] : 0;
}

const char* BaudTextOf(int baudIndex) {
    return InBaudTable(baudIndex) ? kBaudTexts[baudIndex] : "";
}

std::optional<serialline::Parity> ParityOf(int parityIndex) {
    if (!InParityTable(parityIndex)) {
        return std::nullopt;
    }
    return kParities[parityIndex].parity;
}

const char* ParityNameOf(int parityIndex) {
    return InParityTable(parityIndex) ? kParities[parityIndex].name : "";
}

// Checks against this table's own size rather than kBaudCount, because the two differ by one.
std::uint32_t WakeUpPauseMs(int baudIndex) {
    return baudIndex >= 0 && baudIndex < static_cast<int>(kWakeUpPauses.size())
               ? kWakeUpPauses[baudIndex]
               : kDefaultWakeUpPause;
}
