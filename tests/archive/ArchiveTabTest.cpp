/*
 * Drives the archive tab against simulated meters: an older-family meter and a Tervi meter reached
 * over TCP, a port that refuses connections, and, in the serial fixture, a meter on a serial
 * bench. The fixture fills a scoped archive store with two networks and four meters, creates the
 * page and unbinds the Tervi library. Tests then choose a network and meter, set the count and
 * start edits, call the ranges or read handlers, and wait for the background read before checking
 * grid cells, buttons, message boxes and the frames each meter received. A MeterAccessLock held by
 * the test plays another tab that is using the meter line, to show that a refused job changes
 * nothing.
 */
#include "archive/CArchiwumDlg.h"
#include "archive/MeterAccess.h"
#include "archive/TerviLibrary.h"
#include "platform/FileDialog.h"
#include "platform/FlexGrid.h"
#include "platform/IconButton.h"
#include "tests/archive/ArchiveTestSupport.h"
#include "tests/links/LinkTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

using namespace archivetest;
using sim::MeterFamily;
namespace zrm = sim::zrm;
namespace tervi = sim::tervi;

namespace {

// Control ids in the page's template; the four archive-type radio buttons are 1153 to 1156,
// addressed as 1153 + type.
constexpr int kIdSubnet = 1157;
constexpr int kIdMeter = 1187;
constexpr int kIdCount = 1158;
constexpr int kIdStart = 1191;
constexpr int kIdAvailable = 1228;
constexpr int kIdRead = 1002;
constexpr int kIdRanges = 1225;
constexpr int kIdStop = 1162;
constexpr int kIdTxt = 1160;
constexpr int kIdExcel = 1145;
constexpr int kIdStatus = 1040;

// An older-family meter of variant 1 with `count` hourly entries, the newest at 0x9A80.
void FillZrmMeter(sim::MeterSim& meter, int count, std::uint8_t version = 0x10) {
    zrm::SegmentMemory segments;
    // Entries are written newest first, 128 bytes apart going down; after the entry at 0x9A00 the
    // next goes to 0xB380, so four entries land at 0x9A80, 0x9A00, 0xB380 and 0xB300.
    int address = 0x9A80;
    for (int k = 0; k < count; ++k) {
        // Entry k is dated 2013-06-(20-k) 12:00 with value 1000*(k+1); the second newest is
        // 2013-06-19 with 2000, which OlderMeterReadFillsTheGrid reads back as "2,000" when
        // starting at entry 2.
        segments.Put(
            static_cast<std::size_t>(address),
            zrm::Entry(128).Date(2013, 6, 20 - k, 12).Value(4, 4, 1000u * (k + 1)).bytes());
        address = address == 0x9A00 ? 0xB380 : address - 128;
    }
    // The pointer block names 0x9A80, the address of the newest entry written above.
    meter.EditMemory([&](sim::MeterMemory& m) {
        m.version = zrm::VersionData(version);
        segments.Export(m, 51, 39);
        m.blocks[0x37] = zrm::PointerBlock({{0x9A80, {1, 2, 3}}}, 0, 0, 0);
        m.blocks[0x36] = zrm::ParameterBlock(1, {1, 1, 1, 1, 1});
    });
}

// A Tervi meter with `count` daily entries, the newest index 100.
void FillTerviMeter(sim::MeterSim& meter, int count) {
    meter.EditMemory([&](sim::MeterMemory& m) {
        // Archive types 1 to 4 report 10, 20, 30 and 40 stored entries whatever `count` is, which
        // is what a Tervi ranges read shows, and each names index 100 as newest.
        for (int type = 1; type <= 4; ++type) {
            auto& archive = m.archives[static_cast<std::uint8_t>(type)];
            archive.stored = static_cast<std::uint16_t>(10 * type);
            archive.newest = 100;
        }
        // Only archive 2 gets entries: entry k has index 100-k and day 20-k, so a count of 5 fills
        // indices 100 down to 96.
        for (int k = 0; k < count; ++k) {
            tervi::EntryValues v;
            v.index = static_cast<std::uint32_t>(100 - k);
            v.year = 14;
            v.month = 3;
            v.day = static_cast<std::uint8_t>(20 - k);
            v.energy = 2500;
            m.archives[2].entries[v.index] = tervi::DailyEntry(v);
        }
    });
}

// Cancels the save dialog and keeps its requests.
class SaveResponder {
public:
    SaveResponder() {
        // Replaces the current responder and keeps the one it replaced; returning an empty QString
        // is how the dialog is cancelled.
        previous_ = platform::SetSaveFileResponder([this](const platform::SaveFileRequest& r) {
            requests.push_back(r);
            return QString();
        });
    }
    // Restores the replaced responder; copies are deleted so that no second object restores it
    // again.
    ~SaveResponder() { platform::SetSaveFileResponder(std::move(previous_)); }
    SaveResponder(const SaveResponder&) = delete;
    SaveResponder& operator=(const SaveResponder&) = delete;

