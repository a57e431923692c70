#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The frame that sets the counter of one input of a PX-7 concentrator: a short-frame header
// with the command 0x03 and the concentrator's address, then the input (0 to 15), the value
// in four bytes (least significant first) and the sum of those five bytes.
struct ConcentratorInitialStateRequest {
    static constexpr std::size_t kSize = 11;
    static constexpr std::uint8_t kStart = 0x10;
    static constexpr std::uint8_t kCommand = 0x03;
    static constexpr std::uint8_t kHeaderEnd = 0x16;

    std::array<std::uint8_t, kSize> bytes{};

    // `input` counts from 1; a negative value goes out in two's complement.
    static ConcentratorInitialStateRequest Build(std::uint8_t address, int input,
                                                 std::int32_t value);
};

namespace initialstate {

// The most answer bytes a write takes.
inline constexpr std::size_t kMaxAnswer = 512;
// The concentrator confirms with this byte anywhere in its answer.
inline constexpr std::uint8_t kConfirmed = 0x4F;
inline constexpr int kFirstInput = 1;
inline constexpr int kLastInput = 16;

inline constexpr int kAddressDigits = 2;

// The address byte of an address text of one or two hexadecimal digits; empty for any
// other text, which names no concentrator.
std::optional<std::uint8_t> AddressByte(const QString& text);

bool IsConfirmed(std::span<const std::uint8_t> answer);

} // namespace initialstate
