// The Tervi meter's identification, archive pointers and archive entries.

#include "archive/CArchiwumZRMIII.h"

#include <algorithm>

namespace {

// Answers up to this length carry only archive pointers; a longer answer also holds an entry, so
// ReadArchiveTervi compares each answer length with it.
constexpr int kPointerAnswer = 14;
// Whole answer lengths, framing included, that the decoders accept exactly; DataOf leaves length -
// 8 data bytes, e.g. 74 gives 66.
constexpr int kDailyFrame = 74;
constexpr int kHourlyFrame = 82;
constexpr int kPeriodFrame = 122;
constexpr int kErrorLogFrame = 76;
constexpr int kErrorLogType = 5;
constexpr std::size_t kData = MeterFrame::kDataOffset;

// A missing flag never stops a read; any nonzero value does.
bool Stopped(const StopFlag* stopFlag) {
    return stopFlag != nullptr && stopFlag->load() != 0;
}

// Least significant byte first, e.g. 01 02 00 00 gives 0x201; used for the pointer fields.
std::uint32_t Little32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Most significant byte first, e.g. 00 00 02 01 gives 0x201; used for entry indexes and counters.
std::uint32_t Big32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(bytes[at]) << 24) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 8) |
           static_cast<std::uint32_t>(bytes[at + 3]);
}

std::int32_t Signed32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::int32_t>(Big32(bytes, at));
}

// A 16-bit value, most significant byte first; 0xFFFF reads as 0.
std::int32_t Value16(std::span<const std::uint8_t> bytes, std::size_t at) {
    // E.g. 01 2C gives 300.
    const int value = (bytes[at] << 8) | bytes[at + 1];
    return value == 0xFFFF ? 0 : value;
}

// Each input takes 10 bytes: byte at+0 is skipped, then the high byte, a 4-byte whole part and a
// 4-byte fraction, all most significant first.
TerviInputValue InputAt(std::span<const std::uint8_t> data, std::size_t at) {
    TerviInputValue input;
    input.high = data[at + 1];
    input.whole = Signed32(data, at + 2);
    input.fraction = Signed32(data, at + 6);
    return input;
}

// Four single bytes in the order year, month, day, hour.
TerviStamp StampAt(std::span<const std::uint8_t> data, std::size_t at) {
    return TerviStamp{data[at], data[at + 1], data[at + 2], data[at + 3]};
}

// The data bytes of a whole answer frame of `length` bytes, or empty when the frame holds
// fewer bytes than it claims.
std::span<const std::uint8_t> DataOf(std::span<const std::uint8_t> frame, int length) {
    // A length below the one-data-byte frame length, or a buffer shorter than the length, yields
    // an empty span, which the decoders treat as failure.
    if (length < MeterFrame::LengthFor(1) || frame.size() < static_cast<std::size_t>(length)) {
        return {};
    }
    return frame.subspan(kData, static_cast<std::size_t>(length) - 8);
}

} // namespace

// Returns the query status; the link is left open on success, so a later read goes on with it.
int CArchiwumZRMIII::IdentifyTervi(int address) {
    if (OpenLink() < 0) {
        return m_lastStatus;
    }
    std::array<std::uint8_t, 2> data{};
    m_lastStatus = m_protocol.Query(address, CMD_VERSION, data);
    if (m_lastStatus < 0) {
        return m_lastStatus;
    }
    // The second byte is written first, e.g. bytes 05 01 give "0105".
    m_terviVersion = QString::asprintf("%02x%02x", data[1], data[0]);
    return m_lastStatus;
}