    std::vector<platform::SaveFileRequest> requests;

private:
    platform::SaveFileResponder previous_;
};

class ArchiveTab : public ::testing::Test {
protected:
    // Meters 05, 0A and 09 are on network 01 and 07 on network 02, so network 01's list is 05, 0A,
    // 09 in that order; 0A is added with a fifth argument and reads of it meet the second-address
    // box, and 09 sits on the refusing port.
    void SetUp() override {
        store.AddNetwork(QStringLiteral("01"), QStringLiteral("Sieć 1"));
        store.AddNetwork(QStringLiteral("02"), QStringLiteral("Sieć 2"));
        store.AddMeter(QStringLiteral("01"), QStringLiteral("05"), zrmMeter.device.Port());
        store.AddMeter(QStringLiteral("01"), QStringLiteral("0A"), zrmMeter.device.Port(),
                       QStringLiteral("0A"));
        store.AddMeter(QStringLiteral("02"), QStringLiteral("07"), terviMeter.device.Port());
        store.AddMeter(QStringLiteral("01"), QStringLiteral("09"), unusedMeter.Port());
        // Created after the store is filled, so the lists filled on creation already hold both
        // networks and their meters.
        ASSERT_TRUE(page.Create(nullptr));
        // The unit step never reaches a real library here.
        tervilib::Bind(nullptr);
    }
    // Each test ends only after any running read has finished; a read that never ends fails the
    // test here.
    void TearDown() override { EXPECT_TRUE(WaitForRead()); }

    template <class T> T* Item(int id) { return page.Item<T>(id); }
    platform::IconButton* Button(int id) { return Item<platform::IconButton>(id); }
    QString Text(int id) { return page.ItemText(id); }
    // The subnet handler is called right after the index changes, and the meter list it refills is
    // indexed only afterwards.
    void ChooseMeter(int network, int meter) {
        Item<QComboBox>(kIdSubnet)->setCurrentIndex(network);
        page.OnCbnSelchangeSubnet();
        Item<QComboBox>(kIdMeter)->setCurrentIndex(meter);
    }
    void SetEdits(const QString& count, const QString& start) {
        Item<QLineEdit>(kIdCount)->setText(count);
        Item<QLineEdit>(kIdStart)->setText(start);
    }
    // Polls IsReading for up to 30 seconds, then processes pending events so results posted by the
    // read reach the widgets before the checks.
    bool WaitForRead() {
        const bool ended =
            testsupport::WaitUntil([this] { return !page.IsReading(); }, std::chrono::seconds(30));
        QCoreApplication::processEvents();
        return ended;
    }
    // Starts a read of `count` entries from `start` and waits for its end.
    void Read(int archiveType, int count, int start = 1) {
        // Sets the available counts directly so the read checks pass without a ranges read: up to
        // 52 hourly, 64 daily, 26 monthly or 16 yearly entries.
        page.m_ranges.hourlyCount = 52;
        page.m_ranges.dailyCount = 64;
        page.m_ranges.monthlyCount = 26;
        page.m_ranges.yearlyCount = 16;
        // Type 0 to 3 checks radio button 1153 to 1156.
        Item<QRadioButton>(1153 + archiveType)->setChecked(true);
        SetEdits(QString::number(count), QString::number(start));
        page.OnBnClickedReadData();
        ASSERT_TRUE(WaitForRead());
    }
    QString Cell(int row, int column) { return page.Grid()->TextMatrix(row, column); }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    TcpMeter zrmMeter{MeterFamily::Zrm};
    TcpMeter terviMeter{MeterFamily::Tervi};
    sim::RefusingPort unusedMeter;
    // Declared last, so it is destroyed first, before the meters and the store it reads from.
    CArchiwumDlg page;
};

TEST_F(ArchiveTab, InitialState) {
    EXPECT_EQ(Text(1089), QStringLiteral("T5-1"));
    EXPECT_EQ(Text(1095), QStringLiteral("T5-7"));
    EXPECT_EQ(Text(1153), QStringLiteral("T5-8 (brak)"));
    EXPECT_EQ(Text(1156), QStringLiteral("T5-11 (brak)"));
    EXPECT_EQ(Text(kIdRead), QStringLiteral("T5-95"));
    EXPECT_EQ(Text(kIdRanges), QStringLiteral("T5-94"));
    EXPECT_EQ(Text(kIdTxt), QStringLiteral("T5-96"));
    EXPECT_EQ(Text(kIdExcel), QStringLiteral("T5-97"));
    EXPECT_EQ(Item<QComboBox>(kIdSubnet)->count(), 2);
    EXPECT_EQ(Item<QComboBox>(kIdSubnet)->currentText(), QStringLiteral("Sieć 1"));
    EXPECT_EQ(Item<QComboBox>(kIdMeter)->count(), 3);
    EXPECT_EQ(Item<QComboBox>(kIdMeter)->currentText(), QStringLiteral("05"));
    EXPECT_TRUE(Item<QRadioButton>(1153)->isChecked());
    EXPECT_EQ(Text(kIdCount), QStringLiteral("0"));
    EXPECT_EQ(Text(kIdStart), QStringLiteral("1"));
    EXPECT_FALSE(Item<QLineEdit>(kIdCount)->isEnabled());
    EXPECT_FALSE(Item<QLineEdit>(kIdStart)->isEnabled());
    EXPECT_FALSE(Item<QLabel>(kIdAvailable)->isEnabled());
    // Each tuple is id, icon id, enabled and tooltip; before any ranges read only the ranges
    // button is enabled.
    const std::tuple<int, int, bool, const char*> buttons[] = {
        {kIdRead, 229, false, "T5-18"},  {kIdRanges, 217, true, "T5-19"},
        {kIdStop, 232, false, "T5-13"},  {kIdTxt, 243, false, "T5-15"},
        {kIdExcel, 243, false, "T5-16"},
    };
    for (const auto& [id, icon, enabled, tip] : buttons) {
        EXPECT_EQ(Button(id)->IconId(), icon) << id;
        EXPECT_EQ(Button(id)->isEnabled(), enabled) << id;
        EXPECT_EQ(Button(id)->toolTip(), QString::fromLatin1(tip)) << id;
        EXPECT_FALSE(Button(id)->IsFlat()) << id;
    }
    EXPECT_EQ(page.Grid()->Cols(), 97);
    EXPECT_EQ(page.m_archiveType, 0);
    EXPECT_EQ(page.m_startEntry, 1);
}

// Network index 1 is network 02, whose only meter is 07.
TEST_F(ArchiveTab, NetworkChoiceFillsTheMeterList) {
    ChooseMeter(1, 0);
    EXPECT_EQ(Item<QComboBox>(kIdMeter)->count(), 1);
    EXPECT_EQ(Item<QComboBox>(kIdMeter)->currentText(), QStringLiteral("07"));
}

// A type button sets the count to at most 5 of that type's available entries: hourly with 3 gives
// 3, daily with 12 gives 5, yearly with 0 gives 0.
TEST_F(ArchiveTab, ArchiveTypeButtonsShowTheirCounts) {
    page.m_ranges.hourlyCount = 3;
    page.m_ranges.dailyCount = 12;
    page.OnBnClickedHourly();
    EXPECT_EQ(Text(kIdCount), QStringLiteral("3"));
    EXPECT_EQ(Text(kIdAvailable), QStringLiteral("/ 3"));
    page.OnBnClickedDaily();
    EXPECT_EQ(Text(kIdCount), QStringLiteral("5"));
    EXPECT_EQ(Text(kIdAvailable), QStringLiteral("/ 12"));
    page.OnBnClickedYearly();
    EXPECT_EQ(Text(kIdCount), QStringLiteral("0"));
    EXPECT_EQ(Text(kIdAvailable), QStringLiteral("/ 0"));
}

TEST_F(ArchiveTab, RangesOfAnOlderMeter) {
    FillZrmMeter(zrmMeter.meter, 1, 0x62);
    // The daily radio is checked before the ranges read, so afterwards the available label shows
    // the daily count 64 and the count edit 5.
    Item<QRadioButton>(1154)->setChecked(true);
    page.OnBnClickedReadRanges();
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_EQ(boxes.Texts()[0],
              QStringLiteral("Odczytano zakresy: \n\nT5-8: 52\nT5-9: 64\nT5-10: 26\nT5-11: 16"));
    EXPECT_EQ(Text(1153), QStringLiteral("T5-8 (52)"));
    EXPECT_EQ(Text(1156), QStringLiteral("T5-11 (16)"));
    EXPECT_EQ(Text(kIdAvailable), QStringLiteral("/ 64"));
    EXPECT_EQ(Text(kIdCount), QStringLiteral("5"));
    EXPECT_TRUE(Button(kIdRead)->isEnabled());
    EXPECT_EQ(Button(kIdRead)->IconId(), 217);
    EXPECT_TRUE(Item<QLineEdit>(kIdStart)->isEnabled());
    // The Tervi meter was asked first.
    EXPECT_EQ(Commands(zrmMeter.meter).front(), 0x2E);
    EXPECT_EQ(page.m_ranges.errorLogCount, 0);
}

TEST_F(ArchiveTab, RangesOfATerviMeterAndFailures) {
    FillTerviMeter(terviMeter.meter, 0);
    // Network 02's meter 07 is the Tervi meter; its ranges come from the stored counts even with
    // no entries written.
    ChooseMeter(1, 0);
    page.OnBnClickedReadRanges();
    EXPECT_EQ(boxes.Texts().back(),
              QStringLiteral("Odczytano zakresy: \n\nT5-8: 10\nT5-9: 20\nT5-10: 30\nT5-11: 40"));

    // No meter answers: the counts stay.
    boxes.Clear();
    // Meter index 2 on network 01 is 09, on the refusing port.
    ChooseMeter(0, 2);
    page.OnBnClickedReadRanges();
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(78)});
    EXPECT_EQ(page.m_ranges.monthlyCount, 30);
    EXPECT_EQ(Text(1155), QStringLiteral("T5-10 (30)"));

    // The other tab reads a meter: refused at once, nothing sent.
    boxes.Clear();
    const std::size_t before = terviMeter.meter.Frames().size();
    {
        // The lock is held only inside this block and released when it ends.
        const MeterAccessLock otherTab = MeterAccessLock::TryAcquire();
        ChooseMeter(1, 0);
        page.OnBnClickedReadRanges();
    }
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Druga zakładka czyta")});
    EXPECT_EQ(terviMeter.meter.Frames().size(), before);
}

