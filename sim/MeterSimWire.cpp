/*
 * Encodes and decodes the simulated meter's frames. A frame is a marker byte, then a body, then
 * the end byte. The body holds the address, the command, the little-endian data length and a
 * header check, then the data and its check when the length is nonzero. Each body byte is
 * transformed and escaped where needed. Decode undoes the escapes and the transform, and it
 * rejects a frame whose length or checks disagree.
 */
#include "sim/MeterSimWire.h"

namespace sim::meterwire {

namespace {

// These are the transformed bytes that cannot go out as they are. They include the request and
// answer markers, the end byte and the escape byte itself.
bool Escaped(std::uint8_t byte) {
    switch (byte) {
    case 0x10:
    case 0x16:
    case 0x4D:
    case 0x53:
    case 0x68:
    case 0x6E:
        return true;
    default:
        return false;
    }
}

} // namespace

std::uint8_t Crc8(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0;
    for (std::uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = ((crc ^ byte) & 1) != 0;
            crc = static_cast<std::uint8_t>(crc >> 1);
            if (mix) {
                crc ^= 0x8C;
            }
            byte = static_cast<std::uint8_t>(byte >> 1);
        }
    }
    return crc;
}

// The byte is inverted and then rotated right by two bits: 0x01 becomes 0xFE, then 0xBF.
// Untransform turns 0xBF back into 0x01.
std::uint8_t Transform(std::uint8_t byte) {
    const unsigned v = static_cast<std::uint8_t>(~byte);
    return static_cast<std::uint8_t>(((v >> 2) | (v << 6)) & 0xFF);
}

std::uint8_t Untransform(std::uint8_t byte) {
    const unsigned v = byte;
    return static_cast<std::uint8_t>(~(((v << 2) | (v >> 6)) & 0xFF));
}

Bytes Encode(const Frame& frame, const Faults& faults) {
    const auto size = frame.data.size();
    Bytes body = {frame.address, frame.command, static_cast<std::uint8_t>(size & 0xFF),
                  static_cast<std::uint8_t>((size >> 8) & 0xFF)};
    body.push_back(static_cast<std::uint8_t>(Crc8(body) ^ (faults.wrongHeaderCheck ? 0x01 : 0)));
    if (size != 0) {
        body.insert(body.end(), frame.data.begin(), frame.data.end());
        body.push_back(
            static_cast<std::uint8_t>(Crc8(frame.data) ^ (faults.wrongDataCheck ? 0x01 : 0)));
    }
    Bytes wire = {frame.marker};
    for (const std::uint8_t plain : body) {
        const std::uint8_t sent = Transform(plain);
        // Escaping 0xE9 would put an end byte into the body.
        const bool escapeAnyway =
            faults.escapeEveryByte && sent != static_cast<std::uint8_t>(~kEnd);
        if (escapeAnyway || Escaped(sent)) {
            wire.push_back(kEscape);
            // An escaped byte travels as the escape byte followed by the complement of the
            // transformed byte.
            wire.push_back(static_cast<std::uint8_t>(~sent));
        } else {
            wire.push_back(sent);
        }
    }
    if (faults.escapeBeforeEnd) {
        wire.push_back(kEscape);
    }
    wire.push_back(kEnd);
    return wire;
}

std::optional<Frame> Decode(std::span<const std::uint8_t> wire) {
    if (wire.size() < 7 || wire.back() != kEnd) {
        return std::nullopt;
    }
    Bytes body;
    for (std::size_t i = 1; i + 1 < wire.size(); ++i) {
        std::uint8_t sent = wire[i];
        // An escape byte just before the end byte has nothing to escape, so it is kept as a body
        // byte. That extra byte then fails the length check below.
        if (sent == kEscape && i + 2 < wire.size()) {
            sent = static_cast<std::uint8_t>(~wire[++i]);
        }
        body.push_back(Untransform(sent));
    }
    if (body.size() < 5 || Crc8(std::span(body).first(4)) != body[4]) {
        return std::nullopt;
    }
    const std::size_t size = body[2] | (body[3] << 8);
    // A body without data holds only the five header bytes. With data it adds the data and one
    // check byte, so a length of 3 expects 9 body bytes.
    const std::size_t expected = size == 0 ? 5 : size + 6;
    if (body.size() != expected) {
        return std::nullopt;
    }
    Frame frame{wire[0], body[0], body[1], {}};
    if (size != 0) {
        frame.data.assign(body.begin() + 5, body.begin() + 5 + static_cast<std::ptrdiff_t>(size));
        if (Crc8(frame.data) != body.back()) {
            return std::nullopt;
        }
    }
    return frame;
}

} // namespace sim::meterwire