int CArchiwumZRMIII::ReadRangesTervi(int address) {
    // Reset first, so any failure leaves zero counts; the error-log count is never set here.
    m_ranges.Reset();
    if (OpenLink() < 0) {
        return m_lastStatus;
    }
    std::uint16_t* const counts[] = {&m_ranges.hourlyCount, &m_ranges.dailyCount,
                                     &m_ranges.monthlyCount, &m_ranges.yearlyCount};
    std::array<std::uint8_t, CProtPT01::kReceiveArea> answer{};
    const std::uint8_t selector[] = {0};
    // Types 1..4 are hourly, daily, monthly and yearly, in the order of the counts array; selector
    // 0 asks for the plain pointers.
    for (int type = 1; type <= 4; ++type) {
        m_lastStatus =
            m_protocol.QueryWithData(address, CMD_ARCHIVE_POINTERS, 2, type, selector, answer);
        // A failure on types 1..3 ends the read at once, but a failure on type 4 keeps the three
        // counts already read and is returned after the link is closed.
        if (m_lastStatus < 0 && type < 4) {
            return m_lastStatus;
        }
        // The pointer answer's data holds a little-endian 16-bit count at bytes 0..1 and the
        // newest index at bytes 2..5.
        if (m_lastStatus >= 0) {
            *counts[type - 1] =
                static_cast<std::uint16_t>(answer[kData] | (answer[kData + 1] << 8));
            m_ranges.newestIndex[static_cast<std::size_t>(type - 1)] = Little32(answer, kData + 2);
        }
    }
    CloseLink();
    return m_lastStatus < 0 ? m_lastStatus : 0;
}

int CArchiwumZRMIII::ReadPointerTervi(int address, int type, int selector,
                                      std::span<std::uint8_t> answer) {
    m_ranges.Reset();
    if (OpenLink() < 0) {
        return m_lastStatus;
    }
    // Checked only after the link is opened; the ranges are reset either way.
    if (selector > 3) {
        return kArchiveBadArgument;
    }
    const std::uint8_t further[] = {static_cast<std::uint8_t>(selector)};
    m_lastStatus =
        m_protocol.QueryWithData(address, CMD_ARCHIVE_POINTERS, 2, type, further, answer);
    return m_lastStatus;
}

void CArchiwumZRMIII::PlaceTerviEntry(int type, std::span<const std::uint8_t> frame, int length,
                                      ArchiveRecords& records, int slot) const {
    CRekordTervi record;
    const auto frameLength = static_cast<std::uint16_t>(length);
    int result = -1;
    // Type 1 is hourly and 2 daily; every other type, in practice 3 and 4, uses the period layout.
    switch (type) {
    case 1:
        result = DecodeHourlyTervi(record, frame, frameLength);
        break;
    case 2:
        result = DecodeDailyTervi(record, frame, frameLength);
        break;
    default:
        result = DecodePeriodTervi(record, frame, frameLength);
        break;
    }
    // The decoders signal failure with 1 or -1; either leaves the slot empty, so a slot holds only
    // a fully decoded record.
    if (result == 0) {
        records.Place(slot, std::move(record));
    } else {
        records.SetEmpty(slot);
    }
}

