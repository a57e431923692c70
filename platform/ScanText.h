#pragma once

#include <QStringView>

#include <array>
#include <optional>

namespace platform {

// The number at the start of a text, read the way "%d" reads it: blanks, a sign, decimal
// digits. Empty when there are no digits; values beyond int stop at its limits. `used`
// (when given) receives the number of characters read.
std::optional<int> ScanDecimal(QStringView text, qsizetype* used = nullptr);

// The number at the start of a text, read the way "%x" reads it: blanks, a sign, a "0x"
// that a hexadecimal digit follows, hexadecimal digits (a negative number gives its 32-bit
// pattern). Empty when there are no digits.
std::optional<unsigned> ScanHex(QStringView text, qsizetype* used = nullptr);

// An IPv4 address at the start of a text: four runs of decimal digits separated by single
// dots, each 0 to 255 (leading zeros allowed), with nothing else inside: no blank, no sign,
// no empty run. Whatever follows the fourth run is not looked at; `used` (when given)
// receives the characters read. Every address typed or read from a file goes through here.
std::optional<std::array<int, 4>> ScanDottedQuad(QStringView text, qsizetype* used = nullptr);

// A text that is an IPv4 address as ScanDottedQuad reads one and nothing else, blanks
// before and after it aside.
std::optional<std::array<int, 4>> DottedQuadAlone(QStringView text);

// The value of a hexadecimal digit (either case), -1 for any other character.
int HexDigit(QChar ch);

// A blank as the C library's isspace sees one.
inline bool IsBlank(QChar ch) {
    return ch == u' ' || (ch >= u'\t' && ch <= u'\r');
}

} // namespace platform
