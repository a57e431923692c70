// The error register of the older meter family: a ring of 16-byte entries in three memory
// blocks, read newest first, each start of an error paired with its end.

#include "archive/ArchiveBcd.h"
#include "archive/CArchiwumZRMIII.h"
#include "archive/ErrorRegister.h"
#include "platform/SafeFormat.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace {

using errorregister::NoneText;

// kNoEndRow is what FindErrorEndZRM gives when no end exists; the decoder treats any row not below
// kErrorRows as having no end. Only register version 6.2 is accepted.
constexpr int kBlockBytes = CArchiwumZRMIII::kSegmentSize;
constexpr int kPointerBlockBytes = 128;
constexpr int kErrorPointer = 112;
constexpr int kEntrySize = 16;
constexpr int kEntriesPerBlock = kBlockBytes / kEntrySize;
constexpr int kRingBlocks = 3;
constexpr std::uint8_t kNoEndRow = 49;
const QString kRegisterVersion = QStringLiteral("6.2");

// Event bytes of an entry.
constexpr std::uint8_t kEventEnded = 0;
constexpr std::uint8_t kEventStarted = 1;

// Text keys of section TAB6.
constexpr int kKeyEarlierYear = 31;
constexpr int kKeyNoTime = 32;
constexpr int kKeyNegative = 33;
constexpr int kKeyDays = 34;
constexpr int kKeyStarted = 35;
constexpr int kKeyEnded = 36;

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kMinutesPerDay = 1440;
constexpr int kMinutesPerYear = 365 * kMinutesPerDay;

// The ring order, newest block first, by the block that holds the newest entry.
std::array<int, kRingBlocks> RingOrder(int newestBlock) {
    switch (newestBlock) {
    case 0x34:
        return {0x34, 0x35, 0x38};
    case 0x35:
        return {0x35, 0x38, 0x34};
    default:
        return {0x38, 0x34, 0x35};
    }
}

bool IsErrorBlock(int block) {
    return block == 0x34 || block == 0x35 || block == 0x38;
}

// Two packed decimal digits, for example 0x59 gives 59; the nibbles are not checked.
int FromBcd(std::uint8_t b) {
    return 10 * (b >> 4) + (b & 0x0F);
}

// The year is the two-digit year passed in, and every year divisible by 4 counts as leap.
bool IsLeap(int year) {
    return year % 4 == 0;
}

// Minutes of a stamp since the start of its year (the day counts from 1; it cancels in a
// difference). A month outside 1..12 adds no more than the twelve months of the table.
int MinutesInYear(const ErrorStamp& stamp) {
    const int monthsBefore = std::clamp(static_cast<int>(stamp.month) - 1, 0, 12);
    int days = stamp.day;
    for (int m = 0; m < monthsBefore; ++m) {
        days += kMonthDays[m];
    }
    if (IsLeap(stamp.year) && stamp.month > 2) {
        ++days;
    }
    return stamp.minute + 60 * stamp.hour + kMinutesPerDay * days;
}

// The current local time as a stamp; the start itself when the clock cannot be read.
ErrorStamp Now(const ErrorStamp& start) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &parts) == nullptr) {
        return start;
    }
    ErrorStamp stamp;
    stamp.minute = static_cast<std::uint8_t>(parts.tm_min);
    stamp.hour = static_cast<std::uint8_t>(parts.tm_hour);
    stamp.day = static_cast<std::uint8_t>(parts.tm_mday);
    stamp.month = static_cast<std::uint8_t>(parts.tm_mon + 1);
    stamp.year = static_cast<std::uint8_t>(std::clamp(parts.tm_year + 1900 - 2000, 0, 255));
    return stamp;
}

} // namespace

// Marks as empty the first kErrorRows places of both the entry rows and the pair rows.
void CArchiwumZRMIII::ResetErrorRows() {
    for (int i = 0; i < kErrorRows; ++i) {
        errorregister::MarkEmpty(m_errorRows[static_cast<std::size_t>(i)]);
        errorregister::MarkEmpty(m_pairRows[static_cast<std::size_t>(i)]);
    }
}

