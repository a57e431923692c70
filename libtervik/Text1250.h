/*
 * Turns UTF-8 string literals into Windows-1250 byte arrays during compilation. Cp1250 decodes the
 * literal one UTF-8 sequence at a time and hands each code point to Cp1250Of, which yields one
 * byte or throws. A throw inside a consteval call is no constant expression, so an unmappable
 * character or a four-byte sequence fails the build. The result keeps the literal's length as its
 * capacity and counts the bytes actually produced.
 */
#pragma once

// Texts of the library are 8-bit Windows-1250. Literals are written in UTF-8 in the sources
// and converted at compile time: a character without a Windows-1250 form does not compile.

#include <cstddef>
#include <string_view>

namespace tervik {

// N is the literal's length with its terminating zero. As each character becomes one byte, size
// stays below N and the bytes past it stay zero.
template <std::size_t N> struct Text1250 {
    char bytes[N]{};
    std::size_t size = 0;

    constexpr std::string_view View() const { return {bytes, size}; }
    constexpr operator std::string_view() const { return View(); }
};

namespace detail {

consteval char Cp1250Of(char32_t c) {
    if (c < 0x80) {
        return static_cast<char>(c);
    }
    switch (c) {
    case U'ą':
        return '\xB9';
    case U'ć':
        return '\xE6';
    case U'ę':
        return '\xEA';
    case U'ł':
        return '\xB3';
    case U'ń':
        return '\xF1';
    case U'ó':
        return '\xF3';
    case U'ś':
        return '\x9C';
    case U'ź':
        return '\x9F';
    case U'ż':
        return '\xBF';
    case U'Ą':
        return '\xA5';
    case U'Ć':
        return '\xC6';
    case U'Ę':
        return '\xCA';
    case U'Ł':
        return '\xA3';
    case U'Ń':
        return '\xD1';
    case U'Ó':
        return '\xD3';
    case U'Ś':
        return '\x8C';
    case U'Ź':
        return '\x8F';
    case U'Ż':
        return '\xAF';
    default:
        throw "character without a Windows-1250 form";
    }
}

} // namespace detail

// The Windows-1250 form of a UTF-8 literal.
template <std::size_t N> consteval Text1250<N> Cp1250(const char (&utf8)[N]) {
    Text1250<N> out{};
    std::size_t i = 0;
    while (i + 1 < N) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t c = 0;
        std::size_t length = 1;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1F;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0F;
            length = 3;
        } else {
            throw "not a UTF-8 literal";
        }
        // Each continuation byte adds its low six bits: ą, C4 85, gives (0x04 << 6) | 0x05 =
        // 0x105.
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        out.bytes[out.size++] = detail::Cp1250Of(c);
    }
    return out;
}

} // namespace tervik
