#pragma once

#include <cstdint>
#include <optional>

// Local calendar times of the archive records, as the system's local-time conversion gives
// them (daylight saving decided by the system).
namespace archivetime {

struct LocalParts {
    int year = 0;  // e.g. 2013
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;  // 0..23
    int minute = 0;
};

// Seconds since 1970-01-01 00:00 UTC of a local date and hour; a day beyond its month is
// carried into the next month as the conversion does.
std::int64_t LocalTime(int year, int month, int day, int hour, int minute = 0, int second = 0);

// The local calendar parts of a time; empty when it cannot be converted.
std::optional<LocalParts> PartsOf(std::int64_t time);

// The local year of a time, or 0 when it cannot be converted.
int YearOf(std::int64_t time);

// The current local time.
LocalParts Now();

} // namespace archivetime
