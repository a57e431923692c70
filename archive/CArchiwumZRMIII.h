#pragma once

#include "archive/ArchiveRecords.h"
#include "links/CProtPT01.h"
#include "links/LinkSettings.h"
#include "shell/CCzytnikINI.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <sstream>

namespace platform {
class Dialog;
}

// The stop flag of a read: set by the user-interface thread, polled by the reader between
// entries.
using StopFlag = std::atomic<std::uint8_t>;

// The progress bar of a read and the status line (control 1040) of the page that holds it.
// Every call is safe from the reader's thread; a progress without a page does nothing.
struct ReadProgress {
    static constexpr int kStatusLine = 1040;

    void SetRange(int lower, int upper) const;
    void SetPos(int pos) const;
    void SetStatus(const QString& text) const;

    platform::Dialog* page = nullptr;
    int barId = 0;
};

// Status of a reader call: 0 or a count on success; -1 for a link that cannot be opened or
// an argument out of range; -20, -21, -22 from the meter protocol; -23 for an older-family
// meter whose error register is not read.
inline constexpr int kArchiveBadArgument = -1;
inline constexpr int kArchiveRegisterNotRead = -23;

// The meter families a read tries, in order: on a serial link the wake-up mode chooses
// (optical head the older family, break the Tervi meter, none both, Tervi first); on TCP
// both, Tervi first.
enum class MeterFamilies { ZrmOnly, TerviOnly, TerviThenZrm };
MeterFamilies FamiliesToTry(LinkKind kind, int wakeUpMode);

// The reader of the archives and error registers of both meter families (the older ZRM
// family and the Tervi meter). One reader serves one job and owns its protocol object and
// link; the link stays open from the first request of a read until CloseLink or the end of
// the reader. A reader is used by the one thread that built it.
//
// The older family's archive reading is in ArchiveZrm*.cpp, the Tervi meter's in
// ArchiveTervi*.cpp, the unit step through the meter service library in TerviUnits.cpp. The
// error registers add their readers to this class in files of their own (the declarations
// below under "Error registers").
class CArchiwumZRMIII {
public:
    // Memory blocks of the older family.
    static constexpr int BLOCK_BOUNDS_V4 = 0x21;
    static constexpr int BLOCK_PARAMETERS = 0x36;
    static constexpr int BLOCK_POINTERS = 0x37;
    static constexpr int kSegmentSize = 512;
    static constexpr int kBlock16Size = 128;
    static constexpr int kErrorRows = 48;
    static constexpr int kPairRows = 100;
    static constexpr int kErrorLogEntries = 48;
    // Every group of a full error log: an entry, the clearings of its seven error bits and
    // the closing -1 come to at most eight values per entry.
    static constexpr int kPairListRoom = kErrorLogEntries * 8;

    CArchiwumZRMIII(const SerialLinkSettings& serial, const TcpLinkSettings& tcp, LinkKind kind);
    virtual ~CArchiwumZRMIII();
    CArchiwumZRMIII(const CArchiwumZRMIII&) = delete;
    CArchiwumZRMIII& operator=(const CArchiwumZRMIII&) = delete;

    void CloseLink();

    // ---- older family: identification, ranges, meter information ----
    // 0 when an older-family meter answered (also with an unknown version: variant -1).
    int IdentifyZRM(int address);
    // Variant 1..4 by the firmware version, or -1 after the TAB5 87 box.
    int SelectMemoryVariant();
    // The four archive counts into m_ranges; the link is closed after a successful run.
    int ReadRangesZRM(int address);
    int ReadBoundsV4(int address);
    int ReadPointerBlockZRM(int address);
    int ReadUnitsZRM(int address);
    int ReadMeterInfoZRM(int address, MeterInfoZRM& info, CJednostkiLicznika& units);
    int ReadMeterInfoV4(int address, CJednostkiLicznika& units);

    // ---- older family: archive memory and readers ----
    struct SegmentRange {
        int first = 0; // highest segment number, lowest address
        int last = 0;  // lowest segment number, highest address
        int entrySize = 0;
    };
    // 0 with the range of archive type 1..4 in m_memoryVariant, else -1.
    int ArchiveSegmentRange(int type, SegmentRange& range) const;
    // The segment that holds the entry `steps` entries older than the newest, with that
    // entry's address and its segment's first address; -1 when it lies in no segment.
    int LocateStartRecord(int type, std::uint16_t newest, int steps, int& entryAddress,
                          int& segmentStart) const;
    int NextArchiveSegment(int type, int segment) const;
    // The error-register segment of an address (0x34, 0x35 or 0x38) with its first address;
    // -1 below 0x9400.
    int SegmentOfAddress(std::uint16_t address, int& segmentStart) const;

