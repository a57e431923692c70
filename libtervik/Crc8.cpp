/*
 * Computes a reflected 8-bit CRC by table lookup. The 256 entries are built at compile time, so
 * each byte then costs one lookup, starting from 0.
 */
#include "libtervik/Crc8.h"

#include <array>

namespace tervik {

namespace {

constexpr std::array<std::uint8_t, 256> MakeTable() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            // 0x8C is 0x31 with its bits reversed, which lets the register shift right.
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8C : crc >> 1;
        }
        table[i] = static_cast<std::uint8_t>(crc);
    }
    return table;
}

constexpr auto kTable = MakeTable();

} // namespace

std::uint8_t Crc8(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc = kTable[crc ^ byte];
    }
    return crc;
}

} // namespace tervik