// A null end measures up to the local time now. An end in an earlier year gives text 31. Otherwise
// both stamps become minutes, and each whole year between adds 365 days plus one for each leap
// year. For example, 2023-12-31 23:00 to 2024-01-01 01:00 gives 527100 - 526980 = 120, shown as 0
// days, 02h 00m. A negative difference shows text 33 with signed hours and minutes and no day
// part.
QString CArchiwumZRMIII::FormatDuration(const ErrorStamp& start, const ErrorStamp* end) const {
    const ErrorStamp last = end != nullptr ? *end : Now(start);
    const auto text = [this](int key) { return m_texts.GetValue(key, errorregister::Section()); };
    if (last.year < start.year) {
        return text(kKeyEarlierYear);
    }
    const int startMinutes = MinutesInYear(start);
    int endMinutes = MinutesInYear(last);
    if (last.year > start.year) {
        endMinutes += kMinutesPerYear * (last.year - start.year);
        for (int y = start.year; y < last.year; ++y) {
            if (IsLeap(y)) {
                endMinutes += kMinutesPerDay;
            }
        }
    }
    const int d = endMinutes - startMinutes;
    if (d > 0) {
        return platform::SafeFormat(
            QStringLiteral("%d %s, %02dh %02dm"),
            {d / kMinutesPerDay, text(kKeyDays), (d % kMinutesPerDay) / 60, d % 60});
    }
    if (d == 0) {
        return text(kKeyNoTime);
    }
    return platform::SafeFormat(QStringLiteral("%s (%02dh %02dm)"),
                                {text(kKeyNegative), d / 60, d % 60});
}

// Rows below the start row were decoded earlier and hold newer entries, since row 0 takes the
// newest. The search therefore goes from the nearest newer row toward row 0 and takes the first
// one with the same error text that ended. Without such a row, endRow becomes kNoEndRow and the
// duration runs to now.
QString CArchiwumZRMIII::FindErrorEndZRM(const QString& errorText, std::uint8_t row,
                                         std::uint8_t& endRow) {
    const QString ended = m_texts.GetValue(kKeyEnded, errorregister::Section());
    const int start = std::min<int>(row, kErrorRows - 1);
    const ErrorStamp startStamp = m_errorRows[static_cast<std::size_t>(start)].Stamp();
    for (int e = start - 1; e >= 0; --e) {
        const CWpisRejestru& candidate = m_errorRows[static_cast<std::size_t>(e)];
        if (candidate.errorText == errorText && candidate.eventText == ended) {
            endRow = static_cast<std::uint8_t>(e);
            const ErrorStamp endStamp = candidate.Stamp();
            return FormatDuration(startStamp, &endStamp);
        }
    }
    endRow = kNoEndRow;
    return FormatDuration(startStamp, nullptr);
}

// An entry is 16 bytes: code in bytes 0 and 1 (little-endian), event in byte 2, minute, year,
// hour, day and month in bytes 3 to 7, and packed-decimal energy in bytes 8 to 11. Out-of-range
// rows or offsets leave the row untouched.
void CArchiwumZRMIII::DecodeErrorEntryZRM(std::span<const std::uint8_t> block, int offset,
                                          std::uint8_t row) {
    if (row >= kErrorRows || offset < 0 ||
        block.size() < static_cast<std::size_t>(offset) + kEntrySize) {
        return;
    }
    const auto entry = block.subspan(static_cast<std::size_t>(offset), kEntrySize);
    const auto text = [this](int key) { return m_texts.GetValue(key, errorregister::Section()); };
    CWpisRejestru& r = m_errorRows[row];

    const auto code = static_cast<std::int16_t>(entry[0] | (entry[1] << 8));
    switch (code) {
    case 1:
        r.errorText = text(24);
        break;
    case 2:
        r.errorText = text(25);
        break;
    case 4:
        r.errorText = text(26);
        break;
    case 8:
        r.errorText = text(27);
        break;
    case 15:
        r.errorText = QStringLiteral("(256)+(2)+(8)+(4)");
        break;
    case 16:
    case 32:
    case 64:
    case 128:
    case 240:
    case 512:
        r.errorText = text(28);
        break;
    case 256:
        r.errorText = text(29);
        break;
    case 1024:
        r.errorText = text(30);
        break;
    default:
        r.errorText = errorregister::EmptyText();
        break;
    }

    r.minute = static_cast<std::uint8_t>(FromBcd(entry[3]));
    r.hour = static_cast<std::uint8_t>(FromBcd(entry[5]));
    r.day = static_cast<std::uint8_t>(FromBcd(entry[6]));
    r.month = static_cast<std::uint8_t>(FromBcd(entry[7]));
    r.year = static_cast<std::uint8_t>(FromBcd(entry[4]));
    // The raw packed bytes are printed in hexadecimal, so their digits appear as decimal; byte
    // 0x24 shows as 24.
    r.dateText = QString::asprintf("20%02x-%02x-%02x", entry[4], entry[7], entry[6]);
    r.timeText = QString::asprintf("%02x:%02x", entry[5], entry[3]);

    const long long energy = bcd::DecimalValue(entry.subspan(8, 4));
    r.energyText = QString::asprintf("%.3f", static_cast<double>(energy) * m_scaleA1) +
                   QStringLiteral(" [") + m_units.energyUnit1 + u']';

    // Only a start looks for its end and adds a pair: the start row, then a copy of its end row or
    // an end row of all "---". A pair is added only while two places remain. Any other event byte
    // makes the row empty, which stops the block loops of the reader.
    switch (entry[2]) {
    case kEventEnded:
        r.eventText = text(kKeyEnded);
        r.durationText = NoneText();
        break;
    case kEventStarted: {
        r.eventText = text(kKeyStarted);
        std::uint8_t endRow = kNoEndRow;
        r.durationText = FindErrorEndZRM(r.errorText, row, endRow);
        if (m_pairRowCount + 2 <= kPairRows) {
            m_pairRows[m_pairRowCount].CopyFrom(r);
            CWpisRejestru& second = m_pairRows[m_pairRowCount + 1U];
            if (endRow < kErrorRows) {
                second.CopyFrom(m_errorRows[endRow]);
            } else {
                second = CWpisRejestru{};
                second.errorText = second.eventText = second.timeText = second.dateText =
                    second.durationText = second.energyText = NoneText();
            }
            m_pairRowCount = static_cast<std::uint8_t>(m_pairRowCount + 2);
        }
        break;
    }
    default:
        r.errorText = errorregister::EmptyText();
        r.eventText = errorregister::EmptyText();
        r.durationText = NoneText();
        break;
    }
}

