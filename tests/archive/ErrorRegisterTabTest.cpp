/*
 * Drives the error-register page CRejestrBledowDlg against simulated meters. The fixture fills the
 * data store with two networks and four meter rows. Three of those rows point at loopback TCP
 * ports served by an older-family meter, a Tervi meter and a refusing port. Each test chooses a
 * network and a meter, types an entry count and presses start, then waits on the page's own
 * reading flag and pumps the event queue so the worker's grid, button and progress updates land
 * before the asserts. The tests cover the checks before a start, both meter families, the sorted
 * and normal views, failed and refused reads, the export name, the meter lock shared with the
 * archive tab, and the serial wake-up modes.
 */
#include "archive/CArchiwumDlg.h"
#include "archive/CRejestrBledowDlg.h"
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
#include <QProgressBar>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace archivetest;
using sim::MeterFamily;
namespace zrm = sim::zrm;
namespace tervi = sim::tervi;

namespace {

// Control identifiers of the page; kIdStatus is also the status line of the archive page, which
// RefusedWhileTheArchiveTabReads reads through the same number.
constexpr int kIdSubnet = 1206;
constexpr int kIdMeter = 1209;
constexpr int kIdCount = 1215;
constexpr int kIdNormal = 1218;
constexpr int kIdSorted = 1219;
constexpr int kIdStart = 1204;
constexpr int kIdClear = 1205;
constexpr int kIdExport = 1002;
constexpr int kIdProgress = 1222;
constexpr int kIdStatus = 1040;

// An older meter of firmware `version` whose register holds, newest first, the end of error 2
// (2013-05-07 12:05) and its start (2013-05-06 10:00), then ends of error 1.
void FillZrmMeter(sim::MeterSim& meter, std::uint8_t version = 0x62) {
    // Every slot from 0x9400 up to 0x99F0 in steps of 16 (96 entries) first becomes an end of
    // error 1 with energy 1000, so any entry the read reaches past the two entries of error 2 is a
    // plain end.
    zrm::ErrorRegisterMemory ring;
    for (int address = 0x9400; address < 0x9A00; address += 16) {
        ring.Put(static_cast<std::size_t>(address),
                 zrm::ErrorEntry(1, zrm::kErrorEnded, 13, 5, 1, 0, 0, 1000));
    }
    // The end of error 2 goes at 0x9810 and its start one slot back at 0x9800. From 05-06 10:00 to
    // 05-07 12:05 is 1 day, 2 h and 5 min, which OlderMeterRead expects as "1 dni, 02h 05m".
    ring.Put(0x9810, zrm::ErrorEntry(2, zrm::kErrorEnded, 13, 5, 7, 12, 5, 2000));
    ring.Put(0x9800, zrm::ErrorEntry(2, zrm::kErrorStarted, 13, 5, 6, 10, 0, 1500));
    // The firmware version, the pointer block (whose last argument is the 0x9810 slot written
    // above) and the ring all go into the memory in one edit. FailedReadsKeepThePreviousView
    // passes 0x61 here to get a refused version.
    meter.EditMemory([&](sim::MeterMemory& m) {
        m.version = zrm::VersionData(version);
        m.blocks[0x37] = zrm::PointerBlock({}, 0, 0, 0, 0x9810);
        m.blocks[0x36] = zrm::ParameterBlock(0, {1, 1, 1, 1, 1});
        ring.Export(m);
    });
}

// A Tervi meter whose log holds three entries: the newest sets 0x20, the one before clears
// 0x02, the oldest sets 0x02.
void FillTerviMeter(sim::MeterSim& meter) {
    // entries[0] is the newest (day 9) and entries[2] the oldest (day 7), since day is 9 - k.
    std::vector<tervi::EntryValues> entries(3);
    // One row per entry: {state1, state2}. The middle row's 0x02 sits in state2, the oldest row's
    // 0x02 in state1.
    const std::uint8_t states[3][2] = {{0x20, 0x00}, {0x00, 0x02}, {0x02, 0x00}};
    for (int k = 0; k < 3; ++k) {
        auto& v = entries[static_cast<std::size_t>(k)];
        v.year = 14;
        v.month = 3;
        v.day = static_cast<std::uint8_t>(9 - k);
        v.energy = 12345;
        v.state1 = states[k][0];
        v.state2 = states[k][1];
    }
    meter.EditMemory([&](sim::MeterMemory& m) { tervi::PutErrorLog(m, 3, 200, entries); });
}

// Members are built in declaration order. The work folder exists before the store writes
// language.ini into it, and the page is destroyed first, before the meters it may still be talking
// to.
class ErrorRegisterTab : public ::testing::Test {
protected:
    void SetUp() override {
        // Rows 0 to 3 of the address table: 01/05 and 01/0B on the older meter's port, 02/07 on
        // the Tervi meter, 01/09 on a port that refuses connections.
        store.AddNetwork(QStringLiteral("01"), QStringLiteral("Sieć 1"));
        store.AddNetwork(QStringLiteral("02"), QStringLiteral("Sieć 2"));
        store.AddMeter(QStringLiteral("01"), QStringLiteral("05"), zrmMeter.device.Port());
        store.AddMeter(QStringLiteral("01"), QStringLiteral("0B"), zrmMeter.device.Port(),
                       QStringLiteral("0B"));
        store.AddMeter(QStringLiteral("02"), QStringLiteral("07"), terviMeter.device.Port());
        store.AddMeter(QStringLiteral("01"), QStringLiteral("09"), unusedMeter.Port());
        // No Tervi library is bound unless a test binds one itself, as TerviMeterReadWithUnits
        // does.
        tervilib::Bind(nullptr);
        ASSERT_TRUE(page.Create(nullptr));
    }
    // A test that leaves a read running would otherwise let the worker outlive the meters and the
    // page.
    void TearDown() override { EXPECT_TRUE(WaitForRead()); }

