#pragma once

// The meter's own side of the meter frame protocol: a small encoder and decoder written
// apart from the program's codec, so that tests hear what a meter would send.

#include "sim/DeviceModel.h"

#include <cstdint>
#include <optional>
#include <span>

namespace sim::meterwire {

inline constexpr std::uint8_t kRequest = 'M';
inline constexpr std::uint8_t kAnswer = 'S';
inline constexpr std::uint8_t kEnd = 0x16;
inline constexpr std::uint8_t kEscape = 0x6E;

// One frame as its fields.
struct Frame {
    std::uint8_t marker = kAnswer;
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    Bytes data{};
};

// Ways of spoiling or stretching an encoded frame.
struct Faults {
    bool wrongHeaderCheck = false;
    bool wrongDataCheck = false;
    // Every body byte escaped, also those that need not be (but 0xE9, whose escaped form
    // would carry an end byte).
    bool escapeEveryByte = false;
    bool escapeBeforeEnd = false; // an escape byte put before the end byte
};

// CRC-8/MAXIM computed bit by bit.
std::uint8_t Crc8(std::span<const std::uint8_t> bytes);
std::uint8_t Transform(std::uint8_t byte);
std::uint8_t Untransform(std::uint8_t byte);

// The frame as it goes on the wire: checks, transform and escapes.
Bytes Encode(const Frame& frame, const Faults& faults = {});
// A frame from the wire, marker to end byte; empty when it is not whole or a check fails.
std::optional<Frame> Decode(std::span<const std::uint8_t> wire);

} // namespace sim::meterwire
