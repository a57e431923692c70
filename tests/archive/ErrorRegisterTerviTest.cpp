#include "tests/archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

using namespace archivetest;
using sim::MeterFamily;
namespace tervi = sim::tervi;

namespace {

// A log entry of 2014-03-<day> <hour>:00 with the two state bytes.
tervi::EntryValues LogEntry(std::uint8_t state1, std::uint8_t state2, int day, int hour = 0) {
    tervi::EntryValues v;
    v.year = 14;
    v.month = 3;
    v.day = static_cast<std::uint8_t>(day);
    v.hour = static_cast<std::uint8_t>(hour);
    v.state1 = state1;
    v.state2 = state2;
    v.energy = 12345;
    return v;
}

// An answer frame as the frame layer hands it on: header, data, check byte, end byte.
std::vector<std::uint8_t> Frame(const sim::Bytes& contents) {
    std::vector<std::uint8_t> frame(contents.size() + 9, 0x00);
    frame[0] = 0x53;
    std::copy(contents.begin(), contents.end(), frame.begin() + 6);
    frame[contents.size() + 6] = sim::meterwire::Crc8(contents);
    frame[contents.size() + 8] = 0x16;
    return frame;
}

std::vector<int> PairList(const CArchiwumZRMIII& reader, int length) {
    return std::vector<int>(reader.m_pairList.begin(), reader.m_pairList.begin() + length);
}

class ErrorRegisterTervi : public ::testing::Test {
protected:
    // Decodes entries (newest first) into the reader's log as a read would.
    void Decode(CArchiwumZRMIII& r, const std::vector<tervi::EntryValues>& entries) {
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const auto frame = Frame(tervi::ErrorLogEntry(entries[k]));
            ASSERT_EQ(r.DecodeErrorLogTervi(r.m_errorLog[k], frame,
                                            static_cast<std::uint16_t>(frame.size())),
                      0);
        }
    }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    TcpMeter meter{MeterFamily::Tervi};
    ProgressPage page;
    StopFlag stop{0};
    CArchiwumZRMIII local{SerialFor(), TcpLinkSettings{}, kLinkTcp};
};

TEST_F(ErrorRegisterTervi, StateBytesGiveCodesAndLetters) {
    struct Case {
        std::uint8_t state1, state2;
        std::uint8_t flags, appeared;
        const char* codes;
        const char* states;
    };
    const Case cases[] = {
        {0x22, 0x08, 0x2A, 0x22, "32/2/8", "P/P/U"},
        {0x01, 0x00, 0x01, 0x00, "", ""},
        {0x5A, 0x5A, 0x00, 0x00, "", ""},
        {0xFE, 0x00, 0xFE, 0xFE, "32/2/4/8/16/128/64", "P/P/P/P/P/P/P"},
        {0x00, 0xC1, 0xC1, 0x00, "128/64", "U/U"},
        {0x90, 0x14, 0x84, 0x80, "4/128", "U/P"},
    };
    for (const Case& c : cases) {
        CRekordTervi record;
        record.durationText = QStringLiteral("old");
        const auto frame = Frame(tervi::ErrorLogEntry(LogEntry(c.state1, c.state2, 9, 7)));
        ASSERT_EQ(frame.size(), 76U);
        EXPECT_EQ(local.DecodeErrorLogTervi(record, frame, 76), 0);
        EXPECT_EQ(record.state1, c.state1);
        EXPECT_EQ(record.state2, c.state2);
        EXPECT_EQ(record.flagsByte, c.flags) << int(c.state1);
        EXPECT_EQ(record.appearedBits, c.appeared) << int(c.state1);
        EXPECT_EQ(record.codeList, QString::fromLatin1(c.codes));
        EXPECT_EQ(record.stateList, QString::fromLatin1(c.states));
        EXPECT_TRUE(record.durationText.isEmpty());
        EXPECT_EQ(record.day, 9);
        EXPECT_EQ(record.hour, 7);
        EXPECT_EQ(record.energy, 12345);
    }

    // No frame, or a short one: the record stays as it was.
    CRekordTervi record;
    record.flagsByte = 0x40;
    const auto frame = Frame(tervi::ErrorLogEntry(LogEntry(0x22, 0x08, 9)));
    EXPECT_EQ(local.DecodeErrorLogTervi(record, {}, 76), -1);
    EXPECT_EQ(local.DecodeErrorLogTervi(record, frame, 75), -2);
    EXPECT_EQ(local.DecodeErrorLogTervi(record, std::span(frame).first(74), 76), -2);
    EXPECT_EQ(record.flagsByte, 0x40);
    EXPECT_EQ(record.day, 0);
}

