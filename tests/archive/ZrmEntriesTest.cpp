/*
 * Checks how the ZRM archive reader decodes raw archive entries: 128-byte hourly and daily cycle
 * entries and 256-byte period entries, built byte by byte with zrm::Entry and passed straight to
 * the Decode methods. No test here opens the reader's link. The tests cover dates read from BCD
 * bytes, the -1 result and 23 June 1980 01:00 fallback for dates that cannot be read, BCD values
 * scaled into texts, the date stamps of period entries, and the Reset of both record kinds. Every
 * time is compared as local calendar parts.
 */
#include "archive/ArchiveTime.h"
#include "tests/archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

using namespace archivetest;
namespace zrm = sim::zrm;

namespace {

// Falls back to a default LocalParts when PartsOf yields nothing, so a time that cannot be split
// still compares instead of being dereferenced empty.
archivetime::LocalParts Parts(std::int64_t time) {
    const auto parts = archivetime::PartsOf(time);
    return parts ? *parts : archivetime::LocalParts{};
}

// Drops the seconds and packs a whole timestamp into one tuple, so a single EXPECT_EQ compares it
// and prints both sides on failure.
std::tuple<int, int, int, int, int> Ymdhm(std::int64_t time) {
    const auto p = Parts(time);
    return {p.year, p.month, p.day, p.hour, p.minute};
}

class ZrmEntries : public ::testing::Test {
protected:
    // Only the decoders and the scale fields of this reader are used; the serial and TCP settings
    // just satisfy its constructor.
    CArchiwumZRMIII reader{SerialFor(), TcpLinkSettings{}, kLinkTcp};
};

TEST_F(ZrmEntries, DateAndHourOfTheEntry) {
    struct Case {
        std::array<std::uint8_t, 4> bytes; // year, hour, day, month
        std::tuple<int, int, int, int, int> when;
        int result;
    };
    // Bytes are BCD and the year counts from 2000, so 0x13 is 2013. Every rejected case expects
    // the same fallback time of 1980-06-23 01:00. A low nibble over 9 ends the digits, so 0x0a
    // reads as hour 0. Days past the month's end roll over rather than fail.
    const Case cases[] = {
        {{0x13, 0x07, 0x15, 0x06}, {2013, 6, 15, 7, 0}, 0},
        {{0x13, 0x24, 0x15, 0x06}, {1980, 6, 23, 1, 0}, -1}, // hour 24
        {{0x13, 0x07, 0x15, 0x13}, {1980, 6, 23, 1, 0}, -1}, // month 13
        {{0x13, 0x07, 0x00, 0x06}, {1980, 6, 23, 1, 0}, -1}, // day 0
        {{0x13, 0xff, 0x15, 0x06}, {1980, 6, 23, 1, 0}, -1}, // hour "ff"
        {{0xff, 0x07, 0x15, 0x06}, {1980, 6, 23, 1, 0}, -1}, // year "20ff"
        {{0x1a, 0x07, 0x15, 0x06}, {1980, 6, 23, 1, 0}, -1}, // year "201a" reads 201
        {{0x12, 0x0a, 0x15, 0x06}, {2012, 6, 15, 0, 0}, 0},  // hour "0a" reads 0
        {{0x13, 0x05, 0x31, 0x04}, {2013, 5, 1, 5, 0}, 0},   // 31 April is 1 May
    };
    // Each case feeds the same four leading bytes to all three decoders, once as a cycle entry and
    // once as a period entry; all three must agree on the result and the time.
    for (const auto& c : cases) {
        zrm::Entry entry(128);
        for (std::size_t i = 0; i < 4; ++i) {
            entry.Byte(i, c.bytes[i]);
        }
        CRekordCykluZRM hourly;
        CRekordCykluZRM daily;
        CRekordOkresuZRM period;
        zrm::Entry periodEntry(256);
        for (std::size_t i = 0; i < 4; ++i) {
            periodEntry.Byte(i, c.bytes[i]);
        }
        EXPECT_EQ(reader.DecodeHourlyZRM(hourly, entry.bytes()), c.result);
        EXPECT_EQ(reader.DecodeDailyZRM(daily, entry.bytes()), c.result);
        EXPECT_EQ(reader.DecodePeriodZRM(period, periodEntry.bytes()), c.result);
        EXPECT_EQ(Ymdhm(hourly.time), c.when);
        EXPECT_EQ(Ymdhm(daily.time), c.when);
        EXPECT_EQ(Ymdhm(period.time), c.when);
    }
}

// A failed decode must clear texts that already hold values, as "old" shows, as well as set the
// 1980 fallback time.
TEST_F(ZrmEntries, EmptyAnd1980EntriesFillNoText) {
    CRekordCykluZRM record;
    record.texts[0] = QStringLiteral("old");
    EXPECT_EQ(reader.DecodeDailyZRM(record, zrm::EmptyEntry(128)), -1);
    EXPECT_EQ(Ymdhm(record.time), std::make_tuple(1980, 6, 23, 1, 0));
    for (const auto& text : record.texts) {
        EXPECT_TRUE(text.isEmpty());
    }
    // The year counts from 2000: 0x80 is 2080, a valid date.
    const zrm::Entry entry2080 = zrm::Entry(256).Date(2080, 3, 1, 12).Value(4, 4, 1);
    CRekordOkresuZRM period;
    EXPECT_EQ(reader.DecodePeriodZRM(period, entry2080.bytes()), 0);
    EXPECT_EQ(Ymdhm(period.time), std::make_tuple(2080, 3, 1, 12, 0));
    // An empty period entry keeps the reset time in its stamps.
    EXPECT_EQ(reader.DecodePeriodZRM(period, zrm::EmptyEntry(256)), -1);
    EXPECT_TRUE(period.texts[0].isEmpty());
    // The stamps keep the Reset time, whose local year is 1970, not the 1980 fallback that the
    // entry time gets.
    EXPECT_EQ(Parts(period.times[0]).year, 1970);
}

TEST_F(ZrmEntries, ValuesAreScaledBcd) {
    reader.m_scaleA1 = 0.001;
    reader.m_scaleA2 = 0.01;
    reader.m_scaleCounter1 = 0.1;
    reader.m_scaleCounter2 = 1.0;
    reader.m_scaleCounter3 = 0.001;
    reader.m_scaleB1 = 0.01;
    reader.m_scaleB2 = 0.1;
    reader.m_scaleC1 = 0.001;
    reader.m_scaleC2 = 1.0;
    zrm::Entry entry(128);
    entry.Date(2013, 6, 15, 7);
    entry.Value(4, 4, 123456);    // text 0, A1
    entry.Value(12, 4, 99999999); // text 2, A2
    entry.Value(28, 4, 42);       // text 6, counter 1
    entry.Value(36, 4, 7);        // text 8, counter 3
    entry.Byte(40, 0x1A);         // text 9: "001a" reads 1
    entry.Byte(41, 0x00);
    entry.Value(46, 2, 1234);                                 // text 12, B2
    entry.Value(52, 2, 5);                                    // text 15, C1
    entry.Value(62, 2, 9999);                                 // text 20, C2
    entry.Value(64, 2, 245);                                  // text 21, 0.1
    entry.Value(98, 2, 12);                                   // text 38
    entry.Byte(100, 0x0B);                                    // text 39
    entry.Byte(127, 0xFF);                                    // text 66
    entry.Byte(20, 0xA1).Byte(21, 0).Byte(22, 0).Byte(23, 0); // text 4 begins with a letter

    CRekordCykluZRM daily;
    ASSERT_EQ(reader.DecodeDailyZRM(daily, entry.bytes()), 0);
    // Worked values: 42 × 0.1 = "4.200", "001a" read as 1 × 0.01 = "0.010", and 1234 × 0.1 =
    // "123.400". Text 4's leading 0xA1 reads as 0. Texts 21 and 38 get one decimal (245 gives
    // "24.5"). Texts 39, 40 and 66 are single raw bytes in lower-case hex.
    const std::map<int, QString> expected = {
        {0, "123.456"},  {1, "0.000"},  {2, "999999.990"}, {4, "0.000"},
        {6, "4.200"},    {7, "0.000"},  {8, "0.007"},      {9, "0.010"},
        {12, "123.400"}, {15, "0.005"}, {20, "9999.000"},  {21, "24.5"},
        {38, "1.2"},     {39, "0b"},    {40, "00"},        {66, "ff"},
    };
    for (const auto& [index, text] : expected) {
        EXPECT_EQ(daily.texts[static_cast<std::size_t>(index)], text) << index;
    }

    // The same bytes decoded as an hourly entry fill texts only up to 38, so the raw-byte texts 39
    // to 66 stay empty.
    CRekordCykluZRM hourly;
    ASSERT_EQ(reader.DecodeHourlyZRM(hourly, entry.bytes()), 0);
    EXPECT_EQ(hourly.texts[0], QStringLiteral("123.456"));
    EXPECT_EQ(hourly.texts[38], QStringLiteral("1.2"));
    for (int i = 39; i < 67; ++i) {
        EXPECT_TRUE(hourly.texts[static_cast<std::size_t>(i)].isEmpty()) << i;
    }
}

// StampBytes takes day, month, then the year's two BCD bytes, low pair first: 05 11 12 20 is 5
// November 2012. A stamp that cannot be read falls back to 23 June 1980 at midnight, not 01:00.
TEST_F(ZrmEntries, DateStampsOfPeriodEntries) {
    zrm::Entry entry(256);
    entry.Date(2013, 1, 1, 0);
    entry.StampBytes(0, {0x05, 0x11, 0x12, 0x20});
    entry.StampBytes(1, {0xFF, 0xFF, 0xFF, 0xFF});
    entry.StampBytes(2, {0x31, 0x13, 0x12, 0x20}); // month 13
    entry.Stamp(27, 2014, 3, 9);
    CRekordOkresuZRM record;
    ASSERT_EQ(reader.DecodePeriodZRM(record, entry.bytes()), 0);
    EXPECT_EQ(Ymdhm(record.times[0]), std::make_tuple(2012, 11, 5, 0, 0));
    EXPECT_EQ(Ymdhm(record.times[1]), std::make_tuple(1980, 6, 23, 0, 0));
    EXPECT_EQ(Ymdhm(record.times[2]), std::make_tuple(1980, 6, 23, 0, 0));
    EXPECT_EQ(Ymdhm(record.times[27]), std::make_tuple(2014, 3, 9, 0, 0));
    // Stamps left at 00 00 0000 are no date either.
    EXPECT_EQ(Ymdhm(record.times[3]), std::make_tuple(1980, 6, 23, 0, 0));
}

// A new cycle record has time 0. After Reset its time reads 1970-01-02 01:00 locally and its texts
// are cleared. After a period Reset, its last stamp equals the record time.
TEST_F(ZrmEntries, ResetRecords) {
    CRekordCykluZRM cycle;
    EXPECT_EQ(cycle.time, 0);
    cycle.texts[5] = QStringLiteral("x");
    cycle.Reset();
    EXPECT_EQ(Ymdhm(cycle.time), std::make_tuple(1970, 1, 2, 1, 0));
    EXPECT_TRUE(cycle.texts[5].isEmpty());
    CRekordOkresuZRM period;
    period.Reset();
    EXPECT_EQ(period.times[27], period.time);
}

} // namespace
