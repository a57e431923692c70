/*
 * SetUp writes the language file and points the link settings at the bench port with no extra
 * delays. Each test then writes config.ini before creating the page. Members are built in
 * declaration order, so the work folder exists before the store that reads its language.ini, and
 * the simulator exists before the serial bench built on it. Helpers reach controls by id through
 * the page, and WriteOne waits until the page has no writes pending before the test goes on.
 */
#pragma once

// The initial-states tab created as the tab control creates it, in a fresh working folder
// with its language texts and "config.ini", the data store reset, and a PX-7 simulator on a
// pseudo-terminal as COM8.

#include "platform/IconButton.h"
#include "reading/CStanyDlg.h"
#include "shell/CMatrix.h"
#include "sim/Px07Sim.h"
#include "tests/common/TestSupport.h"
#include "tests/links/LinkTestSupport.h"
#include "tests/shell/KonfigTestBench.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace statestest {

using namespace std::chrono_literals;

// Text written as language.ini: TAB3 holds the tab's labels, buttons and tips, and MSG_BOX and
// MSG_TEMPLATE hold the message texts.
inline constexpr char kLanguage[] =
    "[TAB3]\n1=Adres [HEX] :\n2=Stany początkowe PX-7\n3=Impulsator [1-16] :\n"
    "4=Stan początkowy :\n5=Zapisz stan\n6=Wyczyść historię\n7=Odczytaj konfigurację\n"
    "8=Stałe impulsowania :\n9=Adres konfiguracji :\n10=Prędkość :\n11=Parzystość :\n"
    "12=Zapisz konfigurację\n13=Status :\n14=Historia :\n16=Nr fabryczny :\n17=[2 cyfry]\n"
    "18=[8 cyfr]\n19=Parzystość linii\n20=Prędkość linii\n22=zalecana [2400]\n"
    "23=zalecane [EVEN]\n24=Wszystkie impulsatory\n25=Typ połączenia:\n26=Ethernet\n"
    "27=Port szeregowy (COM)\n28=Trwa zapis\n29=Zapisano\n30=Błąd zapisu\n"
    "[MSG_BOX]\n8=Port zamknięty po wysłaniu\n9=Zapisano impulsator %d\n10=%s|%d|%d\n"
    "11=Nieudany zapis %d\n12=Zły numer impulsatora\n24=Zły adres lub numer fabryczny\n"
    "25=Konfiguracja zapisana\n26=Konfiguracja niezapisana\n27=Konfiguracja odczytana\n"
    "28=Konfiguracja nieodczytana\n29=Brak konfiguracji\n33=Wszystkie impulsatory\n"
    "34=Zapisać wszystkie?\n40=Ustaw parzystość ODD\n41=Niepełny adres IP\n42=Zły port\n"
    "43=Brak połączenia\n44=Nie wysłano\n45=Niepełna odpowiedź\n47=Brak odpowiedzi\n"
    "[MSG_TEMPLATE]\n3=Port się nie otwiera\n5=Błąd bajtu %d\n8=Port nie jest otwarty\n";

// Control ids of the tab, which tests pass to Item, Text, Enabled, Click and IconOf.
inline constexpr int kAddress = 1065;
inline constexpr int kInput = 1066;
inline constexpr int kValue = 1067;
inline constexpr int kAllInputs = 1059;
inline constexpr int kWrite = 1068;
inline constexpr int kWriteStatus = 1202;
inline constexpr int kHistory = 1072;
inline constexpr int kClear = 1073;
inline constexpr int kReadConfig = 1002;
inline constexpr int kWriteConfig = 1080;
inline constexpr int kConfigStatus = 1040;
inline constexpr int kConfigAddress = 1077;
inline constexpr int kFactoryNumber = 1139;
inline constexpr int kSpeed = 1078;
inline constexpr int kParity = 1079;
inline constexpr int kSerial = 1197;
inline constexpr int kEthernet = 1198;

// The serial line's silence that ends an answer: long enough for the simulator's answer on a
// loaded machine, as the socket's own second is over TCP.
inline constexpr int kAnswerTimeout = 1000;

