// The reading tab's choice of networks and addresses, its switches and the start of a run
// from the command line.

#include "shell/CWyborM_BMDlg.h"
#include "sim/MbusMeterSim.h"
#include "sim/TcpDevice.h"
#include "tests/reading/ReadingTestBench.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

using namespace readingtest;

// Answers the network-choice dialog when it comes up: 1 modem networks, 2 RS232C/Ethernet,
// 0 cancel.
void AnswerChoice(int choice) {
    // The zero-delay timer has to be queued before the click that opens the dialog. That click
    // blocks in the dialog's own event loop, and this timer then runs from inside that loop, where
    // the dialog is the active modal widget.
    QTimer::singleShot(0, [choice] {
        auto* dialog = qobject_cast<CWyborM_BMDlg*>(QApplication::activeModalWidget());
        // ASSERT_NE returns only from this lambda. If no modal dialog of that type is up, the test
        // is marked failed and nothing is clicked.
        ASSERT_NE(dialog, nullptr);
        if (choice == 0) {
            dialog->Item<QPushButton>(platform::kIdCancel)->click();
            return;
        }
        // Choice 1 clicks radio item 1170 and any other non-zero choice clicks 1171; then OK
        // confirms.
        dialog->Item<QRadioButton>(choice == 1 ? 1170 : 1171)->click();
        dialog->Item<QPushButton>(platform::kIdOk)->click();
    });
}

// This fixture adds a single site layout on top of ReadingBench. Most tabs tests build their
// networks from it, and the rest of the tests build their own.
class ReadingTabTest : public ReadingBench {
protected:
    // Networks of kinds 2 (TCP), 1 (modem), 0 (mixed), 1 (modem), 2 (serial).
    void MixedSite() {
        // A network's kind follows from its address lines: 01 is all IP, 02 and 04 are all MO, 03
        // mixes MO and RS, and 05 is RS. The numbers after a network's id are the delays shown on
        // the page, for example 2, 300 and 10 for "Ethernet A". The first entry of each list is a
        // header line.
        Site({"NAGŁÓWEK", NetworkLine("01", 2, 300, 10, "Ethernet A"),
              NetworkLine("02", 3, 400, 20, "Modem B"), NetworkLine("03", 0, 100, 0, "Mieszana C"),
              NetworkLine("04", 0, 100, 0, "Modem D"), NetworkLine("05", 0, 100, 0, "Szereg E")},
             {"NAGŁÓWEK", AddressLine("01", "01", "IP", "127.0.0.1:1"),
              AddressLine("01", "02", "IP", "127.0.0.1:1"), AddressLine("02", "11", "MO"),
              AddressLine("03", "21", "MO"), AddressLine("03", "22", "RS"),
              AddressLine("04", "31", "MO"), AddressLine("04", "32", "MO"),
              AddressLine("05", "41", "RS")});
    }
};

// On creation the combo holds all five networks and shows the first. The list shows its two
// addresses, nothing is selected, and the delay edits carry that network's values.
TEST_F(ReadingTabTest, InitialisationShowsTheFirstNetwork) {
    MixedSite();
    COdczytDlg& p = Create();
    EXPECT_EQ(Item<QComboBox>(kNetworkCombo)->count(), 5);
    EXPECT_EQ(Item<QComboBox>(kNetworkCombo)->currentText(), "Ethernet A");
    EXPECT_EQ(ListTexts(kAddressList), QStringList({"01", "02"}));
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(p.ItemText(kDelayBetweenBytes), "2");
    EXPECT_EQ(p.ItemText(kAnswerTimeout), "300");
    EXPECT_EQ(p.ItemText(kNextQueryDelay), "10");
    EXPECT_EQ(Status(), "Wybierz adresy");
    EXPECT_EQ(p.ItemText(kAllNetworks), "Wszystkie podsieci");
    EXPECT_EQ(p.ItemText(kQueriesLamp), "Pyt.: 0");
    EXPECT_EQ(p.ItemText(1097), "Opóźnienia (ms):");
    EXPECT_EQ(Item<platform::IconButton>(kStart)->toolTip(), "Start");
    EXPECT_FALSE(Enabled(kStart));
    EXPECT_FALSE(StopOn());
    EXPECT_EQ(IconOf(kStop), kIconStopOff);
    EXPECT_FALSE(Enabled(kModemDial));
    EXPECT_FALSE(Enabled(kModemHangUp));
    EXPECT_EQ(IconOf(kQueriesLamp), kIconLampDark);
    EXPECT_EQ(theMatrix.settings.modemLinkState, 2);
    EXPECT_EQ(theMatrix.selectionName, "Ethernet A");
    // Index 2 is network 03, the one with both MO and RS rows.
    EXPECT_EQ(theMatrix.NetworkTable[2].kind, kNetworkMixed);
    EXPECT_EQ(boxes.Count(), 0U);
}

