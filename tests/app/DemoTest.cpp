// The demo as a new user runs it: the program on the sample site against the demo's
// simulated installation, each tab's main action started through its page.

#include "platform/FileDialog.h"
#include "platform/FlexGrid.h"
#include "platform/Workers.h"
#include "shell/CCzytnikINI.h"
#include "shell/CMyTabCtrl.h"
#include "sim/demo/DemoInstallation.h"
#include "tests/app/AppTestSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Tabs in the order of the main window.
enum Tab { kReading, kData, kStates, kArchive, kRegister, kConfiguration };

// The site's networks in network.ini order.
constexpr int kNorthNetwork = 4;        // 05 "Ciepłownia Północ": 01, 02, 03, 04 (silent)
constexpr int kServiceNetwork = 6;      // 07 "Liczniki serwisowe": 01 Tervi, 02 older family
constexpr int kConcentratorNetwork = 7; // 08 "Koncentrator PX-7": 01

// Maps each site port to the port the installation really serves. With `DemoInstallation(false)`
// every device takes a free port, so SiteCopy rewrites address.ini and config.ini with these
// numbers.
std::map<int, int> ServedPorts(const demo::DemoInstallation& installation) {
    std::map<int, int> ports;
    for (const std::uint16_t port : demo::kSitePorts) {
        ports[port] = installation.PortFor(port);
    }
    return ports;
}

// Member order matters. `installation` is built before `site`, so its ports are known when the
// site files are copied. Members are destroyed in reverse, so `site` stops all workers before the
// devices go down.
class Demo : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes the test skip its body, so no tab runs on a half-copied site.
        ASSERT_TRUE(site.ok);
        ::setenv("HABITRA_COM1", installation.SerialLine().c_str(), 1);
        // Expected status texts come from the copied language.ini, the same file the pages read.
        texts.SetFileName(site.FilePath(QStringLiteral("language.ini")));
    }
    // Removed so later tests do not inherit this test's serial line.
    void TearDown() override { ::unsetenv("HABITRA_COM1"); }

    // Runs the main window on the site and calls `body` inside its modal run.
    void Run(const std::function<void(CWirtelTabDlg&)>& body) {
        // The window is built on the site copy that `site` already installed as the working
        // directory.
        CWirtelTabDlg window(apptest::ProgramPages(), QString());
        // A zero-delay single shot fires only once DoModal's event loop runs, so `body` runs
        // inside the modal run.
        QTimer::singleShot(0, &window, [&] {
            body(window);
            // Every worker of the actions has ended before the window goes.
            testsupport::WaitUntil([] { return platform::RunningWorkerCount() == 0; }, 30s);
            // Ending with 99 tells this exit apart from any other way the dialog could close.
            window.EndDialog(99);
        });
        EXPECT_EQ(window.DoModal(), 99);
    }

    // The user chooses a tab.
    static platform::Dialog& Show(CWirtelTabDlg& window, Tab tab) {
        // Switches tabs the way the user's choice does, then hands back that tab's page.
        window.TabCtrl().SetCurSel(tab);
        return *window.TabCtrl().Page(tab);
    }
    static void Click(platform::Dialog& page, int id) {
        auto* button = page.Item<QAbstractButton>(id);
        // A fatal assertion here leaves only this helper; the test goes on and fails.
        ASSERT_NE(button, nullptr) << id;
        // QAbstractButton::click does nothing on a disabled button, so a disabled control would
        // otherwise pass unnoticed.
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
    }
    static void Choose(platform::Dialog& page, int id, int index) {
        auto* combo = page.Item<QComboBox>(id);
        ASSERT_NE(combo, nullptr) << id;
        ASSERT_LT(index, combo->count()) << id;
        combo->setCurrentIndex(index);
        // setCurrentIndex does not emit `activated`, which Qt sends only on user interaction. It
        // is emitted by hand so the page's handler runs as for a user's choice.
        emit combo->activated(index);
    }
    static void Type(platform::Dialog& page, int id, const QString& text) {
        auto* edit = page.Item<QLineEdit>(id);
        ASSERT_NE(edit, nullptr) << id;
        edit->setText(text);
    }
    QString Text(int key, const char* section) const {
        // Looks up `key` in `section` of the language file.
        return texts.GetValue(key, QString::fromLatin1(section));
    }

    // `false` lets each device take a free port, so tests don't depend on ports 10001 to 10006
    // being free.
    demo::DemoInstallation installation{false};
    // `installation` is already constructed here, so PortFor answers with live ports.
    apptest::SiteCopy site{ServedPorts(installation)};
    testsupport::MessageBoxRecorder boxes;
    CCzytnikINI texts;
};

