/*
 * Checks the text scanners. ScanDecimal reads like %d, with leading blanks and a sign, clamps at
 * the int limits and reports how many units it used. ScanHex reads like %x, with an optional 0x
 * prefix, and a negative value wraps to unsigned. ScanDottedQuad reads four dotted byte values
 * from the start of a text and stops at the first unit after them. DottedQuadAlone accepts blanks
 * around an address but nothing else, and HexDigit maps one unit to its value.
 */
#include "platform/ScanText.h"

#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <climits>

namespace {

TEST(ScanText, DecimalAsPercentD) {
    struct Case {
        const char* text;
        std::optional<int> value;
        qsizetype used;
    };
    // An out-of-range value clamps to INT_MAX or INT_MIN yet still uses every digit, so 11 digits
    // give used 11 and a leading minus gives 12; a sign with no digit after it is no number.
    const Case cases[] = {
        {"12abc", 12, 2},
        {"-5", -5, 2},
        {"  +7", 7, 4},
        {"\t\n3", 3, 3},
        {"?", {}, 0},
        {"TRUE", {}, 0},
        {"", {}, 0},
        {"-", {}, 0},
        {"99999999999", INT_MAX, 11},
        {"-99999999999", INT_MIN, 12},
        {"0010", 10, 4},
    };
    for (const auto& c : cases) {
        qsizetype used = 0;
        EXPECT_EQ(platform::ScanDecimal(QString::fromLatin1(c.text), &used), c.value) << c.text;
        // The count is checked only for the cases that yield a number.
        if (c.value) {
            EXPECT_EQ(used, c.used) << c.text;
        }
    }
}

TEST(ScanText, HexAsPercentX) {
    struct Case {
        const char* text;
        std::optional<unsigned> value;
    };
    // A lone 0x, or 0x before a unit that is no hex digit, yields 0 because scanning stops there;
    // -1 wraps to 0xFFFFFFFF as with %x.
    const Case cases[] = {
        {"01", 1}, {"1f", 0x1F},   {"FE", 0xFE}, {"", {}},  {"zz", {}},          {" a", 0xA},
        {"0x", 0}, {"0x1f", 0x1F}, {"0xg", 0},   {"7g", 7}, {"-1", 0xFFFFFFFFU}, {"+0X10", 0x10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ScanHex(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

TEST(ScanText, DottedAddressOfBytes) {
    using Octets = std::array<int, 4>;
    struct Case {
        const char* text;
        std::optional<Octets> octets;
        qsizetype used;
    };
    const Case cases[] = {
        {"192.168.1.20", Octets{192, 168, 1, 20}, 12},
        {"10.0.0.7x", Octets{10, 0, 0, 7}, 8},
        {"127.0.0.1:10001", Octets{127, 0, 0, 1}, 9},
        {"127.0.0.1 :10001", Octets{127, 0, 0, 1}, 9},
        {"127.0.0.1.5", Octets{127, 0, 0, 1}, 9},
        {"0.0.0.0", Octets{0, 0, 0, 0}, 7},
        {"255.255.255.255", Octets{255, 255, 255, 255}, 15},
        {"010.000.000.007", Octets{10, 0, 0, 7}, 15},
        {"00000000000000000001.2.3.4", Octets{1, 2, 3, 4}, 26},
        // Runs of digits alone: no blank, sign or empty run inside, and none before.
        {" 10.0.0.7", {}, 0},
        {"10. 0.0.7", {}, 0},
        {"127.0.0. 1", {}, 0},
        {"127.0.0 .1", {}, 0},
        {"+1.2.3.4", {}, 0},
        {"-0.2.3.4", {}, 0},
        {"127.0.0.-0", {}, 0},
        {"127.0.0.+1", {}, 0},
        {"127..0.1", {}, 0},
        {".127.0.0.1", {}, 0},
        {"0x7f.0.0.1", {}, 0},
        {"\u0661.2.3.4", {}, 0},
        // Numbers beyond a byte would wrap to another host (383 to 127).
        {"383.0.0.1", {}, 0},
        {"999.1.1.300", {}, 0},
        {"1.2.3.256", {}, 0},
        {"1.2.-1.4", {}, 0},
        {"4294967423.0.0.1", {}, 0},
        {"0.0.0", {}, 0},
        {"", {}, 0},
        {"1.2.3.", {}, 0},
        {"1,2,3,4", {}, 0},
        {"a.b.c.d", {}, 0},
    };
    for (const auto& c : cases) {
        qsizetype used = 0;
        EXPECT_EQ(platform::ScanDottedQuad(QString::fromUtf8(c.text), &used), c.octets) << c.text;
        if (c.octets) {
            EXPECT_EQ(used, c.used) << c.text;
        }
        // The same case without the count pointer must give the same octets.
        EXPECT_EQ(platform::ScanDottedQuad(QString::fromUtf8(c.text)), c.octets) << c.text;
    }
}

TEST(ScanText, DottedAddressAloneWithBlanksAround) {
    using Octets = std::array<int, 4>;
    struct Case {
        const char* text;
        std::optional<Octets> octets;
    };
    // Unlike ScanDottedQuad, anything other than blanks after the address, such as a port or a
    // fifth field, makes the whole text fail.
    const Case cases[] = {
        {"10.0.0.1", Octets{10, 0, 0, 1}},
        {"  10.0.0.1 \r\n", Octets{10, 0, 0, 1}},
        {"\t0.0.0.0", Octets{0, 0, 0, 0}},
        {"10.0.0.1x", {}},
        {"10.0.0.1 x", {}},
        {"10.0.0.1:4001", {}},
        {"10.0.0.1.5", {}},
        {"127.0.0. 1", {}},
        {"+127.0.0.1", {}},
        {"127.0.0.-0", {}},
        {"10.0.0.300", {}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::DottedQuadAlone(QString::fromUtf8(c.text)), c.octets) << c.text;
    }
}

TEST(ScanText, HexDigits) {
    EXPECT_EQ(platform::HexDigit(u'0'), 0);
    EXPECT_EQ(platform::HexDigit(u'9'), 9);
    EXPECT_EQ(platform::HexDigit(u'a'), 10);
    EXPECT_EQ(platform::HexDigit(u'F'), 15);
    // The units just outside the digit and letter ranges, / and : around 0-9 and @ and ` before A
    // and a, all give -1.
    for (const char16_t c : {u'g', u'G', u' ', u'x', u'/', u':', u'@', u'`'}) {
        EXPECT_EQ(platform::HexDigit(c), -1) << static_cast<int>(c);
    }
}

} // namespace
