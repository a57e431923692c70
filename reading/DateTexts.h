#pragma once

#include <QString>

#include <cstdint>

// The local date of a time value (seconds since 1970) as "yy-mm-dd", year first.
QString FormatShortDateYmd(std::int64_t seconds);

// The local time of a time value as "hhmmmss" with the letters m and s: "08m05s09".
QString FormatTimeHms(std::int64_t seconds);
