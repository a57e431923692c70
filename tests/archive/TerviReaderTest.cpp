/*
 * Tests the Tervi archive reads of CArchiwumZRMIII against a simulated Tervi meter reached over
 * TCP. The covered reads are identification, the ranges of the four archives, entries fetched by
 * pointer request (command 0x2E) and by index request (command 0x2F), the error log, and the three
 * entry decoders. Each test first fills the simulated meter's memory through SetArchive, which
 * builds entries from Values. It then checks the data bytes the meter received (RequestsOf), the
 * filled records, the progress page and the reader's fields. Frame builds answer frames so the
 * decoders can be tested without any link.
 */
#include "tests/archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

using namespace archivetest;
using sim::MeterFamily;
namespace tervi = sim::tervi;

namespace {

// Only index and energy depend on the argument, so entries can be told apart by entryIndex. The
// other values are fixed edge cases. 0x80000000 in inputs[3] is expected to decode to INT_MIN, and
// 0xFFFF in current and extremes is expected to decode to 0.
tervi::EntryValues Values(std::uint32_t index) {
    tervi::EntryValues v;
    v.index = index;
    v.year = 14;
    v.month = 3;
    v.day = 9;
    v.hour = 7;
    v.minute = 45;
    v.energy = 2500 + index;
    v.volume = 0xFFFFFA24; // -1500
    v.hours1 = 1234;
    v.hours2 = 56;
    v.inputs[0] = {0, 12, 5};
    v.inputs[3] = {3, 0x80000000, 7};
    v.current = {125, 0xFFFF, 6512, 300};
    v.extremes = {0xFFFF, 2, 3, 4, 6512, 6, 7, 0xFFFF};
    v.stamps[0] = {14, 3, 9, 7};
    v.stamps[7] = {0, 0, 0, 23};
    v.period = 0x5A;
    return v;
}

// An answer frame as the frame layer hands it on: header, data, check byte, end byte.
std::vector<std::uint8_t> Frame(const sim::Bytes& contents) {
    // The frame is the contents plus 9 bytes: 0x53 at offset 0, zeros at 1..5, the contents from
    // offset 6, the check byte at size+6, a zero, and 0x16 last. For example, a 74-byte daily
    // frame carries 65 content bytes, an 82-byte hourly frame 73 and a 122-byte period frame 113.
    std::vector<std::uint8_t> frame(contents.size() + 9, 0x00);
    frame[0] = 0x53;
    std::copy(contents.begin(), contents.end(), frame.begin() + 6);
    frame[contents.size() + 6] = sim::meterwire::Crc8(contents);
    frame[contents.size() + 8] = 0x16;
    return frame;
}

// Requests of one command: their data bytes.
std::vector<sim::Bytes> RequestsOf(const sim::MeterSim& meter, int command) {
    std::vector<sim::Bytes> requests;
    for (const auto& frame : meter.Frames()) {
        if (frame.command == command) {
            requests.push_back(frame.data);
        }
    }
    return requests;
}

// The data of one 0x2F request is the archive type followed by the index as four little-endian
// bytes, so (1, 99) gives {1, 99, 0, 0, 0}.
sim::Bytes EntryRequest(int type, std::uint32_t index) {
    return {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(index & 0xFF),
            static_cast<std::uint8_t>((index >> 8) & 0xFF),
            static_cast<std::uint8_t>((index >> 16) & 0xFF),
            static_cast<std::uint8_t>(index >> 24)};
}

// A fresh fixture is built for every test, with its stop flag at 0. The store is constructed from
// dir.Path(), so dir must stay declared before it.
class TerviReader : public ::testing::Test {
protected:
    // Archive `type` with entries newest..newest-count+1 built by `entry`.
    void SetArchive(int type, std::uint32_t newest, int count,
                    sim::Bytes (*entry)(const tervi::EntryValues&), std::uint16_t stored = 0) {
        meter.meter.EditMemory([&](sim::MeterMemory& m) {
            auto& archive = m.archives[static_cast<std::uint8_t>(type)];
            // A nonzero stored overrides count. This lets an archive report, say, 10 stored
            // entries while holding none.
            archive.stored = stored != 0 ? stored : static_cast<std::uint16_t>(count);
            archive.newest = newest;
            for (int k = 0; k < count; ++k) {
                // Entries run downward from newest; newest 100 with count 3 fills indexes 100, 99
                // and 98.
                archive.entries[newest - static_cast<std::uint32_t>(k)] = entry(Values(newest - k));
            }
        });
    }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    TcpMeter meter{MeterFamily::Tervi};
    ProgressPage page;
    ArchiveRecords records;
    StopFlag stop{0};
};

TEST_F(TerviReader, Identification) {
    auto reader = TcpReader(meter);
    // Identification returns 2 and leaves the link open.
    EXPECT_EQ(reader->IdentifyTervi(kMeterAddress), 2);
    EXPECT_EQ(reader->m_terviVersion, QStringLiteral("0205"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return meter.device.IsConnected(); }));

