// The error log of the Tervi meter (archive type 5): the newest entries and the pairing of
// each error that appeared with the entries that clear it.

#include "archive/CArchiwumZRMIII.h"
#include "archive/ErrorRegister.h"

#include <algorithm>

namespace {

constexpr int kErrorLogType = 5;
constexpr std::size_t kData = MeterFrame::kDataOffset;

} // namespace

// Scans from index first, clamped to the last valid index, down to 0, and returns the first entry
// that was read, has the bit set in flagsByte and does not have it among appearedBits. When called
// for the entry at first itself, that entry lists the bit as appeared, so the scan skips it.
// Returns -1 when no entry qualifies.
int CArchiwumZRMIII::FindErrorEndTervi(std::uint8_t bit, std::uint8_t first) const {
    for (int i = std::min<int>(first, kErrorLogEntries - 1); i >= 0; --i) {
        const CRekordTervi& entry = m_errorLog[static_cast<std::size_t>(i)];
        if (!entry.unread && (entry.flagsByte & bit) != 0 && (entry.appearedBits & bit) == 0) {
            return i;
        }
    }
    return -1;
}

// Rebuilds m_pairList and each paired entry's durationText, taking entries from the highest index
// down. Skipped entries are unread ones and ones where no error appeared. A kept entry adds its
// own index, then one end index per appeared bit that FindErrorEndTervi finds, in kTerviErrorBits
// order. For example, appearedBits 0x22 with an end at 3 for 0x20 and none for 0x02 gives w, 3, -1
// and a duration text of the form "<duration>/---".
int CArchiwumZRMIII::PairErrorEventsTervi(std::uint8_t entries) {
    int length = 0;
    // Values past kPairListRoom are dropped without notice, so the returned length never exceeds
    // the room.
    const auto append = [&](std::int32_t value) {
        if (length < kPairListRoom) {
            m_pairList[static_cast<std::size_t>(length++)] = value;
        }
    };
    for (int w = std::min<int>(entries, kErrorLogEntries) - 1; w >= 0; --w) {
        CRekordTervi& entry = m_errorLog[static_cast<std::size_t>(w)];
        if (entry.unread || entry.appearedBits == 0) {
            continue;
        }
        append(w);
        entry.durationText.clear();
        bool pendingNoEnd = true;
        bool firstItem = true;
        for (const std::uint8_t bit : errorregister::kTerviErrorBits) {
            if ((entry.appearedBits & bit) == 0) {
                continue;
            }
            if (!firstItem) {
                entry.durationText += u'/';
            }
            firstItem = false;
            const int end = FindErrorEndTervi(bit, static_cast<std::uint8_t>(w));
            if (end >= 0) {
                append(end);
                pendingNoEnd = false;
                const ErrorStamp endStamp = m_errorLog[static_cast<std::size_t>(end)].Stamp();
                entry.durationText += FormatDuration(entry.Stamp(), &endStamp);
            } else {
                pendingNoEnd = true;
                entry.durationText += errorregister::NoneText();
            }
        }
        // Only the last listed bit decides the marker: an earlier bit without an end adds no -1
        // when a later bit has one.
        if (pendingNoEnd) {
            append(-1);
        }
    }
    return length;
}

// Returns the number of entries asked for, or the negative status of the pointer read. The pair
// list length is zeroed first, so a failed read leaves an empty pair list.
int CArchiwumZRMIII::ReadErrorLogTervi(std::uint8_t address, std::uint8_t count,
                                       const ReadProgress& progress, const StopFlag* stopFlag) {
    m_pairListLength = 0;
    std::array<std::uint8_t, CProtPT01::kReceiveArea> answer{};
    m_lastStatus = ReadPointerTervi(address, kErrorLogType, 0, answer);
    if (m_lastStatus < 0) {
        const int status = m_lastStatus;
        CloseLink();
        return status;
    }
    // Little-endian: two bytes give the count of stored entries, and the next four give the index
    // passed to ReadArchiveTervi as its start.
    const auto stored = static_cast<std::uint16_t>(answer[kData] | (answer[kData + 1] << 8));
    m_ranges.errorLogCount = stored;
    const std::uint32_t newest = static_cast<std::uint32_t>(answer[kData + 2]) |
                                 (static_cast<std::uint32_t>(answer[kData + 3]) << 8) |
                                 (static_cast<std::uint32_t>(answer[kData + 4]) << 16) |
                                 (static_cast<std::uint32_t>(answer[kData + 5]) << 24);
    // For example, 30 stored, 48 asked and a larger room give n = 30; with nothing stored, n is 0
    // and no entry is fetched.
    const int n = std::min({static_cast<int>(stored), static_cast<int>(count), kErrorLogEntries});

    // An entry whose answer fails keeps this state: unread, no error bits changed.
    for (int k = 0; k < n; ++k) {
        m_errorLog[static_cast<std::size_t>(k)] = CRekordTervi{};
        m_errorLog[static_cast<std::size_t>(k)].unread = true;
    }
    // The records output is not used; the result of ReadArchiveTervi is ignored, so n is returned
    // even when some answers failed and their entries stay unread.
    ArchiveRecords unused;
    ReadArchiveTervi(address, kErrorLogType, static_cast<int>(newest), n, unused, progress,
                     stopFlag);
    m_pairListLength =
        static_cast<std::uint16_t>(PairErrorEventsTervi(static_cast<std::uint8_t>(n)));
    CloseLink();
    return n;
}
