#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace crc8detail {

// Entry i is the CRC-8/MAXIM of the single byte i (polynomial 0x31 reflected, 0x8C).
constexpr std::array<std::uint8_t, 256> MakeTable() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        auto crc = static_cast<std::uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>((crc & 1) != 0 ? (crc >> 1) ^ 0x8C : crc >> 1);
        }
        table[static_cast<std::size_t>(i)] = crc;
    }
    return table;
}

} // namespace crc8detail

// The check byte table of the meter frame protocol.
inline constexpr std::array<std::uint8_t, 256> Crc8Table = crc8detail::MakeTable();

// CRC-8/MAXIM: initial value 0, no final XOR, one table lookup per byte. A block followed by
// its own CRC-8 has the CRC-8 0.
std::uint8_t Crc8(std::span<const std::uint8_t> bytes);
// The same over `count` bytes; 0 for a count of 0 or less.
std::uint8_t Crc8(const std::uint8_t* bytes, int count);