    // A ZRM-family meter stays silent and gives PT_ERR_NO_ANSWER, while a refused connection gives
    // -1. A dead link is therefore told apart from a silent meter.
    TcpMeter older(MeterFamily::Zrm);
    EXPECT_EQ(TcpReader(older)->IdentifyTervi(kMeterAddress), PT_ERR_NO_ANSWER);
    const sim::RefusingPort refused;
    CArchiwumZRMIII nowhere(SerialFor(), TcpFor(refused.Port()), kLinkTcp);
    EXPECT_EQ(nowhere.IdentifyTervi(kMeterAddress), -1);
}

TEST_F(TerviReader, RangesOfTheFourArchives) {
    // Type t gets newest 1000t+7 and stored 10t, with no entries. Types 1..4 should therefore
    // yield counts 10, 20, 30, 40 and newest indexes 1007..4007.
    for (int type = 1; type <= 4; ++type) {
        SetArchive(type, 1000u * type + 7u, 0, tervi::DailyEntry,
                   static_cast<std::uint16_t>(10 * type));
    }
    auto reader = TcpReader(meter);
    EXPECT_EQ(reader->ReadRangesTervi(kMeterAddress), 0);
    const CZakresyArchiwum& r = reader->m_ranges;
    EXPECT_EQ((std::array<int, 4>{r.hourlyCount, r.dailyCount, r.monthlyCount, r.yearlyCount}),
              (std::array<int, 4>{10, 20, 30, 40}));
    EXPECT_EQ(r.newestIndex, (std::array<std::uint32_t, 4>{1007, 2007, 3007, 4007}));
    // After a successful range read the link is closed.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !meter.device.IsConnected(); }));

    // A failed request of the second archive ends the read at once.
    meter.meter.QueueModes({sim::MeterMode::Normal, sim::MeterMode::WrongAddress});
    // The first exchange is answered normally and the second from a wrong address. The hourly
    // count of 10 is kept, the daily count stays 0, and this time the link stays connected.
    auto second = TcpReader(meter);
    EXPECT_EQ(second->ReadRangesTervi(kMeterAddress), PT_ERR_ECHO);
    EXPECT_EQ(second->m_ranges.hourlyCount, 10);
    EXPECT_EQ(second->m_ranges.dailyCount, 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return meter.device.IsConnected(); }));
}

TEST_F(TerviReader, SilentArchiveCostsThreeTriesAndClosesTheLink) {
    // Archive 4 is left without data, so the meter does not answer its request.
    for (int type = 1; type <= 3; ++type) {
        SetArchive(type, 5, 0, tervi::DailyEntry, 1);
    }
    auto reader = TcpReader(meter);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(reader->ReadRangesTervi(kMeterAddress), PT_ERR_NO_ANSWER);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
    // Three exchanges of the fourth archive, each followed by a pause of one second.
    EXPECT_GE(ms, 3000);
    // Six requests: one each for archives 1..3, then three tries for archive 4.
    EXPECT_EQ(RequestsOf(meter.meter, 0x2E).size(), 6U);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !meter.device.IsConnected(); }));
}

TEST_F(TerviReader, NewestEntryComesWithThePointerRequest) {
    // Reading one entry from start 1 needs only the pointer request {2, 1}, whose answer carries
    // the newest entry. newestIndex[1] holds the daily archive, type 2.
    SetArchive(2, 100, 3, tervi::DailyEntry);
    auto reader = TcpReader(meter);
    records.Resize(1);
    EXPECT_EQ(reader->ReadArchiveTervi(kMeterAddress, 2, 1, 1, records, page.Progress(), &stop), 1);
    EXPECT_EQ(RequestsOf(meter.meter, 0x2E), (std::vector<sim::Bytes>{{2, 1}}));
    EXPECT_TRUE(RequestsOf(meter.meter, 0x2F).empty());
    const auto* record = records.Get<CRekordTervi>(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->entryIndex, 100);
    EXPECT_EQ(reader->m_ranges.newestIndex[1], 100U);
    EXPECT_EQ(page.Position(), 1);
}