// For an IP network, selecting an address enables Start, and deselecting the last one disables it
// again.
TEST_F(ReadingTabTest, TheLinkKindDecidesWhichButtonSelectingEnables) {
    MixedSite();
    Create();
    Select({1});
    EXPECT_TRUE(StartOn());
    EXPECT_EQ(Status(), "Zaznaczono 1");
    Select({1}, false);
    EXPECT_FALSE(Enabled(kStart));
    EXPECT_EQ(IconOf(kStart), kIconStartOff);
    EXPECT_EQ(Status(), "Wybierz adresy");

    // Network 02 has only MO rows, so a selection enables Dial and leaves Start off. The answer
    // timeout edit switches to this network's 400.
    ChooseNetwork(1); // modem only
    EXPECT_EQ(ListTexts(kAddressList), QStringList({"11"}));
    EXPECT_EQ(page->ItemText(kAnswerTimeout), "400");
    Select({0});
    EXPECT_TRUE(Enabled(kModemDial));
    EXPECT_FALSE(Enabled(kStart));

    // A mixed network warns each time it is chosen and enables neither button.
    ChooseNetwork(2);
    // The second choice of the same mixed network warns again. The warning is shown on every
    // choice, not only when the network changes.
    ChooseNetwork(2);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>({"Podsieć mieszana", "Podsieć mieszana"}));
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconWarning);
    EXPECT_FALSE(Enabled(kModemDial));
    Select({0, 1});
    EXPECT_FALSE(Enabled(kStart));
    EXPECT_FALSE(Enabled(kModemDial));
}

// Select-all on a network selects all its rows and locks the combo and the all-networks box. A
// second click undoes both.
TEST_F(ReadingTabTest, SelectAllAddressesOfANetwork) {
    MixedSite();
    Create();
    ChooseNetwork(3); // modem network D
    Click(kSelectAll);
    EXPECT_EQ(Selected(), std::vector<int>({0, 1}));
    EXPECT_FALSE(Enabled(kAllNetworks));
    EXPECT_FALSE(Enabled(kNetworkCombo));
    EXPECT_TRUE(Enabled(kModemDial));
    EXPECT_EQ(Status(), "Zaznaczono 2");
    EXPECT_EQ(theMatrix.selectionName, "Modem D");
    Click(kSelectAll);
    EXPECT_TRUE(Selected().empty());
    EXPECT_TRUE(Enabled(kAllNetworks));
    EXPECT_TRUE(Enabled(kNetworkCombo));
    EXPECT_FALSE(Enabled(kModemDial));
    EXPECT_EQ(Status(), "Wybierz adresy");
}

