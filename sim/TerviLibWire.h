#pragma once

// The Tervi meter's side of the service library's frame variant: the transform can be off,
// and a request's header check may be computed over address 1. A small encoder and decoder
// of the simulator's own, apart from the library's codec.

#include "sim/DeviceModel.h"

#include <cstdint>
#include <optional>
#include <span>

namespace sim::terviwire {

inline constexpr std::uint8_t kRequest = 0x4D;
inline constexpr std::uint8_t kAnswer = 0x53;
inline constexpr std::uint8_t kEnd = 0x16;
inline constexpr std::uint8_t kEscape = 0x6E;

struct Frame {
    std::uint8_t marker = kAnswer;
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    Bytes data{};
};

// Ways of spoiling an encoded frame.
struct Faults {
    bool wrongHeaderCheck = false;
    bool wrongDataCheck = false;
    // Announced in the length field instead of the data's own length.
    std::optional<std::uint16_t> lengthField{};
    // Body bytes put behind the data check (before transform and escape).
    Bytes trailing{};
};

// The frame on the wire: checks, transform (when `scramble`) and escapes.
Bytes Encode(const Frame& frame, bool scramble, const Faults& faults = {});

struct Decoded {
    Frame frame;
    // The header check was computed over address 1 instead of the frame's address.
    bool headerOverAddressOne = false;
};

// A request from the wire, start byte to end byte; empty when it is not whole or a check
// fails.
std::optional<Decoded> Decode(std::span<const std::uint8_t> wire, bool scramble);

} // namespace sim::terviwire
