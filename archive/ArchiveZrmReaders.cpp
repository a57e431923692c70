// The older family's archive readers: segments of 512 bytes (variants 1 to 3 and every
// yearly archive) and the 128-byte blocks of variant 4, newest entry first.

#include "archive/ArchiveTime.h"
#include "archive/CArchiwumZRMIII.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/Tick.h"

#include <algorithm>
#include <optional>

namespace {

// Reads the older family's hourly, daily, monthly and yearly archives into ArchiveRecords, newest
// entry first, updating progress and polling a stop flag before each entry. Variants 1 to 3, and
// yearly archives of variant 4, go through ReadSegments: ArchiveSegmentRange gives the archive's
// segment area, LocateStartRecord steps back from the newest entry to the first one wanted, and
// NextArchiveSegment moves on to older segments, wrapping inside the area. Hourly and daily
// entries of variant 4 are single blocks walked by ReadOneBlockEntries, and monthly ones are
// two-block entries walked by ReadMonthlyV4. All readers share m_entryCounter, m_lastStatus and
// m_archiveEnd.
constexpr int kHourlyEntries = 52;
// Each cap equals what its area holds with 512-byte segments: daily areas span 16 segments (38 to
// 23, or 34 to 19) of four 128-byte entries, 64 in all. The hourly 52 is 13 segments of four, and
// the monthly 26 is 13 segments of two 256-byte entries.
constexpr int kDailyEntries = 64;
constexpr int kMonthlyEntries = 26;
// A pause follows every entry except the last, so reading n entries spends about (n - 1) * 10 ms
// in pauses.
constexpr unsigned kEntryPauseMs = 10;
// An entry dated in this year ends the filled archive. The readers stop there and return a count
// that leaves the entry out, although it has been placed in records.
constexpr int kInvalidYear = 1980;
// Block memory holds blocks 0 to 4095, and the monthly ring of variant 4 runs up to the last of
// them.
constexpr int kBlocks16 = 4096;
// With 512-byte segments 0x9400 is SegmentAddress(54), so SegmentOfAddress maps this bottom
// address to segment 54, which it reports as 0x38 instead.
constexpr int kErrorRegisterBottom = 0x9400;
constexpr int kErrorRegisterLowSegment = 54;
constexpr int kErrorRegisterLowBlock = 0x38;

// Selects the decoder. Hourly and Daily entries become CRekordCykluZRM records, and Period entries
// (monthly and yearly) become CRekordOkresuZRM records.
enum class EntryKind { Hourly, Daily, Period };

// Segment numbers rise as addresses fall. With 512-byte segments, segment 51 starts at 77 * 512 =
// 39424 and segment 39 starts at 89 * 512 = 45568, so an area's first segment has its lowest
// address.
int SegmentAddress(int segment) {
    return (128 - segment) * CArchiwumZRMIII::kSegmentSize;
}

// A null flag never stops a read.
bool Stopped(const StopFlag* stopFlag) {
    return stopFlag != nullptr && stopFlag->load() != 0;
}

bool InInvalidYear(std::int64_t time) {
    return archivetime::YearOf(time) == kInvalidYear;
}

} // namespace

// Parameters of one segment read: archive type 1 to 4 for ArchiveSegmentRange, the address of the
// newest entry, the most entries read, and the decoder the entries take.
struct CArchiwumZRMIII::SegmentReader {
    int type = 0;
    // LocateStartRecord refuses a value outside the area or off an entry boundary.
    std::uint16_t newest = 0;
    int cap = 0; // 0: no cap
    EntryKind kind = EntryKind::Hourly;
    bool keepsCountOnFailure = false; // a later failed segment read ends with the count
};

