#pragma once

// A tab control with the configuration tab as its last page, as the main window builds it,
// and the language texts and data-store state the configuration tests start from.

#include "platform/Dialog.h"
#include "shell/CKonfigDlg.h"
#include "shell/CMatrix.h"
#include "shell/CMyTabCtrl.h"
#include "shell/TabPages.h"
#include "tests/common/TestSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <memory>

namespace konfigtest {

inline constexpr char kLanguage[] = "[TAB4]\n"
                                    "1=Ethernet\n2=Adres IP:\n3=Opto Tervi\n4=RS 232\n5=Port\n"
                                    "6=Parzystość\n7=Zapisz parametr\n8=Odczytaj ustawienia\n"
                                    "10=ZQK\n11=Adres :\n12=Parametr :\n13=Rozkaz :\n"
                                    "14=Status :\n15=Numer telefonu:\n16=Włącz / Wyłącz\n"
                                    "19=Modem\n20=Zapisz konfigurację\n21=Prędkość\n"
                                    "23=RS 232 / Opto.\n24=Odczyt ustawień\n"
                                    "25=Ustawienia podstawowe\n27=Ustawienia i wersja\n"
                                    "28=Time Out\n29=Delay\n34=Opis parametrów ZQK :\n"
                                    "35=1 - Time Out\n36=2 - Delay\n37=Zaawansowane\n"
                                    "[MSG_BOX]\n2=Zły czas\n3=Nie zapisano\n4=Zapisano\n"
                                    "6=Złe opóźnienie\n17=Brak odpowiedzi\n41=Niepełny adres\n"
                                    "42=Zły port\n43=Brak połączenia\n44=Nie wysłano\n"
                                    "[MSG_TEMPLATE]\n1=Informacja\n2=Brak pliku:\n"
                                    "5=Błąd bajtu %d %s %n\n"
                                    "[TEMPLATE_BOX]\n1=Błąd\n";

// A whole file as the program writes it, switches as "TRUE"/"FALSE".
inline QString FullConfig(bool withRegister) {
    return QStringLiteral("#[COM]\nCOM=3\nPARITY=4\nSPEED=6\n"
                          "#[GENERAL]\nOPTO=OPTO_TERVI\nCIRCULAR=TRUE\nINTERVAL=15\nNUMBER=1\n"
                          "#[ETHERNET]\nIP=192.168.1.20\nPORT=10001\nZQK=TRUE\nKONCENTRATOR=TRUE\n"
                          "#[ADMINISTRATIVE OPERATIONS (manually set)]\nREGISTER=%1\n"
                          "SERWIS=TRUE\nZQK_CONF=TRUE\nSTATE_CONF=FALSE\nREPEAT=3\nRECURRENCE=2\n"
                          "T1=Budynek\nT2=Klatka schodowa\nT3=Lokal\nT4=Uwagi ąćęłńóśźż\n")
        .arg(withRegister ? "TRUE" : "FALSE");
}

inline constexpr char kDialups[] = "01 0221234567\n02 0227654321\n03 0229999999\n";

// The data store as a program that has not read any file yet.
inline void ResetStore(const QString& languagePath) {
    theMatrix.settings = SettingsBlock{};
    theMatrix.extraColumnTitles = {};
    theMatrix.dialupCount = 0;
    for (auto& row : theMatrix.DialupTable) {
        row = DialupEntry{};
    }
    theMatrix.languagePath = languagePath;
    theMatrix.texts.SetFileName(languagePath);
}

// Puts the data store back as the test found it.
class ScopedStore {
public:
    explicit ScopedStore(const QString& languagePath)
        : languagePath_(theMatrix.languagePath), textsPath_(theMatrix.texts.FileName()) {
        ResetStore(languagePath);
    }
    ~ScopedStore() {
        ResetStore(languagePath_);
        theMatrix.texts.SetFileName(textsPath_);
    }
    ScopedStore(const ScopedStore&) = delete;
    ScopedStore& operator=(const ScopedStore&) = delete;

private:
    QString languagePath_;
    QString textsPath_;
};

// Placeholder pages on their templates, the configuration tab last.
inline TabPages PlaceholderPages() {
    const auto placeholder = [](int templateId) -> TabPages::Factory {
        return [templateId] { return std::make_unique<platform::Dialog>(templateId); };
    };
    return TabPages{placeholder(129), placeholder(135),
                    placeholder(143), placeholder(152),
                    placeholder(164), [] { return std::make_unique<CKonfigDlg>(); }};
}

// The pages created by the tab control, which shows the first and hides the others.
class TabBench {
public:
    explicit TabBench(const TabPages& pages = PlaceholderPages(), bool withRegisterPage = false) {
        const int count = withRegisterPage ? 6 : 5;
        for (int i = 0; i < count; ++i) {
            tabs.InsertItem(i, QStringLiteral("tab %1").arg(i));
        }
        tabs.resize(800, 600);
        tabs.Init(withRegisterPage ? 1 : 0, pages);
    }

    CKonfigDlg& Konfig() const { return *static_cast<CKonfigDlg*>(tabs.Page(tabs.pageCount - 1)); }
    // Selects the configuration tab, or the first tab (which leaves it).
    void ShowKonfig() { tabs.SetCurSel(tabs.pageCount - 1); }
    void ShowFirst() { tabs.SetCurSel(0); }

    template <class T> T* Item(int id) const { return Konfig().Item<T>(id); }
    void Click(int id) const {
        auto* button = Item<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }
    void Choose(int comboId, int index) const {
        auto* combo = Item<QComboBox>(comboId);
        ASSERT_NE(combo, nullptr) << comboId;
        combo->setCurrentIndex(index);
    }
    void Type(int editId, const QString& text) const {
        auto* edit = Item<QLineEdit>(editId);
        ASSERT_NE(edit, nullptr) << editId;
        edit->setText(text);
    }

    CMyTabCtrl tabs;
};

// The bytes of a file; empty when it cannot be read.
inline QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Text as "config.ini" holds it: UTF-16LE, every "\n" a CR LF.
inline QByteArray Utf16Crlf(QString text) {
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    QByteArray bytes;
    for (const QChar ch : text) {
        bytes.append(static_cast<char>(ch.unicode() & 0xFF));
        bytes.append(static_cast<char>(ch.unicode() >> 8));
    }
    return bytes;
}

} // namespace konfigtest