TEST_F(ErrorRegisterTervi, PairingOfThreeEntries) {
    // Entry 2 (oldest) sets 0x02, entry 1 clears it, entry 0 sets 0x20.
    Decode(local,
           {LogEntry(0x20, 0x00, 9), LogEntry(0x00, 0x02, 7, 12), LogEntry(0x02, 0x00, 6, 10)});
    const int length = local.PairErrorEventsTervi(3);
    EXPECT_EQ(PairList(local, length), (std::vector<int>{2, 1, 0, -1}));
    EXPECT_EQ(local.m_errorLog[2].durationText, QStringLiteral("1 dni, 02h 00m"));
    EXPECT_EQ(local.m_errorLog[0].durationText, QStringLiteral("---"));
    EXPECT_TRUE(local.m_errorLog[1].durationText.isEmpty());
    EXPECT_EQ(local.FindErrorEndTervi(0x02, 2), 1);
    EXPECT_EQ(local.FindErrorEndTervi(0x20, 0), -1);
    EXPECT_EQ(local.FindErrorEndTervi(0x02, 0), -1);
}

TEST_F(ErrorRegisterTervi, GroupsOfSeveralBits) {
    // Entry 1 sets 0x20 and 0x02; only 0x02 clears later (entry 0).
    Decode(local, {LogEntry(0x20, 0x22, 8), LogEntry(0x22, 0x00, 6)});
    int length = local.PairErrorEventsTervi(2);
    EXPECT_EQ(PairList(local, length), (std::vector<int>{1, 0}));
    EXPECT_EQ(local.m_errorLog[1].durationText, QStringLiteral("---/2 dni, 00h 00m"));

    // Only 0x20 clears later.
    Decode(local, {LogEntry(0x02, 0x22, 8), LogEntry(0x22, 0x00, 6)});
    length = local.PairErrorEventsTervi(2);
    EXPECT_EQ(PairList(local, length), (std::vector<int>{1, 0, -1}));
    EXPECT_EQ(local.m_errorLog[1].durationText, QStringLiteral("2 dni, 00h 00m/---"));

    // Two appearances of one bit before its clearing both take that clearing.
    Decode(local, {LogEntry(0x00, 0x04, 9), LogEntry(0x04, 0x00, 8), LogEntry(0x04, 0x00, 7)});
    length = local.PairErrorEventsTervi(3);
    EXPECT_EQ(PairList(local, length), (std::vector<int>{2, 0, 1, 0}));
    EXPECT_EQ(local.m_errorLog[2].durationText, QStringLiteral("2 dni, 00h 00m"));
    EXPECT_EQ(local.m_errorLog[1].durationText, QStringLiteral("1 dni, 00h 00m"));
}

TEST_F(ErrorRegisterTervi, PairListOfAFullLogIsKeptWhole) {
    // 47 entries that each set all seven bits, and the newest that clears them all.
    std::vector<tervi::EntryValues> entries{LogEntry(0x00, 0xFE, 28)};
    for (int k = 1; k < 48; ++k) {
        entries.push_back(LogEntry(0xFE, 0x00, 1 + k % 27));
    }
    Decode(local, entries);
    const int length = local.PairErrorEventsTervi(48);
    ASSERT_EQ(length, 47 * 8);
    ASSERT_LE(length, CArchiwumZRMIII::kPairListRoom);
    EXPECT_EQ(local.m_pairList[0], 47);
    EXPECT_EQ(local.m_pairList[7], 0);
    EXPECT_EQ(local.m_pairList[static_cast<std::size_t>(length - 8)], 1);
    // An entry count beyond the log reads no further than the log.
    EXPECT_EQ(local.PairErrorEventsTervi(255), length);
}