int CArchiwumZRMIII::ReadArchiveTervi(int address, int type, int start, int count,
                                      ArchiveRecords& records, const ReadProgress& progress,
                                      const StopFlag* stopFlag) {
    m_progressParent = progress.page;
    // The error-log read keeps the ranges read before it; every other type starts from zero
    // ranges.
    if (type != kErrorLogType) {
        m_ranges.Reset();
    }
    if (OpenLink() < 0) {
        return m_lastStatus;
    }
    if (type < 1 || type > kErrorLogType) {
        return kArchiveBadArgument;
    }
    progress.SetRange(0, count);
    progress.SetPos(0);
    std::array<std::uint8_t, CProtPT01::kReceiveArea> answer{};

    // The entry index is sent least significant byte first, e.g. 498 (0x1F2) goes as F2 01 00 00.
    const auto requestEntry = [&](std::uint32_t index) {
        const std::uint8_t further[] = {static_cast<std::uint8_t>(index & 0xFF),
                                        static_cast<std::uint8_t>((index >> 8) & 0xFF),
                                        static_cast<std::uint8_t>((index >> 16) & 0xFF),
                                        static_cast<std::uint8_t>(index >> 24)};
        return m_protocol.QueryWithData(address, CMD_ARCHIVE_ENTRY, 5, type, further, answer);
    };

    if (type == kErrorLogType) {
        // The error log fills the reader's own entries, at most as many as it holds.
        const int entries = std::min(count, kErrorLogEntries);
        // Error-log entries run downwards from `start`, one index per slot; `records` is not used
        // for them.
        m_terviIndex = static_cast<std::uint32_t>(start);
        for (int slot = 0; slot < entries; ++slot) {
            ShowEntryProgress(progress, slot + 1, count);
            const int length = requestEntry(m_terviIndex);
            // Only an error-log answer is decoded; any other leaves the entry unread.
            if (length == kErrorLogFrame) {
                m_lastStatus = DecodeErrorLogTervi(m_errorLog[static_cast<std::size_t>(slot)],
                                                   answer, static_cast<std::uint16_t>(length));
            } else {
                m_lastStatus = kArchiveBadArgument;
            }
            progress.SetPos(slot + 1);
            --m_terviIndex;
            // The stop flag is checked after each entry, so the returned count includes the entry
            // just finished.
            if (Stopped(stopFlag)) {
                return slot + 1;
            }
        }
        return entries;
    }

    std::uint32_t newest = 0;
    int slot = 0;
    // Selector 1 can answer with the newest entry itself: then its own index, read most
    // significant first from data bytes 0..3, is the newest, and slot 0 already holds it.
    if (start == 1) {
        ShowEntryProgress(progress, 1, count);
        const std::uint8_t selector[] = {1};
        m_lastStatus =
            m_protocol.QueryWithData(address, CMD_ARCHIVE_POINTERS, 2, type, selector, answer);
        if (m_lastStatus < 0) {
            return m_lastStatus;
        }
        if (m_lastStatus > kPointerAnswer) {
            newest = Big32(answer, kData);
            PlaceTerviEntry(type, answer, m_lastStatus, records, 0);
        } else {
            newest = Little32(answer, kData + 2);
            records.SetEmpty(0);
        }
        progress.SetPos(1);
        m_terviIndex = newest - 1;
        slot = 1;
    } else {
        const std::uint8_t selector[] = {0};
        m_lastStatus =
            m_protocol.QueryWithData(address, CMD_ARCHIVE_POINTERS, 2, type, selector, answer);
        if (m_lastStatus < 0) {
            return m_lastStatus;
        }
        newest = Little32(answer, kData + 2);
        // Slot 0 is entry `start` counted from the newest, which is entry 1, e.g. newest 500 and
        // start 3 give 498, then 497 and so on.
        m_terviIndex = newest - static_cast<std::uint32_t>(start) + 1U;
        slot = 0;
    }
    m_ranges.newestIndex[static_cast<std::size_t>(type - 1)] = newest;

    // Every slot is asked for even after a failed answer; a negative or pointer-only length just
    // leaves the slot empty, and m_lastStatus keeps the last length.
    for (; slot < count; ++slot) {
        ShowEntryProgress(progress, slot + 1, count);
        const int length = requestEntry(m_terviIndex);
        m_lastStatus = length;
        if (length > kPointerAnswer) {
            PlaceTerviEntry(type, answer, length, records, slot);
        } else {
            records.SetEmpty(slot);
        }
        progress.SetPos(slot + 1);
        if (Stopped(stopFlag)) {
            // Returns before the index is decremented, as the count of slots done.
            return slot + 1;
        }
        --m_terviIndex;
    }
    // Normally `count`; the minimum matters only when start 1 already used slot 0 and count is 0,
    // where it gives 0 instead of 1.
    return std::min(slot, count);
}