TEST_F(TerviReader, PointerAnswerInsteadOfTheNewestEntry) {
    // Only older entries: the meter answers selector 1 with its pointer answer.
    SetArchive(1, 100, 3, tervi::HourlyEntry);
    // Removing entry 100 leaves no newest entry for selector 1. Slot 0 stays empty, and entries 99
    // and 98 are fetched with 0x2F.
    meter.meter.EditMemory([](sim::MeterMemory& m) { m.archives[1].entries.erase(100); });
    auto reader = TcpReader(meter);
    records.Resize(3);
    EXPECT_EQ(reader->ReadArchiveTervi(kMeterAddress, 1, 1, 3, records, page.Progress(), &stop), 3);
    EXPECT_EQ(RequestsOf(meter.meter, 0x2F),
              (std::vector<sim::Bytes>{EntryRequest(1, 99), EntryRequest(1, 98)}));
    EXPECT_TRUE(records.IsEmpty(0));
    ASSERT_NE(records.Get<CRekordTervi>(1), nullptr);
    EXPECT_EQ(records.Get<CRekordTervi>(1)->entryIndex, 99);
    EXPECT_EQ(records.Get<CRekordTervi>(2)->entryIndex, 98);
}

TEST_F(TerviReader, LaterStartUsesThePointer) {
    // Start 3 uses selector 0, which only gives the pointer. Entries are then requested from 100 -
    // (3 - 1) = 98 downward: 98, then 97.
    SetArchive(3, 100, 5, tervi::PeriodEntry);
    auto reader = TcpReader(meter);
    records.Resize(2);
    EXPECT_EQ(reader->ReadArchiveTervi(kMeterAddress, 3, 3, 2, records, page.Progress(), &stop), 2);
    EXPECT_EQ(RequestsOf(meter.meter, 0x2E), (std::vector<sim::Bytes>{{3, 0}}));
    EXPECT_EQ(RequestsOf(meter.meter, 0x2F),
              (std::vector<sim::Bytes>{EntryRequest(3, 98), EntryRequest(3, 97)}));
    EXPECT_EQ(records.Get<CRekordTervi>(0)->entryIndex, 98);
    EXPECT_EQ(records.Get<CRekordTervi>(1)->entryIndex, 97);
    EXPECT_EQ(page.Status(), QStringLiteral("Wpis 2 z 2"));
}

TEST_F(TerviReader, WrongLayoutAndFailedEntriesLeaveEmptySlots) {
    // The daily archive answers with hourly entries: the daily decoder refuses them.
    SetArchive(2, 50, 3, tervi::HourlyEntry);
    auto reader = TcpReader(meter);
    records.Resize(3);
    EXPECT_EQ(reader->ReadArchiveTervi(kMeterAddress, 2, 1, 3, records, page.Progress(), &stop), 3);
    // The return counts handled entries, not filled ones: 3 handled, 0 filled.
    EXPECT_EQ(records.FilledCount(), 0);

    // A bad answer is not repeated and the read goes on.
    SetArchive(2, 50, 3, tervi::DailyEntry);
    // The pointer exchange carrying entry 50 succeeds, and the request for entry 49 gets a
    // wrong-command answer. Entry 49 is not retried, so slot 1 stays empty while slot 2 (entry 48)
    // is filled.
    meter.meter.QueueModes({sim::MeterMode::Normal, sim::MeterMode::WrongCommand});
    records.Resize(3);
    EXPECT_EQ(reader->ReadArchiveTervi(kMeterAddress, 2, 1, 3, records, page.Progress(), &stop), 3);
    EXPECT_FALSE(records.IsEmpty(0));
    EXPECT_TRUE(records.IsEmpty(1));
    EXPECT_FALSE(records.IsEmpty(2));
}

TEST_F(TerviReader, StopDuringTheThirdEntry) {
    SetArchive(2, 50, 10, tervi::DailyEntry);
    auto reader = TcpReader(meter);
    records.Resize(10);
    meter.meter.StopAt(3, &stop);
    // The run ends after the entry under way: three of ten handled.
    EXPECT_EQ(reader->ReadArchiveTervi(kMeterAddress, 2, 1, 10, records, page.Progress(), &stop),
              3);
    // Only the three handled entries are filled, and the progress page stops at the same position.
    EXPECT_EQ(records.FilledCount(), 3);
    EXPECT_FALSE(records.IsEmpty(2));
    EXPECT_EQ(page.Position(), 3);
}