    template <class T> T* Item(int id) { return page.Item<T>(id); }
    platform::IconButton* Button(int id) { return Item<platform::IconButton>(id); }
    QString Text(int id) {
        QCoreApplication::processEvents();
        return page.ItemText(id);
    }
    // The subnet handler refills the meter list, so it must run before a meter index is chosen, or
    // the index would apply to the previous network's list.
    void ChooseMeter(int network, int meter) {
        Item<QComboBox>(kIdSubnet)->setCurrentIndex(network);
        page.OnCbnSelchangeSubnet();
        Item<QComboBox>(kIdMeter)->setCurrentIndex(meter);
    }
    // Pumps events after the wait so the grid and buttons show what the worker queued.
    bool WaitForRead() {
        const bool ended =
            testsupport::WaitUntil([this] { return !page.IsReading(); }, std::chrono::seconds(30));
        QCoreApplication::processEvents();
        return ended;
    }
    // The default 48 is the largest count the page accepts in these tests; 49 is refused.
    void Read(const QString& count = QStringLiteral("48")) {
        Item<QLineEdit>(kIdCount)->setText(count);
        page.OnBnClickedStart();
        ASSERT_TRUE(WaitForRead());
    }
    QString Cell(int row, int column) { return page.Grid()->TextMatrix(row, column); }
    // Icons 217, 224 and 234/243 are the ones an idle page shows; the export button alone depends
    // on whether a read succeeded.
    void ExpectIdle(bool exportEnabled) {
        QCoreApplication::processEvents();
        EXPECT_TRUE(Button(kIdStart)->isEnabled());
        EXPECT_EQ(Button(kIdStart)->IconId(), 217);
        EXPECT_TRUE(Button(kIdClear)->isEnabled());
        EXPECT_EQ(Button(kIdClear)->IconId(), 224);
        EXPECT_EQ(Button(kIdExport)->isEnabled(), exportEnabled);
        EXPECT_EQ(Button(kIdExport)->IconId(), exportEnabled ? 234 : 243);
        for (const int id : {kIdSubnet, kIdMeter, kIdCount, kIdNormal, kIdSorted}) {
            EXPECT_TRUE(page.GetDlgItem(id)->isEnabled()) << id;
        }
    }

