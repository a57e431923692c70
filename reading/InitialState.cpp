/*
 * Builds the initial-state frame and interprets the address text and the answer of a write.
 */
#include "reading/InitialState.h"

#include "platform/ScanText.h"

#include <algorithm>
#include <numeric>

ConcentratorInitialStateRequest
ConcentratorInitialStateRequest::Build(std::uint8_t address, int input, std::int32_t value) {
    ConcentratorInitialStateRequest frame;
    auto& b = frame.bytes;
    b[0] = kStart;
    b[1] = kCommand;
    b[2] = address;
    // The header check byte keeps only the low byte of the sum, so address 0xFE gives 0x03+0xFE =
    // 0x101, which becomes 0x01.
    b[3] = static_cast<std::uint8_t>(kCommand + address);
    b[4] = kHeaderEnd;
    // The input is zero-based on the wire: input 1 is sent as 0 and input 16 as 15.
    b[5] = static_cast<std::uint8_t>(input - 1);
    const auto raw = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        b[6 + i] = static_cast<std::uint8_t>(raw >> (8 * i));
    }
    // Sums bytes 5 to 9 (the input and the four value bytes) as unsigned and keeps the low byte.
    b[10] = static_cast<std::uint8_t>(std::accumulate(b.begin() + 5, b.begin() + 10, 0U));
    return frame;
}

namespace initialstate {

std::optional<std::uint8_t> AddressByte(const QString& text) {
    if (text.isEmpty() || text.size() > kAddressDigits) {
        return std::nullopt;
    }
    std::uint8_t value = 0;
    for (const QChar ch : text) {
        const int digit = platform::HexDigit(ch);
        if (digit < 0) {
            return std::nullopt;
        }
        // At most two digits reach this point, so the value fits a byte; "ff" gives 255.
        value = static_cast<std::uint8_t>(value * 16 + digit);
    }
    return value;
}

bool IsConfirmed(std::span<const std::uint8_t> answer) {
    // An empty answer is not a confirmation.
    return std::find(answer.begin(), answer.end(), kConfirmed) != answer.end();
}

} // namespace initialstate