// Fills range with the type's first and last segment and its entry size, returning 0. Returns -1
// for a type outside 1 to 4 (hourly, daily, monthly, yearly) or for an unknown variant.
int CArchiwumZRMIII::ArchiveSegmentRange(int type, SegmentRange& range) const {
    if (type < 1 || type > 4) {
        return -1;
    }
    // First and last segment of the hourly, daily, monthly and yearly areas.
    static constexpr int kVariant12[4][2] = {{51, 39}, {38, 23}, {22, 10}, {9, 2}};
    static constexpr int kVariant3[4][2] = {{47, 35}, {34, 19}, {18, 6}, {5, 2}};
    const int(*table)[2] = nullptr;
    switch (m_memoryVariant) {
    case 1:
    case 2:
        table = kVariant12;
        break;
    case 3:
        table = kVariant3;
        break;
    case 4:
        // The other archives of variant 4 lie in block memory.
        if (type != 4) {
            return -1;
        }
        table = kVariant12;
        break;
    default:
        return -1;
    }
    range.first = table[type - 1][0];
    range.last = table[type - 1][1];
    // Hourly and daily entries take 128 bytes, four to a 512-byte segment; monthly and yearly
    // entries take 256 bytes, two to a segment.
    range.entrySize = type <= 2 ? 128 : 256;
    return 0;
}

// Returns the segment holding the entry `steps` entries older than the newest, writing its address
// and the segment start, or returns -1. Stepping below the lowest address wraps to the top
// segment's last entry: with 128-byte entries and the newest at the lowest address, one step lands
// at top + 512 - 128.
int CArchiwumZRMIII::LocateStartRecord(int type, std::uint16_t newest, int steps, int& entryAddress,
                                       int& segmentStart) const {
    SegmentRange range;
    if (ArchiveSegmentRange(type, range) < 0) {
        return -1;
    }
    const int z = range.entrySize;
    const int low = SegmentAddress(range.first);
    const int top = SegmentAddress(range.last);
    int a = newest;
    // The newest entry lies in the area on an entry boundary, so that no entry crosses the
    // end of its segment; any other address is no archive position.
    if (a < low || a >= top + kSegmentSize || (a - low) % z != 0) {
        return -1;
    }
    for (int i = 0; i < steps; ++i) {
        a -= z;
        if (a < low) {
            a = top + kSegmentSize - z;
        }
    }
    // Scanning from the first segment finds the one whose span contains the address.
    for (int segment = range.first; segment >= range.last; --segment) {
        const int x = SegmentAddress(segment);
        if (x <= a && a < x + kSegmentSize) {
            entryAddress = a;
            segmentStart = x;
            return segment;
        }
    }
    return -1;
}

int CArchiwumZRMIII::NextArchiveSegment(int type, int segment) const {
    SegmentRange range;
    if (ArchiveSegmentRange(type, range) < 0) {
        return -1;
    }
    // Older entries lie at lower addresses, which carry higher segment numbers. Past the area's
    // first segment the walk wraps to its last, the top of the area.
    return segment + 1 > range.first ? range.last : segment + 1;
}

// Maps an address at or above 0x9400 to a segment counted down from 54 and writes that segment's
// start; lower addresses give -1. With 512-byte segments, 0x9650 gives start 0x9600 and segment
// 53.
int CArchiwumZRMIII::SegmentOfAddress(std::uint16_t address, int& segmentStart) const {
    if (address < kErrorRegisterBottom) {
        return -1;
    }
    const int steps = (address - kErrorRegisterBottom) / kSegmentSize;
    segmentStart = kErrorRegisterBottom + steps * kSegmentSize;
    const int segment = kErrorRegisterLowSegment - steps;
    return segment == kErrorRegisterLowSegment ? kErrorRegisterLowBlock : segment;
}

