/*
 * Checks the network choice dialog: the result of each way of leaving it, its starting radio state
 * and language texts, and the layout of dialog template 155. Run schedules the body on a
 * zero-delay timer inside DoModal and ends with 99 if the body left the dialog open. bodyRan
 * catches a body that never ran. SetUp points theMatrix at a private language file, and TearDown
 * restores the previous path so later tests are unaffected.
 */
#include "platform/DialogTemplate.h"
#include "shell/CMatrix.h"
#include "shell/CWyborM_BMDlg.h"
#include "tests/common/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using testsupport::ScopedWorkDir;

namespace {

// Control ids of the two radio buttons; kDirect is the one checked when the dialog opens.
constexpr int kModem = 1170;
constexpr int kDirect = 1171;

const char kLanguage[] = "[MSG_BOX]\n36=Wybierz sieci:\n37=Sieci modemowe\n38=Sieci RS232C i "
                         "Ethernet\n39=Zaniechaj\n";

class NetworkChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), kLanguage));
        previousLanguagePath = theMatrix.languagePath;
        theMatrix.languagePath = dir.FilePath("language.ini");
    }
    void TearDown() override { theMatrix.languagePath = previousLanguagePath; }

    // Runs the dialog modally, calls `body` inside the modal run, returns the result.
    static int Run(const std::function<void(CWyborM_BMDlg&)>& body) {
        CWyborM_BMDlg dialog;
        // Without this flag, a timer that never fired would go unnoticed, because DoModal would
        // never return.
        bool bodyRan = false;
        QTimer::singleShot(0, &dialog, [&] {
            bodyRan = true;
            body(dialog);
            if (dialog.isVisible()) {
                dialog.EndDialog(99); // the body did not end the dialog
            }
        });
        const int result = dialog.DoModal();
        EXPECT_TRUE(bodyRan);
        return result;
    }

    static void Click(CWyborM_BMDlg& dialog, int id) {
        auto* button = dialog.Item<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        // click() emits the same signals as a user click, so the dialog's handlers run.
        button->click();
    }
    static void Key(CWyborM_BMDlg& dialog, Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &press);
    }

    ScopedWorkDir dir;
    QString previousLanguagePath;
};

// OK and Enter return IDOK only while the modem button is checked, and IDCANCEL when RS232C or
// Ethernet is chosen. The cancel button, Esc and the close box return 0 even with modem checked,
// so callers must tell IDCANCEL apart from 0.
TEST_F(NetworkChoiceTest, ResultOfEachWayOut) {
    struct Case {
        const char* name;
        std::function<void(CWyborM_BMDlg&)> act;
        int result;
    };
    const Case cases[] = {
        {"OK at once: RS232C or Ethernet", [](auto& d) { Click(d, platform::kIdOk); },
         platform::IDCANCEL},
        {"modem, then OK",
         [](auto& d) {
             Click(d, kModem);
             Click(d, platform::kIdOk);
         },
         platform::IDOK},
        {"modem, back to RS232C, then OK",
         [](auto& d) {
             Click(d, kModem);
             Click(d, kDirect);
             Click(d, platform::kIdOk);
         },
         platform::IDCANCEL},
        {"Enter at once", [](auto& d) { Key(d, Qt::Key_Return); }, platform::IDCANCEL},
        {"modem, then Enter",
         [](auto& d) {
             Click(d, kModem);
             Key(d, Qt::Key_Enter);
         },
         platform::IDOK},
        {"cancel button", [](auto& d) { Click(d, platform::kIdCancel); }, 0},
        {"modem, then cancel button",
         [](auto& d) {
             Click(d, kModem);
             Click(d, platform::kIdCancel);
         },
         0},
        {"Esc", [](auto& d) { Key(d, Qt::Key_Escape); }, 0},
        {"close box", [](auto& d) { d.close(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.act), c.result);
    }
}

TEST_F(NetworkChoiceTest, OpensWithRs232cOrEthernetChosenAndTextsFromTheLanguageFile) {
    Run([](CWyborM_BMDlg& dialog) {
        // GetCheck gives 1 for a checked radio button and 0 for an unchecked one.
        EXPECT_EQ(dialog.GetCheck(kDirect), 1);
        EXPECT_EQ(dialog.GetCheck(kModem), 0);
        EXPECT_EQ(dialog.ItemText(1089), "Wybierz sieci:");
        EXPECT_EQ(dialog.ItemText(kModem), "Sieci modemowe");
        EXPECT_EQ(dialog.ItemText(kDirect), "Sieci RS232C i Ethernet");
        EXPECT_EQ(dialog.ItemText(platform::kIdCancel), "Zaniechaj");
        EXPECT_EQ(dialog.ItemText(platform::kIdOk), "OK");
        EXPECT_EQ(dialog.windowTitle(), "Habitra");
        // The two radio buttons exclude each other.
        Click(dialog, kModem);
        EXPECT_EQ(dialog.GetCheck(kModem), 1);
        EXPECT_EQ(dialog.GetCheck(kDirect), 0);
        EXPECT_NE(dialog.Item<QGroupBox>(1089), nullptr);
    });
}

// OK is the template's only default button, which matches Enter acting as OK in the result cases.
TEST_F(NetworkChoiceTest, TemplateHasItsSizeAndControls) {
    const platform::DialogTemplate* t = platform::FindDialogTemplate(155);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, QSize(237, 95));
    struct Expected {
        int id;
        const char* kind;
        QRect rect;
    };
    const Expected controls[] = {
        {1089, "group", {7, 7, 223, 58}},
        {kModem, "radio", {24, 26, 170, 10}},
        {kDirect, "radio", {24, 40, 193, 10}},
        {platform::kIdOk, "defbutton", {67, 74, 50, 14}},
        {platform::kIdCancel, "button", {119, 74, 50, 14}},
    };
    for (const auto& e : controls) {
        const platform::ControlTemplate* control = t->Control(e.id);
        ASSERT_NE(control, nullptr) << e.id;
        EXPECT_EQ(control->kind, e.kind) << e.id;
        EXPECT_EQ(control->rect, e.rect) << e.id;
    }
}

} // namespace
