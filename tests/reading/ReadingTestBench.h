#pragma once

// A reading tab on a small test site: its data files, language texts and the data store as a
// fresh program has them, with helpers that act as the user and wait for runs.

#include "platform/IconButton.h"
#include "platform/Workers.h"
#include "reading/COdczytDlg.h"
#include "shell/CMatrix.h"
#include "tests/common/TestSupport.h"
#include "tests/shell/KonfigTestBench.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace readingtest {

// A text as the failure messages show it readably.
inline std::string S(const QString& text) {
    return text.toStdString();
}

using namespace std::chrono_literals;
using namespace odczyt;

// Language texts of the tests: every format shows its values plainly.
inline constexpr char kLanguage[] =
    "[ADDITIONAL]\n1=NAGŁÓWEK\n"
    "[TAB1]\n1=Start\n2=Stop\n3=Dzwoń\n4=Rozłącz\n5=Pyt.: 0\n6=Odp.: 0\n7=Odpowiedź :\n"
    "8=Dane serwisowe :\n9=DANE :\n10=Wszystkie podsieci\n11=Zaznacz wszystkie\n12=Podsieci\n"
    "13=Odczyt\n14=Postęp :\n15=Postęp sieci :\n16=Status\n17=Lista odczytów\n"
    "18=Opóźnienia (ms):\n19=Modem\n20=Między bajtami :\n21=Odpowiedź :\n22=Kolejne :\n"
    "24=Łącze\n25=Zaznaczono %d\n26=Wybierz adresy\n27=Do odczytu %d\n28=Odczyt cykliczny\n"
    "29=Tak/Nie\n30=Do odczytu przez modem %d\n31=Czekam na kolejny odczyt\n"
    "32=Odczyt cykliczny zatrzymany\n"
    "[THREAD]\n1=Numer:\n2=Adres:\n3=Wersja:\n4=Medium:\n5=Błąd:\n6=Wartość:\n7=Data:\n"
    "8=Czas:\n9=Energia\n10=Energia T2\n11=Objętość:\n12=Przepływ:\n13=Moc:\n14=Czas pracy:\n"
    "15=Zasilanie:\n16=Powrót:\n17=Różnica:\n18=Pytam %d\n19=Odebrano %d\n20=Zła suma\n"
    "21=%d. %s zła suma\n22=Wejście %d: %s\n23=%d. %s odp. %d\n24=Zła długość %d\n"
    "25=Zła ramka\n26=%d. %s brak odp.\n27=Pyt.: %d\n28=Odp.: %d\n29=DANE\n30=Mieszane\n"
    "31=NAZWY\n32=%d. %s brak połączenia\n33=Przepływ max:\n34=Moc max:\n35=Czas błędu:\n"
    "36=Data licznika:\n37=Przepływ 2:\n38=Zasilanie 2:\n39=Powrót 2:\n40=Ident.:\n"
    "41=Producent:\n42=Status:\n43=Zły adres IP %s\n"
    "[MSG_BOX]\n5=Brak wybudzenia\n8=Odczyt zakończony\n13=Pytanie\n14=Zatrzymać?\n"
    "15=Za dużo adresów\n18=Nie wysłano do modemu\n19=Zajęte\n20=Modem nie odpowiada\n"
    "30=Nie wybrano adresów\n31=Brak odpowiedzi\n32=Odczyt trwa\n35=Podsieć mieszana\n"
    "36=Wybierz:\n37=Modemowe\n38=RS232C lub Ethernet\n39=Anuluj\n46=Brak RS mieszane\n"
    "48=Brak RS\n49=Brak modemów mieszane\n50=Brak modemów\n54=Brak odpowiedzi na break\n"
    "[MSG_TEMPLATE]\n2=Brak pliku:\n3=Nie można otworzyć portu\n5=Błąd bajtu %d\n"
    "7=Błąd raportu\n8=Port zamknięty\n9=Port otwarty\n11=Brak połączenia\n12=Brak gniazda\n"
    "[TAB2]\n4=Opis\n5=Sieć\n6=Adres\n7=Numer\n8=Błąd\n9=Data\n10=Czas\n11=Czas pracy\n"
    "12=Energia\n13=Objętość\n14=Przepływ\n15=Moc\n16=Zasilanie\n17=Powrót\n18=Różnica\n"
    "23=cykl\n24=Przepływ max\n25=Moc max\n26=Czas błędu\n";

// Writes lines as the data files hold them: UTF-16LE, CR LF.
inline void WriteSiteFile(const QString& path, const QStringList& lines) {
    ASSERT_TRUE(testsupport::WriteUtf16File(path, lines.join(u'\n') + u'\n'));
}

// "address.ini" line of an address: network, secondary, primary, link kind, IP[:port], text.
inline QString AddressLine(const QString& network, const QString& primary, const QString& kind,
                           const QString& ip = QStringLiteral("0.0.0.0"),
                           const QString& description = QStringLiteral("licznik"),
                           const QString& secondary = QStringLiteral("bb")) {
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(network, secondary, primary, kind, ip, description);
}