TEST_F(ArchiveTab, ReadChecksBeforeTheStart) {
    // No ranges read yet: every read is refused.
    SetEdits(QStringLiteral("2"), QStringLiteral("1"));
    page.OnBnClickedReadData();
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Dostępnych wpisów: 0")});
    EXPECT_EQ(Text(kIdCount), QStringLiteral("5"));
    EXPECT_EQ(Text(kIdStart), QStringLiteral("1"));

    // From here five hourly entries are available; each case breaks one rule: two entries from 5
    // would need entry 6, a zero count, a zero start, a count of 6 above the five available, and a
    // negative count.
    page.m_ranges.hourlyCount = 5;
    struct Case {
        const char* count;
        const char* start;
        bool refused;
    };
    for (const Case& c : {Case{"2", "5", true}, Case{"0", "1", true}, Case{"1", "0", true},
                          Case{"6", "1", true}, Case{"-2", "3", true}}) {
        boxes.Clear();
        SetEdits(QString::fromLatin1(c.count), QString::fromLatin1(c.start));
        page.OnBnClickedReadData();
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Dostępnych wpisów: 5")})
            << c.count << ' ' << c.start;
        EXPECT_FALSE(page.IsReading());
    }

    // Text that is no integer is refused by the data exchange; the members keep the values
    // of the refused count above, the count before the bad start included.
    boxes.Clear();
    SetEdits(QStringLiteral("2"), QStringLiteral("x1"));
    page.OnBnClickedReadData();
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Please enter an integer.")});
    EXPECT_EQ(page.m_entryCount, 5);
    EXPECT_EQ(page.m_startEntry, 1);
    EXPECT_EQ(Text(kIdCount), QStringLiteral("2"));

    // A meter with a second address on a known network is not read.
    boxes.Clear();
    // Meter index 1 on network 01 is 0A.
    ChooseMeter(0, 1);
    SetEdits(QStringLiteral("1"), QStringLiteral("1"));
    page.OnBnClickedReadData();
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_EQ(boxes.Texts()[0], QStringLiteral("Licznik 0A w sieci Sieć 1 (01) ma adres wtórny"));
    EXPECT_EQ(boxes.Calls()[0].title, Tab5(18));
    EXPECT_FALSE(page.IsReading());

    // Empty edits read as 1.
    boxes.Clear();
    ChooseMeter(0, 0);
    SetEdits(QString(), QString());
    // One entry is enough for a count of 1 from entry 1, so the read runs to its end and shows no
    // box.
    FillZrmMeter(zrmMeter.meter, 1);
    page.OnBnClickedReadData();
    ASSERT_TRUE(WaitForRead());
    EXPECT_EQ(page.m_entryCount, 1);
    EXPECT_EQ(page.m_startEntry, 1);
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(ArchiveTab, OlderMeterReadFillsTheGrid) {
    FillZrmMeter(zrmMeter.meter, 4);
    // Three hourly entries from the second: rows 1 to 3 hold entries 2 to 4 with values 2000, 3000
    // and 4000, and row 1 is numbered 1, not 2.
    Read(0, 3, 2);
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(Text(kIdStatus), Tab5(84));
    EXPECT_EQ(page.Grid()->Cols(), 41);
    EXPECT_EQ(page.Grid()->Rows(), 5);
    EXPECT_EQ(Cell(1, 0), QStringLiteral("1"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("2013-06-19  12:00"));
    EXPECT_EQ(Cell(1, 2), QStringLiteral("2,000"));
    EXPECT_EQ(Cell(3, 2), QStringLiteral("4,000"));
    EXPECT_EQ(Cell(0, 2), QStringLiteral("Energia GJ"));
    EXPECT_EQ(page.m_records.Size(), 0);
    EXPECT_EQ(page.m_units.energyUnit1, QStringLiteral("GJ"));
    EXPECT_EQ(page.m_meterText, QStringLiteral("05"));
    EXPECT_EQ(page.m_subnetText, QStringLiteral("Sieć 1"));
    for (const int id : {kIdTxt, kIdExcel}) {
        EXPECT_TRUE(Button(id)->isEnabled());
        EXPECT_EQ(Button(id)->IconId(), 234);
    }
    EXPECT_EQ(Button(kIdRanges)->IconId(), 217);
    EXPECT_TRUE(Button(kIdRanges)->isEnabled());
    EXPECT_TRUE(Button(kIdRead)->isEnabled());
    EXPECT_FALSE(Button(kIdStop)->isEnabled());
    EXPECT_EQ(Button(kIdStop)->IconId(), 232);
    EXPECT_TRUE(Item<QComboBox>(kIdSubnet)->isEnabled());

    // A type button after the read changes the count, not the rows the export writes.
    page.OnBnClickedHourly();
    ASSERT_EQ(page.m_entryCount, 5);
    const QString path = dir.FilePath("godzinne.txt");
    // The responder returns a path in the work directory so the export writes without a dialog;
    // the previous responder is put back right after.
    auto previous =
        platform::SetSaveFileResponder([&](const platform::SaveFileRequest&) { return path; });
    page.OnBnClickedTxt();
    platform::SetSaveFileResponder(std::move(previous));
    EXPECT_EQ(page.m_exportRow, 3);
}

TEST_F(ArchiveTab, ShortReadsTellWhy) {
    // The archive holds 3 entries, 5 asked.
    FillZrmMeter(zrmMeter.meter, 3);
    Read(0, 5);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(90)});
    EXPECT_EQ(Text(kIdStatus), Tab5(84));
    // Rows past the archive's three entries get "----" in the date column but keep their numbers,
    // up to row 5.
    EXPECT_EQ(Cell(3, 2), QStringLiteral("3,000"));
    EXPECT_EQ(Cell(4, 1), QStringLiteral("----"));
    EXPECT_EQ(Cell(5, 0), QStringLiteral("5"));
    EXPECT_TRUE(Button(kIdExcel)->isEnabled());

    // Stop pressed while the second segment is asked for.
    boxes.Clear();
    FillZrmMeter(zrmMeter.meter, 8);
    // Tervi version, older version, blocks 0x37 and 0x36, the first segment, then the second.
    zrmMeter.meter.StopAt(6, &page.m_stopRequested);
    Read(0, 8);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(82)});
    EXPECT_EQ(Text(kIdStatus), Tab5(79));
    EXPECT_EQ(Cell(2, 2), QStringLiteral("2,000"));
    EXPECT_EQ(Cell(3, 1), QStringLiteral("----"));
}

