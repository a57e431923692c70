// The library's small text functions, its CRC-8 and its Windows-1250 texts.

#include "libtervik/TextFunctions.h"
#include "libtervik/CLicznik.h"
#include "libtervik/Crc8.h"
#include "libtervik/Texts.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <string>
#include <vector>

using namespace tervik;

// A text with n separators gives n + 1 parts. So an empty text is one empty part, and "x:" ends
// with an empty part.
TEST(LibTextFunctions, SplitTextKeepsEmptyParts) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(SplitText("a::b", ':'), (Parts{"a", "", "b"}));
    EXPECT_EQ(SplitText("", ':'), (Parts{""}));
    EXPECT_EQ(SplitText("127.0.0.1:502", ':'), (Parts{"127.0.0.1", "502"}));
    EXPECT_EQ(SplitText("x:", ':'), (Parts{"x", ""}));
}

// The value is divided by 10^decimals, and the fraction is padded to that many digits: 5 with 2
// gives "0.05". Width is a minimum for the integer part, padded with zeros: 5, 1, 3 gives "000.5".
// It never cuts digits: 1234 with width 2 stays "1234". LLONG_MIN shows that the most negative
// value still prints correctly.
TEST(LibTextFunctions, FixedPointToText) {
    struct Case {
        long long value;
        int decimals;
        int width;
        const char* text;
    };
    const Case cases[] = {
        {12345, 2, 0, "123.45"}, {5, 2, 0, "0.05"},
        {7, 0, 3, "007"},        {-12345, 2, 0, "-123.45"},
        {1234, 0, 2, "1234"},    {0, 0, 0, "0"},
        {5, 1, 3, "000.5"},      {LLONG_MIN, 0, 0, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FixedPointToText(c.value, c.decimals, c.width), c.text) << c.value;
    }
}

TEST(LibTextFunctions, ToHexText) {
    // The second argument is a minimum digit count, and digits are uppercase. Only the low 32 bits
    // are printed, so -1 gives eight F digits even with width 7.
    EXPECT_EQ(ToHexText(0x4D, 1), "4D");
    EXPECT_EQ(ToHexText(0x05, 1), "5");
    EXPECT_EQ(ToHexText(0x0D, 2), "0D");
    EXPECT_EQ(ToHexText(0x42, 7), "0000042");
    EXPECT_EQ(ToHexText(0x123456789ABLL, 2), "456789AB"); // 32 bits
    EXPECT_EQ(ToHexText(-1, 7), "FFFFFFFF");
}

TEST(LibTextFunctions, DoubleToTextUsesSixDecimalsAndAPointWhateverTheLocale) {
    EXPECT_EQ(DoubleToText(0.5), "0.500000");
    EXPECT_EQ(DoubleToText(0.00147456), "0.001475");
    EXPECT_EQ(DoubleToText(-1.9607843), "-1.960784");
    // The previous locale is saved and restored so later tests see it. If the Polish locale is not
    // installed, the check inside is skipped.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "pl_PL.UTF-8") != nullptr) {
        EXPECT_EQ(DoubleToText(0.5), "0.500000");
    }
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(LibTextFunctions, TextToIntReadsLeadingDigits) {
    // Only leading decimal digits count: a sign or letter first gives 0, and digits stop at the
    // first non-digit. A value beyond int is held at INT_MAX.
    EXPECT_EQ(TextToInt("502"), 502);
    EXPECT_EQ(TextToInt("x1"), 0);
    EXPECT_EQ(TextToInt(""), 0);
    EXPECT_EQ(TextToInt("12ab3"), 12);
    EXPECT_EQ(TextToInt("-5"), 0);
    EXPECT_EQ(TextToInt("99999999999999"), INT_MAX);
}

TEST(LibCrc8, MaximCheckValueAndTable) {
    const std::string digits = "123456789";
    // "123456789" gives the usual check value of a CRC-8/MAXIM, and an empty span gives 0.
    EXPECT_EQ(Crc8({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()}), 0xA1);
    const std::uint8_t header[] = {0x01, 0x2A, 0x00, 0x00};
    EXPECT_EQ(Crc8(header), 0x71);
    EXPECT_EQ(Crc8({}), 0x00);
}

TEST(LibTexts, PolishLettersAreWindows1250) {
    EXPECT_EQ(std::string(texts::kPortOpenFailed.View()), "B\xB3\xB9"
                                                          "d otwarcia portu COM!");
    EXPECT_EQ(std::string(Cp1250("ąćęłńóśźż ĄĆĘŁŃÓŚŹŻ").View()),
              "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF \xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF");
    EXPECT_EQ(std::string(texts::kJumper.View()),
              "Brak dost\xEApu do licznika, dane zabezpieczone zwork\xB9!");
}

TEST(LibFactoryNumber, DecimalDigitsBecomeHexadecimalDigits) {
    // Each decimal digit becomes one hex digit, so 905 becomes 0x905. For INT_MIN the magnitude
    // 2147483648 keeps its last eight digits, 47483648, and the result is the negative of
    // 0x47483648.
    EXPECT_EQ(FactoryNumberForm(905), 0x905u);
    EXPECT_EQ(FactoryNumberForm(0), 0u);
    EXPECT_EQ(FactoryNumberForm(12345678), 0x12345678u);
    // Only the last eight digits fit; a negative number is the negative of its form.
    EXPECT_EQ(FactoryNumberForm(1234567890), 0x34567890u);
    EXPECT_EQ(FactoryNumberForm(-905), static_cast<std::uint32_t>(-0x905));
    EXPECT_EQ(FactoryNumberForm(INT_MIN), static_cast<std::uint32_t>(-0x47483648));
}