    // The store restores the data store when the fixture ends, so rows added by one test never
    // reach the next.
    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    TcpMeter zrmMeter{MeterFamily::Zrm};
    TcpMeter terviMeter{MeterFamily::Tervi};
    sim::RefusingPort unusedMeter;
    CRejestrBledowDlg page;
};

TEST_F(ErrorRegisterTab, InitialState) {
    const std::pair<int, const char*> labels[] = {
        {1221, "T6-8"},  {1207, "T6-9"},  {1208, "T6-10"}, {1216, "T6-11"}, {1217, "T6-12"},
        {1223, "T6-13"}, {1218, "T6-14"}, {1219, "T6-15"}, {1214, "T6-20"},
    };
    // Each label shows the TAB6 text of its key, which LanguageText writes as "T6-<key>".
    for (const auto& [id, text] : labels) {
        EXPECT_EQ(Text(id), QString::fromLatin1(text)) << id;
    }
    // Two networks; network 01 holds three meter rows (05, 0B, 09) in the store's order.
    EXPECT_EQ(Item<QComboBox>(kIdSubnet)->count(), 2);
    EXPECT_EQ(Item<QComboBox>(kIdSubnet)->currentText(), QStringLiteral("Sieć 1"));
    EXPECT_EQ(Item<QComboBox>(kIdMeter)->count(), 3);
    EXPECT_EQ(Item<QComboBox>(kIdMeter)->currentText(), QStringLiteral("05"));
    EXPECT_EQ(Text(kIdCount), QStringLiteral("48"));
    EXPECT_TRUE(Item<QRadioButton>(kIdSorted)->isChecked());
    EXPECT_FALSE(Item<QRadioButton>(kIdNormal)->isChecked());
    const std::tuple<int, int, bool, const char*> buttons[] = {
        {kIdStart, 217, true, "T6-16"},
        {kIdClear, 239, false, "T6-17"},
        {kIdExport, 243, false, "T6-19"},
    };
    for (const auto& [id, icon, enabled, tip] : buttons) {
        EXPECT_EQ(Button(id)->IconId(), icon) << id;
        EXPECT_EQ(Button(id)->isEnabled(), enabled) << id;
        EXPECT_EQ(Button(id)->toolTip(), QString::fromLatin1(tip)) << id;
    }
    // Before any read the grid has 14 columns; a read of the older family leaves 7.
    EXPECT_EQ(page.Grid()->Cols(), 14);
    EXPECT_EQ(Cell(0, 0), Tab6(1));
    // Column 0 is as narrow as the grid allows.
    EXPECT_LT(page.Grid()->ColWidth(0), 400);
    EXPECT_NEAR(page.Grid()->ColWidth(6), 1530, 20);
    EXPECT_EQ(Item<QProgressBar>(kIdProgress)->maximum(), 1);
    EXPECT_EQ(Item<QProgressBar>(kIdProgress)->value(), 0);
    // Family 0 means nothing read yet; the tests below see 1 after an older-meter read and 2 after
    // a Tervi read.
    EXPECT_EQ(page.m_family, 0);
    EXPECT_EQ(page.m_viewFlag, 0);

    // The second network has the single meter 07 of row 2.
    ChooseMeter(1, 0);
    EXPECT_EQ(Item<QComboBox>(kIdMeter)->count(), 1);
    EXPECT_EQ(Item<QComboBox>(kIdMeter)->currentText(), QStringLiteral("07"));
}

TEST_F(ErrorRegisterTab, ChecksBeforeTheStart) {
    // Anything but digits is refused, also with digits in front.
    for (const char* count :
         {"0", "49", "-1", "abc", "", "12abc", "+5", " 5", "5 ", "1.5", "99999999999", "\u0663"}) {
        // Every bad count must produce exactly one box, so the recorder is cleared on each pass.
        boxes.Clear();
        Item<QLineEdit>(kIdCount)->setText(QString::fromUtf8(count));
        page.OnBnClickedStart();
        EXPECT_FALSE(page.IsReading()) << count;
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab6(21)}) << count;
        EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok);
        EXPECT_EQ(Text(kIdStatus), QStringLiteral("Gotowe"));
        ExpectIdle(false);
    }
    // No refused count reached the meter.
    EXPECT_TRUE(zrmMeter.meter.Frames().empty());

    // A meter with a second address on a known network.
    boxes.Clear();
    // Meter 0B was added with the secondary address "0B" instead of the default "bb", and the page
    // refuses to read it with a warning box.
    ChooseMeter(0, 1);
    Item<QLineEdit>(kIdCount)->setText(QStringLiteral("5"));
    page.OnBnClickedStart();
    EXPECT_FALSE(page.IsReading());
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_EQ(boxes.Texts()[0], QStringLiteral("Licznik 0B w sieci Sieć 1 (01) ma adres wtórny"));
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconWarning);
    EXPECT_TRUE(Button(kIdStart)->isEnabled());
    EXPECT_TRUE(Item<QComboBox>(kIdMeter)->isEnabled());

    // No meter in the list: nothing happens.
    boxes.Clear();
    // With the meter list emptied the start does nothing: no box and no request.
    page.ResetContent(kIdMeter);
    page.OnBnClickedStart();
    EXPECT_FALSE(page.IsReading());
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_TRUE(zrmMeter.meter.Frames().empty());
}

