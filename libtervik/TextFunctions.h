#pragma once

// Small text functions on 8-bit texts, shared by the library's parts. Numbers are written
// with the "C" conventions whatever the process locale.

#include <string>
#include <string_view>
#include <vector>

namespace tervik {

// The parts between occurrences of the delimiter, empty parts included: k delimiters give
// k + 1 parts, the empty text one empty part.
std::vector<std::string> SplitText(std::string_view text, char delimiter);

// The decimal text of an integer with `decimals` implied decimal places; the integer part is
// left-filled with 0 to `width` digits (0: no filling). 12345, 2 -> "123.45"; 5, 2 -> "0.05";
// 7, 0, 3 -> "007"; a negative value gets "-" before the text of its magnitude.
std::string FixedPointToText(long long value, int decimals = 0, int width = 0);

// Upper-case hexadecimal digits of the value as an unsigned 32-bit number, left-filled with 0
// to `width`; a longer value is written whole.
std::string ToHexText(long long value, int width);

// Fixed notation with exactly six decimals.
std::string DoubleToText(double value);

// The value of the leading decimal digits; 0 when the text does not begin with a digit.
// A value beyond the int range stays at the largest int.
int TextToInt(std::string_view text);

} // namespace tervik
