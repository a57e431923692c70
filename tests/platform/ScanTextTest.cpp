#include "platform/ScanText.h"

#include <QString>

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(ScanText, DecimalAsPercentD) {
    struct Case {
        const char* text;
        std::optional<int> value;
        qsizetype used;
    };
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
    const Case cases[] = {
        {"01", 1}, {"1f", 0x1F},   {"FE", 0xFE}, {"", {}},  {"zz", {}},          {" a", 0xA},
        {"0x", 0}, {"0x1f", 0x1F}, {"0xg", 0},   {"7g", 7}, {"-1", 0xFFFFFFFFU}, {"+0X10", 0x10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ScanHex(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

} // namespace