TEST_F(ErrorRegisterTab, OlderMeterRead) {
    FillZrmMeter(zrmMeter.meter);
    // A count of 5 reads the end and start of error 2, then three ends of error 1.
    Read(QStringLiteral("5"));
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(Text(kIdStatus), QStringLiteral("Gotowe"));
    // Over TCP the Tervi meter is asked first.
    EXPECT_EQ(Commands(zrmMeter.meter).front(), 0x2E);
    EXPECT_EQ(page.m_family, 1);
    EXPECT_EQ(page.Grid()->Cols(), 7);
    // One header row plus the 5 entries read.
    EXPECT_EQ(page.Grid()->Rows(), 6);
    // The sorted view: the start and its end.
    EXPECT_EQ(Cell(1, 1), Tab6(25));
    EXPECT_EQ(Cell(1, 2), QStringLiteral("Początek"));
    EXPECT_EQ(Cell(1, 3), QStringLiteral("2013-05-06"));
    EXPECT_EQ(Cell(1, 4), QStringLiteral("10:00"));
    EXPECT_EQ(Cell(1, 5), QStringLiteral("1 dni, 02h 05m"));
    // The start row carries the energy of the start entry, 1500 in the memory.
    EXPECT_EQ(Cell(1, 6), QStringLiteral("1.500 [GJ]"));
    EXPECT_EQ(Cell(2, 2), QStringLiteral("Koniec"));
    EXPECT_EQ(Cell(2, 4), QStringLiteral("12:05"));
    EXPECT_TRUE(Cell(3, 0).isEmpty());
    ExpectIdle(true);
    EXPECT_EQ(page.m_subnetText, QStringLiteral("Sieć 1"));
    EXPECT_EQ(page.m_meterText, QStringLiteral("05"));
    // The progress bar's maximum is the count asked and its value the entries read: 5 of 5.
    EXPECT_EQ(Item<QProgressBar>(kIdProgress)->maximum(), 5);
    EXPECT_EQ(Item<QProgressBar>(kIdProgress)->value(), 5);

    // The normal view: five entries, the oldest first.
    Item<QRadioButton>(kIdNormal)->setChecked(true);
    page.OnBnClickedNormalView();
    EXPECT_EQ(Cell(5, 0), QStringLiteral("5"));
    EXPECT_EQ(Cell(4, 4), QStringLiteral("10:00"));
    EXPECT_EQ(Cell(5, 4), QStringLiteral("12:05"));
    EXPECT_EQ(Cell(1, 1), Tab6(24));

    // The clear button empties the grid and disables the export.
    page.OnBnClickedClear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Cell(1, 1).isEmpty());
    EXPECT_FALSE(Button(kIdExport)->isEnabled());
    EXPECT_EQ(Button(kIdExport)->IconId(), 243);
    EXPECT_TRUE(Button(kIdClear)->isEnabled());
}

TEST_F(ErrorRegisterTab, TerviMeterReadWithUnits) {
    // The stub is loaded by hand rather than through BoundStub, so that segments can be set
    // between reset and bind.
    const platform::ModuleHandle stub = platform::LoadModule(QStringLiteral(HABITRA_STUB_TERVIK));
    ASSERT_NE(stub, nullptr);
    reinterpret_cast<void (*)()>(platform::ModuleSymbol(stub, "stubTerviReset"))();
    std::array<int, 9> a{};
    a[7] = 0; // kWh
    std::array<int, 16> b1{};
    b1[12] = 2;
    reinterpret_cast<void (*)(int, const int*, const int*)>(
        platform::ModuleSymbol(stub, "stubTerviSetSegments"))(0, a.data(), b1.data());
    // Binding comes after the segments are set, so the page sees the stub's unit settings from its
    // first call.
    tervilib::Bind(stub);

    FillTerviMeter(terviMeter.meter);
    ChooseMeter(1, 0);
    Read();
    const std::string log =
        reinterpret_cast<const char* (*)()>(platform::ModuleSymbol(stub, "stubTerviLog"))();
    // Unbinding comes before freeing the module, in the same order as BoundStub's destructor.
    tervilib::Bind(nullptr);
    platform::FreeModule(stub);

    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(log.rfind("TcpipSet 127.0.0.1:", 0), 0U) << log;
    EXPECT_EQ(page.m_family, 2);
    EXPECT_EQ(page.m_units.energyUnit1, QStringLiteral("kWh"));
    // The Tervi headers carry their units; columns 10 and 11 use fixed units while column 6
    // follows the stub.
    EXPECT_EQ(Cell(0, 6), QStringLiteral("T6-7 (kWh)"));
    EXPECT_EQ(Cell(0, 10), QStringLiteral("T6-40 (Wh)"));
    EXPECT_EQ(Cell(0, 11), QStringLiteral("T6-41 (l)"));
    // The sorted view of the pair list 2, 1, 0, -1.
    EXPECT_EQ(Cell(1, 1), QStringLiteral("---"));
    EXPECT_EQ(Cell(2, 1), QStringLiteral("2014-03-09"));
    EXPECT_EQ(Cell(2, 3), QStringLiteral("32"));
    EXPECT_EQ(Cell(4, 1), QStringLiteral("2014-03-07"));
    // The oldest entry (day 7) is ended by the middle one (day 8): 1 day exactly.
    EXPECT_EQ(Cell(4, 5), QStringLiteral("1 dni, 00h 00m"));
    EXPECT_EQ(Cell(4, 6), QStringLiteral("1234,500"));
    // Three entries of the 48 asked: the progress shows them.
    EXPECT_EQ(Item<QProgressBar>(kIdProgress)->value(), 3);
    ExpectIdle(true);
    EXPECT_EQ(page.m_meterText, QStringLiteral("07"));
    EXPECT_EQ(page.m_subnetText, QStringLiteral("Sieć 2"));
    // 0x01 is the request the optical test expects for the older family; a Tervi meter that
    // answers is never asked it.
    for (const int command : Commands(terviMeter.meter)) {
        EXPECT_NE(command, 0x01);
    }
}

