/*
 * Encodes and decodes frames made of a marker byte, an escaped body and an end byte. The body is
 * address, command, a little-endian 16-bit length and a header check, then the data and its check
 * when there is data. Decode reverses Encode's steps in the opposite order (unescape, then
 * untransform) and checks the layout.
 */
#include "sim/TerviLibWire.h"

#include "sim/MeterSimWire.h"

namespace sim::terviwire {

namespace {

// The set includes the end byte, the escape byte and both marker values, so none of them appear
// raw inside an encoded body.
bool Escaped(std::uint8_t byte) {
    return byte == 0x10 || byte == 0x16 || byte == 0x4D || byte == 0x53 || byte == 0x68 ||
           byte == 0x6E;
}

} // namespace

Bytes Encode(const Frame& frame, bool scramble, const Faults& faults) {
    const std::size_t size = faults.lengthField ? *faults.lengthField : frame.data.size();
    // For example, 300 data bytes give the length bytes 0x2C then 0x01. An injected lengthField
    // changes only these two bytes, not the data that is sent.
    Bytes body = {frame.address, frame.command, static_cast<std::uint8_t>(size & 0xFF),
                  static_cast<std::uint8_t>((size >> 8) & 0xFF)};
    body.push_back(
        static_cast<std::uint8_t>(meterwire::Crc8(body) ^ (faults.wrongHeaderCheck ? 0x01 : 0)));
    // A frame without data has no data check, so its body is exactly five bytes.
    if (!frame.data.empty()) {
        body.insert(body.end(), frame.data.begin(), frame.data.end());
        body.push_back(static_cast<std::uint8_t>(meterwire::Crc8(frame.data) ^
                                                 (faults.wrongDataCheck ? 0x01 : 0)));
    }
    body.insert(body.end(), faults.trailing.begin(), faults.trailing.end());
    Bytes wire = {frame.marker};
    for (const std::uint8_t plain : body) {
        const std::uint8_t sent = scramble ? meterwire::Transform(plain) : plain;
        // The test runs on the transformed byte because that is what travels. The escape byte is
        // followed by the complement, which Decode flips back.
        if (Escaped(sent)) {
            wire.push_back(kEscape);
            wire.push_back(static_cast<std::uint8_t>(~sent));
        } else {
            wire.push_back(sent);
        }
    }
    wire.push_back(kEnd);
    return wire;
}

std::optional<Decoded> Decode(std::span<const std::uint8_t> wire, bool scramble) {
    // The request may follow noise (a wake byte, the rest of an earlier frame).
    std::size_t start = 0;
    while (start < wire.size() && wire[start] != kRequest) {
        ++start;
    }
    // If no request byte is found, start equals the size and the frame is rejected. Seven bytes is
    // the minimum: marker, five header bytes and the end byte.
    if (wire.size() - start < 7 || wire.back() != kEnd) {
        return std::nullopt;
    }
    Bytes body;
    for (std::size_t i = start + 1; i + 1 < wire.size(); ++i) {
        std::uint8_t sent = wire[i];
        // An escape right before the final end byte is kept as a plain byte, so the end byte is
        // never complemented into the body.
        if (sent == kEscape && i + 2 < wire.size()) {
            sent = static_cast<std::uint8_t>(~wire[++i]);
        }
        body.push_back(scramble ? meterwire::Untransform(sent) : sent);
    }
    if (body.size() < 5) {
        return std::nullopt;
    }
    Decoded decoded;
    const Bytes header(body.begin(), body.begin() + 4);
    if (meterwire::Crc8(header) != body[4]) {
        // Retries the header check with the address byte set to 1 and reports the match separately
        // instead of rejecting the frame.
        Bytes overOne = header;
        overOne[0] = 1;
        if (meterwire::Crc8(overOne) != body[4]) {
            return std::nullopt;
        }
        decoded.headerOverAddressOne = true;
    }
    const std::size_t size = body[2] | (body[3] << 8);
    // The body must match the length exactly. For example, length 3 needs 4 header bytes + check +
    // 3 data bytes + check = 9, so trailing bytes make the frame fail.
    if (body.size() != (size == 0 ? 5 : size + 6)) {
        return std::nullopt;
    }
    decoded.frame = Frame{wire[start], body[0], body[1], {}};
    if (size != 0) {
        decoded.frame.data.assign(body.begin() + 5,
                                  body.begin() + 5 + static_cast<std::ptrdiff_t>(size));
        if (meterwire::Crc8(decoded.frame.data) != body.back()) {
            return std::nullopt;
        }
    }
    return decoded;
}

} // namespace sim::terviwire