TEST_F(TerviReader, ArgumentsAndFailures) {
    auto reader = TcpReader(meter);
    // Archive type 6 is refused with -1, but the link has been opened by then.
    EXPECT_EQ(reader->ReadArchiveTervi(kMeterAddress, 6, 1, 1, records, page.Progress(), &stop),
              -1);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return meter.device.IsConnected(); }));
    std::array<std::uint8_t, 64> answer{};
    // Selector 4 is refused with -1.
    EXPECT_EQ(reader->ReadPointerTervi(kMeterAddress, 1, 4, answer), -1);
    SetArchive(5, 77, 0, tervi::ErrorLogEntry, 12);
    // The error log pointer answer is 14 bytes. With contents starting at offset 6, the stored
    // count 12 sits at answer[6] and the low byte of newest 77 at answer[8].
    EXPECT_EQ(reader->ReadPointerTervi(kMeterAddress, 5, 0, answer), 14);
    EXPECT_EQ(answer[6], 12);
    EXPECT_EQ(answer[8], 77);

    // The error log with no entry to read: the link opens, nothing is asked.
    const auto asked = meter.meter.Frames().size();
    EXPECT_EQ(reader->ReadArchiveTervi(kMeterAddress, 5, 77, 0, records, page.Progress(), &stop),
              0);
    EXPECT_EQ(meter.meter.Frames().size(), asked);
    // With a count of 0 the progress maximum is set to 0.
    EXPECT_EQ(page.Maximum(), 0);
}

TEST_F(TerviReader, ErrorLogEntriesGoToTheReader) {
    meter.meter.EditMemory([](sim::MeterMemory& m) {
        auto& log = m.archives[5];
        log.stored = 3;
        log.newest = 40;
        for (std::uint32_t i = 38; i <= 40; ++i) {
            auto v = Values(i);
            // Only entry 40 gets states with bits that produce codes: state1 0x22 and state2 0x08.
            v.state1 = i == 40 ? 0x22 : 0x01;
            v.state2 = i == 40 ? 0x08 : 0x01;
            log.entries[i] = tervi::ErrorLogEntry(v);
        }
    });
    auto reader = TcpReader(meter);
    EXPECT_EQ(reader->ReadArchiveTervi(kMeterAddress, 5, 40, 3, records, page.Progress(), &stop),
              3);
    // The error log is read entirely by index from the requested start 40 downward. No 0x2E
    // request is made.
    EXPECT_EQ(
        RequestsOf(meter.meter, 0x2F),
        (std::vector<sim::Bytes>{EntryRequest(5, 40), EntryRequest(5, 39), EntryRequest(5, 38)}));
    // Error log entries are stored in reader->m_errorLog, not in records.
    const CRekordTervi& newest = reader->m_errorLog[0];
    EXPECT_EQ(newest.entryIndex, 40);
    // 0x2A is 0x22 | 0x08. The codes 32/2/8 follow the set bits 0x20 and 0x02 of state1 and 0x08
    // of state2. The 0x01 states of entry 39 give flagsByte 0 and no codes.
    EXPECT_EQ(newest.flagsByte, 0x2A);
    EXPECT_EQ(newest.appearedBits, 0x22);
    EXPECT_EQ(newest.codeList, QStringLiteral("32/2/8"));
    EXPECT_EQ(newest.stateList, QStringLiteral("P/P/U"));
    EXPECT_EQ(reader->m_errorLog[1].flagsByte, 0);
    EXPECT_TRUE(reader->m_errorLog[1].codeList.isEmpty());
    EXPECT_EQ(reader->m_lastStatus, 0);
}

