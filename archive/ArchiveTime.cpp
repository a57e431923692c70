/*
 * Converts between local calendar dates and seconds since 1970 with the C library's mktime and
 * localtime_r, so daylight saving follows the system's rules; a failed conversion gives empty
 * parts, year 0 or all-zero parts.
 */
#include "archive/ArchiveTime.h"

#include <ctime>

namespace archivetime {

std::int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies to the given date.
    parts.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&parts));
}

std::optional<LocalParts> PartsOf(std::int64_t time) {
    const auto t = static_cast<std::time_t>(time);
    std::tm parts{};
    if (localtime_r(&t, &parts) == nullptr) {
        return std::nullopt;
    }
    return LocalParts{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                      parts.tm_min};
}

int YearOf(std::int64_t time) {
    const auto parts = PartsOf(time);
    return parts ? parts->year : 0;
}

LocalParts Now() {
    const auto parts = PartsOf(static_cast<std::int64_t>(std::time(nullptr)));
    return parts ? *parts : LocalParts{};
}

} // namespace archivetime