TEST_F(ArchiveTab, FailedReads) {
    // No meter answers.
    ChooseMeter(0, 2);
    Read(0, 2);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(78)});
    EXPECT_EQ(Text(kIdStatus), Tab5(80));
    EXPECT_FALSE(Button(kIdExcel)->isEnabled());
    EXPECT_TRUE(Button(kIdRead)->isEnabled());
    EXPECT_TRUE(Button(kIdRanges)->isEnabled());
    EXPECT_FALSE(Button(kIdStop)->isEnabled());

    // The older meter fails after the first segment of a daily read.
    boxes.Clear();
    ChooseMeter(0, 0);
    FillZrmMeter(zrmMeter.meter, 1);
    // Daily entries are four, at 0xB400 and upward by 128, and the pointer block now also names
    // 0xB580.
    zrmMeter.meter.EditMemory([](sim::MeterMemory& m) {
        zrm::SegmentMemory daily;
        for (int k = 0; k < 4; ++k) {
            daily.Put(0xB400u + 128u * static_cast<unsigned>(k),
                      zrm::Entry(128).Date(2013, 6, 1 + k, 0).bytes());
        }
        daily.Export(m, 38, 38);
        m.blocks[0x37] = zrm::PointerBlock({{0x9A80, {}}}, 0xB580, 0, 0);
    });
    Read(1, 6);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(81)});
    EXPECT_FALSE(Button(kIdExcel)->isEnabled());
    // A failed read leaves no rows at all, unlike a stopped read, which keeps the rows it got.
    EXPECT_TRUE(Cell(1, 1).isEmpty());
    EXPECT_EQ(page.m_records.Size(), 0);
}