// The steps run in order: open the link, check the version, read the pointer block, pick the ring
// order, read the units, reset the rows, then read the blocks. Every failure records its status
// and closes the link through fail, and success returns 0.
int CArchiwumZRMIII::ReadErrorRegisterZRM(std::uint8_t address, std::uint8_t count,
                                          const ReadProgress& progress) {
    m_progressParent = progress.page;
    if (OpenLink() < 0) {
        return m_lastStatus;
    }
    const auto fail = [this](int status) {
        m_lastStatus = status;
        CloseLink();
        return status;
    };
    const int status = m_protocol.ReadVersion(address, m_versionText, m_dateText);
    if (status < 0) {
        return fail(status);
    }
    if (m_versionText != kRegisterVersion) {
        return fail(kArchiveRegisterNotRead);
    }

    std::array<std::uint8_t, kBlockBytes> data{};
    if (const int read = ReadBlockOf(address, BLOCK_POINTERS, data, kPointerBlockBytes); read < 0) {
        return fail(read);
    }
    // The little-endian pointer at byte 112 holds the address of the newest entry.
    // SegmentOfAddress gives the block that holds it and that block's start address.
    const int pointer = data[kErrorPointer] | (data[kErrorPointer + 1] << 8);
    int blockStart = 0;
    const int newestBlock = SegmentOfAddress(static_cast<std::uint16_t>(pointer), blockStart);
    if (!IsErrorBlock(newestBlock)) {
        // The pointer lies in no block of the register: nothing is read.
        return fail(kArchiveBadArgument);
    }
    const std::array<int, kRingBlocks> order = RingOrder(newestBlock);

    if (const int units = ReadUnitsZRM(address); units < 0) {
        return fail(units);
    }

    ResetErrorRows();
    m_pairRowCount = 0;
    int remaining = std::min<int>(count, kErrorRows);

    // Entry k of a block into `row`; false when the row came out empty.
    const auto decode = [&](int k, int row) {
        DecodeErrorEntryZRM(data, kEntrySize * k, static_cast<std::uint8_t>(row));
        return !errorregister::IsEmptyRow(m_errorRows[static_cast<std::size_t>(row)]);
    };

    if (const int read = ReadBlockOf(address, order[0], data, kBlockBytes); read < 0) {
        return fail(read);
    }
    // n counts the entries of the newest block up to and including the pointed one. For example, a
    // pointer 48 bytes past the block start gives n = 4, and entries 3, 2, 1 and 0 fill rows 0 to
    // 3. The loop stops early once remaining is used up or at the first empty row.
    const int n = (pointer - blockStart) / kEntrySize + 1;
    for (int k = n - 1; k >= std::max(0, n - remaining); --k) {
        if (!decode(k, n - 1 - k)) {
            break;
        }
    }
    // remaining goes to zero or below when fewer entries were asked than the newest block holds,
    // and the older blocks are then not read.
    remaining -= n;
    progress.SetPos(n);

    int planned = n;
    // Each older block is read from its last entry back, continuing the rows at planned. An empty
    // row ends only that block: the next block still starts at planned + m, so the rows skipped in
    // between stay empty.
    for (int b = 1; b < kRingBlocks && remaining > 0; ++b) {
        if (const int read =
                ReadBlockOf(address, order[static_cast<std::size_t>(b)], data, kBlockBytes);
            read < 0) {
            return fail(read);
        }
        const int m = std::min(remaining, kEntriesPerBlock);
        for (int k = kEntriesPerBlock - 1; k >= kEntriesPerBlock - m; --k) {
            if (!decode(k, planned + kEntriesPerBlock - 1 - k)) {
                break;
            }
        }
        planned += m;
        remaining -= m;
        progress.SetPos(planned);
    }
    CloseLink();
    m_lastStatus = 0;
    return 0;
}
