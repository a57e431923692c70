// The entries of the older family's archives decoded into records.

#include "archive/ArchiveBcd.h"
#include "archive/ArchiveTime.h"
#include "archive/CArchiwumZRMIII.h"

namespace {

// Hourly and daily entries take 128 bytes, monthly and yearly ones 256.
constexpr int kCycleEntrySize = 128;
constexpr int kPeriodEntrySize = 256;
// Daily and period entries carry 28 raw bytes from offset 100, shown as hex in texts 39..66, which
// fills all 67 texts.
constexpr int kFirstByteText = 39;
constexpr int kByteTexts = 28;
constexpr int kFirstByteOffset = 100;
// 28 four-byte date stamps occupy bytes 128..239 of a period entry.
constexpr int kFirstStampOffset = 128;
// The substitute year for invalid dates; the decoders reject every entry whose time falls in it,
// so a real 1980 entry is rejected too.
constexpr int kInvalidYear = 1980;

// A BCD byte shows as its two digits, e.g. 0x23 gives "23"; 0xFF gives "ff", which the date checks
// look for.
QString Hex2(std::uint8_t byte) {
    return QString::asprintf("%.2x", byte);
}

int Number(const QString& text) {
    return static_cast<int>(bcd::LeadingDecimal(text));
}

// The entry's date and hour (bytes 0..3) as a local time; an invalid date becomes
// 1980-06-23 01:00.
std::int64_t EntryTime(std::span<const std::uint8_t> entry) {
    const QString hourText = Hex2(entry[1]);
    const QString dayText = Hex2(entry[2]);
    const QString monthText = Hex2(entry[3]);
    // Byte order is year, hour, day, month, e.g. 13 14 05 06 gives 2013-06-05 14:00.
    const QString yearText = QStringLiteral("20") + Hex2(entry[0]);
    int hour = Number(hourText);
    int day = Number(dayText);
    int month = Number(monthText);
    int year = Number(yearText);
    const bool invalid = year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 ||
                         day > 31 || hour < 0 || hour > 23 || hourText == u"ff" ||
                         dayText == u"ff" || monthText == u"ff" || yearText == u"20ff";
    if (invalid) {
        hour = 1;
        day = 23;
        month = 6;
        year = kInvalidYear;
    }
    return archivetime::LocalTime(year, month, day, hour);
}

// One date stamp (day, month, year low, year high) at 00:00; an invalid one becomes
// 1980-06-23.
std::int64_t StampTime(std::span<const std::uint8_t> stamp) {
    const QString dayText = Hex2(stamp[0]);
    const QString monthText = Hex2(stamp[1]);
    // The high year byte comes first in the text, e.g. stamp 05 06 13 20 gives year "2013".
    const QString yearText = Hex2(stamp[3]) + Hex2(stamp[2]);
    int day = Number(dayText);
    int month = Number(monthText);
    int year = Number(yearText);
    const bool invalid = day < 1 || day > 31 || month < 1 || month > 12 || year < 1970 ||
                         year > 3000 || dayText == u"ff" || monthText == u"ff" ||
                         yearText == u"ffff";
    if (invalid) {
        day = 23;
        month = 6;
        year = kInvalidYear;
    }
    return archivetime::LocalTime(year, month, day, 0);
}

// A time that cannot be converted gives year 0 and so is not rejected here.
bool InInvalidYear(std::int64_t time) {
    return archivetime::YearOf(time) == kInvalidYear;
}

QString Scaled(std::span<const std::uint8_t> field, double scale, const char* format) {
    return QString::asprintf(format, static_cast<double>(bcd::DecimalValue(field)) * scale);
}

} // namespace

void CArchiwumZRMIII::DecodeValues(std::array<QString, CRekordCykluZRM::kTexts>& texts,
                                   std::span<const std::uint8_t> entry, bool withBytes) const {
    const auto field = [&entry](int offset, int size) {
        return entry.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    };
    // Texts 0..8 are nine 4-byte fields at bytes 4..39, each with its own scale and three
    // decimals.
    const double longScales[] = {m_scaleA1,       m_scaleA1,       m_scaleA2,
                                 m_scaleA2,       m_scaleA1,       m_scaleA2,
                                 m_scaleCounter1, m_scaleCounter2, m_scaleCounter3};
    for (int i = 0; i < 9; ++i) {
        texts[static_cast<std::size_t>(i)] = Scaled(field(4 + 4 * i, 4), longScales[i], "%.3f");
    }
    const double shortScales[] = {m_scaleB1, m_scaleB2, m_scaleC1, m_scaleC2};
    // Texts 9..20 are twelve 2-byte fields at bytes 40..63; each scale covers three in a row, e.g.
    // k 4 (text 13) uses m_scaleB2.
    for (int k = 0; k < 12; ++k) {
        texts[static_cast<std::size_t>(9 + k)] =
            Scaled(field(40 + 2 * k, 2), shortScales[k / 3], "%.3f");
    }
    // Texts 21..38 are eighteen 2-byte fields at bytes 64..99 in tenths, e.g. a value of 215 gives
    // "21.5".
    for (int k = 0; k < 18; ++k) {
        texts[static_cast<std::size_t>(21 + k)] = Scaled(field(64 + 2 * k, 2), 0.1, "%.1f");
    }
    // Without the bytes, as for hourly entries, texts 39..66 stay empty from Reset.
    if (withBytes) {
        for (int k = 0; k < kByteTexts; ++k) {
            texts[static_cast<std::size_t>(kFirstByteText + k)] =
                Hex2(entry[static_cast<std::size_t>(kFirstByteOffset + k)]);
        }
    }
}

int CArchiwumZRMIII::DecodeHourlyZRM(CRekordCykluZRM& record,
                                     std::span<const std::uint8_t> entry) const {
    // Reset comes first, so a rejected entry leaves a reset record, not parts of an older one.
    record.Reset();
    if (entry.size() < static_cast<std::size_t>(kCycleEntrySize)) {
        return -1;
    }
    record.time = EntryTime(entry);
    // An entry with an invalid date gets the substitute year and so is rejected here.
    if (InInvalidYear(record.time)) {
        return -1;
    }
    DecodeValues(record.texts, entry, false);
    return 0;
}

int CArchiwumZRMIII::DecodeDailyZRM(CRekordCykluZRM& record,
                                    std::span<const std::uint8_t> entry) const {
    record.Reset();
    if (entry.size() < static_cast<std::size_t>(kCycleEntrySize)) {
        return -1;
    }
    record.time = EntryTime(entry);
    if (InInvalidYear(record.time)) {
        return -1;
    }
    DecodeValues(record.texts, entry, true);
    return 0;
}

int CArchiwumZRMIII::DecodePeriodZRM(CRekordOkresuZRM& record,
                                     std::span<const std::uint8_t> entry) const {
    record.Reset();
    if (entry.size() < static_cast<std::size_t>(kPeriodEntrySize)) {
        return -1;
    }
    record.time = EntryTime(entry);
    if (InInvalidYear(record.time)) {
        return -1;
    }
    DecodeValues(record.texts, entry, true);
    // Each stamp converts on its own; an invalid stamp becomes the substitute date without
    // rejecting the entry.
    for (int j = 0; j < CRekordOkresuZRM::kStamps; ++j) {
        record.times[static_cast<std::size_t>(j)] =
            StampTime(entry.subspan(static_cast<std::size_t>(kFirstStampOffset + 4 * j), 4));
    }
    return 0;
}