TEST_F(ArchiveTab, TerviMeterReadWithUnitsAndAMissingEntry) {
    // Loads the test stub library, resets it and gives it segment tables from a and b1 before
    // binding it, so the unit step after the read runs against the stub; it is unbound and freed
    // before the checks.
    const platform::ModuleHandle stub = platform::LoadModule(QStringLiteral(HABITRA_STUB_TERVIK));
    ASSERT_NE(stub, nullptr);
    reinterpret_cast<void (*)()>(platform::ModuleSymbol(stub, "stubTerviReset"))();
    std::array<int, 9> a{};
    a[7] = 1;
    const std::array<int, 16> b1{};
    reinterpret_cast<void (*)(int, const int*, const int*)>(
        platform::ModuleSymbol(stub, "stubTerviSetSegments"))(0, a.data(), b1.data());
    tervilib::Bind(stub);

    FillTerviMeter(terviMeter.meter, 5);
    // The fourth request after the version is the third entry: a wrong answer.
    terviMeter.meter.QueueModes({sim::MeterMode::Normal, sim::MeterMode::Normal,
                                 sim::MeterMode::Normal, sim::MeterMode::WrongCommand});
    ChooseMeter(1, 0);
    Read(1, 5);
    tervilib::Bind(nullptr);
    platform::FreeModule(stub);

    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(Text(kIdStatus), Tab5(84));
    EXPECT_EQ(page.Grid()->Cols(), 12);
    EXPECT_EQ(Cell(0, 4), QStringLiteral("Energia (GJ)"));
    // Column 1 of the Tervi grid is the entry index: 100 for the newest and 96 in row 5; row 3,
    // whose request got the wrong answer, shows "----" and no values, and the read still ends
    // whole with no box.
    EXPECT_EQ(Cell(1, 1), QStringLiteral("100"));
    EXPECT_EQ(Cell(1, 4), QStringLiteral("2,500"));
    EXPECT_EQ(Cell(3, 0), QStringLiteral("3"));
    EXPECT_EQ(Cell(3, 1), QStringLiteral("----"));
    EXPECT_TRUE(Cell(3, 2).isEmpty());
    EXPECT_EQ(Cell(5, 1), QStringLiteral("96"));
    EXPECT_EQ(page.m_units.temperatureUnit, QStringLiteral("C"));
    EXPECT_TRUE(Button(kIdTxt)->isEnabled());
}

TEST_F(ArchiveTab, TheChosenNetworksOwnNumberFindsTheMeter) {
    // "network.ini" numbers its networks otherwise than by their places: the first network
    // is "02", the second "01"; both hold a meter 05.
    theMatrix.NetworkTable[0].networkId = QStringLiteral("02");
    theMatrix.NetworkTable[1].networkId = QStringLiteral("01");
    store.AddMeter(QStringLiteral("02"), QStringLiteral("05"), terviMeter.device.Port());
    FillZrmMeter(zrmMeter.meter, 4);
    FillTerviMeter(terviMeter.meter, 3);
    // Network index 0 now carries number 02, whose meters are 07 and the 05 just added, so meter
    // index 1 is that 05 on the Tervi port; m_meterRow 4 below is its place in the store, the
    // fifth meter added.
    ChooseMeter(0, 1);
    ASSERT_EQ(Item<QComboBox>(kIdMeter)->currentText(), QStringLiteral("05"));

    page.OnBnClickedReadRanges();
    EXPECT_EQ(page.m_ranges.dailyCount, 20);
    Read(1, 2);
    EXPECT_TRUE(boxes.Texts().back().startsWith(QStringLiteral("Odczytano zakresy")));
    EXPECT_EQ(page.Grid()->Cols(), 12);
    EXPECT_EQ(Cell(1, 1), QStringLiteral("100"));
    EXPECT_EQ(page.m_meterRow, 4);
    EXPECT_TRUE(zrmMeter.meter.Frames().empty());

    // The second-address box names the chosen network by its own number.
    boxes.Clear();
    // Network index 1 now carries number 01, whose list is 05, 0A, 09, so index 1 is 0A.
    ChooseMeter(1, 1);
    ASSERT_EQ(Item<QComboBox>(kIdMeter)->currentText(), QStringLiteral("0A"));
    page.OnBnClickedReadData();
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{
                                 QStringLiteral("Licznik 0A w sieci Sieć 2 (01) ma adres wtórny")});
}