int CArchiwumZRMIII::DecodeDailyTervi(CRekordTervi& record, std::span<const std::uint8_t> frame,
                                      std::uint16_t length) const {
    // Only a frame of exactly 74 bytes decodes; the hourly decoder reuses this with length 74 for
    // the shared first part of its longer frame.
    if (length != kDailyFrame) {
        return 1;
    }
    // Only the common part is read, also when a longer frame is given.
    const auto data = DataOf(frame, kDailyFrame);
    if (data.empty()) {
        return 1;
    }
    // Layout: index at 0..3, then year, hour, minute, day, month at 4..8, four 4-byte counters at
    // 9..24 and the four inputs at 25, 35, 45 and 55, ending at byte 64.
    record.entryIndex = Signed32(data, 0);
    record.year = data[4];
    record.hour = data[5];
    record.minute = data[6];
    record.day = data[7];
    record.month = data[8];
    record.energy = Signed32(data, 9);
    record.volume = Signed32(data, 13);
    record.hoursCounter1 = Signed32(data, 17);
    record.hoursCounter2 = Signed32(data, 21);
    for (std::size_t i = 0; i < record.inputs.size(); ++i) {
        record.inputs[i] = InputAt(data, 25 + 10 * i);
    }
    return 0;
}

int CArchiwumZRMIII::DecodeHourlyTervi(CRekordTervi& record, std::span<const std::uint8_t> frame,
                                       std::uint16_t length) const {
    if (length != kHourlyFrame || frame.size() < static_cast<std::size_t>(kHourlyFrame)) {
        return 1;
    }
    // Decoded into a copy, so a failure leaves the caller's record unchanged.
    CRekordTervi decoded = record;
    if (DecodeDailyTervi(decoded, frame, kDailyFrame) != 0) {
        return 1;
    }
    const auto data = DataOf(frame, kHourlyFrame);
    // Data bytes 65..72 hold four 16-bit current values after the 65-byte daily part.
    decoded.power.current = Value16(data, 65);
    decoded.flow.current = Value16(data, 67);
    decoded.temperature1.current = Value16(data, 69);
    decoded.temperature2.current = Value16(data, 71);
    record = std::move(decoded);
    return 0;
}

int CArchiwumZRMIII::DecodePeriodTervi(CRekordTervi& record, std::span<const std::uint8_t> frame,
                                       std::uint16_t length) const {
    // Fails with -1, where the daily and hourly decoders give 1.
    if (length != kPeriodFrame) {
        return -1;
    }
    const auto data = DataOf(frame, kPeriodFrame);
    if (data.empty()) {
        return -1;
    }
    record.entryIndex = Signed32(data, 0);
    // Unlike the daily layout there is no minute byte: year, hour, day, month at 4..7, so minute
    // is set to 0 and everything after moves back one byte.
    record.year = data[4];
    record.hour = data[5];
    record.day = data[6];
    record.month = data[7];
    record.minute = 0;
    record.energy = Signed32(data, 8);
    record.volume = Signed32(data, 12);
    record.hoursCounter1 = Signed32(data, 16);
    record.hoursCounter2 = Signed32(data, 20);
    for (std::size_t i = 0; i < record.inputs.size(); ++i) {
        record.inputs[i] = InputAt(data, 24 + 10 * i);
    }
    TerviQuantity* const quantities[] = {&record.power, &record.flow, &record.temperature1,
                                         &record.temperature2};
    // Quantity q has extremes at 64+4q and 66+4q and their stamps at 80+8q and 84+8q, e.g. flow (q
    // 1) at 68, 70, 88 and 92; the last stamp ends at byte 111.
    for (std::size_t q = 0; q < 4; ++q) {
        quantities[q]->extreme1 = Value16(data, 64 + 4 * q);
        quantities[q]->extreme2 = Value16(data, 66 + 4 * q);
        quantities[q]->extreme1Stamp = StampAt(data, 80 + 8 * q);
        quantities[q]->extreme2Stamp = StampAt(data, 84 + 8 * q);
    }
    record.flagsByte = data[112];
    return 0;
}