TEST_F(ErrorRegisterTab, FailedReadsKeepThePreviousView) {
    FillZrmMeter(zrmMeter.meter);
    // A first good read fills the view store that the failed read below must not wipe.
    Read(QStringLiteral("2"));
    ASSERT_EQ(page.m_family, 1);

    // No meter answers: the box, the status, an empty grid; the export stays disabled.
    ChooseMeter(0, 2);
    Read();
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Brak odczytu")});
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconWarning);
    EXPECT_EQ(boxes.Calls()[0].title, platform::ProgramName());
    EXPECT_EQ(Text(kIdStatus), QStringLiteral("Nieudany"));
    // The grid is emptied, but the view store behind it is kept.
    EXPECT_TRUE(Cell(1, 1).isEmpty());
    ExpectIdle(false);
    // The view store still holds the older meter's rows.
    Item<QRadioButton>(kIdNormal)->setChecked(true);
    page.OnBnClickedNormalView();
    EXPECT_EQ(Cell(1, 4), QStringLiteral("10:00"));
    EXPECT_EQ(Cell(2, 4), QStringLiteral("12:05"));
    EXPECT_EQ(page.m_meterText, QStringLiteral("05"));

    // Firmware other than 6.2.
    boxes.Clear();
    // Firmware 0x61 is refused with the MSG_BOX 53 text.
    FillZrmMeter(zrmMeter.meter, 0x61);
    ChooseMeter(0, 0);
    Read();
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Wersja 6.1 z 15-06-2009")});
    EXPECT_EQ(Text(kIdStatus), QStringLiteral("Nieudany"));
}

TEST_F(ErrorRegisterTab, MeterRowAndAddress) {
    // A meter text 0A is address 10; of two rows with the same number and address the later
    // is read.
    TcpMeter second{MeterFamily::Zrm};
    FillZrmMeter(second.meter);
    const sim::RefusingPort earlier;
    // Row 4 is a 0A on a refusing port and row 5 a 0A on a working meter; a read of row 4 would
    // fail.
    store.AddMeter(QStringLiteral("01"), QStringLiteral("0A"), earlier.Port());
    store.AddMeter(QStringLiteral("01"), QStringLiteral("0A"), second.device.Port());
    // Index 3 of network 01's list is the meter text 0A.
    ChooseMeter(0, 3);
    ASSERT_EQ(Item<QComboBox>(kIdMeter)->currentText(), QStringLiteral("0A"));
    Read(QStringLiteral("1"));
    EXPECT_TRUE(boxes.Texts().empty());
    // The meter text is read as hexadecimal: 0A gives 10, and every frame the meter decoded
    // carries that address.
    EXPECT_EQ(page.m_meterAddress, 10);
    const auto frames = second.meter.Frames();
    ASSERT_FALSE(frames.empty());
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.address, 10);
    }
    EXPECT_EQ(page.m_rowCount, 1);
    // Row 5, the later of the two 0A rows.
    EXPECT_EQ(page.m_meterRow, 5);

    // Networks numbered otherwise than by their places: the meter is looked up under the
    // chosen network's own number.
    boxes.Clear();
    TcpMeter third{MeterFamily::Zrm};
    FillZrmMeter(third.meter);
    store.AddNetwork(QStringLiteral("07"), QStringLiteral("Sieć 7"));
    store.AddMeter(QStringLiteral("07"), QStringLiteral("05"), third.device.Port());
    // The page listed the networks when it was created, so the new network is added to the combo
    // by hand.
    page.AddString(kIdSubnet, QStringLiteral("Sieć 7"));
    const std::size_t before = zrmMeter.meter.Frames().size();
    // Index 2 is Sieć 7; its meter 05 sits in row 6.
    ChooseMeter(2, 0);
    Read(QStringLiteral("1"));
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(Text(kIdStatus), QStringLiteral("Gotowe"));
    EXPECT_EQ(page.m_meterRow, 6);
    EXPECT_FALSE(third.meter.Frames().empty());
    // The older meter also serves a meter 05 on network 01, and it got no new frames, so the
    // lookup used the number 07.
    EXPECT_EQ(zrmMeter.meter.Frames().size(), before);
}