TEST_F(ArchiveTab, AFailedTerviReadShowsNothing) {
    std::string log;
    {
        // The stub is bound only inside this block; its log is copied out before it is released.
        const BoundStub stub;
        ASSERT_TRUE(stub.Loaded());
        FillTerviMeter(terviMeter.meter, 5);
        // The version answers, the pointer request does not.
        terviMeter.meter.QueueModes({sim::MeterMode::Normal, sim::MeterMode::WrongCommand});
        ChooseMeter(1, 0);
        Read(1, 3);
        log = stub.Log();
    }

    ASSERT_FALSE(boxes.Texts().empty());
    EXPECT_EQ(boxes.Texts().back(), Tab5(81));
    EXPECT_NE(Text(kIdStatus), Tab5(84));
    EXPECT_TRUE(Cell(1, 1).isEmpty());
    EXPECT_TRUE(Cell(0, 1).isEmpty());
    EXPECT_FALSE(Button(kIdExcel)->isEnabled());
    EXPECT_FALSE(Button(kIdTxt)->isEnabled());
    EXPECT_TRUE(Button(kIdRead)->isEnabled());
    EXPECT_EQ(page.m_records.Size(), 0);
    // No unit step.
    EXPECT_EQ(log, "");
}

TEST_F(ArchiveTab, AStoppedTerviReadSaysSo) {
    FillTerviMeter(terviMeter.meter, 5);
    // Version, the pointer with the newest entry, then the second entry: stop pressed.
    terviMeter.meter.StopAt(3, &page.m_stopRequested);
    ChooseMeter(1, 0);
    Read(1, 5);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(82)});
    EXPECT_EQ(Text(kIdStatus), Tab5(79));
    // The entry whose request set the stop, 99, is still shown; the stop takes effect before the
    // next request is sent.
    EXPECT_EQ(Cell(1, 1), QStringLiteral("100"));
    EXPECT_EQ(Cell(2, 1), QStringLiteral("99"));
    EXPECT_EQ(Cell(3, 1), QStringLiteral("----"));
    EXPECT_TRUE(Button(kIdExcel)->isEnabled());
    // Nothing was asked after the stop.
    EXPECT_EQ(terviMeter.meter.Frames().size(), 3U);

    // A stop noticed after the last entry is a whole read.
    boxes.Clear();
    // With three entries asked, the fourth request is the last entry, so the stop set there leaves
    // nothing unread.
    terviMeter.meter.StopAt(4, &page.m_stopRequested);
    Read(1, 3);
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(Text(kIdStatus), Tab5(84));
    EXPECT_EQ(Cell(3, 1), QStringLiteral("98"));
}

TEST_F(ArchiveTab, ASecondJobIsRefusedAtOnce) {
    FillZrmMeter(zrmMeter.meter, 4);
    {
        const MeterAccessLock otherTab = MeterAccessLock::TryAcquire();
        ASSERT_TRUE(otherTab.OwnsLock());
        Read(0, 3);
        EXPECT_FALSE(page.IsReading());
    }
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Druga zakładka czyta")});
    EXPECT_TRUE(zrmMeter.meter.Frames().empty());
    // Nothing started: the buttons are as before and the grid stays empty.
    EXPECT_TRUE(Button(kIdRanges)->isEnabled());
    EXPECT_FALSE(Button(kIdStop)->isEnabled());
    EXPECT_TRUE(Cell(1, 1).isEmpty());
    EXPECT_NE(Text(kIdStatus), Tab5(77));
    // Once the line is free the read runs and gives it back.
    boxes.Clear();
    Read(0, 3);
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(Cell(1, 2), QStringLiteral("1,000"));
    EXPECT_FALSE(MeterAccessLock::IsHeld());
}

