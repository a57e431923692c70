/*
 * Checks SafeFormat, which fills a printf-style format from a list of values. It covers integer
 * conversions with flags, width and precision, negative values read as 32-bit unsigned, floats
 * written with a point, and strings padded or cut. A conversion with no value left, or whose kind
 * does not fit its value, is copied as written, and so are %n, %p and %c. A huge width is capped.
 */
#include "platform/SafeFormat.h"

#include <gtest/gtest.h>

using platform::SafeFormat;

namespace {

struct FormatCase {
    const char* format;
    QString expected;
};

TEST(SafeFormat, IntegersWithFlagsWidthAndPrecision) {
    // Every format gets the same value 42, so each row shows only what its flags do; %% prints one
    // percent sign and takes no value, which is why %%d stays as text.
    const FormatCase cases[] = {
        {"%d", "42"},     {"%5d", "   42"}, {"%-5d|", "42   |"}, {"%05d", "00042"}, {"%+d", "+42"},
        {"%.4d", "0042"}, {"%i", "42"},     {"%x", "2a"},        {"%X", "2A"},      {"%#x", "0x2a"},
        {"%04X", "002A"}, {"%u", "42"},     {"%ld", "42"},       {"100%%", "100%"}, {"%%d", "%d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeFormat(QString::fromUtf8(c.format), {42}), c.expected) << c.format;
    }
}

TEST(SafeFormat, NegativeNumbers) {
    EXPECT_EQ(SafeFormat("%d", {-7}), "-7");
    EXPECT_EQ(SafeFormat("%05d", {-7}), "-0007");
    // -1 read by %u or %x gives the 32-bit two's complement, so the value is treated as a 32-bit
    // int.
    EXPECT_EQ(SafeFormat("%u", {-1}), "4294967295");
    EXPECT_EQ(SafeFormat("%x", {-1}), "ffffffff");
}

TEST(SafeFormat, FloatsUseThePointWhateverTheLocale) {
    EXPECT_EQ(SafeFormat("%f", {1.5}), "1.500000");
    EXPECT_EQ(SafeFormat("%.2f", {3.14159}), "3.14");
    EXPECT_EQ(SafeFormat("%8.3f", {-2.0}), "  -2.000");
    // An integer value is also accepted by %f and printed with the requested decimals.
    EXPECT_EQ(SafeFormat("%.1f", {2}), "2.0");
}

TEST(SafeFormat, Strings) {
    EXPECT_EQ(SafeFormat("Plik: %s.", {QStringLiteral("address.ini")}), "Plik: address.ini.");
    EXPECT_EQ(SafeFormat("[%6s]", {"ab"}), "[    ab]");
    EXPECT_EQ(SafeFormat("[%-6s]", {"ab"}), "[ab    ]");
    EXPECT_EQ(SafeFormat("[%.2s]", {"abcdef"}), "[ab]");
    EXPECT_EQ(SafeFormat("%s i %s", {QStringLiteral("łódź"), "Kraków"}), "łódź i Kraków");
}

TEST(SafeFormat, ConversionsThatDoNotFitStayLiteral) {
    // A text must never be able to read memory or write through %n.
    EXPECT_EQ(SafeFormat("%s %s %s", {"a"}), "a %s %s");
    EXPECT_EQ(SafeFormat("%n%p", {1, 2}), "%n%p");
    EXPECT_EQ(SafeFormat("%d", {"text"}), "%d");
    EXPECT_EQ(SafeFormat("%s", {5}), "%s");
    EXPECT_EQ(SafeFormat("%c", {65}), "%c");
    EXPECT_EQ(SafeFormat("trailing %", {1}), "trailing %");
    EXPECT_EQ(SafeFormat("%5", {1}), "%5");
    EXPECT_EQ(SafeFormat("no conversions", {1, 2}), "no conversions");
    EXPECT_EQ(SafeFormat("%d then %d", {}), "%d then %d");
}

TEST(SafeFormat, HugeWidthIsBounded) {
    // The bound is about 1000 characters, and the digit must still end the padded output.
    const QString out = SafeFormat("%99999999d", {1});
    EXPECT_LE(out.size(), 1001);
    EXPECT_TRUE(out.endsWith(u'1'));
}

} // namespace