// Answering 1 gathers the MO rows of networks 02 and 04, giving 11, 31 and 32. The MO row 21 of
// mixed network 03 is left out, and all gathered items come preselected.
TEST_F(ReadingTabTest, AllModemNetworksPassOverMixedOnes) {
    MixedSite();
    Create();
    AnswerChoice(1);
    Click(kAllNetworks);
    EXPECT_EQ(ListTexts(kAddressList), QStringList({"11", "31", "32"}));
    EXPECT_EQ(Selected(), std::vector<int>({0, 1, 2}));
    EXPECT_EQ(theMatrix.selectionName, "CalaM");
    EXPECT_EQ(Status(), "Do odczytu przez modem 3");
    EXPECT_TRUE(Enabled(kModemDial));
    EXPECT_FALSE(Enabled(kNetworkCombo));
    EXPECT_FALSE(Enabled(kSelectAll));
    EXPECT_EQ(page->m_allModemNetworks, 1);
    // Item 1 ("31") maps to address row 5, counting address rows from 0 after the header: 01, 02,
    // 11, 21, 22, 31.
    EXPECT_EQ(page->m_itemToAddress[1], 5);

    // Unchecking returns to the network in the combo.
    Click(kAllNetworks);
    EXPECT_EQ(ListTexts(kAddressList), QStringList({"01", "02"}));
    EXPECT_TRUE(Enabled(kNetworkCombo));
    EXPECT_EQ(theMatrix.selectionName, "Ethernet A");
    // Unchecking puts back the combo's network. The modem flag keeps its value until the next
    // all-networks choice overwrites it.
    EXPECT_EQ(page->m_allModemNetworks, 1) << "kept until the next all-networks choice";
}

// Answering 2 gathers the IP rows of 01 and the RS row of 05, giving 01, 02 and 41. Start follows
// the selection count just as it does for a single network.
TEST_F(ReadingTabTest, AllDirectNetworksFollowTheSelection) {
    MixedSite();
    Create();
    AnswerChoice(2);
    Click(kAllNetworks);
    EXPECT_EQ(ListTexts(kAddressList), QStringList({"01", "02", "41"}));
    EXPECT_EQ(theMatrix.selectionName, "CalaNM");
    EXPECT_TRUE(StartOn());
    EXPECT_EQ(Status(), "Do odczytu 3");
    Select({0, 1, 2}, false);
    EXPECT_FALSE(Enabled(kStart));
    Select({2});
    EXPECT_TRUE(StartOn());
    EXPECT_EQ(Status(), "Do odczytu 1");
}

// Each site has only a mixed network 01 and a network 02 whose rows are all of the kind not asked
// for. So the asked-for kind exists only inside the mixed network, and a message naming that is
// shown.
TEST_F(ReadingTabTest, AllNetworksWithoutAddresses) {
    struct Case {
        QStringList addresses;
        int choice;
        const char* box;
    };
    // The mixed network 01 stands first; 02 is of the other kind.
    const Case cases[] = {
        {{AddressLine("01", "01", "RS"), AddressLine("01", "02", "MO"),
          AddressLine("02", "03", "RS")},
         1,
         "Brak modemów mieszane"},
        {{AddressLine("01", "01", "RS"), AddressLine("01", "02", "MO"),
          AddressLine("02", "03", "MO")},
         2,
         "Brak RS mieszane"},
    };
    for (const auto& c : cases) {
        // The site is rebuilt and the page is created again for each case, so no state carries
        // over between cases.
        Site({NetworkLine("01", 0, 100, 0, "Jedna"), NetworkLine("02", 0, 100, 0, "Druga")},
             c.addresses);
        Create();
        boxes.Clear();
        AnswerChoice(c.choice);
        Click(kAllNetworks);
        // The network shown again warns of its mixed kind first.
        ASSERT_EQ(boxes.Count(), 2U) << c.box;
        EXPECT_EQ(boxes.Texts()[0], "Podsieć mieszana");
        EXPECT_EQ(boxes.Texts()[1], c.box);
        EXPECT_EQ(boxes.Calls()[1].type, platform::mb::Ok | platform::mb::IconInformation);
        EXPECT_EQ(page->GetCheck(kAllNetworks), 0) << c.box;
        EXPECT_EQ(ListTexts(kAddressList), QStringList({"01", "02"})) << c.box;
    }
}