TEST_F(ArchiveTab, ARefusedReadLeavesThePreviousReadAndItsExports) {
    FillZrmMeter(zrmMeter.meter, 4);
    Read(0, 3);
    ASSERT_TRUE(boxes.Texts().empty());
    ASSERT_EQ(page.m_subnetText, QStringLiteral("Sieć 1"));
    // The proposed export names without their date and time.
    const auto proposals = [this] {
        QStringList names;
        SaveResponder save;
        page.OnBnClickedTxt();
        page.OnBnClickedExcel();
        for (const auto& request : save.requests) {
            // section(' ', 0, -3) drops the last two space-separated fields, the date and time, so
            // names proposed at different times compare equal.
            names += request.defaultName.section(u' ', 0, -3);
        }
        return names;
    };
    const QStringList before = proposals();
    ASSERT_EQ(before, (QStringList{QStringLiteral("Data/Sieć 1-05 T5-22"),
                                   QStringLiteral("Data/Sieć 1-05-T5-22")}));
    // Row and frame total are taken now, so the loop can show that no refused read changed the
    // chosen row or sent a frame.
    const int meterRow = page.m_meterRow;
    const std::size_t frames = zrmMeter.meter.Frames().size() + terviMeter.meter.Frames().size();

    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString box;
        const char* count; // the edits after the refusal
        const char* start;
    };
    // Each case is refused for its own reason: the lock held by another tab, a count of 60 above
    // the 52 hourly entries, a start that is no integer, meter 0A's second address, and no meter
    // chosen; count and start are what the edits must show afterwards, and only the count refusal
    // rewrites them, to 5 and 1.
    const Case cases[] = {
        {"busy", [] {}, QStringLiteral("Druga zakładka czyta"), "", ""},
        {"count", [this] { SetEdits(QStringLiteral("60"), QStringLiteral("1")); },
         QStringLiteral("Dostępnych wpisów: 52"), "5", "1"},
        {"integer", [this] { SetEdits(QStringLiteral("2"), QStringLiteral("x")); },
         QStringLiteral("Please enter an integer."), "2", "x"},
        {"second address", [this] { ChooseMeter(0, 1); },
         QStringLiteral("Licznik 0A w sieci Sieć 1 (01) ma adres wtórny"), "", ""},
        {"no meter", [this] { Item<QComboBox>(kIdMeter)->setCurrentIndex(-1); }, Tab5(21), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        // Another network and meter chosen, empty edits: none of them may reach the tab.
        ChooseMeter(1, 0);
        SetEdits(QString(), QString());
        c.arrange();
        {
            // The lock is taken only for the busy case and released at the end of this block,
            // before the checks.
            std::optional<MeterAccessLock> otherTab;
            if (std::string(c.name) == "busy") {
                otherTab.emplace(MeterAccessLock::TryAcquire());
                ASSERT_TRUE(otherTab->OwnsLock());
            }
            page.OnBnClickedReadData();
            EXPECT_FALSE(page.IsReading());
        }
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{c.box});
        EXPECT_EQ(page.m_subnetText, QStringLiteral("Sieć 1"));
        EXPECT_EQ(page.m_meterText, QStringLiteral("05"));
        EXPECT_EQ(page.m_meterRow, meterRow);
        EXPECT_EQ(page.m_meterAddress, 5);
        EXPECT_EQ(Text(kIdCount), QString::fromLatin1(c.count));
        EXPECT_EQ(Text(kIdStart), QString::fromLatin1(c.start));
        EXPECT_EQ(Text(kIdStatus), Tab5(84));
        EXPECT_EQ(Cell(1, 2), QStringLiteral("1,000"));
        EXPECT_EQ(page.Grid()->Rows(), 5);
        for (const int id : {kIdTxt, kIdExcel, kIdRead, kIdRanges}) {
            EXPECT_TRUE(Button(id)->isEnabled()) << id;
        }
        EXPECT_FALSE(Button(kIdStop)->isEnabled());
        boxes.Clear();
        // The export proposals still name Sieć 1 and meter 05, so a refused read did not replace
        // the names the exports use.
        EXPECT_EQ(proposals(), before);
    }
    EXPECT_EQ(zrmMeter.meter.Frames().size() + terviMeter.meter.Frames().size(), frames);
}

TEST_F(ArchiveTab, ARefusedRangesReadKeepsTheChosenMeter) {
    // A ranges read of meter 05 sets row 0 and address 5; the refused ranges read of 07 below must
    // leave both.
    FillZrmMeter(zrmMeter.meter, 1);
    page.OnBnClickedReadRanges();
    ASSERT_EQ(page.m_meterRow, 0);
    boxes.Clear();
    ChooseMeter(1, 0);
    {
        const MeterAccessLock otherTab = MeterAccessLock::TryAcquire();
        page.OnBnClickedReadRanges();
    }
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Druga zakładka czyta")});
    EXPECT_EQ(page.m_meterRow, 0);
    EXPECT_EQ(page.m_meterAddress, 5);
    EXPECT_TRUE(terviMeter.meter.Frames().empty());
}

TEST_F(ArchiveTab, TerviPeriodDatesKeepDayAndMonthApart) {
    // Days above 12 cannot pass for months: a swap of day and month in the entry or in an
    // extreme value's stamp shows another text.
    terviMeter.meter.EditMemory([](sim::MeterMemory& m) {
        // Archives 3 and 4 each get one period entry at index 40, dated 2014-03-25 and 2014-03-31;
        // stamp k has year 13, month 1+k and day 13+k.
        for (const std::uint8_t type : {std::uint8_t{3}, std::uint8_t{4}}) {
            auto& archive = m.archives[type];
            archive.stored = 1;
            archive.newest = 40;
            tervi::EntryValues v;
            v.index = 40;
            v.year = 14;
            v.month = 3;
            v.day = static_cast<std::uint8_t>(type == 3 ? 25 : 31);
            v.hour = 6;
            for (std::size_t k = 0; k < v.stamps.size(); ++k) {
                v.stamps[k] = {13, static_cast<std::uint8_t>(1 + k),
                               static_cast<std::uint8_t>(13 + k), static_cast<std::uint8_t>(k)};
            }
            archive.entries[40] = tervi::PeriodEntry(v);
        }
    });
    ChooseMeter(1, 0);
    // Page types 2 and 3 read archives 3 and 4 of the meter's memory, as the expected dates show.
    for (const int type : {2, 3}) {
        Read(type, 1);
        ASSERT_TRUE(boxes.Texts().empty()) << type;
        // Finds a column by its header text, or -1, so the checks do not depend on column order.
        const auto column = [this](const QString& header) {
            for (int c = 0; c < page.Grid()->Cols(); ++c) {
                if (Cell(0, c) == header) {
                    return c;
                }
            }
            return -1;
        };
        ASSERT_GE(column(QStringLiteral("Data")), 0);
        EXPECT_EQ(Cell(1, column(QStringLiteral("Data"))),
                  type == 2 ? QStringLiteral("2014-03-25") : QStringLiteral("2014-03-31"));
        // Stamps 0 to 7: power, flow, temperature 1 and 2, each extreme 1 then 2.
        const char* const names[] = {"T5-31", "T5-32", "Przepływ", "Przepływ max",
                                     "T5-54", "T5-55", "T5-57",    "T5-58"};
        for (int k = 0; k < 8; ++k) {
            const int c = column(QStringLiteral("Data ") + QString::fromUtf8(names[k]));
            ASSERT_GE(c, 0) << names[k];
            EXPECT_EQ(Cell(1, c), QString::asprintf("2013-%02d-%02d", 1 + k, 13 + k)) << names[k];
        }
    }
}

