/*
 * Checks that the date format gives a zero-padded two-digit year, month and day with hyphens, and
 * that the time format puts "m" and "s" between zero-padded hours, minutes and seconds.
 */
#include "reading/DateTexts.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// Seconds since the epoch for a local wall-clock time, as both formatters take.
std::int64_t Local(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toSecsSinceEpoch();
}

TEST(DateTexts, ShortDateAndTime) {
    EXPECT_EQ(FormatShortDateYmd(Local(1999, 12, 31, 12, 0, 0)), "99-12-31");
    EXPECT_EQ(FormatTimeHms(Local(2013, 5, 6, 0, 0, 0)), "00m00s00");
    EXPECT_EQ(FormatShortDateYmd(Local(2026, 1, 2, 23, 59, 58)), "26-01-02");
    EXPECT_EQ(FormatTimeHms(Local(2026, 1, 2, 23, 59, 58)), "23m59s58");
    EXPECT_EQ(FormatTimeHms(Local(2026, 1, 2, 8, 5, 9)), "08m05s09");
}

} // namespace