// With one single-kind network, asking for the other kind shows only the missing-kind message.
// There is no mixed warning, and the combo stays usable.
TEST_F(ReadingTabTest, AllNetworksOfTheOtherKindOnly) {
    const struct {
        const char* kind;
        int choice;
        const char* box;
    } cases[] = {{"RS", 1, "Brak modemów"}, {"MO", 2, "Brak RS"}};
    for (const auto& c : cases) {
        Site({NetworkLine("01", 0, 100, 0, "Jedna")}, {AddressLine("01", "01", c.kind)});
        Create();
        boxes.Clear();
        AnswerChoice(c.choice);
        Click(kAllNetworks);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>({c.box}));
        EXPECT_EQ(page->GetCheck(kAllNetworks), 0) << c.box;
        EXPECT_TRUE(Enabled(kNetworkCombo));
    }
}

// A cancelled dialog leaves the check box and the all-networks flag at 0, with the list and its
// selection unchanged.
TEST_F(ReadingTabTest, CancelledChoiceKeepsTheList) {
    MixedSite();
    Create();
    Select({0});
    AnswerChoice(0);
    Click(kAllNetworks);
    EXPECT_EQ(page->GetCheck(kAllNetworks), 0);
    EXPECT_EQ(page->m_allNetworks, 0);
    EXPECT_EQ(ListTexts(kAddressList), QStringList({"01", "02"}));
    EXPECT_EQ(Selected(), std::vector<int>({0}));
}

// The interval is committed when the edit loses focus. Zero, empty or non-numeric text becomes 1
// with a warning box. "7 min" is taken as 7, and its text is kept as typed.
TEST_F(ReadingTabTest, IntervalAndCyclicSwitch) {
    MixedSite();
    Create();
    EXPECT_FALSE(Enabled(kInterval));
    Click(kCyclic);
    EXPECT_EQ(theMatrix.settings.circular, 1);
    EXPECT_TRUE(Enabled(kInterval));

    auto* edit = Item<QLineEdit>(kInterval);
    struct Case {
        const char* typed;
        int interval;
        const char* shown;
        bool box;
    };
    const Case cases[] = {{"15", 15, "15", false},
                          {"0", 1, "1", true},
                          {"", 1, "1", true},
                          {"abc", 1, "1", true},
                          {"7 min", 7, "7 min", false}};
    for (const auto& c : cases) {
        boxes.Clear();
        edit->setText(c.typed);
        // The edit loses the focus.
        QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(edit, &focusOut);
        Settle();
        EXPECT_EQ(theMatrix.settings.interval, c.interval) << c.typed;
        EXPECT_EQ(edit->text(), c.shown) << c.typed;
        ASSERT_EQ(boxes.Count(), c.box ? 1U : 0U) << c.typed;
        if (c.box) {
            EXPECT_EQ(boxes.Texts()[0], "Minimalną wartością jest 1 minuta!");
            EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok);
        }
    }
    Click(kCyclic);
    EXPECT_EQ(theMatrix.settings.circular, 0);
    EXPECT_FALSE(Enabled(kInterval));
}

TEST_F(ReadingTabTest, ConfigKeysShowOnThePage) {
    MixedSite();
    // With these keys the cyclic box is checked and the interval edit shows 20. The recurrence
    // ends up as -1, which is the value asserted below.
    Config("CIRCULAR=TRUE\nINTERVAL=20\nREPEAT=2\n");
    Create();
    EXPECT_EQ(page->GetCheck(kCyclic), 1);
    EXPECT_TRUE(Enabled(kInterval));
    EXPECT_EQ(Item<QLineEdit>(kInterval)->text(), "20");
    EXPECT_EQ(theMatrix.settings.circular, 1);
    EXPECT_EQ(theMatrix.settings.recurrence, -1);
}