    // The readers: `start` 1 is the newest entry, `count` at least 1; the result is the
    // number of entries handled or a negative status. Records placed in `records` belong to
    // the caller whatever the result.
    int ReadHourlyZRM(int address, ArchiveRecords& records, int start, int count,
                      const ReadProgress& progress, const StopFlag* stopFlag);
    int ReadDailyZRM(int address, ArchiveRecords& records, int start, int count,
                     const ReadProgress& progress, const StopFlag* stopFlag);
    int ReadMonthlyZRM(int address, ArchiveRecords& records, int start, int count,
                       const ReadProgress& progress, const StopFlag* stopFlag);
    int ReadYearlyZRM(int address, ArchiveRecords& records, int start, int count,
                      const ReadProgress& progress, const StopFlag* stopFlag);
    int ReadHourlyV4(int address, ArchiveRecords& records, int start, int count,
                     const ReadProgress& progress, const StopFlag* stopFlag);
    int ReadDailyV4(int address, ArchiveRecords& records, int start, int count,
                    const ReadProgress& progress, const StopFlag* stopFlag);
    int ReadMonthlyV4(int address, ArchiveRecords& records, int start, int count,
                      const ReadProgress& progress, const StopFlag* stopFlag);

    // ---- older family: entry decoders (0, or -1 for an entry dated in 1980) ----
    int DecodeHourlyZRM(CRekordCykluZRM& record, std::span<const std::uint8_t> entry) const;
    int DecodeDailyZRM(CRekordCykluZRM& record, std::span<const std::uint8_t> entry) const;
    int DecodePeriodZRM(CRekordOkresuZRM& record, std::span<const std::uint8_t> entry) const;

    // ---- Tervi meter ----
    // The data length of the version answer (2), or a negative status.
    int IdentifyTervi(int address);
    int ReadRangesTervi(int address);
    // The total length of the answer frame copied into `answer`, a negative status, or -1
    // for a selector above 3.
    int ReadPointerTervi(int address, int type, int selector, std::span<std::uint8_t> answer);
    // Types 1..4 into `records`, type 5 (error log) into m_errorLog. The number of entries
    // handled (below `count` when the stop flag ended the run), or a negative status when
    // the link or the pointer request failed.
    int ReadArchiveTervi(int address, int type, int start, int count, ArchiveRecords& records,
                         const ReadProgress& progress, const StopFlag* stopFlag);
    // 0 when decoded; 1 (daily, hourly) or -1 (period) for a frame of another length.
    int DecodeDailyTervi(CRekordTervi& record, std::span<const std::uint8_t> frame,
                         std::uint16_t length) const;
    int DecodeHourlyTervi(CRekordTervi& record, std::span<const std::uint8_t> frame,
                          std::uint16_t length) const;
    int DecodePeriodTervi(CRekordTervi& record, std::span<const std::uint8_t> frame,
                          std::uint16_t length) const;
    // The unit texts of a Tervi meter through the meter service library, on a connection of
    // its own: call it only after the reader's link is closed. 1 when the library refused
    // the connection settings (units untouched), else 0.
    int ReadUnitsTervi(int address, CJednostkiLicznika& units);
    // The error-log decoder that the type-5 entry read uses: 0 decoded, -1 no frame, -2 a
    // frame of another length than 76 bytes (record untouched).
    int DecodeErrorLogTervi(CRekordTervi& record, std::span<const std::uint8_t> frame,
                            std::uint16_t length) const;
    void AppendErrorBitTervi(CRekordTervi& record, std::uint8_t bit) const;

    // ---- Error registers (ErrorRegisterZrm.cpp, ErrorRegisterTervi.cpp) ----
    // The `count` (1..48) newest entries of an older-family meter's error register into
    // m_errorRows (newest first) and their start and end pairs into m_pairRows. 0, -23 for
    // a firmware other than "6.2", -1 for an error pointer outside the register, or the
    // negative status of the link, a block or the units read. The link is closed on every
    // way out but a failed opening.
    int ReadErrorRegisterZRM(std::uint8_t address, std::uint8_t count,
                             const ReadProgress& progress);
    // The entry at `offset` of an error block into m_errorRows[row]; a start also adds its
    // two pair rows.
    void DecodeErrorEntryZRM(std::span<const std::uint8_t> block, int offset, std::uint8_t row);
    // The duration of the start in `row`: up to the first newer row that ends the same error
    // (its index into `endRow`), or up to now (`endRow` 49).
    QString FindErrorEndZRM(const QString& errorText, std::uint8_t row, std::uint8_t& endRow);
    // The duration from `start` to `end`, or to the current local time without an end.
    QString FormatDuration(const ErrorStamp& start, const ErrorStamp* end) const;
    // The first 48 rows and pair rows empty: "ff" texts and a "---" duration.
    void ResetErrorRows();
    // The `count` (1..48) newest entries of a Tervi meter's error log into m_errorLog
    // (newest first) and their pair list. The number read, or the negative status of the
    // pointer request; the link is closed at the end.
    int ReadErrorLogTervi(std::uint8_t address, std::uint8_t count, const ReadProgress& progress,
                          const StopFlag* stopFlag);
    // The pair list of the first `entries` log entries, with the durations of the entries
    // whose error bits appeared; its length.
    int PairErrorEventsTervi(std::uint8_t entries);
    // The nearest entry from `first` towards the newest whose `bit` cleared, or -1.
    int FindErrorEndTervi(std::uint8_t bit, std::uint8_t first) const;