// ---- archive tab ----

constexpr int kArchiveNetwork = 1157;
constexpr int kArchiveMeter = 1187;
constexpr int kArchiveRanges = 1225;
constexpr int kArchiveRead = 1002;
constexpr int kArchiveCount = 1158;
constexpr int kArchiveStatus = 1040;

TEST_F(Demo, ArchiveTabReadsRangesAndDataOfBothMeterFamilies) {
    struct Case {
        const char* what;
        int meter;
        int archiveRadio; // 1153 hourly .. 1156 yearly
        const char* rangesLine;
        const char* energyUnit;
    };
    const Case cases[] = {
        {"Tervi meter, daily", 0, 1154, ": 45", "GJ"},
        {"older family, monthly", 1, 1155, ": 26", nullptr},
    };
    Run([&](CWirtelTabDlg& window) {
        auto& page = static_cast<CArchiwumDlg&>(Show(window, kArchive));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Without clearing, the second case would also count the first case's ranges box.
            boxes.Clear();
            // Index 6 is network 07, whose meter 0 is the Tervi meter and meter 1 the older
            // family.
            Choose(page, kArchiveNetwork, kServiceNetwork);
            Choose(page, kArchiveMeter, c.meter);
            Click(page, kArchiveRanges);
            // Reading the ranges is expected to raise exactly one message box, the summary checked
            // below.
            ASSERT_EQ(boxes.Count(), 1U) << boxes.Texts().front().toStdString();
            const QString ranges = boxes.Texts().front();
            EXPECT_TRUE(ranges.startsWith(QStringLiteral("Odczytano zakresy")))
                << ranges.toStdString();
            EXPECT_TRUE(ranges.contains(QString::fromLatin1(c.rangesLine))) << ranges.toStdString();

            // The radio ids run from 1153 hourly to 1156 yearly, so 1154 is daily and 1155
            // monthly.
            Click(page, c.archiveRadio);
            Type(page, kArchiveCount, QStringLiteral("5"));
            Click(page, kArchiveRead);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return !page.IsReading(); }, 30s));
            // The predicate never holds, so this is a plain 20 ms pause before the checks.
            testsupport::WaitUntil([] { return false; }, 20ms);
            EXPECT_EQ(page.ItemText(kArchiveStatus), Text(84, "TAB5"));
            // Still one box: the archive read itself adds none beyond the ranges summary.
            EXPECT_EQ(boxes.Count(), 1U);
            // With five records asked for, rows 1 and 5 hold the first and the last.
            EXPECT_FALSE(page.Grid()->TextMatrix(1, 1).isEmpty());
            EXPECT_FALSE(page.Grid()->TextMatrix(5, 1).isEmpty());
            if (c.energyUnit != nullptr) {
                // The units came through the meter service library.
                EXPECT_EQ(page.m_units.energyUnit1, QString::fromLatin1(c.energyUnit));
            }
        }
    });
}

// ---- error-register tab ----

constexpr int kRegisterNetwork = 1206;
constexpr int kRegisterMeter = 1209;
constexpr int kRegisterStart = 1204;
constexpr int kRegisterNormal = 1218;
constexpr int kRegisterSorted = 1219;
constexpr int kRegisterStatus = 1040;