TEST_F(TerviReader, DecodersReadEveryField) {
    // The decoders take a frame buffer and its length, so no link settings are needed. Index
    // 0x80000000 checks that unsigned fields are read as signed: entryIndex becomes INT_MIN and
    // energy becomes 2500 + INT_MIN.
    CArchiwumZRMIII reader(SerialFor(), TcpLinkSettings{}, kLinkTcp);
    const tervi::EntryValues v = Values(0x80000000);

    CRekordTervi daily;
    auto frame = Frame(tervi::DailyEntry(v));
    ASSERT_EQ(frame.size(), 74U);
    ASSERT_EQ(reader.DecodeDailyTervi(daily, frame, 74), 0);
    EXPECT_EQ(daily.entryIndex, INT_MIN);
    EXPECT_EQ((std::array<int, 5>{daily.year, daily.month, daily.day, daily.hour, daily.minute}),
              (std::array<int, 5>{14, 3, 9, 7, 45}));
    EXPECT_EQ(daily.energy, 2500 + INT_MIN);
    EXPECT_EQ(daily.volume, -1500);
    EXPECT_EQ(daily.hoursCounter1, 1234);
    EXPECT_EQ(daily.hoursCounter2, 56);
    EXPECT_EQ(
        (std::array<int, 3>{daily.inputs[0].high, daily.inputs[0].whole, daily.inputs[0].fraction}),
        (std::array<int, 3>{0, 12, 5}));
    EXPECT_EQ(
        (std::array<int, 3>{daily.inputs[3].high, daily.inputs[3].whole, daily.inputs[3].fraction}),
        (std::array<int, 3>{3, INT_MIN, 7}));
    // A daily decoder given an 82-byte hourly frame refuses it with 1.
    EXPECT_EQ(reader.DecodeDailyTervi(daily, Frame(tervi::HourlyEntry(v)), 82), 1);

    CRekordTervi hourly;
    ASSERT_EQ(reader.DecodeHourlyTervi(hourly, Frame(tervi::HourlyEntry(v)), 82), 0);
    EXPECT_EQ(hourly.volume, -1500);
    EXPECT_EQ(hourly.power.current, 125);
    EXPECT_EQ(hourly.flow.current, 0); // 0xFFFF
    EXPECT_EQ(hourly.temperature1.current, 6512);
    EXPECT_EQ(hourly.temperature2.current, 300);
    CRekordTervi untouched;
    untouched.energy = 9;
    // On refusal the hourly decoder leaves every field of the record as it was.
    EXPECT_EQ(reader.DecodeHourlyTervi(untouched, Frame(tervi::DailyEntry(v)), 74), 1);
    EXPECT_EQ(untouched.energy, 9);

    CRekordTervi period;
    period.minute = 33;
    // The period decoder overwrites the preset minute 33 with 0, even though the values carry
    // minute 45.
    ASSERT_EQ(reader.DecodePeriodTervi(period, Frame(tervi::PeriodEntry(v)), 122), 0);
    EXPECT_EQ(period.minute, 0);
    EXPECT_EQ(period.hour, 7);
    EXPECT_EQ(period.volume, -1500);
    EXPECT_EQ(period.power.extreme1, 0); // 0xFFFF
    EXPECT_EQ(period.power.extreme2, 2);
    EXPECT_EQ(period.flow.extreme1, 3);
    EXPECT_EQ(period.flow.extreme2, 4);
    EXPECT_EQ(period.temperature1.extreme1, 6512);
    EXPECT_EQ(period.temperature2.extreme2, 0); // 0xFFFF
    EXPECT_EQ(period.power.extreme1Stamp.year, 14);
    EXPECT_EQ(period.power.extreme1Stamp.hour, 7);
    EXPECT_EQ(period.temperature2.extreme2Stamp.hour, 23);
    EXPECT_EQ(period.flagsByte, 0x5A);
    // The period decoder refuses a daily frame with -1, unlike the 1 returned by the other two
    // decoders.
    EXPECT_EQ(reader.DecodePeriodTervi(period, Frame(tervi::DailyEntry(v)), 74), -1);
}

TEST_F(TerviReader, CopyFromKeepsIndexQuantitiesAndStates) {
    CRekordTervi source;
    source.entryIndex = 7;
    source.day = 5;
    source.energy = 11;
    source.power.current = 99;
    source.state1 = 3;
    source.codeList = QStringLiteral("2");
    source.durationText = QStringLiteral("1 d");
    CRekordTervi target;
    target.entryIndex = 1;
    target.power.current = 2;
    target.state1 = 9;
    // The target's entryIndex, power.current and state1 are kept. Day, energy, codeList and
    // durationText are taken from the source.
    target.CopyFrom(source);
    EXPECT_EQ(target.entryIndex, 1);
    EXPECT_EQ(target.power.current, 2);
    EXPECT_EQ(target.state1, 9);
    EXPECT_EQ(target.day, 5);
    EXPECT_EQ(target.energy, 11);
    EXPECT_EQ(target.codeList, QStringLiteral("2"));
    EXPECT_EQ(target.durationText, QStringLiteral("1 d"));
}

} // namespace