class StatesBench : public ::testing::Test {
protected:
    // The link settings every test starts from: the bench's port index, no delay between bytes or
    // before the next query, and the answer timeout above.
    void SetUp() override {
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), kLanguage));
        SettingsBlock& s = theMatrix.settings;
        s.comIndex = linktest::SerialBench::kPortIndex;
        s.parityIndex = 3;
        s.baudIndex = 5;
        s.delayBetweenBytes = 0;
        s.answerTimeout = kAnswerTimeout;
        s.nextQueryDelay = 0;
        s.modemLinkState = 2;
        s.ipText = QStringLiteral("127.0.0.1");
        s.port = 0;
    }

    // "config.ini" with the two keys of the tab; `stateConf` and `koncentrator` as written.
    void WriteConfig(const char* stateConf, const char* koncentrator) {
        // The placeholders take koncentrator as %1 and stateConf as %2, the reverse of the
        // parameter order.
        ASSERT_TRUE(testsupport::WriteBytes(
            dir.FilePath("config.ini"),
            konfigtest::Utf16Crlf(QStringLiteral("#[ETHERNET]\nKONCENTRATOR=%1\n"
                                                 "#[ADMINISTRATIVE OPERATIONS (manually set)]\n"
                                                 "STATE_CONF=%2\n")
                                      .arg(koncentrator, stateConf))));
    }

    // The page over the serial link (or Ethernet) with STATE_CONF=TRUE.
    CStanyDlg& Open(bool ethernet = false) {
        // STATE_CONF is always TRUE here; only KONCENTRATOR follows `ethernet`.
        WriteConfig("TRUE", ethernet ? "TRUE" : "FALSE");
        return Create();
    }

    CStanyDlg& Create() {
        // A new page replaces any earlier one, which the unique_ptr destroys.
        page = std::make_unique<CStanyDlg>();
        EXPECT_TRUE(page->Create(nullptr));
        return *page;
    }

    template <class T> T* Item(int id) const { return page->Item<T>(id); }
    void Click(int id) const {
        auto* button = Item<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }
    void Type(int id, const QString& text) const {
        auto* edit = Item<QLineEdit>(id);
        ASSERT_NE(edit, nullptr) << id;
        edit->setText(text);
    }
    QString Text(int id) const { return page->ItemText(id); }
    bool Enabled(int id) const { return page->IsItemEnabled(id); }
    // Returns -1 when Item gives no IconButton for the id.
    int IconOf(int id) const {
        auto* button = Item<platform::IconButton>(id);
        return button != nullptr ? button->IconId() : -1;
    }
    // Empty when no list widget is found under kHistory.
    std::vector<QString> History() const {
        std::vector<QString> lines;
        if (auto* list = Item<QListWidget>(kHistory)) {
            for (int i = 0; i < list->count(); ++i) {
                lines.push_back(list->item(i)->text());
            }
        }
        return lines;
    }
    int HistorySelection() const { return page->GetCurSel(kHistory); }
    // Polls WritesPending until it clears; returns false once the timeout, 20 seconds by default,
    // runs out.
    bool WaitForWrites(std::chrono::milliseconds timeout = 20s) const {
        return testsupport::WaitUntil([this] { return !page->WritesPending(); }, timeout);
    }
    // Writes `value` to `input` (single mode) and waits for the thread.
    void WriteOne(const QString& address, int input, const QString& value) {
        Type(kAddress, address);
        Type(kInput, QString::number(input));
        Type(kValue, value);
        Click(kWrite);
        ASSERT_TRUE(WaitForWrites());
    }

    // Declared in construction order: `store` reads this folder's language.ini, and `bench` is
    // built on `model`.
    testsupport::ScopedWorkDir dir;
    konfigtest::ScopedStore store{dir.FilePath("language.ini")};
    testsupport::MessageBoxRecorder boxes;
    sim::Px07Sim model;
    linktest::SerialBench bench{model};
    std::unique_ptr<CStanyDlg> page;
};

} // namespace statestest