TEST_F(ErrorRegisterTab, OutOfOrderNetworkNumbers) {
    // The first network is "02", the second "01"; both hold a meter 05.
    theMatrix.NetworkTable[0].networkId = QStringLiteral("02");
    theMatrix.NetworkTable[1].networkId = QStringLiteral("01");
    store.AddMeter(QStringLiteral("02"), QStringLiteral("05"), terviMeter.device.Port());
    FillZrmMeter(zrmMeter.meter);
    FillTerviMeter(terviMeter.meter);
    // Network 02 holds 07 (row 2) and 05 (row 4), so index 1 is 05.
    ChooseMeter(0, 1);
    ASSERT_EQ(Item<QComboBox>(kIdMeter)->currentText(), QStringLiteral("05"));
    Read(QStringLiteral("3"));
    EXPECT_TRUE(boxes.Texts().empty());
    // A Tervi read of row 4 while the older meter's 05 stays silent shows that the lookup follows
    // the network's number, not its place.
    EXPECT_EQ(page.m_family, 2);
    EXPECT_EQ(page.m_meterRow, 4);
    EXPECT_TRUE(zrmMeter.meter.Frames().empty());

    // The second-address box names the chosen network by its own number.
    ChooseMeter(1, 1);
    ASSERT_EQ(Item<QComboBox>(kIdMeter)->currentText(), QStringLiteral("0B"));
    Read(QStringLiteral("3"));
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{
                                 QStringLiteral("Licznik 0B w sieci Sieć 2 (01) ma adres wtórny")});
}

TEST_F(ErrorRegisterTab, AnUnreadTerviEntryIsNoEntry) {
    FillTerviMeter(terviMeter.meter);
    // The pointer, the newest entry, then a wrong answer for the middle one (which clears
    // 0x02).
    terviMeter.meter.QueueModes(
        {sim::MeterMode::Normal, sim::MeterMode::Normal, sim::MeterMode::WrongCommand});
    ChooseMeter(1, 0);
    Read(QStringLiteral("3"));
    ASSERT_EQ(page.m_family, 2);
    EXPECT_TRUE(page.m_storedEntries[1].unread);
    // The sorted view of the pair list 2, -1, 0, -1: the unread entry ends nothing.
    const std::vector<QString> sorted = {QStringLiteral("---"), QStringLiteral("2014-03-09"),
                                         QStringLiteral("---"), QStringLiteral("2014-03-07")};
    for (int row = 1; row <= 4; ++row) {
        EXPECT_EQ(Cell(row, 1), sorted[static_cast<std::size_t>(row - 1)]) << row;
    }
    // Nothing ends the oldest entry, since its ending entry is unread, so its duration shows
    // "---".
    EXPECT_EQ(Cell(4, 5), QStringLiteral("---"));

    // The normal view, refilled from the view store: its place, "----" and nothing else.
    Item<QRadioButton>(kIdNormal)->setChecked(true);
    page.OnBnClickedNormalView();
    EXPECT_EQ(Cell(1, 1), QStringLiteral("2014-03-09"));
    EXPECT_EQ(Cell(2, 0), QStringLiteral("2"));
    EXPECT_EQ(Cell(2, 1), QStringLiteral("----"));
    for (int column = 2; column < 14; ++column) {
        EXPECT_TRUE(Cell(2, column).isEmpty()) << column;
    }
    EXPECT_EQ(Cell(3, 1), QStringLiteral("2014-03-07"));
    // Back to the sorted view: still no entry of 2000.
    Item<QRadioButton>(kIdSorted)->setChecked(true);
    page.OnBnClickedSortedView();
    for (int row = 1; row <= 4; ++row) {
        EXPECT_EQ(Cell(row, 1), sorted[static_cast<std::size_t>(row - 1)]) << row;
    }
}