TEST_F(ArchiveTab, ClosingThePageEndsARunningRead) {
    FillTerviMeter(terviMeter.meter, 0);
    terviMeter.meter.SetMode(sim::MeterMode::Silent);
    // A page of its own, so it can be destroyed while its read runs; the meter is silent, so the
    // read cannot end first.
    auto doomed = std::make_unique<CArchiwumDlg>();
    ASSERT_TRUE(doomed->Create(nullptr));
    // Unbound after Create, as SetUp does for the fixture's page.
    tervilib::Bind(nullptr);
    // Fields and widgets are set by hand because the fixture's helpers work only on its own page.
    doomed->m_ranges.dailyCount = 64;
    doomed->m_archiveType = 1;
    static_cast<QComboBox*>(doomed->GetDlgItem(kIdSubnet))->setCurrentIndex(1);
    doomed->OnCbnSelchangeSubnet();
    static_cast<QRadioButton*>(doomed->GetDlgItem(1154))->setChecked(true);
    static_cast<QLineEdit*>(doomed->GetDlgItem(kIdCount))->setText(QStringLiteral("3"));
    doomed->OnBnClickedReadData();
    ASSERT_TRUE(doomed->IsReading());
    doomed.reset();
    // Destroying the page with a read running must still leave the meter lock free.
    EXPECT_FALSE(MeterAccessLock::IsHeld());
}

// ---- the serial link ----

namespace serialtest {

class ArchiveTabSerial : public ArchiveTab {
protected:
    // Points the settings at the serial bench's port and adds network 03 with meter 05 on port 0,
    // then makes index 2 the new network.
    void UseSerial(int opticalMode) {
        theMatrix.settings.comIndex = linktest::SerialBench::kPortIndex;
        theMatrix.settings.baudIndex = 5;
        theMatrix.settings.parityIndex = 2;
        theMatrix.settings.opticalMode = opticalMode;
        store.AddNetwork(QStringLiteral("03"), QStringLiteral("Sieć 3"));
        store.AddMeter(QStringLiteral("03"), QStringLiteral("05"), 0);
        // The network list was filled at creation, before network 03 existed, so it is emptied and
        // refilled from theMatrix.
        page.ResetContent(kIdSubnet);
        for (int i = 0; i < theMatrix.networkCount; ++i) {
            page.AddString(kIdSubnet, theMatrix.NetworkTable[i].name);
        }
        ChooseMeter(2, 0);
    }
};

TEST_F(ArchiveTabSerial, BreakWakeUpReadsOnlyTheTerviMeter) {
    sim::ArchiveMeterSim meter(MeterFamily::Tervi);
    // The simulator answers a break with one byte, so the break wake-up of opticalMode 2 gets a
    // reply.
    meter.AnswerBreakWith(sim::Reply{.bytes = {0x00}});
    FillTerviMeter(meter, 2);
    linktest::SerialBench bench(meter);
    UseSerial(2);

    std::string log;
    {
        const BoundStub stub;
        ASSERT_TRUE(stub.Loaded());
        Read(1, 2);
        log = stub.Log();
    }

    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(Cell(1, 1), QStringLiteral("100"));
    EXPECT_EQ(Cell(2, 1), QStringLiteral("99"));
    // Two entries were read, yet at least three breaks reached the meter.
    EXPECT_GE(meter.Breaks(), 3U);
    // The library gets the port and the break wake-up.
    EXPECT_EQ(log, "PortSet 8 9600 N 1 5 1 0 500\nSegmentRecv ab1-\n");

    // An older meter on the break wake-up is never asked.
    boxes.Clear();
    // With no archives and a wrong-command answer to every request, the Tervi read fails; the
    // commands sent must not include 0x01, the only command the optical-head test below sends.
    meter.EditMemory([](sim::MeterMemory& m) { m.archives.clear(); });
    meter.SetMode(sim::MeterMode::WrongCommand);
    Read(1, 2);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(78)});
    for (const int command : Commands(meter)) {
        EXPECT_NE(command, 0x01);
    }
}

TEST_F(ArchiveTabSerial, OpticalHeadReadsOnlyTheOlderFamily) {
    sim::ArchiveMeterSim meter(MeterFamily::Tervi);
    // With opticalMode 1 the Tervi meter is never tried: the one frame sent is command 0x01, and
    // the read ends with the same box as a meter that does not answer.
    FillTerviMeter(meter, 2);
    linktest::SerialBench bench(meter);
    UseSerial(1);
    Read(1, 1);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(78)});
    EXPECT_EQ(Text(kIdStatus), Tab5(80));
    EXPECT_EQ(Commands(meter), std::vector<int>{0x01});
}

} // namespace serialtest

} // namespace
