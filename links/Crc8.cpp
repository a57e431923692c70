/*
 * Computes the CRC-8 with the precomputed table; the pointer form rejects null or non-positive
 * counts with 0 and forwards to the span form.
 */
#include "links/Crc8.h"

std::uint8_t Crc8(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc = Crc8Table[static_cast<std::uint8_t>(crc ^ byte)];
    }
    return crc;
}

std::uint8_t Crc8(const std::uint8_t* bytes, int count) {
    if (bytes == nullptr || count <= 0) {
        return 0;
    }
    return Crc8(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(count)));
}