TEST_F(ErrorRegisterTervi, ReadTakesTheNewestEntries) {
    std::vector<tervi::EntryValues> entries;
    for (int k = 0; k < 10; ++k) {
        entries.push_back(LogEntry(0x00, 0x00, 20 - k));
    }
    entries[9] = LogEntry(0x08, 0x00, 11);
    entries[0] = LogEntry(0x00, 0x08, 20, 6);
    meter.meter.EditMemory([&](sim::MeterMemory& m) { tervi::PutErrorLog(m, 10, 500, entries); });
    auto reader = TcpReader(meter);
    EXPECT_EQ(reader->ReadErrorLogTervi(kMeterAddress, 48, page.Progress(), &stop), 10);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !meter.device.IsConnected(); }));
    EXPECT_EQ(reader->m_ranges.errorLogCount, 10);
    EXPECT_EQ(reader->m_errorLog[0].entryIndex, 500);
    EXPECT_EQ(reader->m_errorLog[9].entryIndex, 491);
    EXPECT_EQ(reader->m_pairListLength, 2);
    EXPECT_EQ(PairList(*reader, 2), (std::vector<int>{9, 0}));
    EXPECT_EQ(reader->m_errorLog[9].durationText, QStringLiteral("9 dni, 06h 00m"));
    EXPECT_EQ(page.Maximum(), 10);
    EXPECT_EQ(page.Position(), 10);
    // The pointer request asks for type 5, selector 0.
    const auto frames = meter.meter.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().command, 0x2E);
    EXPECT_EQ(frames.front().data, (sim::Bytes{5, 0}));
}

TEST_F(ErrorRegisterTervi, ReadCountAndStoredEntries) {
    std::vector<tervi::EntryValues> entries(60, LogEntry(0x00, 0x00, 1));
    meter.meter.EditMemory([&](sim::MeterMemory& m) { tervi::PutErrorLog(m, 100, 70, entries); });
    // 48 of 100 are read; the stop flag (never set by the tab) ends the read after two
    // entries, and the read still counts the 48 planned.
    meter.meter.StopAt(3, &stop);
    auto reader = TcpReader(meter);
    EXPECT_EQ(reader->ReadErrorLogTervi(kMeterAddress, 48, page.Progress(), &stop), 48);
    EXPECT_EQ(meter.meter.Frames().size(), 3U);
    EXPECT_EQ(page.Maximum(), 48);
    EXPECT_EQ(reader->m_errorLog[1].entryIndex, 69);
    EXPECT_EQ(reader->m_ranges.errorLogCount, 100);

    stop = 0;
    meter.meter.StopAt(0, nullptr);
    reader = TcpReader(meter);
    EXPECT_EQ(reader->ReadErrorLogTervi(kMeterAddress, 3, page.Progress(), &stop), 3);
    EXPECT_EQ(reader->m_errorLog[2].entryIndex, 68);

    // An empty log: nothing is asked for and the read succeeds.
    meter.meter.EditMemory([&](sim::MeterMemory& m) { tervi::PutErrorLog(m, 0, 70, {}); });
    const std::size_t before = meter.meter.Frames().size();
    reader = TcpReader(meter);
    EXPECT_EQ(reader->ReadErrorLogTervi(kMeterAddress, 48, page.Progress(), &stop), 0);
    EXPECT_EQ(meter.meter.Frames().size(), before + 1);
    EXPECT_EQ(reader->m_pairListLength, 0);
}

TEST_F(ErrorRegisterTervi, FailedEntryChangesNoBit) {
    std::vector<tervi::EntryValues> entries{LogEntry(0x00, 0x10, 9), LogEntry(0x10, 0x00, 8),
                                            LogEntry(0x10, 0x00, 7)};
    meter.meter.EditMemory([&](sim::MeterMemory& m) { tervi::PutErrorLog(m, 3, 30, entries); });
    // The pointer, the first entry, then a wrong answer for the second.
    meter.meter.QueueModes(
        {sim::MeterMode::Normal, sim::MeterMode::Normal, sim::MeterMode::WrongCommand});
    auto reader = TcpReader(meter);
    EXPECT_EQ(reader->ReadErrorLogTervi(kMeterAddress, 3, page.Progress(), &stop), 3);
    EXPECT_EQ(reader->m_errorLog[1].flagsByte, 0);
    EXPECT_EQ(reader->m_errorLog[1].appearedBits, 0);
    EXPECT_EQ(PairList(*reader, reader->m_pairListLength), (std::vector<int>{2, 0}));
}