// Both meter families are read into the register. Each result is then shown in the normal view and
// the sorted view.
TEST_F(Demo, ErrorRegisterTabReadsBothMeterFamiliesInBothViews) {
    Run([&](CWirtelTabDlg& window) {
        auto& page = static_cast<CRejestrBledowDlg&>(Show(window, kRegister));
        for (const int meter : {0, 1}) {
            SCOPED_TRACE(meter == 0 ? "Tervi meter" : "older family");
            Choose(page, kRegisterNetwork, kServiceNetwork);
            Choose(page, kRegisterMeter, meter);
            Click(page, kRegisterStart);
            // Waiting for the page alone is not enough; the register's workers must also have
            // ended.
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] { return !page.IsReading() && platform::RunningWorkerCount() == 0; }, 30s));
            testsupport::WaitUntil([] { return false; }, 20ms);
            EXPECT_EQ(page.ItemText(kRegisterStatus), Text(27, "MSG_BOX"));
            // `boxes` is not cleared between the meters, so this holds over both reads.
            EXPECT_TRUE(boxes.Texts().empty());
            for (const int view : {kRegisterNormal, kRegisterSorted}) {
                Click(page, view);
                // Each view must fill at least two rows for each meter.
                EXPECT_FALSE(page.Grid()->TextMatrix(1, 1).isEmpty()) << view;
                EXPECT_FALSE(page.Grid()->TextMatrix(2, 1).isEmpty()) << view;
            }
        }
    });
}

// ---- initial-states tab ----

constexpr int kStatesAddress = 1065;
constexpr int kStatesInput = 1066;
constexpr int kStatesValue = 1067;
constexpr int kStatesWrite = 1068;
constexpr int kStatesWriteStatus = 1202;
constexpr int kStatesHistory = 1072;
constexpr int kStatesReadConfig = 1002;
constexpr int kStatesWriteConfig = 1080;
constexpr int kStatesConfigStatus = 1040;
constexpr int kStatesFactoryNumber = 1139;
constexpr int kStatesConstant3 = 1084;

// ---- reading tab ----

constexpr int kReadingNetwork = 1057;
constexpr int kReadingAddresses = 1058;
constexpr int kReadingStart = 1002;
constexpr int kReadingList = 1041;
constexpr int kDataExport = 1007;

// Selects the addresses of the network shown whose item begins with one of `primaries`.
void SelectAddresses(platform::Dialog& page, const QStringList& primaries) {
    // Selection only adds: items already selected stay selected. An item is matched by prefix
    // against any of `primaries`.
    auto* list = page.Item<QListWidget>(kReadingAddresses);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->count(); ++i) {
        for (const QString& primary : primaries) {
            if (list->item(i)->text().startsWith(primary)) {
                list->item(i)->setSelected(true);
            }
        }
    }
}

QStringList Items(platform::Dialog& page, int id) {
    QStringList texts;
    auto* list = page.Item<QListWidget>(id);
    // A missing list gives an empty result instead of a failed assertion.
    for (int i = 0; list != nullptr && i < list->count(); ++i) {
        texts << list->item(i)->text();
    }
    return texts;
}

// Starts a reading run of the chosen addresses and waits for its end.
void ReadingRun(COdczytDlg& page, int network, const QStringList& primaries) {
    auto* combo = page.Item<QComboBox>(kReadingNetwork);
    combo->setCurrentIndex(network);
    // Emitted by hand so the address list is filled for the chosen network.
    emit combo->activated(network);
    // The pauses let the address list fill before selection, and the selection settle before
    // Start.
    testsupport::WaitUntil([] { return false; }, 20ms);
    SelectAddresses(page, primaries);
    testsupport::WaitUntil([] { return false; }, 20ms);
    auto* start = page.Item<QAbstractButton>(kReadingStart);
    ASSERT_TRUE(start->isEnabled());
    start->click();
    // Waits up to 60 s, twice the other waits, until the page is idle and no worker runs.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return page.m_busy == 0 && platform::RunningWorkerCount() == 0; }, 60s));
    testsupport::WaitUntil([] { return false; }, 20ms);
}

