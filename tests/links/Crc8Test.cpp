/*
 * Checks Crc8 and its 256-entry Crc8Table against a bit-by-bit CRC that starts at 0 and shifts
 * right with polynomial 0x8C. Three inputs are covered: the check string, empty or invalid input,
 * and generated blocks of lengths 1, 8, …, 295. The table entry for every byte value is checked,
 * and each block with its own CRC appended must give 0.
 */
#include "links/Crc8.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

// The same CRC, bit by bit.
std::uint8_t BitwiseCrc8(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Bits are processed least significant first: the low bit is shifted out, and 0x8C is
            // XORed in only when that dropped bit was 1.
            crc = static_cast<std::uint8_t>((crc & 1) != 0 ? (crc >> 1) ^ 0x8C : crc >> 1);
        }
    }
    return crc;
}

std::vector<std::uint8_t> Ascii(std::string_view text) {
    return {text.begin(), text.end()};
}

} // namespace

TEST(Crc8, CheckValueAndEmptyInput) {
    EXPECT_EQ(Crc8(Ascii("123456789")), 0xA1);
    EXPECT_EQ(Crc8(std::span<const std::uint8_t>{}), 0x00);
    const auto digits = Ascii("123456789");
    EXPECT_EQ(Crc8(digits.data(), 9), 0xA1);
    EXPECT_EQ(Crc8(digits.data(), 0), 0x00);
    // A negative length and a null pointer must both give the empty-input value 0 instead of
    // reading anything.
    EXPECT_EQ(Crc8(digits.data(), -5), 0x00);
    EXPECT_EQ(Crc8(nullptr, 3), 0x00);
}

TEST(Crc8, TableIsTheStandardOne) {
    const std::uint8_t head[] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83};
    for (std::size_t i = 0; i < std::size(head); ++i) {
        EXPECT_EQ(Crc8Table[i], head[i]) << i;
    }
    EXPECT_EQ(Crc8Table[0x80], 0x8C);
    EXPECT_EQ(Crc8Table[0xFF], 0x35);
    for (int i = 0; i < 256; ++i) {
        const auto byte = static_cast<std::uint8_t>(i);
        // Each table entry must equal the CRC of its own index taken as a single byte, which is
        // exactly what a byte-wise table lookup relies on.
        EXPECT_EQ(Crc8Table[static_cast<std::size_t>(i)], BitwiseCrc8({&byte, 1})) << i;
    }
}

TEST(Crc8, AgreesWithTheBitwiseFormAndLeavesNoResidue) {
    std::vector<std::uint8_t> block;
    for (int length = 1; length <= 300; length += 7) {
        block.clear();
        for (int i = 0; i < length; ++i) {
            // The pattern depends on both position and length, so each block differs; the product
            // wraps modulo 256 through the cast.
            block.push_back(static_cast<std::uint8_t>(i * 37 + length));
        }
        ASSERT_EQ(Crc8(block), BitwiseCrc8(block)) << length;
        // A block followed by its own CRC-8 has the CRC-8 0.
        block.push_back(Crc8(block));
        EXPECT_EQ(Crc8(block), 0) << length;
    }
}
