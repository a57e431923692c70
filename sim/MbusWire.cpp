/*
 * Encodes and decodes the M-Bus pieces the simulators need: short REQ_UD2 frames, long frames with
 * checksum, packed BCD, little-endian fields, the variable-data header, records, manufacturer
 * codes and type G dates. Builders return new byte vectors, and Append concatenates them.
 */
#include "sim/MbusWire.h"

namespace sim::mbuswire {

std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
    // Summing in unsigned and masking gives the sum modulo 256.
    unsigned sum = 0;
    for (const std::uint8_t byte : bytes) {
        sum += byte;
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

Bytes ReqUd2(std::uint8_t address, std::optional<std::uint8_t> second) {
    Bytes frame = {kShortStart, kReqUd2, address};
    if (second) {
        frame.push_back(*second);
    }
    // The checksum covers C, A and the optional second byte but not the start byte, so address 5
    // gives 10 7B 05 80 16.
    frame.push_back(Sum(std::span(frame).subspan(1)));
    frame.push_back(kStop);
    return frame;
}

std::optional<ParsedRequest> ParseReqUd2(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 5 || bytes[0] != kShortStart) {
        return std::nullopt;
    }
    // The five-byte form is tried first. The C byte is not compared with kReqUd2, so any value
    // whose sum matches is taken.
    if (bytes[4] == kStop && bytes[3] == Sum(bytes.subspan(1, 2))) {
        return ParsedRequest{bytes[2], std::nullopt, 5};
    }
    if (bytes.size() >= 6 && bytes[5] == kStop && bytes[4] == Sum(bytes.subspan(1, 3))) {
        return ParsedRequest{bytes[2], bytes[3], 6};
    }
    return std::nullopt;
}

Bytes LongFrame(std::uint8_t control, std::uint8_t address, const Bytes& body) {
    const auto length = static_cast<std::uint8_t>(body.size() + 2);
    Bytes frame = {kLongStart, length, length, kLongStart, control, address};
    Append(frame, body);
    // The checksum starts at index 4 and covers C, A and the body.
    frame.push_back(Sum(std::span(frame).subspan(4)));
    frame.push_back(kStop);
    return frame;
}

Bytes Bcd(std::uint64_t value, int bytes) {
    Bytes out;
    // Each byte holds two digits, the lower digit in the low nibble, least significant byte first:
    // 12345 in 4 bytes gives 45 23 01 00, and digits beyond 2 × bytes are dropped.
    for (int i = 0; i < bytes; ++i) {
        const auto low = static_cast<std::uint8_t>(value % 10);
        value /= 10;
        const auto high = static_cast<std::uint8_t>(value % 10);
        value /= 10;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

Bytes LittleEndian(std::uint64_t value, int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        value >>= 8;
    }
    return out;
}

Bytes VariableHeader(std::uint32_t identification, std::uint16_t manufacturer, std::uint8_t version,
                     std::uint8_t medium, std::uint8_t access, std::uint8_t status) {
    Bytes header = {kCiLsbFirst};
    Append(header, Bcd(identification, 4));
    Append(header, LittleEndian(manufacturer, 2));
    // Thirteen bytes in all: CI, four BCD identification bytes, two manufacturer bytes, four
    // single bytes and two zero signature bytes.
    header.insert(header.end(), {version, medium, access, status, 0x00, 0x00});
    return header;
}

Bytes Record(std::uint8_t dif, std::initializer_list<std::uint8_t> difes, std::uint8_t vif,
             const Bytes& data) {
    Bytes record = {dif};
    for (const std::uint8_t dife : difes) {
        record.push_back(dife);
    }
    record.push_back(vif);
    Append(record, data);
    return record;
}

std::uint16_t Manufacturer(char a, char b, char c) {
    // Each letter maps A=1 through Z=26 into five bits: N=14, R=18, O=15 gives 14<<10 | 18<<5 | 15
    // = 0x3A4F.
    const auto letter = [](char ch) { return static_cast<unsigned>(ch - 'A' + 1) & 0x1F; };
    return static_cast<std::uint16_t>(letter(a) << 10 | letter(b) << 5 | letter(c));
}

Bytes DateG(int year, int month, int day) {
    // The day fills the low five bits of the first byte and the month the low four of the second.
    // The year offset is split into three low bits (bits 5–7 of the first byte) and four high bits
    // (bits 4–7 of the second), so y = 9 puts 1 in each.
    const int y = year - 2000;
    return {static_cast<std::uint8_t>((day & 0x1F) | (y & 0x07) << 5),
            static_cast<std::uint8_t>((month & 0x0F) | ((y >> 3) & 0x0F) << 4)};
}

void Append(Bytes& to, const Bytes& bytes) {
    for (const std::uint8_t byte : bytes) {
        to.push_back(byte);
    }
}

} // namespace sim::mbuswire