// Reads up to count entries, capped by reader.cap, from the start-th newest (1 is the newest) back
// through older ones, placing the i-th entry at index i of records. Returns the entries read,
// fewer after a stop, an end entry or a failed hourly segment read, or a negative status.
int CArchiwumZRMIII::ReadSegments(const SegmentReader& reader, int address, ArchiveRecords& records,
                                  int start, int count, const ReadProgress& progress,
                                  const StopFlag* stopFlag) {
    m_progressParent = progress.page;
    // With the hourly cap, a request for 100 entries reads 52 at most.
    const int n = reader.cap > 0 ? std::min(count, reader.cap) : count;
    progress.SetRange(0, n);
    progress.SetPos(0);

    int entryAddress = 0;
    int segmentStart = 0;
    int segment =
        LocateStartRecord(reader.type, reader.newest, start - 1, entryAddress, segmentStart);
    SegmentRange range;
    if (segment < 0 || ArchiveSegmentRange(reader.type, range) < 0) {
        platform::MessageBox(nullptr, Tab5(86), platform::ProgramName(), platform::mb::Ok);
        return kArchiveBadArgument;
    }
    const int z = range.entrySize;
    int offset = entryAddress - segmentStart;
    std::array<std::uint8_t, kSegmentSize> data{};
    m_lastStatus = ReadBlockOf(address, segment, data, kSegmentSize);
    if (m_lastStatus < 0) {
        return m_lastStatus;
    }

    m_entryCounter = 0;
    while (m_entryCounter < n) {
        if (Stopped(stopFlag)) {
            return m_entryCounter;
        }
        ShowEntryProgress(progress, m_entryCounter + 1, n);
        progress.SetPos(m_entryCounter + 1);

        const auto entry = std::span<const std::uint8_t>(data).subspan(
            static_cast<std::size_t>(offset), static_cast<std::size_t>(z));
        std::int64_t time = 0;
        if (reader.kind == EntryKind::Period) {
            CRekordOkresuZRM record;
            DecodePeriodZRM(record, entry);
            time = record.time;
            records.Place(m_entryCounter, std::move(record));
        } else {
            CRekordCykluZRM record;
            if (reader.kind == EntryKind::Hourly) {
                DecodeHourlyZRM(record, entry);
            } else {
                DecodeDailyZRM(record, entry);
            }
            time = record.time;
            records.Place(m_entryCounter, std::move(record));
        }
        const bool archiveEnd = InInvalidYear(time);

        // On the last wanted entry the read ends before stepping, so no further segment is read;
        // an end entry here is not counted.
        if (m_entryCounter == n - 1) {
            progress.SetPos(n);
            if (archiveEnd) {
                m_archiveEnd = true;
                return n - 1;
            }
            return n;
        }
        if (archiveEnd) {
            m_archiveEnd = true;
            progress.SetPos(n);
            return m_entryCounter;
        }
        // Within a segment, older entries lie at lower offsets. After the entry at offset 0, the
        // next segment is read and its last entry, at 512 - z, is taken.
        if (offset >= z) {
            offset -= z;
        } else {
            segment = NextArchiveSegment(reader.type, segment);
            m_lastStatus = ReadBlockOf(address, segment, data, kSegmentSize);
            if (m_lastStatus < 0) {
                // A failed hourly read returns the entries already decoded, this one included; the
                // other archives return the error status.
                return reader.keepsCountOnFailure ? m_entryCounter + 1 : m_lastStatus;
            }
            offset = kSegmentSize - z;
        }
        platform::PauseMs(kEntryPauseMs);
        ++m_entryCounter;
    }
    return m_entryCounter;
}

int CArchiwumZRMIII::ReadHourlyZRM(int address, ArchiveRecords& records, int start, int count,
                                   const ReadProgress& progress, const StopFlag* stopFlag) {
    // Hourly area with the 52-entry cap; a failed later segment read keeps the count.
    const SegmentReader reader{1, m_newestHourly, kHourlyEntries, EntryKind::Hourly, true};
    return ReadSegments(reader, address, records, start, count, progress, stopFlag);
}

int CArchiwumZRMIII::ReadDailyZRM(int address, ArchiveRecords& records, int start, int count,
                                  const ReadProgress& progress, const StopFlag* stopFlag) {
    const SegmentReader reader{2, m_newestDaily, kDailyEntries, EntryKind::Daily, false};
    return ReadSegments(reader, address, records, start, count, progress, stopFlag);
}

int CArchiwumZRMIII::ReadMonthlyZRM(int address, ArchiveRecords& records, int start, int count,
                                    const ReadProgress& progress, const StopFlag* stopFlag) {
    const SegmentReader reader{3, m_newestMonthly, kMonthlyEntries, EntryKind::Period, false};
    return ReadSegments(reader, address, records, start, count, progress, stopFlag);
}