// The longest delay that "network.ini" holds, in ms.
inline constexpr int kLongestTimeout = 9999;

// "network.ini" line: number, the three delays (four digits each) and the name.
inline QString NetworkLine(const QString& network, int delay, int timeout, int next,
                           const QString& name) {
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(network)
        .arg(delay, 4, 10, QChar(u'0'))
        .arg(timeout, 4, 10, QChar(u'0'))
        .arg(next, 4, 10, QChar(u'0'))
        .arg(name);
}

// The site, the language, the store and the boxes; the page is made by Create.
class ReadingBench : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), kLanguage));
        WriteSiteFile(dir.FilePath("timeout.ini"), {"h", "1", "100", "0"});
        ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("Data")));
        // The tables as a program that has not loaded them yet holds them.
        for (auto& row : theMatrix.NetworkTable) {
            row = NetworkEntry{};
        }
        for (auto& row : theMatrix.AddressTable) {
            row = AddressRecord{};
        }
        for (auto& row : theMatrix.RunResultTable) {
            row = ResultRecord{};
        }
        for (auto& row : theMatrix.ResultTable) {
            row = ResultRecord{};
        }
        theMatrix.resultCount = 0;
        theMatrix.selectionName.clear();
    }

    void TearDown() override {
        if (page) {
            WaitIdle();
        }
        page.reset();
        platform::ResetShutdownForTests();
    }

    void Site(const QStringList& networks, const QStringList& addresses) {
        WriteSiteFile(dir.FilePath("network.ini"), networks);
        WriteSiteFile(dir.FilePath("address.ini"), addresses);
    }

    void Config(const QString& text) {
        ASSERT_TRUE(testsupport::WriteUtf16File(dir.FilePath("config.ini"), text));
    }

    // The page created as the tab control creates it.
    COdczytDlg& Create() {
        page = std::make_unique<COdczytDlg>();
        EXPECT_TRUE(page->Create(nullptr));
        page->resize(900, 600);
        return *page;
    }

    template <class T> T* Item(int id) const { return page->Item<T>(id); }

    // A click of the user.
    void Click(int id) {
        auto* button = Item<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
        Settle();
    }

    // The user picks a network in the combo.
    void ChooseNetwork(int index) {
        auto* combo = Item<QComboBox>(kNetworkCombo);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        Settle();
    }

    // The user selects (or deselects) list items one by one.
    void Select(std::initializer_list<int> items, bool selected = true) {
        auto* list = Item<QListWidget>(kAddressList);
        for (const int i : items) {
            list->item(i)->setSelected(selected);
        }
        Settle();
    }

    std::vector<int> Selected() const {
        std::vector<int> rows;
        auto* list = Item<QListWidget>(kAddressList);
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->isSelected()) {
                rows.push_back(i);
            }
        }
        return rows;
    }

    QStringList ListTexts(int id) const {
        QStringList texts;
        auto* list = Item<QListWidget>(id);
        for (int i = 0; i < list->count(); ++i) {
            texts << list->item(i)->text();
        }
        return texts;
    }

    QString Status() const { return page->ItemText(kStatus); }
    bool Enabled(int id) const { return page->GetDlgItem(id)->isEnabled(); }
    int IconOf(int id) const { return Item<platform::IconButton>(id)->IconId(); }
    bool StartOn() const { return Enabled(kStart) && IconOf(kStart) == kIconStartOn; }
    bool StopOn() const { return Enabled(kStop) && IconOf(kStop) == kIconStopOn; }

    // Runs the queued control calls.
    static void Settle() {
        testsupport::WaitUntil([] { return false; }, 5ms);
    }

    // Waits until no run is active and the controls are up to date.
    bool WaitIdle(std::chrono::milliseconds timeout = 20s) {
        const bool idle = testsupport::WaitUntil(
            [this] { return page->m_busy == 0 && platform::RunningWorkerCount() == 0; }, timeout);
        Settle();
        return idle;
    }

    // Starts a run with the start button and waits for its end (and its repeats).
    bool RunToEnd(std::chrono::milliseconds timeout = 20s) {
        Click(kStart);
        return WaitIdle(timeout);
    }

    QString FilePath(const QString& name) const { return dir.FilePath(name); }
    QStringList DataFiles() const {
        return QDir(dir.FilePath("Data")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    testsupport::ScopedWorkDir dir;
    konfigtest::ScopedStore store{dir.FilePath("language.ini")};
    testsupport::MessageBoxRecorder boxes;
    std::unique_ptr<COdczytDlg> page;
};

// The texts of the answering meter a calculator row holds.
inline const ResultRecord& RunRow(int row) {
    return theMatrix.RunResultTable[row];
}

inline const ResultRecord& ResultRow(int row) {
    return theMatrix.ResultTable[row];
}

} // namespace readingtest