TEST_F(Demo, InitialStatesTabReadsAndWritesTheConcentratorAndItsInitialStateShowsInAReading) {
    Run([&](CWirtelTabDlg& window) {
        platform::Dialog& page = Show(window, kStates);
        // The configuration read and write.
        Click(page, kStatesReadConfig);
        // The read's status is compared with entry 27 of MSG_BOX in the language file.
        EXPECT_EQ(page.ItemText(kStatesConfigStatus), Text(27, "MSG_BOX"));
        // The factory number is the simulated concentrator's own.
        EXPECT_EQ(page.ItemText(kStatesFactoryNumber), QStringLiteral("70010007"));
        Choose(page, kStatesConstant3, 2); // input 3: "10 dm3/imp"
        Click(page, kStatesWriteConfig);
        EXPECT_EQ(page.ItemText(kStatesConfigStatus), Text(25, "MSG_BOX"));
        // Exactly one configuration write reached the device.
        EXPECT_EQ(installation.Concentrator().Writes(), 1U);
        // Entry 2 of the configuration is input 3's, the one chosen in the combo above.
        EXPECT_EQ(installation.Concentrator().Configuration()[2], 3);

        // The initial state of input 1 ("10 dm3/imp") at the tab's address 01.
        EXPECT_EQ(page.ItemText(kStatesAddress), QStringLiteral("01"));
        Type(page, kStatesInput, QStringLiteral("1"));
        Type(page, kStatesValue, QStringLiteral("1234"));
        Click(page, kStatesWrite);
        ASSERT_TRUE(
            testsupport::WaitUntil([] { return platform::RunningWorkerCount() == 0; }, 30s));
        testsupport::WaitUntil([] { return false; }, 20ms);
        EXPECT_EQ(page.ItemText(kStatesWriteStatus), Text(29, "TAB3"));
        EXPECT_EQ(Items(page, kStatesHistory).size(), 1);
        // Counter 0 is input 1, now holding the 1234 impulses written.
        EXPECT_EQ(installation.Concentrator().Counters()[0], 1234);

        // The next M-Bus reading of the concentrator reports the input's volume.
        auto& reading = static_cast<COdczytDlg&>(Show(window, kReading));
        ReadingRun(reading, kConcentratorNetwork, {QStringLiteral("01")});
        const QString data = reading.ItemText(1010);
        // 1234 impulses at 10 dm3/imp give 12 340 dm3, shown as 12.34 m3. Either decimal separator
        // is accepted because it follows the locale.
        EXPECT_TRUE(data.contains(QStringLiteral("12.34")) ||
                    data.contains(QStringLiteral("12,34")))
            << data.toStdString();
    });
}

// A cyclic reading of the concentrator's network that falls due while the initial-states
// tab reads the concentrator's configuration (the same gateway and device) starts once, after
// the read: the read's wait runs nothing else, so the two exchanges never meet.
TEST_F(Demo, ACyclicRunThatFallsDueDuringAConcentratorReadStartsAfterIt) {
    Run([&](CWirtelTabDlg& window) {
        auto& reading = static_cast<COdczytDlg&>(Show(window, kReading));
        // Cyclic mode keeps `m_cyclicTimer` running after each run.
        Click(reading, odczyt::kCyclic);
        ReadingRun(reading, kConcentratorNetwork, {QStringLiteral("01")});
        ASSERT_TRUE(reading.m_cyclicTimer.isActive());
        sim::MbusBus& bus = installation.ServiceBus();
        // The requests already seen by the concentrator's address give the baseline for the counts
        // below.
        const std::size_t before = bus.RequestsTo(demo::DemoInstallation::kConcentratorAddress);
        ASSERT_GE(before, 1U);
        // Stray bytes well inside the second of silence that would end the answer.
        installation.Concentrator().SetReadShape(
            {.before = sim::Bytes(100, 0x00), .cutAfter = 100, .byteGap = 100ms});

        platform::Dialog& states = Show(window, kStates);
        // The next run falls due half a second into the read.
        const auto start = sim::Clock::now();
        // Click reads the configuration synchronously, so this timer falls due while Click is
        // still running.
        reading.m_cyclicTimer.start(500);
        Click(states, kStatesReadConfig);
        const auto end = sim::Clock::now();
        // More than 1.5 s shows the read outlasted the 500 ms timer by at least a second.
        EXPECT_GT(end - start, 1500ms);
        // Entry 28, not the 27 of the clean read earlier, because the answer was shaped.
        EXPECT_EQ(states.ItemText(kStatesConfigStatus), Text(28, "MSG_BOX"));
        EXPECT_EQ(bus.RequestsTo(demo::DemoInstallation::kConcentratorAddress), before)
            << "no run reached the line during the read";
        EXPECT_EQ(platform::RunningWorkerCount(), 0);

        // Only after the read does the run that fell due reach the bus and finish.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                return bus.RequestsTo(demo::DemoInstallation::kConcentratorAddress) > before &&
                       reading.m_busy == 0 && platform::RunningWorkerCount() == 0;
            },
            30s));
        const std::vector<sim::MbusRequest> requests = bus.Requests();
        // One more request, not one per tick missed during the read.
        EXPECT_EQ(bus.RequestsTo(demo::DemoInstallation::kConcentratorAddress), before + 1)
            << "the run that fell due started once";
        // The run's request is stamped no earlier than the end of the read.
        EXPECT_GE(requests.back().at, end);
        const std::vector<QString> asked = boxes.Texts();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), Text(32, "MSG_BOX")), 0)
            << "no run was under way when it fell due";
        // Stopping ends the cyclic timer, so no run starts while Run closes the window.
        Click(reading, odczyt::kStop);
        EXPECT_FALSE(reading.m_cyclicTimer.isActive());
    });
}

