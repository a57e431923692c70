#pragma once

// A small M-Bus encoder of the simulators (EN 13757-2 frames, EN 13757-3 records), kept apart
// from the program's own frame code so that the tests compare two independent readings.

#include "sim/DeviceModel.h"

#include <cstdint>
#include <optional>

namespace sim::mbuswire {

inline constexpr std::uint8_t kShortStart = 0x10;
inline constexpr std::uint8_t kLongStart = 0x68;
inline constexpr std::uint8_t kStop = 0x16;
inline constexpr std::uint8_t kReqUd2 = 0x7B;
inline constexpr std::uint8_t kRspUd = 0x08;
inline constexpr std::uint8_t kCiLsbFirst = 0x72;
// The length field of a pulse concentrator's answer.
inline constexpr std::uint8_t kConcentratorLength = 0x8C;

// The 8-bit sum of the bytes.
std::uint8_t Sum(std::span<const std::uint8_t> bytes);

// The request REQ_UD2 to a primary address: 10 7B A CS 16, or with a second address byte
// 10 7B A B CS 16.
Bytes ReqUd2(std::uint8_t address, std::optional<std::uint8_t> second = std::nullopt);

// One REQ_UD2 found at the start of `bytes`: its address, second byte and length.
struct ParsedRequest {
    std::uint8_t address = 0;
    std::optional<std::uint8_t> second;
    std::size_t length = 0;
};
// The request at the start of `bytes`, when the bytes hold a whole one.
std::optional<ParsedRequest> ParseReqUd2(std::span<const std::uint8_t> bytes);

// A long frame 68 L L 68 C A <body> CS 16, L counting C, A and the body.
Bytes LongFrame(std::uint8_t control, std::uint8_t address, const Bytes& body);

// `value`'s lowest decimal digits as `bytes` packed BCD bytes, least significant first.
Bytes Bcd(std::uint64_t value, int bytes);
// `value` as `bytes` little-endian bytes.
Bytes LittleEndian(std::uint64_t value, int bytes);

// The fixed header of a variable-data answer (CI 0x72): identification (BCD), manufacturer,
// version, medium, access number, status and a zero signature.
Bytes VariableHeader(std::uint32_t identification, std::uint16_t manufacturer, std::uint8_t version,
                     std::uint8_t medium, std::uint8_t access, std::uint8_t status);

// One data record: DIF, DIFEs, VIF and the data bytes as given.
Bytes Record(std::uint8_t dif, std::initializer_list<std::uint8_t> difes, std::uint8_t vif,
             const Bytes& data);

// The manufacturer code of three letters (EN 13757-3 packing).
std::uint16_t Manufacturer(char a, char b, char c);

// A type G date record's data (day, month, year 2000..2127).
Bytes DateG(int year, int month, int day);

void Append(Bytes& to, const Bytes& bytes);

} // namespace sim::mbuswire