    // ---- members ----
    QString m_versionText;
    QString m_dateText;
    QString m_terviVersion;
    int m_memoryVariant = -1;
    std::array<CWpisRejestru, kErrorRows> m_errorRows{};
    std::array<CWpisRejestru, kPairRows> m_pairRows{};
    std::uint8_t m_pairRowCount = 0;
    CZakresyArchiwum m_ranges;
    std::array<CRekordTervi, kErrorLogEntries> m_errorLog{};
    std::array<std::int32_t, kPairListRoom> m_pairList{};
    std::uint16_t m_pairListLength = 0;
    platform::Dialog* m_progressParent = nullptr;
    int m_entryCounter = 0;
    int m_wrapOffset = 0;
    bool m_archiveEnd = false;
    QString m_progressText;
    std::array<std::uint8_t, kSegmentSize> m_blockBuffer{};
    // The library's last-error text of a failed unit step (its own buffer, never released)
    // and the parity letter given to it.
    char* m_libraryError = nullptr;
    char m_parityLetter = 'E';
    // The index of the next Tervi entry request.
    std::uint32_t m_terviIndex = 0;
    std::array<std::uint16_t, 6> m_boundsV4{};
    int m_blockIndex = 0;
    int m_lastStatus = 0;
    std::uint16_t m_newestDaily = 0;
    std::uint16_t m_newestMonthly = 0;
    std::uint16_t m_newestYearly = 0;
    std::uint16_t m_newestHourly = 0;
    MeterInfoZRM m_slotCounters;
    CJednostkiLicznika m_units;
    Block36Record m_parameterBlock;
    CProtPT01 m_protocol;
    double m_scaleA1 = 1.0;
    double m_scaleA2 = 1.0;
    double m_scaleCounter1 = 1.0;
    double m_scaleCounter2 = 1.0;
    double m_scaleCounter3 = 1.0;
    double m_scaleB1 = 1.0;
    double m_scaleC1 = 1.0;
    double m_scaleB2 = 1.0;
    double m_scaleC2 = 1.0;
    CCzytnikINI m_texts;
    std::ostringstream m_addressStream;

private:
    // Opens the link with the result in m_lastStatus.
    int OpenLink();
    // Block command 0x02 into `data` when at least `needed` data bytes came, else -20.
    int ReadBlockOf(int address, int block, std::span<std::uint8_t> data, int needed);
    // The text of key `key` of section "TAB5".
    QString Tab5(int key) const;
    // The progress text of key 85 with the entry and the count, into the status line.
    void ShowEntryProgress(const ReadProgress& progress, int entry, int count);
    void DecodeValues(std::array<QString, CRekordCykluZRM::kTexts>& texts,
                      std::span<const std::uint8_t> entry, bool withBytes) const;
    // Reads a whole segment reader's run; see ArchiveZrmReaders.cpp.
    struct SegmentReader;
    int ReadSegments(const SegmentReader& reader, int address, ArchiveRecords& records, int start,
                     int count, const ReadProgress& progress, const StopFlag* stopFlag);
    // A variant-4 archive area: blocks `first` to `last`, the first block of its newest entry
    // and the blocks of one entry.
    struct BlockArea {
        int first = 0;
        int last = 0;
        int newest = 0;
        int entryBlocks = 1;
    };
    // The entries of `area`; 0 after the TAB5 86 box when the area lies outside the block
    // memory or holds no entry, its newest block lies outside it, or `start` is none of its
    // entries.
    int BlockAreaEntries(const BlockArea& area, int start) const;
    // One more entry of a variant-4 read: the count, the progress, its text and the pause.
    void CountBlockEntry(const ReadProgress& progress, int count);
    int ReadOneBlockEntries(bool hourly, int address, ArchiveRecords& records, int start, int count,
                            const ReadProgress& progress, const StopFlag* stopFlag);
    // A Tervi entry answer of `type` decoded into a record placed in `slot`, or the slot
    // emptied.
    void PlaceTerviEntry(int type, std::span<const std::uint8_t> frame, int length,
                         ArchiveRecords& records, int slot) const;
};