TEST_F(ErrorRegisterTervi, AnswersOfOtherLayoutsLeaveTheEntryUnread) {
    std::vector<tervi::EntryValues> entries{LogEntry(0x00, 0x22, 9), LogEntry(0x00, 0x00, 8),
                                            LogEntry(0x00, 0x00, 7), LogEntry(0x02, 0x00, 6)};
    // Bytes that an error-log decoder would read as state bytes 0x22 and 0x08.
    tervi::EntryValues other = LogEntry(0, 0, 8);
    other.current.fill(0x2208);
    other.extremes.fill(0x0822);
    meter.meter.EditMemory([&](sim::MeterMemory& m) {
        tervi::PutErrorLog(m, 4, 30, entries);
        m.archives[5].entries[29] = tervi::HourlyEntry(other);
        m.archives[5].entries[28] = tervi::PeriodEntry(other);
    });
    auto reader = TcpReader(meter);
    EXPECT_EQ(reader->ReadErrorLogTervi(kMeterAddress, 4, page.Progress(), &stop), 4);
    EXPECT_FALSE(reader->m_errorLog[0].unread);
    EXPECT_FALSE(reader->m_errorLog[3].unread);
    for (const std::size_t k : {std::size_t{1}, std::size_t{2}}) {
        EXPECT_TRUE(reader->m_errorLog[k].unread) << k;
        EXPECT_EQ(reader->m_errorLog[k].flagsByte, 0) << k;
        EXPECT_EQ(reader->m_errorLog[k].appearedBits, 0) << k;
        EXPECT_EQ(reader->m_errorLog[k].day, 0) << k;
    }
    // Only the oldest entry sets a bit, and the newest clears it.
    EXPECT_EQ(PairList(*reader, reader->m_pairListLength), (std::vector<int>{3, 0}));

    // The decoder takes only the error-log length.
    for (const sim::Bytes& contents : {tervi::HourlyEntry(other), tervi::PeriodEntry(other)}) {
        const auto frame = Frame(contents);
        CRekordTervi record;
        record.unread = true;
        EXPECT_EQ(
            local.DecodeErrorLogTervi(record, frame, static_cast<std::uint16_t>(frame.size())), -2)
            << frame.size();
        EXPECT_TRUE(record.unread);
        EXPECT_EQ(record.flagsByte, 0);
    }
}

TEST_F(ErrorRegisterTervi, PairsSkipUnreadEntries) {
    // An unread entry in the middle keeps its bits out of the pairs, whatever they say.
    Decode(local, {LogEntry(0x00, 0x02, 9), LogEntry(0x00, 0x02, 8), LogEntry(0x02, 0x00, 7)});
    local.m_errorLog[1].unread = true;
    int length = local.PairErrorEventsTervi(3);
    EXPECT_EQ(PairList(local, length), (std::vector<int>{2, 0}));
    local.m_errorLog[2].unread = true;
    length = local.PairErrorEventsTervi(3);
    EXPECT_EQ(length, 0);
    // The mark goes with the copies the views keep.
    CRekordTervi copy;
    copy.CopyFrom(local.m_errorLog[1]);
    EXPECT_TRUE(copy.unread);
}

TEST_F(ErrorRegisterTervi, FailedPointerRequest) {
    // An older meter refuses the Tervi commands.
    TcpMeter older{MeterFamily::Zrm};
    auto reader = TcpReader(older);
    EXPECT_EQ(reader->ReadErrorLogTervi(kMeterAddress, 5, page.Progress(), &stop),
              PT_ERR_NO_ANSWER);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !older.device.IsConnected(); }));
    EXPECT_EQ(Commands(older.meter), std::vector<int>{0x2E});
    EXPECT_EQ(reader->m_lastStatus, PT_ERR_NO_ANSWER);

    const sim::RefusingPort refused;
    CArchiwumZRMIII nobody(SerialFor(), TcpFor(refused.Port()), kLinkTcp);
    EXPECT_EQ(nobody.ReadErrorLogTervi(kMeterAddress, 5, page.Progress(), &stop), -1);
}

} // namespace