TEST_F(ErrorRegisterTab, ExportAfterARead) {
    FillZrmMeter(zrmMeter.meter);
    Read(QStringLiteral("2"));
    std::vector<platform::SaveFileRequest> requests;
    // The responder records the request and returns an empty name. The previous responder is put
    // back at once so later tests keep theirs.
    auto previous = platform::SetSaveFileResponder([&](const platform::SaveFileRequest& r) {
        requests.push_back(r);
        return QString();
    });
    page.OnBnClickedExport();
    platform::SetSaveFileResponder(std::move(previous));
    ASSERT_EQ(requests.size(), 1U);
    // The default name is the Data folder, the network name, a dash, the meter text and the TAB6
    // key 44 text, followed by further fields.
    EXPECT_TRUE(
        requests[0].defaultName.startsWith(QStringLiteral("Data/Sieć 1-05 Rejestr błędów ")))
        << requests[0].defaultName.toStdString();
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(ErrorRegisterTab, RefusedWhileTheArchiveTabReads) {
    // The archive tab reads the Tervi meter, slowly.
    tervi::EntryValues v;
    // Eight daily entries, indices 100 down to 93.
    v.index = 100;
    v.year = 14;
    v.month = 3;
    v.day = 20;
    terviMeter.meter.EditMemory([&](sim::MeterMemory& m) {
        m.archives[2].stored = 8;
        m.archives[2].newest = 100;
        for (std::uint32_t k = 0; k < 8; ++k) {
            v.index = 100 - k;
            m.archives[2].entries[v.index] = tervi::DailyEntry(v);
        }
    });
    // 40 ms per answer keeps the archive read going while the error page tries to start.
    terviMeter.meter.SetShape(sim::MeterReplyShape{.delay = sim::Millis(40)});
    CArchiwumDlg archive;
    ASSERT_TRUE(archive.Create(nullptr));
    tervilib::Bind(nullptr);
    // The archive tab is set to read those eight entries from the second network's Tervi meter.
    archive.m_ranges.dailyCount = 8;
    static_cast<QComboBox*>(archive.GetDlgItem(1157))->setCurrentIndex(1);
    archive.OnCbnSelchangeSubnet();
    static_cast<QRadioButton*>(archive.GetDlgItem(1154))->setChecked(true);
    static_cast<QLineEdit*>(archive.GetDlgItem(1158))->setText(QStringLiteral("8"));
    archive.OnBnClickedReadData();
    ASSERT_TRUE(archive.IsReading());

    // The error-register read is refused at once: one box, nothing sent, nothing started.
    FillZrmMeter(zrmMeter.meter);
    Item<QLineEdit>(kIdCount)->setText(QStringLiteral("2"));
    // The archive tab holds the meter lock, so the start is refused before any request is sent.
    page.OnBnClickedStart();
    EXPECT_FALSE(page.IsReading());
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Druga zakładka czyta")});
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconWarning);
    EXPECT_TRUE(zrmMeter.meter.Frames().empty());
    // The status never switched to the reading text.
    EXPECT_NE(Text(kIdStatus), QStringLiteral("Czytam"));
    EXPECT_TRUE(Button(kIdStart)->isEnabled());
    EXPECT_TRUE(Item<QLineEdit>(kIdCount)->isEnabled());

    // The archive read goes on unharmed.
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return !archive.IsReading(); }, std::chrono::seconds(30)));
    QCoreApplication::processEvents();
    // The archive read ending adds no second box.
    EXPECT_EQ(boxes.Count(), 1U);
    EXPECT_EQ(archive.ItemText(kIdStatus), Tab5(84));
    // Row 8 is the oldest of the eight entries: 100 - 7 = 93.
    EXPECT_EQ(archive.Grid()->TextMatrix(8, 1), QStringLiteral("93"));
    // The archive tab released the lock when its read ended.
    EXPECT_FALSE(MeterAccessLock::IsHeld());

    // Then the error register reads.
    Read(QStringLiteral("2"));
    EXPECT_EQ(Text(kIdStatus), QStringLiteral("Gotowe"));
    EXPECT_FALSE(zrmMeter.meter.Frames().empty());
}

TEST_F(ErrorRegisterTab, ARefusedStartLeavesThePreviousReadAndItsExport) {
    FillTerviMeter(terviMeter.meter);
    ChooseMeter(1, 0);
    Read(QStringLiteral("3"));
    ASSERT_TRUE(boxes.Texts().empty());
    // Taken before the refused starts; each case must leave these values as they were.
    const int meterRow = page.m_meterRow;
    const QString cell = Cell(2, 1);
    // Drops the last two space-separated fields of the proposed name, so that "Data/Sieć 2-07
    // Rejestr błędów" can be compared across calls.
    const auto proposal = [this] {
        QString name;
        auto previous = platform::SetSaveFileResponder([&](const platform::SaveFileRequest& r) {
            name = r.defaultName.section(u' ', 0, -3);
            return QString();
        });
        page.OnBnClickedExport();
        platform::SetSaveFileResponder(std::move(previous));
        return name;
    };
    const QString before = proposal();
    ASSERT_EQ(before, QStringLiteral("Data/Sieć 2-07 Rejestr błędów"));
    // The combined frame count of both meters; no refused start may add to it.
    const std::size_t frames = zrmMeter.meter.Frames().size() + terviMeter.meter.Frames().size();

    struct Case {
        const char* name;
        int meter; // of network 1
        const char* count;
        QString box;
    };
    // Each case hits a different check before the start. Only "no row" refuses silently.
    const Case cases[] = {
        {"busy", 0, "3", QStringLiteral("Druga zakładka czyta")},
        {"count", 0, "0", Tab6(21)},
        {"second address", 1, "3",
         QStringLiteral("Licznik 0B w sieci Sieć 1 (01) ma adres wtórny")},
        {"no row", 3, "3", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        // Choosing network 01 again refills its list, so the 0C added in an earlier pass is gone.
        ChooseMeter(0, 0);
        if (c.meter == 3) {
            // A meter in the list that no row of the network holds.
            page.AddString(kIdMeter, QStringLiteral("0C"));
        }
        Item<QComboBox>(kIdMeter)->setCurrentIndex(c.meter);
        Item<QLineEdit>(kIdCount)->setText(QString::fromLatin1(c.count));
        {
            // The lock lives only for this block, so the next case finds it free.
            std::optional<MeterAccessLock> otherTab;
            if (std::string(c.name) == "busy") {
                otherTab.emplace(MeterAccessLock::TryAcquire());
                ASSERT_TRUE(otherTab->OwnsLock());
            }
            page.OnBnClickedStart();
            EXPECT_FALSE(page.IsReading());
        }
        EXPECT_EQ(boxes.Texts(),
                  c.box.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.box});
        // A refused start keeps the previous read's row, address, names, grid and export proposal.
        EXPECT_EQ(page.m_meterRow, meterRow);
        EXPECT_EQ(page.m_meterAddress, 7);
        EXPECT_EQ(page.m_subnetText, QStringLiteral("Sieć 2"));
        EXPECT_EQ(page.m_meterText, QStringLiteral("07"));
        EXPECT_EQ(Cell(2, 1), cell);
        EXPECT_TRUE(Button(kIdExport)->isEnabled());
        EXPECT_EQ(proposal(), before);
    }
    // None of the four refusals sent a frame to either meter.
    EXPECT_EQ(zrmMeter.meter.Frames().size() + terviMeter.meter.Frames().size(), frames);
}

