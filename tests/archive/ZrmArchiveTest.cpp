/*
 * Tests for the ZRM archive reader, driven against a simulated meter reached over TCP. The first
 * group places entries in a segment memory whose areas are runs of 512-byte segments; a segment's
 * number falls as its address rises, and entries are read newest first, downward, wrapping from an
 * area's lowest address to the last entry of its top segment. The ZrmBlocks group sets
 * `m_boundsV4` and places 128-byte blocks. Hourly, daily and monthly entries are read there, and
 * each monthly entry spans two blocks. Each test fills memory first, then builds and opens a
 * reader, then calls one read and checks the records, the segments or blocks asked for, the
 * progress page and the message boxes.
 */
#include "archive/ArchiveTime.h"
#include "tests/archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

using namespace archivetest;
using sim::MeterFamily;
namespace zrm = sim::zrm;

namespace {

// One archive area of the segment memory, given by segment numbers.
struct Area {
    int first; // highest segment number
    int last;
    int size; // entry size
};

// Area values that PutEntries and Low use for the hourly and daily areas of variant 1 and the
// yearly area of variant 3. They match what ArchiveSegmentRange reports for variant 3 and what the
// reads below expect.
constexpr Area kHourly1{51, 39, 128};
constexpr Area kDaily1{38, 23, 128};
constexpr Area kYearly3{5, 2, 256};

// The area's lowest address, which is the start of its highest-numbered segment. For kHourly1 the
// reads below treat 0x9A00 as this address.
int Low(const Area& a) {
    return static_cast<int>(zrm::SegmentMemory::AddressOf(a.first));
}

// The start address of the area's lowest-numbered segment, which is the top segment of the area.
int Top(const Area& a) {
    return static_cast<int>(zrm::SegmentMemory::AddressOf(a.last));
}

// Entry k (k = 0 the newest) carries the value k + 1 in its first field.
sim::Bytes EntryNumber(int k, int size) {
    // The day and hour are taken modulo 28 and 24, so any k gives a valid June date.
    return zrm::Entry(static_cast<std::size_t>(size))
        .Date(2013, 6, 1 + k % 28, k % 24)
        .Value(4, 4, static_cast<std::uint64_t>(k + 1))
        .bytes();
}

// `count` entries downward from `newest`, wrapping from the bottom of the area to its top.
void PutEntries(zrm::SegmentMemory& memory, const Area& area, int newest, int count) {
    // `newest` must be an entry boundary inside the area. Writing stops after `count` entries,
    // even if the ring is not full.
    int a = newest;
    for (int k = 0; k < count; ++k) {
        memory.Put(static_cast<std::size_t>(a), EntryNumber(k, area.size));
        a -= area.size;
        // Below the area, the walk goes to the last entry of the top segment. For kHourly1, Top +
        // 512 - 128 gives 0xB380, the entry that LocateStartRecord returns one step before 0x9A00.
        if (a < Low(area)) {
            a = Top(area) + 512 - area.size;
        }
    }
}

// The number in the first value text of each slot, 0 for an empty slot or a 1980 record.
std::vector<int> Numbers(const ArchiveRecords& records) {
    // One number for each slot, in slot order, so an unfilled slot shows as 0 at its own position.
    std::vector<int> numbers;
    for (int i = 0; i < records.Size(); ++i) {
        const QString* text = nullptr;
        // A slot holds one of two ZRM record types, and both keep the entry's value as text.
        if (const auto* cycle = records.Get<CRekordCykluZRM>(i)) {
            text = &cycle->texts[0];
        } else if (const auto* period = records.Get<CRekordOkresuZRM>(i)) {
            text = &period->texts[0];
        }
        // The text is parsed as a double and truncated, so the number k + 1 written by EntryNumber
        // comes back as an int.
        numbers.push_back(text != nullptr ? static_cast<int>(text->toDouble()) : 0);
    }
    return numbers;
}

// Holds the simulated meter, its segment memory, a progress page, the record slots and the stop
// flag that the reads poll. Tests fill `segments` before calling Reader, because Reader copies
// them into the meter.
class ZrmArchive : public ::testing::Test {
protected:
    // A reader of variant `variant` on an open link, its memory from `segments`.
    std::unique_ptr<CArchiwumZRMIII> Reader(int variant) {
        // The memory is exported on every call, so entries placed after a reader is built do not
        // reach the meter unless it is exported again.
        meter.meter.EditMemory([&](sim::MeterMemory& m) { segments.Export(m, 55, 2); });
        auto reader = TcpReader(meter);
        // Each read test talks over this open link, and an open that fails makes the test fail
        // here.
        EXPECT_EQ(reader->m_protocol.m_link.Open(), 0);
        reader->m_memoryVariant = variant;
        return reader;
    }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    TcpMeter meter{MeterFamily::Zrm};
    zrm::SegmentMemory segments;
    ProgressPage page;
    ArchiveRecords records;
    StopFlag stop{0};
};

// Pure address arithmetic on a reader with no link, so no frames are sent.
TEST_F(ZrmArchive, AreasAndStartEntries) {
    CArchiwumZRMIII reader(SerialFor(), TcpLinkSettings{}, kLinkTcp);
    reader.m_memoryVariant = 1;
    int entry = 0;
    int start = 0;
    // Stepping once back from 0x9A00, the bottom of the hourly area, wraps to 0xB380. That is the
    // last entry of segment 39, 384 bytes past that segment's start at 0xB200.
    EXPECT_EQ(reader.LocateStartRecord(1, 0x9A00, 1, entry, start), 39);
    EXPECT_EQ(entry, 0xB380);
    EXPECT_EQ(entry - start, 384);
    // With no steps the newest entry is the start, and it lies in segment 51.
    EXPECT_EQ(reader.LocateStartRecord(1, 0x9A80, 0, entry, start), 51);
    EXPECT_EQ(entry, 0x9A80);
    EXPECT_EQ(reader.LocateStartRecord(3, 0xEC00, 0, entry, start), 10);
    EXPECT_EQ(entry, 0xEC00);
    // A newest address inside an entry, or outside the area, is no start: also not when the
    // steps would lead into the area.
    EXPECT_EQ(reader.LocateStartRecord(3, 0xEC10, 0, entry, start), -1);
    // 0x1000 is outside the hourly area. 0xB400 lies just above the area, and 0x9980 lies just
    // below it. One step from either would land inside the area, but both are still refused.
    EXPECT_EQ(reader.LocateStartRecord(1, 0x1000, 0, entry, start), -1);
    EXPECT_EQ(reader.LocateStartRecord(1, 0xB400, 1, entry, start), -1);
    EXPECT_EQ(reader.LocateStartRecord(1, 0x9980, 1, entry, start), -1);
    // Going older, the segment number rises. From 51, the lowest address, it wraps to 39.
    EXPECT_EQ(reader.NextArchiveSegment(1, 51), 39);
    EXPECT_EQ(reader.NextArchiveSegment(1, 45), 46);

    CArchiwumZRMIII::SegmentRange range;
    // Each row is {first, last, entrySize} for archive types 1 to 4 under memory variant 3.
    const std::array<std::array<int, 3>, 4> variant3 = {
        {{47, 35, 128}, {34, 19, 128}, {18, 6, 256}, {5, 2, 256}}};
    reader.m_memoryVariant = 3;
    for (int type = 1; type <= 4; ++type) {
        ASSERT_EQ(reader.ArchiveSegmentRange(type, range), 0);
        EXPECT_EQ((std::array<int, 3>{range.first, range.last, range.entrySize}),
                  variant3[type - 1]);
    }
    // Variant 4 has no range for type 1, and its type 4 range starts at segment 9.
    reader.m_memoryVariant = 4;
    EXPECT_EQ(reader.ArchiveSegmentRange(1, range), -1);
    ASSERT_EQ(reader.ArchiveSegmentRange(4, range), 0);
    EXPECT_EQ(range.first, 9);
    // An unknown variant or type 0 gives -1.
    reader.m_memoryVariant = -1;
    EXPECT_EQ(reader.ArchiveSegmentRange(4, range), -1);
    EXPECT_EQ(reader.ArchiveSegmentRange(0, range), -1);

    // Each row is {address, segment expected, start of that segment}. The same segment is returned
    // anywhere from its first byte (0x9400) to its last 16 bytes (0x95F0).
    const std::array<std::array<int, 3>, 5> registers = {{{0x9400, 0x38, 0x9400},
                                                          {0x95F0, 0x38, 0x9400},
                                                          {0x9600, 0x35, 0x9600},
                                                          {0x9800, 0x34, 0x9800},
                                                          {0x99F0, 0x34, 0x9800}}};
    for (const auto& [address, segment, first] : registers) {
        EXPECT_EQ(reader.SegmentOfAddress(static_cast<std::uint16_t>(address), start), segment);
        EXPECT_EQ(start, first);
    }
    // An address below the lowest mapped segment is not found.
    EXPECT_EQ(reader.SegmentOfAddress(0x93FF, start), -1);
}

TEST_F(ZrmArchive, HourlyEntriesNewestFirstAcrossSegments) {
    // Entries sit at 0x9A80 and 0x9A00 in segment 51, then wrap to 0xB380 down to 0xB200 in
    // segment 39. This gives two entries in one segment and four in the other.
    PutEntries(segments, kHourly1, 0x9A80, 6);
    auto reader = Reader(1);
    reader->m_newestHourly = 0x9A80;
    records.Resize(6);
    EXPECT_EQ(reader->ReadHourlyZRM(kMeterAddress, records, 1, 6, page.Progress(), &stop), 6);
    EXPECT_EQ(Numbers(records), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Each segment is asked for once, even though it holds several of the entries read.
    EXPECT_EQ(Blocks(meter.meter), (std::vector<int>{51, 39}));
    EXPECT_EQ(page.Maximum(), 6);
    EXPECT_EQ(page.Position(), 6);
    EXPECT_EQ(page.Status(), QStringLiteral("Wpis 6 z 6"));
    // The read did not end on an empty entry, so the archive end is not marked.
    EXPECT_FALSE(reader->m_archiveEnd);
}

TEST_F(ZrmArchive, SecondEntryOfTheLowestAddressIsTheTopOfTheArea) {
    // The entries are 1 at 0x9A00, then 2 at 0xB380 and 3 at 0xB300. Starting at entry 2 means the
    // read begins straight away in segment 39.
    PutEntries(segments, kHourly1, 0x9A00, 3);
    auto reader = Reader(1);
    reader->m_newestHourly = 0x9A00;
    records.Resize(2);
    EXPECT_EQ(reader->ReadHourlyZRM(kMeterAddress, records, 2, 2, page.Progress(), &stop), 2);
    EXPECT_EQ(Numbers(records), (std::vector<int>{2, 3}));
    EXPECT_EQ(Blocks(meter.meter), (std::vector<int>{39}));
}

TEST_F(ZrmArchive, ReadersKeepToTheirArchiveSize) {
    // Variant 1 daily: 70 asked, at most 64 read.
    PutEntries(segments, kDaily1, Low(kDaily1) + 384, 64);
    auto reader = Reader(1);
    reader->m_newestDaily = static_cast<std::uint16_t>(Low(kDaily1) + 384);
    records.Resize(70);
    // kDaily1 spans 16 segments of 4 entries each, so it holds 64 entries. The read and its
    // progress maximum are capped there, not at the 70 asked for.
    EXPECT_EQ(reader->ReadDailyZRM(kMeterAddress, records, 1, 70, page.Progress(), &stop), 64);
    EXPECT_EQ(page.Maximum(), 64);
    EXPECT_EQ(records.FilledCount(), 64);
    EXPECT_EQ(Numbers(records)[63], 64);

    // Variant 3 yearly: 10 asked, 8 read.
    zrm::SegmentMemory yearly;
    // kYearly3 spans segments 5 to 2, which is 4 segments of two 256-byte entries, so it holds 8
    // entries. The newest entry is placed at the second entry of segment 3.
    PutEntries(yearly, kYearly3, Low(kYearly3) + 256, 8);
    meter.meter.EditMemory([&](sim::MeterMemory& m) { yearly.Export(m, 5, 2); });
    reader->m_memoryVariant = 3;
    reader->m_newestYearly = static_cast<std::uint16_t>(Low(kYearly3) + 256);
    records.Resize(10);
    // The two slots past the area's size stay unfilled and show as 0.
    EXPECT_EQ(reader->ReadYearlyZRM(kMeterAddress, records, 1, 10, page.Progress(), &stop), 8);
    EXPECT_EQ(Numbers(records), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
}

TEST_F(ZrmArchive, EmptyEntryEndsTheArchive) {
    // The entries are at 0x9B80, 0x9B00 and 0x9A80. The slot at 0x9A00, the last one in segment
    // 51, is never written, and the read finds it empty.
    PutEntries(segments, kHourly1, 0x9B80, 3);
    auto reader = Reader(1);
    reader->m_newestHourly = 0x9B80;
    records.Resize(5);
    EXPECT_EQ(reader->ReadHourlyZRM(kMeterAddress, records, 1, 5, page.Progress(), &stop), 3);
    EXPECT_TRUE(reader->m_archiveEnd);
    // When the end is reached early, the progress bar jumps to the number asked for.
    EXPECT_EQ(page.Position(), 5);
    // The empty entry stays in its slot with its 1980 date.
    const auto* end = records.Get<CRekordCykluZRM>(3);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(archivetime::YearOf(end->time), 1980);
    EXPECT_TRUE(records.IsEmpty(4));

    // An empty last entry ends the read one short.
    records.Resize(4);
    // The empty entry is in the slot asked for, yet it is not counted, so the read returns 3 for 4
    // slots.
    EXPECT_EQ(reader->ReadHourlyZRM(kMeterAddress, records, 1, 4, page.Progress(), &stop), 3);
}

TEST_F(ZrmArchive, StopFlag) {
    PutEntries(segments, kHourly1, 0x9B80, 10);
    auto reader = Reader(1);
    reader->m_newestHourly = 0x9B80;
    records.Resize(10);
    // When stop is already set before the read, nothing is asked for and no slot is filled.
    stop = 1;
    EXPECT_EQ(reader->ReadHourlyZRM(kMeterAddress, records, 1, 10, page.Progress(), &stop), 0);
    EXPECT_EQ(records.FilledCount(), 0);

    // Stop pressed while the second segment is asked for: the four entries of the first
    // segment are the result.
    stop = 0;
    // Segment 51 holds the first four entries, because 0x9B80 is its last entry.
    meter.meter.StopAt(2, &stop);
    EXPECT_EQ(reader->ReadHourlyZRM(kMeterAddress, records, 1, 10, page.Progress(), &stop), 4);
    EXPECT_EQ(records.FilledCount(), 4);
}

TEST_F(ZrmArchive, FailedLaterSegment) {
    PutEntries(segments, kDaily1, Low(kDaily1) + 384, 4);
    PutEntries(segments, kHourly1, 0x9B80, 4);
    meter.meter.EditMemory([&](sim::MeterMemory& m) {
        segments.Export(m, 55, 2);
        m.blocks.erase(23); // the daily segment after 38, at the top of the area
        m.blocks.erase(39); // the hourly segment after 51
    });
    // The memory was edited directly, so a reader is built here instead of through Reader, which
    // would export it again and restore the erased segments.
    auto reader = TcpReader(meter);
    ASSERT_EQ(reader->m_protocol.m_link.Open(), 0);
    reader->m_memoryVariant = 1;
    reader->m_newestDaily = static_cast<std::uint16_t>(Low(kDaily1) + 384);
    reader->m_newestHourly = 0x9B80;
    records.Resize(6);
    // The four daily entries fill segment 38, and the daily area wraps from 38 to segment 23. The
    // daily read reports PT_ERR_NO_ANSWER but keeps the four records it already read.
    EXPECT_EQ(reader->ReadDailyZRM(kMeterAddress, records, 1, 6, page.Progress(), &stop),
              PT_ERR_NO_ANSWER);
    EXPECT_EQ(records.FilledCount(), 4);
    records.Resize(6);
    // The hourly read also reaches a missing segment after four entries, but it returns the count
    // 4.
    EXPECT_EQ(reader->ReadHourlyZRM(kMeterAddress, records, 1, 6, page.Progress(), &stop), 4);

    // The first segment missing: nothing is stored.
    meter.meter.EditMemory([](sim::MeterMemory& m) { m.blocks.erase(51); });
    // With the first segment gone, no entry can be read.
    records.Resize(6);
    EXPECT_EQ(reader->ReadHourlyZRM(kMeterAddress, records, 1, 6, page.Progress(), &stop),
              PT_ERR_NO_ANSWER);
    EXPECT_EQ(records.FilledCount(), 0);
    // A failed segment request does not raise a message box.
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(ZrmArchive, StartOutsideTheArchive) {
    // Variant -1 has no archive areas, so the reader refuses before it sends anything.
    auto reader = Reader(-1);
    records.Resize(2);
    EXPECT_EQ(reader->ReadMonthlyZRM(kMeterAddress, records, 1, 2, page.Progress(), &stop), -1);
    reader->m_memoryVariant = 1;
    reader->m_newestMonthly = 0x0100;
    EXPECT_EQ(reader->ReadMonthlyZRM(kMeterAddress, records, 1, 2, page.Progress(), &stop), -1);
    // Each refusal raises the same single box.
    EXPECT_EQ(boxes.Texts(), (std::vector<QString>{Tab5(86), Tab5(86)}));
    EXPECT_TRUE(meter.meter.Frames().empty());
}

// ---- variant 4: block memory ----

class ZrmBlocks : public ZrmArchive {
protected:
    // Builds a variant 4 reader whose bounds are {?, W1, W2, W3, W4, W5}. Blocks 0 to W2-1 are
    // hourly with W1 newest. Blocks W2 to W4-1 are daily with W3 newest. The monthly ring runs
    // down from W5, wrapping below W4 to block 4095.
    std::unique_ptr<CArchiwumZRMIII> BlockReader(std::array<std::uint16_t, 6> bounds) {
        auto reader = TcpReader(meter);
        EXPECT_EQ(reader->m_protocol.m_link.Open(), 0);
        reader->m_memoryVariant = 4;
        reader->m_boundsV4 = bounds;
        return reader;
    }
    // The two-block entry k (its number k + 1) at blocks `first` and `second`.
    void PutRingEntry(int first, int second, int k) {
        // The first 128 bytes go to `first` and the rest to `second`. This is how a monthly entry
        // is split, with `first` as the higher block in the walk.
        const sim::Bytes entry = EntryNumber(k, 256);
        meter.meter.EditMemory([&](sim::MeterMemory& m) {
            m.blocks16[static_cast<std::uint16_t>(first)] =
                zrm::Block16(sim::Bytes(entry.begin(), entry.begin() + 128));
            m.blocks16[static_cast<std::uint16_t>(second)] =
                zrm::Block16(sim::Bytes(entry.begin() + 128, entry.end()));
        });
    }
    // One-block entries numbered by their block.
    void PutBlocks(std::initializer_list<int> blocks, int size = 128) {
        // The blocks are numbered by their own block, so a record's number, block + 1, shows which
        // block it came from.
        meter.meter.EditMemory([&](sim::MeterMemory& m) {
            for (const int block : blocks) {
                const sim::Bytes entry = EntryNumber(block, size);
                m.blocks16[static_cast<std::uint16_t>(block)] = zrm::Block16(entry);
                // For a 256-byte entry the whole entry is stored at `block`, and its second half
                // is also stored at block - 1, the block the monthly walk reads next.
                if (size == 256) {
                    m.blocks16[static_cast<std::uint16_t>(block - 1)] =
                        zrm::Block16(sim::Bytes(entry.begin() + 128, entry.end()));
                }
            }
        });
    }
};

TEST_F(ZrmBlocks, HourlyAndDailyWalkDownAndWrap) {
    // With bounds {0, 2, 28, 30, 64, 100}, the hourly area is blocks 0 to 27 with 2 newest. The
    // daily area is blocks 28 to 63 with 30 newest.
    PutBlocks({2, 1, 0, 27, 26, 30, 29, 28, 63, 62});
    auto reader = BlockReader({0, 2, 28, 30, 64, 100});
    records.Resize(5);
    // From block 2 the read walks down to 0, then wraps to 27 and 26.
    EXPECT_EQ(reader->ReadHourlyV4(kMeterAddress, records, 1, 5, page.Progress(), &stop), 5);
    EXPECT_EQ(Blocks16(meter.meter), (std::vector<int>{2, 1, 0, 27, 26}));
    EXPECT_EQ(Numbers(records), (std::vector<int>{3, 2, 1, 28, 27}));
    EXPECT_EQ(page.Status(), QStringLiteral("Wpis 5 z 5"));

    records.Resize(5);
    // The daily walk wraps from 28, the bottom of its area, to 63, the last block below W4.
    EXPECT_EQ(reader->ReadDailyV4(kMeterAddress, records, 1, 5, page.Progress(), &stop), 5);
    const auto all = Blocks16(meter.meter);
    EXPECT_EQ(std::vector<int>(all.end() - 5, all.end()), (std::vector<int>{30, 29, 28, 63, 62}));

    // A start below the first block wraps at once.
    records.Resize(2);
    // Entry 4 counts three steps down from block 2, past 1 and 0, so it is block 27.
    EXPECT_EQ(reader->ReadHourlyV4(kMeterAddress, records, 4, 2, page.Progress(), &stop), 2);
    const auto wrapped = Blocks16(meter.meter);
    EXPECT_EQ(std::vector<int>(wrapped.end() - 2, wrapped.end()), (std::vector<int>{27, 26}));
}

// Each case builds its own reader from the same fixture meter. A refusal must send no request and
// raise exactly one box. An accepted case must ask for exactly its one block.
TEST_F(ZrmBlocks, OneBlockAreasOrNewestOutsideAreRefused) {
    // Entries in every block a damaged bounds block could lead to: the other archive's
    // blocks included.
    PutBlocks({0, 1, 2, 3, 26, 27, 28, 29, 30, 31, 40, 63, 64, 4095});
    struct Case {
        bool hourly;
        int w1, w2, w3, w4;
        int start;
        int block; // the one block read, -1 for a refusal
    };
    // Each row is {hourly, W1, W2, W3, W4, start, block}. The hourly area holds 28 entries, so
    // start 28 walks 27 steps down from 2 and wraps to block 3. The daily area holds 36 entries,
    // so start 36 walks 35 steps down from 30 and wraps to block 31.
    const Case cases[] = {
        // Hourly area 0..W2-1, newest W1.
        {true, 28, 28, 30, 64, 1, -1},         // W1 = W2: the first daily block
        {true, 40, 28, 30, 64, 1, -1},         // W1 beyond W2
        {true, 0, 0, 30, 64, 1, -1},           // empty area
        {true, 2, 28, 30, 64, 29, -1},         // start beyond the area's entries
        {true, 2, 28, 30, 64, 0, -1},          // start 0: the block above the newest
        {true, 4095, 4097, 4097, 4097, 1, -1}, // area beyond the block memory
        {true, 27, 28, 30, 64, 1, 27},         // newest at the top
        {true, 2, 28, 30, 64, 28, 3},          // the oldest entry
        // Daily area W2..W4-1, newest W3.
        {false, 2, 28, 27, 64, 1, -1},       // W3 below W2: the last hourly block
        {false, 2, 28, 64, 64, 1, -1},       // W3 = W4: the first monthly block
        {false, 2, 28, 28, 28, 1, -1},       // empty area W2 = W4
        {false, 2, 64, 64, 28, 1, -1},       // W4 below W2
        {false, 2, 28, 30, 64, 37, -1},      // start beyond the area's entries
        {false, 2, 4000, 4095, 4097, 1, -1}, // area beyond the block memory
        {false, 2, 28, 28, 64, 1, 28},       // newest at the bottom
        {false, 2, 28, 63, 64, 1, 63},       // newest at the top
        {false, 2, 28, 30, 64, 36, 31},      // the oldest entry
    };
    for (const Case& c : cases) {
        boxes.Clear();
        // Blocks asked for before this case are counted here, so only the requests made by this
        // case are compared.
        const std::size_t before = Blocks16(meter.meter).size();
        auto reader =
            BlockReader({0, static_cast<std::uint16_t>(c.w1), static_cast<std::uint16_t>(c.w2),
                         static_cast<std::uint16_t>(c.w3), static_cast<std::uint16_t>(c.w4), 4095});
        records.Resize(1);
        const int result =
            c.hourly
                ? reader->ReadHourlyV4(kMeterAddress, records, c.start, 1, page.Progress(), &stop)
                : reader->ReadDailyV4(kMeterAddress, records, c.start, 1, page.Progress(), &stop);
        const auto all = Blocks16(meter.meter);
        const std::vector<int> asked(all.begin() + static_cast<long>(before), all.end());
        if (c.block < 0) {
            EXPECT_EQ(result, -1) << c.hourly << ' ' << c.w1 << ' ' << c.w2 << ' ' << c.w3 << ' '
                                  << c.w4 << ' ' << c.start;
            EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(86)});
            EXPECT_EQ(records.FilledCount(), 0);
            EXPECT_TRUE(asked.empty());
        } else {
            EXPECT_EQ(result, 1) << c.hourly << ' ' << c.start;
            EXPECT_TRUE(boxes.Texts().empty());
            EXPECT_EQ(asked, std::vector<int>{c.block});
            EXPECT_EQ(Numbers(records), std::vector<int>{c.block + 1});
        }
    }
}

TEST_F(ZrmBlocks, FailedBlockLeavesAnEmptySlot) {
    PutBlocks({2, 0, 27, 26});
    auto reader = BlockReader({0, 2, 28, 30, 64, 100});
    records.Resize(5);
    // Block 1 is missing, so its slot stays empty. The read still goes on and counts all five
    // slots.
    EXPECT_EQ(reader->ReadHourlyV4(kMeterAddress, records, 1, 5, page.Progress(), &stop), 5);
    EXPECT_EQ(Numbers(records), (std::vector<int>{3, 0, 1, 28, 27}));
    EXPECT_TRUE(records.IsEmpty(1));
}

TEST_F(ZrmBlocks, EmptyBlockEndsAndStopEnds) {
    PutBlocks({2, 1});
    meter.meter.EditMemory(
        [](sim::MeterMemory& m) { m.blocks16[0] = zrm::Block16(zrm::EmptyEntry(128)); });
    // Block 0 holds an empty entry, so the walk from 2 stops after blocks 2 and 1.
    auto reader = BlockReader({0, 2, 28, 30, 64, 100});
    records.Resize(5);
    EXPECT_EQ(reader->ReadHourlyV4(kMeterAddress, records, 1, 5, page.Progress(), &stop), 2);
    EXPECT_TRUE(reader->m_archiveEnd);
    EXPECT_EQ(page.Position(), 5);

    // Blocks 0, 27 and 26 now hold entries, so the second read is ended by the stop flag, not by
    // an empty block.
    PutBlocks({0, 27, 26});
    meter.meter.StopAt(2, &stop);
    records.Resize(5);
    // With StopAt(2) the read returns two entries.
    EXPECT_EQ(reader->ReadHourlyV4(kMeterAddress, records, 1, 5, page.Progress(), &stop), 2);
}

TEST_F(ZrmBlocks, MonthlyEntriesTakeTwoBlocks) {
    // Newest entry at blocks 110 and 109, then 108 and 107.
    PutBlocks({110, 108}, 256);
    auto reader = BlockReader({0, 2, 28, 30, 100, 110});
    records.Resize(2);
    // Each entry takes the block read first and the one below it. Numbers follow the first block,
    // so they are 110 + 1 and 108 + 1.
    EXPECT_EQ(reader->ReadMonthlyV4(kMeterAddress, records, 1, 2, page.Progress(), &stop), 2);
    EXPECT_EQ(Blocks16(meter.meter), (std::vector<int>{110, 109, 108, 107}));
    EXPECT_EQ(Numbers(records), (std::vector<int>{111, 109}));
}

TEST_F(ZrmBlocks, MonthlyEntryAtTheBottomEndsAtTheTop) {
    // W5 = W4: the first half is block W4, the second half block 4095; the next entry is
    // blocks 4094 and 4093.
    PutRingEntry(100, 4095, 41);
    PutRingEntry(4094, 4093, 7);
    // W5 = W4 = 100, so the newest entry starts at the very bottom of the ring.
    auto reader = BlockReader({0, 2, 28, 30, 100, 100});
    records.Resize(2);
    EXPECT_EQ(reader->ReadMonthlyV4(kMeterAddress, records, 1, 2, page.Progress(), &stop), 2);
    EXPECT_EQ(Blocks16(meter.meter), (std::vector<int>{100, 4095, 4094, 4093}));
    EXPECT_EQ(Numbers(records), (std::vector<int>{42, 8}));
}

TEST_F(ZrmBlocks, MonthlyRingWalksOnFromTheTop) {
    // W4 = 100, W5 = 102: (102, 101), (100, 4095), (4094, 4093), (4092, 4091).
    PutRingEntry(102, 101, 0);
    PutRingEntry(100, 4095, 1);
    PutRingEntry(4094, 4093, 2);
    PutRingEntry(4092, 4091, 3);
    // The ring runs from W4 = 100 up to 4095, and the walk from 102 wraps below 100 to 4095 in the
    // middle of an entry.
    auto reader = BlockReader({0, 2, 28, 30, 100, 102});
    records.Resize(4);
    EXPECT_EQ(reader->ReadMonthlyV4(kMeterAddress, records, 1, 4, page.Progress(), &stop), 4);
    EXPECT_EQ(Blocks16(meter.meter),
              (std::vector<int>{102, 101, 100, 4095, 4094, 4093, 4092, 4091}));
    EXPECT_EQ(Numbers(records), (std::vector<int>{1, 2, 3, 4}));

    // A start below the bottom of the area: each start its own month, W4 above 0.
    for (const int start : {3, 4}) {
        // Starts 3 and 4 count two-block steps from W5. They land past the wrap, at the pairs
        // (4094, 4093) and (4092, 4091).
        const std::size_t before = Blocks16(meter.meter).size();
        records.Resize(1);
        EXPECT_EQ(reader->ReadMonthlyV4(kMeterAddress, records, start, 1, page.Progress(), &stop),
                  1);
        const auto blocks = Blocks16(meter.meter);
        EXPECT_EQ(std::vector<int>(blocks.begin() + static_cast<long>(before), blocks.end()),
                  start == 3 ? (std::vector<int>{4094, 4093}) : (std::vector<int>{4092, 4091}));
        EXPECT_EQ(Numbers(records), std::vector<int>{start});
    }
}

TEST_F(ZrmBlocks, MonthlyEntryIsDecodedOnlyFromItsOwnHalves) {
    // An odd ring of five blocks (W4 = 4091): two whole entries; a third would need the
    // newest entry's first half, and is not read.
    PutRingEntry(4093, 4092, 0);
    PutRingEntry(4091, 4095, 1);
    const sim::Bytes stray = EntryNumber(5, 256);
    meter.meter.EditMemory([&stray](sim::MeterMemory& m) {
        // Block 4094 holds a first half that would complete a third entry only by reusing block
        // 4093.
        m.blocks16[4094] = zrm::Block16(sim::Bytes(stray.begin(), stray.begin() + 128));
    });
    auto reader = BlockReader({0, 2, 28, 30, 4091, 4093});
    records.Resize(3);
    // The read stops once a further entry would need a block already used by the newest entry.
    // Block 4094 is never asked for, and the third slot stays empty.
    EXPECT_EQ(reader->ReadMonthlyV4(kMeterAddress, records, 1, 3, page.Progress(), &stop), 2);
    EXPECT_EQ(Blocks16(meter.meter), (std::vector<int>{4093, 4092, 4091, 4095}));
    EXPECT_EQ(Numbers(records), (std::vector<int>{1, 2, 0}));
    EXPECT_TRUE(records.IsEmpty(2));

    // A failed second half leaves the slot empty rather than filled from another entry.
    PutRingEntry(102, 101, 0);
    PutRingEntry(100, 4095, 1);
    // With block 101 missing, the newest entry's second half cannot be read. Its slot stays empty,
    // but the slot is still counted in the result of 2.
    meter.meter.EditMemory([](sim::MeterMemory& m) { m.blocks16.erase(101); });
    reader = BlockReader({0, 2, 28, 30, 100, 102});
    records.Resize(2);
    EXPECT_EQ(reader->ReadMonthlyV4(kMeterAddress, records, 1, 2, page.Progress(), &stop), 2);
    EXPECT_TRUE(records.IsEmpty(0));
    EXPECT_EQ(Numbers(records), (std::vector<int>{0, 2}));
}

TEST_F(ZrmBlocks, MonthlyAreaOrNewestOutsideIsRefused) {
    struct Case {
        int w4;
        int w5;
        int start;
    };
    // The cases are W5 below W4, a newest block beyond 4095, an area of one block or none within
    // 4095, and a start of 3 in a four-block ring, which holds only two entries.
    for (const Case c : {Case{100, 99, 1}, Case{100, 4096, 1}, Case{4095, 4095, 1},
                         Case{4096, 4096, 1}, Case{4092, 4094, 3}}) {
        boxes.Clear();
        auto reader = BlockReader(
            {0, 2, 28, 30, static_cast<std::uint16_t>(c.w4), static_cast<std::uint16_t>(c.w5)});
        records.Resize(1);
        EXPECT_EQ(reader->ReadMonthlyV4(kMeterAddress, records, c.start, 1, page.Progress(), &stop),
                  -1)
            << c.w4 << ' ' << c.w5;
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(86)});
        EXPECT_EQ(records.FilledCount(), 0);
    }
    // None of the refused cases asked the meter for any block.
    EXPECT_TRUE(Blocks16(meter.meter).empty());
}

} // namespace
