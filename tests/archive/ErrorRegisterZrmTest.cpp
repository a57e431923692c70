#include "archive/ErrorRegister.h"
#include "tests/archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace archivetest;
using sim::MeterFamily;
namespace zrm = sim::zrm;

namespace {

// The energy text of an entry whose counter holds its memory address (unit code 1: scale
// 0.001, "GJ").
QString EnergyOf(int address) {
    return QString::asprintf("%.3f [GJ]", address / 1000.0);
}

ErrorStamp Stamp(int year, int month, int day, int hour, int minute) {
    return ErrorStamp{static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(hour),
                      static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                      static_cast<std::uint8_t>(year)};
}

class ErrorRegisterZrm : public ::testing::Test {
protected:
    // A meter of firmware 6.2 whose error pointer is `pointer`; every place of the ring holds
    // an end of error 1 whose energy counter is the place's address.
    void FillMeter(std::uint16_t pointer, std::uint8_t version = 0x62) {
        for (int address = 0x9400; address < 0x9A00; address += 16) {
            ring.Put(static_cast<std::size_t>(address),
                     zrm::ErrorEntry(1, zrm::kErrorEnded, 13, 5, 6, 10, 0,
                                     static_cast<std::uint32_t>(address)));
        }
        Export(pointer, version);
    }
    void Export(std::uint16_t pointer, std::uint8_t version = 0x62) {
        meter.meter.EditMemory([&](sim::MeterMemory& m) {
            m.version = zrm::VersionData(version);
            m.blocks[0x37] = zrm::PointerBlock({}, 0, 0, 0, pointer);
            m.blocks[0x36] = zrm::ParameterBlock(0, {1, 1, 1, 1, 1});
            ring.Export(m);
        });
    }
    // A read by a new reader; the link is closed when it returns.
    int Read(int count) {
        framesBefore = meter.meter.Frames().size();
        reader = TcpReader(meter);
        const int result = reader->ReadErrorRegisterZRM(
            kMeterAddress, static_cast<std::uint8_t>(count), page.Progress());
        EXPECT_TRUE(testsupport::WaitUntil([&] { return !meter.device.IsConnected(); }));
        return result;
    }
    // The blocks of the last read, in order.
    std::vector<int> BlocksRead() const {
        std::vector<int> blocks;
        const auto frames = meter.meter.Frames();
        for (std::size_t i = framesBefore; i < frames.size(); ++i) {
            if (frames[i].command == 0x02 && frames[i].data.size() == 1) {
                blocks.push_back(frames[i].data[0]);
            }
        }
        return blocks;
    }
    // The error blocks of the last read, in order.
    std::vector<int> ErrorBlocks() const {
        std::vector<int> blocks;
        for (const int block : BlocksRead()) {
            if (block == 0x34 || block == 0x35 || block == 0x38) {
                blocks.push_back(block);
            }
        }
        return blocks;
    }
    const CWpisRejestru& Row(int row) const {
        return reader->m_errorRows[static_cast<std::size_t>(row)];
    }
    // Rows first..last hold the entries at the addresses from `address` downwards.
    void ExpectRowsFrom(int first, int last, int address) {
        for (int row = first; row <= last; ++row, address -= 16) {
            EXPECT_EQ(Row(row).energyText, EnergyOf(address)) << "row " << row;
        }
    }
    void ExpectEmptyRows(int first, int last) {
        for (int row = first; row <= last; ++row) {
            EXPECT_TRUE(errorregister::IsEmptyRow(Row(row))) << "row " << row;
        }
    }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    TcpMeter meter{MeterFamily::Zrm};
    ProgressPage page;
    zrm::ErrorRegisterMemory ring;
    std::unique_ptr<CArchiwumZRMIII> reader;
    std::size_t framesBefore = 0;
};

TEST_F(ErrorRegisterZrm, DurationTexts) {
    CArchiwumZRMIII r(SerialFor(), TcpLinkSettings{}, kLinkTcp);
    struct Case {
        ErrorStamp start;
        ErrorStamp end;
        const char* text;
    };
    const Case cases[] = {
        {Stamp(13, 5, 6, 10, 0), Stamp(13, 5, 7, 12, 5), "1 dni, 02h 05m"},
        {Stamp(13, 5, 6, 10, 0), Stamp(13, 5, 6, 10, 0), "bez czasu"},
        {Stamp(13, 5, 6, 10, 0), Stamp(13, 5, 6, 8, 30), "ujemny (-1h -30m)"},
        {Stamp(13, 5, 6, 10, 0), Stamp(12, 12, 31, 23, 59), "koniec przed początkiem"},
        {Stamp(12, 2, 28, 0, 0), Stamp(12, 3, 1, 0, 0), "2 dni, 00h 00m"},
        {Stamp(12, 1, 1, 0, 0), Stamp(13, 1, 1, 0, 0), "366 dni, 00h 00m"},
        {Stamp(12, 3, 1, 0, 0), Stamp(13, 3, 1, 0, 0), "365 dni, 00h 00m"},
        {Stamp(11, 12, 31, 23, 0), Stamp(13, 1, 1, 1, 0), "366 dni, 02h 00m"},
        {Stamp(13, 1, 31, 23, 59), Stamp(13, 2, 1, 0, 0), "0 dni, 00h 01m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.FormatDuration(c.start, &c.end), QString::fromUtf8(c.text)) << c.text;
    }
    // Damaged months add no more than the twelve months of the table.
    const ErrorStamp noMonth = Stamp(13, 0, 1, 0, 0);
    const ErrorStamp badMonth = Stamp(13, 200, 1, 0, 0);
    EXPECT_EQ(r.FormatDuration(noMonth, &badMonth), QStringLiteral("365 dni, 00h 00m"));
}

TEST_F(ErrorRegisterZrm, DurationWithoutAnEndRunsToNow) {
    CArchiwumZRMIII r(SerialFor(), TcpLinkSettings{}, kLinkTcp);
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ASSERT_NE(localtime_r(&now, &parts), nullptr);
    // A start in a later year than now ends before it began.
    const ErrorStamp future = Stamp(parts.tm_year - 100 + 1, 1, 1, 0, 0);
    EXPECT_EQ(r.FormatDuration(future, nullptr), QStringLiteral("koniec przed początkiem"));
    // A start at the beginning of this year has lasted the days since.
    const ErrorStamp newYear = Stamp(parts.tm_year - 100, 1, 1, 0, 0);
    const QString text = r.FormatDuration(newYear, nullptr);
    EXPECT_TRUE(text.startsWith(QString::number(parts.tm_yday) + QStringLiteral(" dni, ")) ||
                text == QStringLiteral("bez czasu"))
        << text.toStdString();
}

TEST_F(ErrorRegisterZrm, EntryTexts) {
    CArchiwumZRMIII r(SerialFor(), TcpLinkSettings{}, kLinkTcp);
    r.m_scaleA1 = 0.01;
    r.m_units.energyUnit1 = QStringLiteral("MWh");
    r.ResetErrorRows();
    const std::pair<std::uint16_t, const char*> codes[] = {
        {1, "T6-24"},   {2, "T6-25"},   {4, "T6-26"},    {8, "T6-27"},   {15, "(256)+(2)+(8)+(4)"},
        {16, "T6-28"},  {32, "T6-28"},  {64, "T6-28"},   {128, "T6-28"}, {240, "T6-28"},
        {512, "T6-28"}, {256, "T6-29"}, {1024, "T6-30"}, {3, "ff"},      {0, "ff"},
        {0xFFFF, "ff"}, {0x8000, "ff"}, {0x8001, "ff"},
    };
    for (const auto& [code, text] : codes) {
        const sim::Bytes entry = zrm::ErrorEntry(code, zrm::kErrorEnded, 13, 5, 6, 10, 0);
        r.DecodeErrorEntryZRM(entry, 0, 0);
        EXPECT_EQ(r.m_errorRows[0].errorText, QString::fromUtf8(text)) << code;
        EXPECT_EQ(r.m_errorRows[0].eventText, QStringLiteral("Koniec")) << code;
        EXPECT_FALSE(errorregister::IsEmptyRow(r.m_errorRows[0])) << code;
    }

    const sim::Bytes entry = zrm::ErrorEntry(2, zrm::kErrorEnded, 14, 11, 29, 23, 58, 1234567);
    r.DecodeErrorEntryZRM(entry, 0, 2);
    const CWpisRejestru& row = r.m_errorRows[2];
    EXPECT_EQ(row.dateText, QStringLiteral("2014-11-29"));
    EXPECT_EQ(row.timeText, QStringLiteral("23:58"));
    EXPECT_EQ(row.energyText, QStringLiteral("12345.670 [MWh]"));
    EXPECT_EQ(row.durationText, QStringLiteral("---"));
    EXPECT_EQ(row.minute, 58);
    EXPECT_EQ(row.hour, 23);
    EXPECT_EQ(row.day, 29);
    EXPECT_EQ(row.month, 11);
    EXPECT_EQ(row.year, 14);
    EXPECT_EQ(r.m_pairRowCount, 0);

    // A counter nibble above 9 ends the number; a counter that starts with one reads 0.
    sim::Bytes odd = entry;
    odd[10] = 0x4A; // digits 4 and "a"
    r.DecodeErrorEntryZRM(odd, 0, 2);
    EXPECT_EQ(row.energyText, QStringLiteral("0.140 [MWh]"));
    odd[11] = 0xB0;
    r.DecodeErrorEntryZRM(odd, 0, 2);
    EXPECT_EQ(row.energyText, QStringLiteral("0.000 [MWh]"));

    // An event byte other than 0 and 1 marks the row empty; the decoding of a damaged
    // entry reads its digits as they are.
    sim::Bytes empty = entry;
    empty[2] = 0x02;
    empty[3] = 0xA5;
    r.DecodeErrorEntryZRM(empty, 0, 4);
    EXPECT_TRUE(errorregister::IsEmptyRow(r.m_errorRows[4]));
    EXPECT_EQ(r.m_errorRows[4].minute, 105);
    // An offset or row outside the block or the rows changes nothing.
    r.DecodeErrorEntryZRM(entry, 8, 5);
    r.DecodeErrorEntryZRM(entry, 0, CArchiwumZRMIII::kErrorRows);
    EXPECT_TRUE(errorregister::IsEmptyRow(r.m_errorRows[5]));
}

TEST_F(ErrorRegisterZrm, StartsPairWithTheirEnds) {
    CArchiwumZRMIII r(SerialFor(), TcpLinkSettings{}, kLinkTcp);
    r.m_units.energyUnit1 = QStringLiteral("GJ");
    r.ResetErrorRows();
    // Newest first: row 0 an end of code 16, row 1 the end of code 2, row 2 a start of
    // code 32 (the same text as 16), row 3 the start of code 2, row 4 another start of 2.
    const sim::Bytes entries[] = {
        zrm::ErrorEntry(16, zrm::kErrorEnded, 13, 5, 9, 8, 0),
        zrm::ErrorEntry(2, zrm::kErrorEnded, 13, 5, 7, 12, 5),
        zrm::ErrorEntry(32, zrm::kErrorStarted, 13, 5, 7, 0, 0),
        zrm::ErrorEntry(2, zrm::kErrorStarted, 13, 5, 6, 10, 0),
        zrm::ErrorEntry(2, zrm::kErrorStarted, 13, 5, 6, 9, 0),
    };
    for (std::uint8_t row = 0; row < 5; ++row) {
        r.DecodeErrorEntryZRM(entries[row], 0, row);
    }
    EXPECT_EQ(r.m_errorRows[3].durationText, QStringLiteral("1 dni, 02h 05m"));
    EXPECT_EQ(r.m_errorRows[4].durationText, QStringLiteral("1 dni, 03h 05m"));
    EXPECT_EQ(r.m_errorRows[2].durationText, QStringLiteral("2 dni, 08h 00m"));
    ASSERT_EQ(r.m_pairRowCount, 6);
    // Pairs in decoding order: row 2 with row 0, row 3 with row 1, row 4 with row 1.
    const std::pair<int, int> pairs[] = {{2, 0}, {3, 1}, {4, 1}};
    for (int j = 0; j < 3; ++j) {
        const auto& [start, end] = pairs[j];
        EXPECT_EQ(r.m_pairRows[2 * j].dateText, r.m_errorRows[start].dateText) << j;
        EXPECT_EQ(r.m_pairRows[2 * j].timeText, r.m_errorRows[start].timeText) << j;
        EXPECT_EQ(r.m_pairRows[2 * j].durationText, r.m_errorRows[start].durationText) << j;
        EXPECT_EQ(r.m_pairRows[2 * j + 1].timeText, r.m_errorRows[end].timeText) << j;
        EXPECT_EQ(r.m_pairRows[2 * j + 1].eventText, QStringLiteral("Koniec")) << j;
    }

    // A start in row 0 has no newer row: it lasts until now, and its second pair row is all
    // "---".
    r.ResetErrorRows();
    r.m_pairRowCount = 0;
    r.DecodeErrorEntryZRM(zrm::ErrorEntry(4, zrm::kErrorStarted, 13, 5, 6, 10, 0), 0, 0);
    std::uint8_t end = 0;
    EXPECT_EQ(r.FindErrorEndZRM(QStringLiteral("T6-26"), 0, end), r.m_errorRows[0].durationText);
    EXPECT_EQ(end, 49);
    ASSERT_EQ(r.m_pairRowCount, 2);
    const CWpisRejestru& none = r.m_pairRows[1];
    for (const QString* text : {&none.errorText, &none.eventText, &none.timeText, &none.dateText,
                                &none.durationText, &none.energyText}) {
        EXPECT_EQ(*text, QStringLiteral("---"));
    }
}

TEST_F(ErrorRegisterZrm, ResetMarksRowsEmptyAndKeepsStamps) {
    CArchiwumZRMIII r(SerialFor(), TcpLinkSettings{}, kLinkTcp);
    r.m_errorRows[3].minute = 17;
    r.m_pairRows[47].errorText = QStringLiteral("x");
    r.ResetErrorRows();
    for (int i = 0; i < CArchiwumZRMIII::kErrorRows; ++i) {
        EXPECT_TRUE(errorregister::IsEmptyRow(r.m_errorRows[static_cast<std::size_t>(i)]));
        EXPECT_EQ(r.m_errorRows[static_cast<std::size_t>(i)].durationText, QStringLiteral("---"));
        EXPECT_EQ(r.m_errorRows[static_cast<std::size_t>(i)].energyText, QStringLiteral("ff"));
        EXPECT_TRUE(errorregister::IsEmptyRow(r.m_pairRows[static_cast<std::size_t>(i)]));
    }
    EXPECT_EQ(r.m_errorRows[3].minute, 17);
}

TEST_F(ErrorRegisterZrm, PointerAtTheBottomOfTheNewestBlock) {
    FillMeter(0x9800);
    EXPECT_EQ(Read(48), 0);
    EXPECT_EQ(Commands(meter.meter).front(), 0x01);
    EXPECT_EQ(BlocksRead(), (std::vector<int>{0x37, 0x36, 0x34, 0x35, 0x38}));
    ExpectRowsFrom(0, 0, 0x9800);
    ExpectRowsFrom(1, 32, 0x9600 + 496);
    ExpectRowsFrom(33, 47, 0x9400 + 496);
    EXPECT_EQ(Row(47).energyText, EnergyOf(0x9400 + 272));
    EXPECT_EQ(page.Position(), 48);
    EXPECT_EQ(reader->m_lastStatus, 0);
}

TEST_F(ErrorRegisterZrm, NewestAtTheTopOfABlock) {
    FillMeter(0x99F0);
    EXPECT_EQ(Read(32), 0);
    EXPECT_EQ(ErrorBlocks(), std::vector<int>{0x34});
    ExpectRowsFrom(0, 31, 0x99F0);
    ExpectEmptyRows(32, 47);

    // Fewer entries than the block holds: the newest ones.
    EXPECT_EQ(Read(3), 0);
    ExpectRowsFrom(0, 2, 0x99F0);
    ExpectEmptyRows(3, 47);
}

TEST_F(ErrorRegisterZrm, RingContinuesFromTheTop) {
    FillMeter(0x9400);
    page.page.SetRange(1159, 0, 5);
    EXPECT_EQ(Read(5), 0);
    EXPECT_EQ(ErrorBlocks(), (std::vector<int>{0x38, 0x34}));
    ExpectRowsFrom(0, 0, 0x9400);
    ExpectRowsFrom(1, 4, 0x9800 + 496);
    EXPECT_EQ(page.Position(), 5);

    FillMeter(0x9650);
    EXPECT_EQ(Read(10), 0);
    EXPECT_EQ(ErrorBlocks(), (std::vector<int>{0x35, 0x38}));
    ExpectRowsFrom(0, 5, 0x9650);
    ExpectRowsFrom(6, 9, 0x9400 + 496);
}

TEST_F(ErrorRegisterZrm, EmptyEntryEndsOnlyItsBlock) {
    FillMeter(0x9810);
    // Block 0x35 is empty while it is the second block of the ring.
    ring.Put(0x9600, sim::Bytes(512, 0xFF));
    // An empty place inside the first block ends it too.
    Export(0x9810);
    EXPECT_EQ(Read(48), 0);
    EXPECT_EQ(ErrorBlocks(), (std::vector<int>{0x34, 0x35, 0x38}));
    ExpectRowsFrom(0, 1, 0x9810);
    ExpectEmptyRows(2, 33);
    ExpectRowsFrom(34, 47, 0x9400 + 496);

    ring.Put(0x9800, sim::Bytes(16, 0xFF));
    Export(0x9810);
    EXPECT_EQ(Read(4), 0);
    ExpectRowsFrom(0, 0, 0x9810);
    ExpectEmptyRows(1, 47);
}

TEST_F(ErrorRegisterZrm, ReadPairsStartsAndEnds) {
    FillMeter(0x9830);
    // Newest first: 0x9830 end of 2, 0x9820 end of 4, 0x9810 start of 2, 0x9800 start of 8.
    ring.Put(0x9830, zrm::ErrorEntry(2, zrm::kErrorEnded, 13, 5, 7, 12, 5, 1));
    ring.Put(0x9820, zrm::ErrorEntry(4, zrm::kErrorEnded, 13, 5, 7, 11, 0, 2));
    ring.Put(0x9810, zrm::ErrorEntry(2, zrm::kErrorStarted, 13, 5, 6, 10, 0, 3));
    ring.Put(0x9800, zrm::ErrorEntry(8, zrm::kErrorStarted, 13, 5, 6, 9, 0, 4));
    Export(0x9830);
    EXPECT_EQ(Read(4), 0);
    EXPECT_EQ(Row(2).durationText, QStringLiteral("1 dni, 02h 05m"));
    EXPECT_EQ(Row(2).eventText, QStringLiteral("Początek"));
    EXPECT_EQ(Row(0).durationText, QStringLiteral("---"));
    ASSERT_EQ(reader->m_pairRowCount, 4);
    EXPECT_EQ(reader->m_pairRows[0].energyText, QStringLiteral("0.003 [GJ]"));
    EXPECT_EQ(reader->m_pairRows[1].energyText, QStringLiteral("0.001 [GJ]"));
    EXPECT_EQ(reader->m_pairRows[2].energyText, QStringLiteral("0.004 [GJ]"));
    EXPECT_EQ(reader->m_pairRows[3].energyText, QStringLiteral("---"));
}

TEST_F(ErrorRegisterZrm, OnlyFirmwareSixTwoIsRead) {
    FillMeter(0x9800, 0x61);
    EXPECT_EQ(Read(5), kArchiveRegisterNotRead);
    EXPECT_EQ(Commands(meter.meter), std::vector<int>{0x01});
    EXPECT_EQ(reader->m_versionText, QStringLiteral("6.1"));
    EXPECT_EQ(reader->m_dateText, QStringLiteral("15-06-2009"));
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(ErrorRegisterZrm, FailuresCloseTheLinkAndReturnTheStatus) {
    // A pointer outside the register: nothing further is read.
    FillMeter(0x9A00);
    EXPECT_EQ(Read(5), kArchiveBadArgument);
    EXPECT_TRUE(ErrorBlocks().empty());
    FillMeter(0x93F0);
    EXPECT_EQ(Read(5), kArchiveBadArgument);
    EXPECT_TRUE(ErrorBlocks().empty());

    // The second block cannot be read: the rows of the first stay.
    FillMeter(0x9800);
    meter.meter.EditMemory([](sim::MeterMemory& m) { m.blocks.erase(0x35); });
    EXPECT_EQ(Read(5), PT_ERR_NO_ANSWER);
    ExpectRowsFrom(0, 0, 0x9800);
    ExpectEmptyRows(1, 4);

    // A block answer of 128 bytes is no error block.
    meter.meter.EditMemory([](sim::MeterMemory& m) { m.blocks[0x35] = sim::Bytes(128, 0x00); });
    EXPECT_EQ(Read(5), PT_ERR_NO_ANSWER);

    // The units block fails.
    FillMeter(0x9800);
    meter.meter.EditMemory([](sim::MeterMemory& m) { m.blocks.erase(0x36); });
    EXPECT_EQ(Read(5), PT_ERR_NO_ANSWER);
    EXPECT_TRUE(ErrorBlocks().empty());

    // No meter at all.
    const sim::RefusingPort refused;
    CArchiwumZRMIII nobody(SerialFor(), TcpFor(refused.Port()), kLinkTcp);
    EXPECT_EQ(nobody.ReadErrorRegisterZRM(kMeterAddress, 5, page.Progress()), -1);
}

} // namespace