TEST_F(ErrorRegisterTab, ClosingThePageEndsARunningRead) {
    FillTerviMeter(terviMeter.meter);
    // A silent meter keeps the read running until the page is destroyed.
    terviMeter.meter.SetMode(sim::MeterMode::Silent);
    auto doomed = std::make_unique<CRejestrBledowDlg>();
    ASSERT_TRUE(doomed->Create(nullptr));
    static_cast<QComboBox*>(doomed->GetDlgItem(kIdSubnet))->setCurrentIndex(1);
    doomed->OnCbnSelchangeSubnet();
    doomed->OnBnClickedStart();
    ASSERT_TRUE(doomed->IsReading());
    // Destroying the page mid-read must end the worker and give up the meter lock.
    doomed.reset();
    EXPECT_FALSE(MeterAccessLock::IsHeld());
}

// ---- the serial link ----

class ErrorRegisterTabSerial : public ErrorRegisterTab {
protected:
    // A row with port 0 makes a serial link. The network is added to the combo by hand because the
    // page already listed the networks.
    void UseSerial(int opticalMode) {
        theMatrix.settings.comIndex = linktest::SerialBench::kPortIndex;
        theMatrix.settings.baudIndex = 5;
        theMatrix.settings.parityIndex = 2;
        theMatrix.settings.opticalMode = opticalMode;
        store.AddNetwork(QStringLiteral("03"), QStringLiteral("Sieć 3"));
        store.AddMeter(QStringLiteral("03"), QStringLiteral("05"), 0);
        page.AddString(kIdSubnet, QStringLiteral("Sieć 3"));
        ChooseMeter(2, 0);
    }
};

// Optical mode 1 sends only 0x01, which the Tervi meter does not answer, so the read fails.
TEST_F(ErrorRegisterTabSerial, OpticalHeadTriesOnlyTheOlderFamily) {
    sim::ArchiveMeterSim meter(MeterFamily::Tervi);
    FillTerviMeter(meter);
    linktest::SerialBench bench(meter);
    UseSerial(1);
    Read(QStringLiteral("3"));
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Brak odczytu")});
    EXPECT_EQ(Commands(meter), std::vector<int>{0x01});
}

// Mode 2 wakes the meter with a break. The older meter answers the break with a zero byte, but the
// only request it gets is the Tervi 0x2E, so the read fails.
TEST_F(ErrorRegisterTabSerial, BreakWakeUpTriesOnlyTheTerviMeter) {
    sim::ArchiveMeterSim meter(MeterFamily::Zrm);
    meter.AnswerBreakWith(sim::Reply{.bytes = {0x00}});
    FillZrmMeter(meter);
    linktest::SerialBench bench(meter);
    UseSerial(2);
    Read(QStringLiteral("3"));
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Brak odczytu")});
    EXPECT_EQ(Commands(meter), std::vector<int>{0x2E});
}

// With break wake-up a Tervi meter reads fully; the meter counted at least four breaks during this
// read.
TEST_F(ErrorRegisterTabSerial, BreakWakeUpReadsATerviMeter) {
    sim::ArchiveMeterSim meter(MeterFamily::Tervi);
    meter.AnswerBreakWith(sim::Reply{.bytes = {0x00}});
    FillTerviMeter(meter);
    linktest::SerialBench bench(meter);
    UseSerial(2);
    Read(QStringLiteral("3"));
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(page.m_family, 2);
    EXPECT_EQ(Cell(2, 1), QStringLiteral("2014-03-09"));
    EXPECT_GE(meter.Breaks(), 4U);
}

} // namespace
