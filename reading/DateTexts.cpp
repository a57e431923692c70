/*
 * Formats a seconds-since-1970 value as a local date or time text, reading it in the machine's
 * time zone.
 */
#include "reading/DateTexts.h"

#include <QDateTime>

namespace {

QDateTime LocalTime(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
}

} // namespace

QString FormatShortDateYmd(std::int64_t seconds) {
    return LocalTime(seconds).date().toString(QStringLiteral("yy-MM-dd"));
}

QString FormatTimeHms(std::int64_t seconds) {
    const QTime time = LocalTime(seconds).time();
    // Each field is zero-padded to two digits, and no letter follows the hour.
    return QStringLiteral("%1m%2s%3")
        .arg(time.hour(), 2, 10, QChar(u'0'))
        .arg(time.minute(), 2, 10, QChar(u'0'))
        .arg(time.second(), 2, 10, QChar(u'0'));
}