int CArchiwumZRMIII::ReadYearlyZRM(int address, ArchiveRecords& records, int start, int count,
                                   const ReadProgress& progress, const StopFlag* stopFlag) {
    // Variant 3's yearly area, segments 5 to 2 with two 256-byte entries each, holds 8 entries;
    // that of variants 1, 2 and 4, segments 9 to 2, holds 16. Other variants keep no cap, and
    // ArchiveSegmentRange then refuses the read.
    int cap = 0;
    if (m_memoryVariant == 3) {
        cap = 8;
    } else if (m_memoryVariant == 1 || m_memoryVariant == 2 || m_memoryVariant == 4) {
        cap = 16;
    }
    const SegmentReader reader{4, m_newestYearly, cap, EntryKind::Period, false};
    return ReadSegments(reader, address, records, start, count, progress, stopFlag);
}

// Returns the number of entries in the block area. Returns 0 after a message box when the area
// leaves blocks 0 to 4095 or holds no entry, when its newest block lies outside it, or when start
// is not between 1 and that number.
int CArchiwumZRMIII::BlockAreaEntries(const BlockArea& area, int start) const {
    const int entries =
        area.last >= area.first ? (area.last - area.first + 1) / area.entryBlocks : 0;
    if (area.first < 0 || area.last >= kBlocks16 || entries < 1 || area.newest < area.first ||
        area.newest > area.last || start < 1 || start > entries) {
        platform::MessageBox(nullptr, Tab5(86), platform::ProgramName(), platform::mb::Ok);
        return 0;
    }
    return entries;
}

void CArchiwumZRMIII::CountBlockEntry(const ReadProgress& progress, int count) {
    ++m_entryCounter;
    progress.SetPos(m_entryCounter);
    ShowEntryProgress(progress, m_entryCounter, count);
    platform::PauseMs(kEntryPauseMs);
}

// Reads variant 4's one-block entries newest first, with Wi standing for m_boundsV4[i]. Hourly
// entries lie in blocks 0 to W2-1 with the newest at W1; daily ones lie in W2 to W4-1 with the
// newest at W3. The first pass walks down to the area's first block, and the second continues from
// its last block.
int CArchiwumZRMIII::ReadOneBlockEntries(bool hourly, int address, ArchiveRecords& records,
                                         int start, int count, const ReadProgress& progress,
                                         const StopFlag* stopFlag) {
    const int first = hourly ? 0 : m_boundsV4[2];
    const int last = hourly ? m_boundsV4[2] - 1 : m_boundsV4[4] - 1;
    const int newest = hourly ? m_boundsV4[1] : m_boundsV4[3];

    m_entryCounter = 0;
    progress.SetRange(0, count);
    progress.SetPos(0);
    m_progressParent = progress.page;
    if (BlockAreaEntries({first, last, newest, 1}, start) == 0) {
        return kArchiveBadArgument;
    }
    // Falls below first when start reaches past the area's bottom; the first pass is then skipped.
    m_blockIndex = newest - (start - 1);

    std::array<std::uint8_t, kSegmentSize> block{};
    // One entry of a pass; a result when the read ends there.
    const auto step = [&](bool secondPass) -> std::optional<int> {
        if (Stopped(stopFlag) || m_entryCounter >= count) {
            return m_entryCounter;
        }
        m_lastStatus = m_protocol.ReadBlock16(address, m_blockIndex, block);
        // A failed block read places no record at this index but still counts the entry, and the
        // walk goes on to the next block.
        if (m_lastStatus >= 0) {
            CRekordCykluZRM record;
            const auto entry = std::span<const std::uint8_t>(block).first(kBlock16Size);
            if (hourly) {
                DecodeHourlyZRM(record, entry);
            } else {
                DecodeDailyZRM(record, entry);
            }
            const bool archiveEnd = InInvalidYear(record.time);
            records.Place(m_entryCounter, std::move(record));
            if (archiveEnd) {
                m_archiveEnd = true;
                if (!(hourly && secondPass)) {
                    progress.SetPos(count);
                }
                return m_entryCounter;
            }
        }
        CountBlockEntry(progress, count);
        --m_blockIndex;
        return std::nullopt;
    };

    while (m_blockIndex >= first) {
        if (const auto result = step(false)) {
            return *result;
        }
    }
    // Normally blockIndex is first - 1 here, the offset is 0 and the second pass starts at last.
    // With first 0, last 99, newest 5 and start 10, blockIndex starts at -4 and the offset is 3.
    // The walk then starts at 96, the 10th newest after blocks 5 to 0 and 99 to 97.
    m_wrapOffset = (first - 1) - m_blockIndex;
    m_blockIndex = last - m_wrapOffset;
    // Stopping above newest keeps the newest entry from being read twice.
    while (m_blockIndex > newest) {
        if (const auto result = step(true)) {
            return *result;
        }
    }
    return m_entryCounter;
}