// The queue: list positions to address rows, the network's delays as numbers.
TEST_F(ReadingTabTest, StartBuildsTheQueueFromTheSelection) {
    // Every entry points at the refusing local port, so the run ends without readings. Only the
    // queue it built is checked.
    const sim::RefusingPort refused;
    const QString ip = QStringLiteral("127.0.0.1:%1").arg(refused.Port());
    // The row of network 09 comes first, so the rows of network 01 start at row 1. List items and
    // rows therefore differ by one.
    QStringList addresses = {AddressLine("09", "99", "IP", ip)};
    for (int i = 0; i < 8; ++i) {
        // The input names are split on '|' into three slots: "licznik N", "wej" and an empty third
        // one.
        addresses << AddressLine("01", QStringLiteral("0%1").arg(i), "IP", ip,
                                 QStringLiteral("licznik %1|wej|").arg(i));
    }
    // Network 01's delays 3, 60 and 7 are copied into every queued entry. Selecting items 1, 4 and
    // 6 queues the rows listed as 01, 04 and 06.
    Site({NetworkLine("09", 0, 50, 0, "Inna"), NetworkLine("01", 3, 60, 7, "Osiem")}, addresses);
    Create();
    ChooseNetwork(1);
    Select({1, 4, 6});
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(theMatrix.queueCount, 3);
    EXPECT_EQ(theMatrix.listedAddressCount, 8);
    const char* expected[] = {"01", "04", "06"};
    for (int k = 0; k < 3; ++k) {
        const AddressRecord& entry = theMatrix.ReadingQueue[k];
        EXPECT_EQ(entry.primaryAddress, expected[k]);
        EXPECT_EQ(entry.delayBetweenBytes, 3);
        EXPECT_EQ(entry.answerTimeout, 60);
        EXPECT_EQ(entry.nextQueryDelay, 7);
        // expected[k][1] is the second digit of the address, the same N that went into "licznik
        // N".
        EXPECT_EQ(entry.inputNames[0], QStringLiteral("licznik %1").arg(expected[k][1]));
        EXPECT_EQ(entry.inputNames[1], "wej");
        EXPECT_EQ(entry.inputNames[2], "");
    }
    EXPECT_EQ(theMatrix.selectionName, "Osiem");
}

// A network whose rows stand in two places of "address.ini" is read row by row as listed.
TEST_F(ReadingTabTest, ANetworkInTwoBlocksReadsItsOwnRows) {
    // Network 01's rows are split by a row of network 02. The list still shows only 01 and 03, and
    // item 1 queues row "03", not the row that stands second in the file.
    const sim::RefusingPort refused;
    const QString ip = QStringLiteral("127.0.0.1:%1").arg(refused.Port());
    Site({NetworkLine("01", 0, 50, 0, "A"), NetworkLine("02", 0, 50, 0, "B")},
         {AddressLine("01", "01", "IP", ip), AddressLine("02", "51", "IP", ip),
          AddressLine("01", "03", "IP", ip)});
    Create();
    EXPECT_EQ(ListTexts(kAddressList), QStringList({"01", "03"}));
    Select({1});
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(theMatrix.queueCount, 1);
    EXPECT_EQ(theMatrix.ReadingQueue[0].primaryAddress, "03");
}

