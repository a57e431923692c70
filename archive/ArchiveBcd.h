#pragma once

#include <QString>

#include <cstdint>
#include <span>

// BCD fields of the older meter family, read as the meter's programs read them: the bytes
// written from the highest down as two lower-case hexadecimal digits each, and that text
// read as a decimal number up to its first character that is not a digit.
namespace bcd {

// "%.2x" of each byte, the last byte first.
QString HexHighFirst(std::span<const std::uint8_t> bytes);

// The decimal number at the start of a text; 0 when it does not begin with a digit.
long long LeadingDecimal(QStringView text);

// LeadingDecimal(HexHighFirst(bytes)).
long long DecimalValue(std::span<const std::uint8_t> bytes);

} // namespace bcd