int CArchiwumZRMIII::ReadHourlyV4(int address, ArchiveRecords& records, int start, int count,
                                  const ReadProgress& progress, const StopFlag* stopFlag) {
    return ReadOneBlockEntries(true, address, records, start, count, progress, stopFlag);
}

int CArchiwumZRMIII::ReadDailyV4(int address, ArchiveRecords& records, int start, int count,
                                 const ReadProgress& progress, const StopFlag* stopFlag) {
    return ReadOneBlockEntries(false, address, records, start, count, progress, stopFlag);
}

// Reads variant 4's two-block monthly entries from the ring described below and returns how many
// were counted, or kArchiveBadArgument.
int CArchiwumZRMIII::ReadMonthlyV4(int address, ArchiveRecords& records, int start, int count,
                                   const ReadProgress& progress, const StopFlag* stopFlag) {
    const int w4 = m_boundsV4[4];
    const int w5 = m_boundsV4[5];
    m_entryCounter = 0;
    progress.SetRange(0, count);
    progress.SetPos(0);
    m_progressParent = progress.page;

    // Blocks W4 to 4095 are one ring of two-block entries, newest first half W5: the entry
    // whose first half is block b has its second half in the block below, block 4095 below
    // W4. The walk ends before it would reach the newest entry again.
    const int ringEntries = BlockAreaEntries({w4, kBlocks16 - 1, w5, 2}, start);
    if (ringEntries == 0) {
        return kArchiveBadArgument;
    }
    // With W4 at 4000 the ring has 96 blocks and 48 entries. below(4000, 1) is ((0 - 1) % 96 + 96)
    // % 96 = 95, that is block 4095; the second modulo keeps the offset non-negative when a step
    // passes W4.
    const int ringBlocks = kBlocks16 - w4;
    const auto below = [&](int block, int steps) {
        const int offset = ((block - w4 - steps) % ringBlocks + ringBlocks) % ringBlocks;
        return w4 + offset;
    };

    std::array<std::uint8_t, 2 * kBlock16Size> entry{};
    const auto readInto = [&](int block, std::size_t half) {
        std::array<std::uint8_t, MeterFrame::LengthFor(132)> answer{};
        // Only the first kBlock16Size bytes of the answer are kept, as the given half of entry.
        m_lastStatus = m_protocol.ReadBlock16(address, block, answer);
        if (m_lastStatus >= 0) {
            std::copy_n(answer.begin(), kBlock16Size, entry.begin() + half * kBlock16Size);
        }
        return m_lastStatus >= 0;
    };

    // Entry k begins 2k blocks below W5, so start 1 is the entry whose first half is W5.
    for (int k = start - 1; k < ringEntries; ++k) {
        if (Stopped(stopFlag) || m_entryCounter >= count) {
            return m_entryCounter;
        }
        m_blockIndex = below(w5, 2 * k);
        // An entry is decoded only from the two halves read for it.
        entry.fill(0);
        // If the first half fails the second is not read. Either failure skips the entry without a
        // record, but it is still counted.
        if (readInto(m_blockIndex, 0) && readInto(below(m_blockIndex, 1), 1)) {
            CRekordOkresuZRM record;
            DecodePeriodZRM(record, entry);
            const bool archiveEnd = InInvalidYear(record.time);
            records.Place(m_entryCounter, std::move(record));
            if (archiveEnd) {
                m_archiveEnd = true;
                progress.SetPos(count);
                return m_entryCounter;
            }
        }
        CountBlockEntry(progress, count);
    }
    return m_entryCounter;
}
