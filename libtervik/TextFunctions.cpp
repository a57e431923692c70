/*
 * Formats integers and doubles as decimal or hexadecimal text, splits text on a delimiter and
 * reads leading digits; each function stands alone and keeps no state.
 */
#include "libtervik/TextFunctions.h"

#include <charconv>
#include <climits>
#include <cstdint>

namespace tervik {

std::vector<std::string> SplitText(std::string_view text, char delimiter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == delimiter) {
            parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The part after the last delimiter is always added, so a trailing delimiter yields an empty
    // last part.
    parts.emplace_back(text.substr(start));
    return parts;
}

namespace {

// Peels one digit per call from the right; the call with decimals 1 puts the dot before its digit.
// For 12345 with 2 decimals, the call with 1234 and 1 calls 123 and 0, giving "123", then "123.4",
// then "123.45".
std::string MagnitudeText(unsigned long long value, int decimals, int width) {
    if (decimals <= 0) {
        std::string digits = std::to_string(value);
        if (width > 0 && digits.size() < static_cast<std::size_t>(width)) {
            digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
        }
        return digits;
    }
    std::string text = MagnitudeText(value / 10, decimals - 1, width);
    if (decimals == 1) {
        text += '.';
    }
    text += static_cast<char>('0' + value % 10);
    return text;
}

} // namespace

std::string FixedPointToText(long long value, int decimals, int width) {
    if (value < 0) {
        // The magnitude of the smallest value does not fit a long long.
        const auto magnitude = static_cast<unsigned long long>(-(value + 1)) + 1;
        std::string text = MagnitudeText(magnitude, decimals, width);
        text.insert(text.begin(), '-');
        return text;
    }
    return MagnitudeText(static_cast<unsigned long long>(value), decimals, width);
}

std::string ToHexText(long long value, int width) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Cut to 32 bits, so -1 gives FFFFFFFF; the do-while writes at least one digit, so 0 gives
    // "0".
    auto bits = static_cast<std::uint32_t>(value);
    std::string text;
    do {
        text.insert(text.begin(), kDigits[bits & 0xF]);
        bits >>= 4;
    } while (bits != 0);
    if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    }
    return text;
}

std::string DoubleToText(double value) {
    // Room for the largest double in fixed form, 309 integer digits, plus sign, dot and six
    // decimals.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    if (result.ec != std::errc{}) {
        return {};
    }
    return std::string(buffer, result.ptr);
}

int TextToInt(std::string_view text) {
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        // Checked after every digit, so value never exceeds INT_MAX * 10 + 9 and the long long
        // cannot overflow.
        if (value > INT_MAX) {
            return INT_MAX;
        }
    }
    return static_cast<int>(value);
}

} // namespace tervik