// ---- configuration tab ----

constexpr int kConfigAdvanced = 1002;
constexpr int kConfigCommand = 1036;
constexpr int kConfigSend = 1024;
constexpr int kConfigStatus = 1040;

TEST_F(Demo, ConfigurationTabSendsEveryZqkCommand) {
    Run([&](CWirtelTabDlg& window) {
        platform::Dialog& page = Show(window, kConfiguration);
        Click(page, kConfigAdvanced);
        struct Case {
            int command;
            const char* shown;
        };
        // Read mode with the parameter 7b: the device reports its settings.
        const Case cases[] = {{0, "ver 2.1"}, {1, "TimeOut : 2.5 s"}, {2, "DELQ : 10 ms"}};
        for (const Case& c : cases) {
            // Cleared so that the previous command's text cannot satisfy this case.
            page.SetItemText(kConfigStatus, QString());
            Choose(page, kConfigCommand, c.command);
            Click(page, kConfigSend);
            EXPECT_TRUE(page.ItemText(kConfigStatus).contains(QString::fromLatin1(c.shown)))
                << c.command << ": " << page.ItemText(kConfigStatus).toStdString();
        }
        EXPECT_TRUE(boxes.Texts().empty());
        // Three frames, one for each command sent.
        EXPECT_EQ(installation.Zqk().Frames().size(), 3U);
    });
}

// ---- reading tab ----

TEST_F(Demo, ReadingTabRetriesTheSilentMeterToAnErrorRowAndTheDataTabExportsTheRun) {
    Run([&](CWirtelTabDlg& window) {
        auto& page = static_cast<COdczytDlg&>(Show(window, kReading));
        // Meter 01 answers and meter 04 never does, so one address reads and one fails.
        ReadingRun(page, kNorthNetwork, {QStringLiteral("01"), QStringLiteral("04")});
        // The silent meter was asked again, then reported without an answer.
        EXPECT_GE(installation.NorthBus().RequestsTo(demo::DemoInstallation::kSilentMeter), 2U);
        EXPECT_GE(installation.NorthBus().RequestsTo(0x01), 1U);
        const QStringList list = Items(page, kReadingList);
        // QString::section with -2 keeps the last two words of the message. That is the part not
        // taken by the "%d. %s" placeholders.
        const QString noAnswer = Text(26, "THREAD").section(u' ', -2); // "%d. %s <the text>"
        bool errorRow = false;
        for (const QString& line : list) {
            // The error row is the one naming address 04 with the no-answer text.
            errorRow = errorRow || (line.contains(QStringLiteral("04")) && line.contains(noAnswer));
        }
        EXPECT_TRUE(errorRow) << list.join(u'|').toStdString();

        // The data tab shows the run's two rows and exports them.
        auto& data = static_cast<CDaneDlg&>(Show(window, kData));
        // Row 0 is the heading, so at least three rows hold the run's two result rows.
        EXPECT_GE(data.m_grid.Rows(), 3);
        EXPECT_FALSE(data.m_grid.TextMatrix(1, 1).isEmpty());
        EXPECT_FALSE(data.m_grid.TextMatrix(2, 1).isEmpty());
        const QString exported = site.FilePath(QStringLiteral("Data/odczyt.xlsx"));
        // The responder returns this path in place of a save dialog.
        const platform::SaveFileResponder previous = platform::SetSaveFileResponder(
            [&](const platform::SaveFileRequest&) { return exported; });
        Click(data, kDataExport);
        // The previous responder is put back so later code gets the usual save dialog.
        platform::SetSaveFileResponder(previous);
        // A non-empty file shows the export wrote the run.
        EXPECT_GT(QFileInfo(exported).size(), 0);
    });
}

} // namespace