TEST_F(ReadingTabTest, AllNetworksQueueSkipsDeselectedItems) {
    const sim::RefusingPort refused;
    const QString ip = QStringLiteral("127.0.0.1:%1").arg(refused.Port());
    Site({NetworkLine("01", 0, 50, 0, "A"), NetworkLine("02", 0, 50, 0, "M"),
          NetworkLine("03", 0, 50, 0, "C")},
         {AddressLine("01", "01", "IP", ip), AddressLine("01", "02", "IP", ip),
          AddressLine("02", "11", "MO"), AddressLine("03", "21", "RS"),
          AddressLine("03", "22", "RS"), AddressLine("03", "23", "RS")});
    Create();
    AnswerChoice(2);
    Click(kAllNetworks);
    ASSERT_EQ(ListTexts(kAddressList), QStringList({"01", "02", "21", "22", "23"}));
    // Deselecting item 1 ("02") must drop it from the queue. The queue is expected as 01, 21, 22,
    // 23.
    Select({1}, false);
    // The serial entries cannot open their port: the run ends there, the queue stays.
    ::setenv("HABITRA_COM1", "/nonexistent/tty", 1);
    ASSERT_TRUE(RunToEnd());
    ::unsetenv("HABITRA_COM1");
    ASSERT_EQ(theMatrix.queueCount, 4);
    const char* expected[] = {"01", "21", "22", "23"};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(theMatrix.ReadingQueue[k].primaryAddress, expected[k]);
    }
    EXPECT_EQ(theMatrix.selectionName, "CalaNM");
}

// Start with nothing selected shows an information box and stays idle with an empty queue. The
// cyclic switch stays usable.
TEST_F(ReadingTabTest, StartWithoutSelection) {
    MixedSite();
    Create();
    page->OnBnClickedStart();
    Settle();
    EXPECT_EQ(boxes.Texts(), std::vector<QString>({"Nie wybrano adresów"}));
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconInformation);
    EXPECT_EQ(Status(), "Wybierz adresy");
    EXPECT_EQ(page->m_busy, 0);
    EXPECT_EQ(theMatrix.queueCount, 0);
    EXPECT_TRUE(Enabled(kCyclic));
}

// A "start" on the command line with a config file does nothing at page creation. It starts the
// run only once OnAllPagesCreated is called, and then reads the first network's two meters.
TEST_F(ReadingTabTest, CommandLineStartWaitsForEveryPage) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.AddCalculator(0x02);
    sim::TcpDevice device(bus);
    const QString ip = QStringLiteral("127.0.0.1:%1").arg(device.Port());
    Site({NetworkLine("01", 0, 250, 0, "Pierwsza"), NetworkLine("02", 0, 250, 0, "Druga")},
         {AddressLine("01", "01", "IP", ip), AddressLine("01", "02", "IP", ip),
          AddressLine("02", "03", "IP", ip)});
    Config("REPEAT=1\nRECURRENCE=1\n");
    theMatrix.settings.commandLine[0] = "start";
    Create();
    Settle();
    EXPECT_EQ(page->m_busy, 0) << "no run before every page exists";
    EXPECT_EQ(bus.Requests().size(), 0U);
    page->OnAllPagesCreated();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(bus.Requests().size(), 2U);
    EXPECT_EQ(theMatrix.resultCount, 2);
    EXPECT_EQ(theMatrix.selectionName, "Pierwsza");
    EXPECT_EQ(Status(), "Odczyt zakończony");
}

// If the first network has no rows, the command-line start behaves like Start without a selection.
TEST_F(ReadingTabTest, CommandLineStartOnAnEmptyNetwork) {
    Site({NetworkLine("01", 0, 100, 0, "Pusta"), NetworkLine("02", 0, 100, 0, "Druga")},
         {AddressLine("02", "01", "RS")});
    Config("REPEAT=1\n");
    theMatrix.settings.commandLine[0] = "start";
    Create();
    boxes.Clear();
    page->OnAllPagesCreated();
    Settle();
    EXPECT_EQ(page->m_busy, 0);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>({"Nie wybrano adresów"}));
}

// Without a Config call there is no config file, so the "start" argument is ignored. Nothing is
// selected, run or shown.
TEST_F(ReadingTabTest, CommandLineIgnoredWithoutConfigFile) {
    Site({NetworkLine("01", 0, 100, 0, "A")}, {AddressLine("01", "01", "RS")});
    theMatrix.settings.commandLine[0] = "start";
    Create();
    page->OnAllPagesCreated();
    Settle();
    EXPECT_EQ(page->m_busy, 0);
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(boxes.Count(), 0U);
}

} // namespace
