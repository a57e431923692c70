#pragma once

#include <cstdint>
#include <span>

namespace tervik {

// CRC-8/MAXIM (polynomial 0x31 reflected, initial value 0, no final XOR) from a 256-entry
// table; 0xA1 over the digits "123456789".
std::uint8_t Crc8(std::span<const std::uint8_t> bytes);

} // namespace tervik
