#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

class CAnalizaMBUS;

namespace mbustest {

using Bytes = std::vector<std::uint8_t>;

// Bytes from hex pairs separated by white space ("0C 06 45 23").
Bytes Hex(std::string_view text);

// Fixed header of a long answer.
struct Header {
    std::uint8_t ci = 0x72;
    std::uint8_t address = 0x01;
    std::array<std::uint8_t, 4> id = {0x78, 0x56, 0x34, 0x12};
    std::array<std::uint8_t, 2> manufacturer = {0x2D, 0x2C}; // "KAM" under CI 0x72
    std::uint8_t version = 0x01;
    std::uint8_t medium = 0x04;
    std::uint8_t access = 0x01;
    std::uint8_t status = 0x00;
};

// Manufacturer bytes of each meter kind in the frame order of CI 0x72.
inline constexpr std::array<std::uint8_t, 2> kZeroCode = {0x00, 0x00};
inline constexpr std::array<std::uint8_t, 2> kMakerCode = {0x4F, 0x3A};
inline constexpr std::array<std::uint8_t, 2> kOtherCode = {0x2D, 0x2C};

// A whole long answer 68 L L 68 08 A CI ... CS 16 with the given data records.
Bytes LongAnswer(const Header& header, const Bytes& records);

// Decodes a whole answer that starts at offset 0 and fills the buffer.
void Decode(CAnalizaMBUS& decoder, const Bytes& answer);

} // namespace mbustest
