/*
 * Drives the main tab window modally with pages that log what the tab control tells them, and
 * checks which tabs config.ini produces, the order of page creation and show/hide calls, how the
 * selected tab picks the shown page, and how exit, about and help behave. SetUp writes the
 * language file, points theMatrix at it and clears the shared command line and library handle.
 * TearDown stops workers and resets shutdown state, so one test's exit does not leak into the
 * next. Run schedules each test body on a zero-delay timer, so it runs inside DoModal's event
 * loop, and a result of 99 means nothing closed the window.
 */
#include "platform/GuiThread.h"
#include "platform/Help.h"
#include "platform/IconButton.h"
#include "platform/Module.h"
#include "platform/Workers.h"
#include "shell/CAboutDlg.h"
#include "shell/CMatrix.h"
#include "shell/CMyTabCtrl.h"
#include "shell/CWirtelTabDlg.h"
#include "shell/LibTervikHandle.h"
#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTabBar>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

using testsupport::MessageBoxRecorder;
using testsupport::ScopedWorkDir;

namespace {

// The window reads this text through theMatrix.languagePath. Tab captions, tooltips, about labels
// and message box texts are all compared against these entries, so editing an entry changes what
// the tests expect.
const char kLanguage[] = "[TABCTRL]\n1=Odczyt\n2=Dane\n3=Stany\n4=Konfiguracja\n5=O programie\n"
                         "6=Wyjscie\n7=Archiwum\n8=Rejestr\n9=Pomoc\n"
                         "[ABOUT]\n1=Autorzy:\n2=Data wydania:\n3=Program:\n4=Wersja:\n5=Firma:\n"
                         "[MSG_BOX]\n22=Zakonczyc?\n23=Habitra\n";

// A page that notes what the tab control tells it.
class RecordingPage : public platform::Dialog {
public:
    // The page keeps a reference to the fixture's log, so the log must outlive it. The slot is the
    // factory index from Pages, not the tab position: the configuration page is slot 5 even when
    // it sits on the fifth tab.
    RecordingPage(int templateId, int slot, std::vector<QString>& log)
        : platform::Dialog(templateId), slot_(slot), log_(log) {}
    // Logs the command line as it is when the page is created, which shows whether the window
    // stored it before building its pages.
    bool OnInitDialog() override {
        log_.push_back(
            QStringLiteral("init %1 cmd=%2").arg(slot_).arg(theMatrix.settings.commandLine[0]));
        return true;
    }
    // Each show or hide notice is logged with the slot, giving the exact sequence the creation and
    // selection tests compare.
    void OnShowWindow(bool show) override {
        log_.push_back(QStringLiteral("%1 %2").arg(show ? "show" : "hide").arg(slot_));
    }
    void OnAllPagesCreated() override { log_.push_back(QStringLiteral("all %1").arg(slot_)); }

private:
    int slot_;
    std::vector<QString>& log_;
};

class MainWindowTest : public ::testing::Test {
protected:
    // Both commandLine[0] and g_hLibTervik are process-wide, and an earlier test may have set
    // them, so each test starts them empty.
    void SetUp() override {
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), kLanguage));
        theMatrix.languagePath = dir.FilePath("language.ini");
        theMatrix.settings.commandLine[0].clear();
        g_hLibTervik = nullptr;
    }
    void TearDown() override {
        platform::StopAllWorkers();
        platform::ResetShutdownForTests();
        g_hLibTervik = nullptr;
    }

    void WriteConfig(const QString& text) {
        ASSERT_TRUE(testsupport::WriteUtf16File(dir.FilePath("config.ini"), text));
    }

    // Builds one factory per slot in the order reading, data, states, archive, error register,
    // configuration, each with its template id. The tests show that without REGISTER=TRUE only
    // five tabs appear and configuration stays last.
    TabPages Pages() {
        const int templates[] = {129, 135, 143, 152, 164, 138};
        TabPages pages;
        TabPages::Factory* targets[] = {&pages.reading, &pages.data,          &pages.states,
                                        &pages.archive, &pages.errorRegister, &pages.configuration};
        for (int i = 0; i < 6; ++i) {
            const int templateId = templates[i];
            *targets[i] = [this, templateId, i]() -> std::unique_ptr<platform::Dialog> {
                return std::make_unique<RecordingPage>(templateId, i, log);
            };
        }
        return pages;
    }

    // Runs the main window modally, calls `body` inside the modal run and returns the result.
    int Run(const std::function<void(CWirtelTabDlg&)>& body, const QString& commandLine = {}) {
        CWirtelTabDlg window(Pages(), commandLine);
        // Using the window as the timer's context drops the callback if the window is destroyed
        // first, and the zero delay means body runs only after DoModal has shown and initialised
        // the window.
        QTimer::singleShot(0, &window, [&] {
            body(window);
            // When the body already closed the window, for example through a Yes answer to exit,
            // DoModal returns that result instead of 99.
            if (window.isVisible()) {
                window.EndDialog(99);
            }
        });
        return window.DoModal();
    }

    static QStringList TabTexts(CWirtelTabDlg& window) {
        QStringList texts;
        for (int i = 0; i < window.TabCtrl().GetItemCount(); ++i) {
            texts << window.TabCtrl().ItemText(i);
        }
        return texts;
    }

    ScopedWorkDir dir;
    std::vector<QString> log;
};

// Only the exact line REGISTER=TRUE adds the error register tab. Lowercase true, FALSE, a trailing
// space, a missing key and a missing file each give five tabs.
TEST_F(MainWindowTest, RegisterKeyDecidesTheErrorRegisterTab) {
    struct Case {
        const char* config; // nullptr: no config.ini at all
        bool sixTabs;
    };
    const Case cases[] = {
        {"COM=1\nREGISTER=TRUE\n", true}, {"REGISTER=true\n", false}, {"REGISTER=FALSE\n", false},
        {"REGISTER=TRUE \n", false},      {"COM=1\n", false},         {nullptr, false},
    };
    for (const auto& c : cases) {
        // Removing the file first keeps a previous case's config.ini from leaking into the next
        // case, above all into the no-file case.
        QFile::remove(dir.FilePath("config.ini"));
        if (c.config) {
            WriteConfig(c.config);
        }
        Run([&](CWirtelTabDlg& window) {
            const QStringList expected =
                c.sixTabs
                    ? QStringList{"Odczyt", "Dane", "Stany", "Archiwum", "Rejestr", "Konfiguracja"}
                    : QStringList{"Odczyt", "Dane", "Stany", "Archiwum", "Konfiguracja"};
            EXPECT_EQ(TabTexts(window), expected) << (c.config ? c.config : "(no file)");
            EXPECT_EQ(window.TabCtrl().pageCount, c.sixTabs ? 6 : 5);
            // The last page is always the configuration page.
            EXPECT_EQ(window.TabCtrl().Page(window.TabCtrl().pageCount - 1)->TemplateId(), 138);
        });
    }
}

TEST_F(MainWindowTest, TitleButtonsAndCommandLine) {
    Run(
        [&](CWirtelTabDlg& window) {
            // The window title is the program name followed by the version " 1.4".
            EXPECT_EQ(window.windowTitle(), platform::ProgramName() + " 1.4");
            // Buttons are found by control id, and their tooltips come from the [TABCTRL] entries
            // of kLanguage.
            auto* exit = window.Item<platform::IconButton>(1032);
            ASSERT_NE(exit, nullptr);
            EXPECT_EQ(exit->IconId(), 216);
            EXPECT_EQ(exit->toolTip(), "Wyjscie");
            EXPECT_FALSE(exit->IsFlat());
            EXPECT_EQ(window.Item<platform::IconButton>(1069)->toolTip(), "O programie");
            EXPECT_EQ(window.Item<platform::IconButton>(1002)->toolTip(), "Pomoc");
        },
        "start");
    // The command line was in place before the first page was created.
    ASSERT_FALSE(log.empty());
    // The first entry is the first page's init, and it already sees "start", so the constructor's
    // command line was stored before any page was made.
    EXPECT_EQ(log.front(), "init 0 cmd=start");
}

// With six pages, each page is created and at once shown (slot 0) or hidden (the others) before
// the next one is created. Only after all six exist does every page get OnAllPagesCreated, in slot
// order.
TEST_F(MainWindowTest, PagesAreShownOrHiddenRightAfterCreationThenToldAllExist) {
    WriteConfig("REGISTER=TRUE\n");
    Run([](CWirtelTabDlg&) {});
    const std::vector<QString> expected = {
        "init 0 cmd=", "show 0", "init 1 cmd=", "hide 1", "init 2 cmd=", "hide 2",
        "init 3 cmd=", "hide 3", "init 4 cmd=", "hide 4", "init 5 cmd=", "hide 5",
        "all 0",       "all 1",  "all 2",       "all 3",  "all 4",       "all 5",
    };
    EXPECT_EQ(log, expected);
}

// However the selection changes, by code or by keyboard, the old page is hidden before the new one
// is shown. Selecting the tab that is already current logs nothing.
TEST_F(MainWindowTest, ThePageShownFollowsTheSelectedTabHoweverChosen) {
    Run([&](CWirtelTabDlg& window) {
        CMyTabCtrl& tabs = window.TabCtrl();
        log.clear();
        tabs.Bar()->setCurrentIndex(0); // the tab already shown
        EXPECT_TRUE(log.empty());
        tabs.Bar()->setCurrentIndex(2);
        EXPECT_EQ(log, (std::vector<QString>{"hide 0", "show 2"}));
        EXPECT_EQ(tabs.currentPage, 2);
        EXPECT_TRUE(tabs.Page(2)->isVisibleTo(&window));
        EXPECT_FALSE(tabs.Page(0)->isVisibleTo(&window));
        // The keyboard moves the selection too, and the page follows it.
        log.clear();
        tabs.Bar()->setFocus();
        // A right arrow on the focused bar moves from tab 2 to tab 3, so the log reads hide 2,
        // show 3.
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(tabs.Bar(), &right);
        EXPECT_EQ(tabs.GetCurSel(), 3);
        EXPECT_EQ(log, (std::vector<QString>{"hide 2", "show 3"}));
        // Pages fill the area under the tab strip.
        const QRect item = tabs.GetItemRect(0);
        // QRect::bottom is top + height - 1, so the page starts on the first pixel row below the
        // tab strip.
        EXPECT_EQ(tabs.Page(3)->geometry().top(), item.bottom() + 1);
        EXPECT_GT(tabs.Page(3)->height(), tabs.height() / 2);
    });
}

// Each way out asks the same Yes/No question: the exit button, Esc and the close box give three
// boxes in all. With No each time the window stays open, and Run ends it with 99.
TEST_F(MainWindowTest, ExitQuestionNoKeepsTheWindowOpen) {
    MessageBoxRecorder boxes([](const platform::MessageBoxCall&) { return platform::IDNO; });
    const int result = Run([&](CWirtelTabDlg& window) {
        window.OnBnClickedExit();
        EXPECT_TRUE(window.isVisible());
        // Esc and the close box ask the same question.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&window, &esc);
        window.close();
        EXPECT_TRUE(window.isVisible());
    });
    EXPECT_EQ(result, 99);
    ASSERT_EQ(boxes.Count(), 3u);
    for (const auto& call : boxes.Calls()) {
        EXPECT_EQ(call.text, "Zakonczyc?");
        EXPECT_EQ(call.title, "Habitra");
        EXPECT_EQ(call.type, platform::mb::YesNo | platform::mb::IconInformation);
    }
}

// Return and Enter on the focused tab bar neither close the window nor raise a box, so the result
// stays 99 and the recorder sees no calls.
TEST_F(MainWindowTest, EnterOnTheTabStripNeverClosesTheWindow) {
    MessageBoxRecorder boxes;
    const int result = Run([&](CWirtelTabDlg& window) {
        window.TabCtrl().Bar()->setFocus();
        for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            QKeyEvent enter(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(window.TabCtrl().Bar(), &enter);
        }
        EXPECT_TRUE(window.isVisible());
    });
    EXPECT_EQ(result, 99);
    EXPECT_EQ(boxes.Count(), 0u);
}

// A Yes answer must stop workers before the library is released. The worker waits for its stop
// request, sleeps, then checks whether the library is still mapped, so a release that ran first
// would show up as false.
TEST_F(MainWindowTest, ExitYesStopsWorkersBeforeReleasingTheLoadedLibrary) {
    const QString library = QStringLiteral(HABITRA_BINARY_DIR "/dll/LibTervik.so");
    ASSERT_TRUE(QFile::exists(library)) << library.toStdString();
    const QByteArray path = QFile::encodeName(library);
    MessageBoxRecorder boxes; // answers Yes

    std::atomic<bool> stopAsked{false};
    std::atomic<bool> libraryLoadedWhenWorkerEnded{false};
    const int result = Run([&](CWirtelTabDlg& window) {
        g_hLibTervik = platform::LoadModule(library);
        ASSERT_NE(g_hLibTervik, nullptr);
        // The second callback is the worker's stop request, and it only sets stopAsked, which ends
        // the polling loop.
        auto worker = platform::StartWorker(
            [&] {
                while (!stopAsked.load()) {
                    QThread::msleep(1);
                }
                // The pause gives a release that happened too early time to take effect before the
                // probe.
                QThread::msleep(50);
                // RTLD_NOLOAD returns a handle only if the library is already loaded, and that
                // handle adds a reference, hence the dlclose.
                void* probe = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
                libraryLoadedWhenWorkerEnded = probe != nullptr;
                if (probe) {
                    dlclose(probe);
                }
            },
            [&] { stopAsked = true; });
        ASSERT_NE(worker, nullptr);
        window.OnBnClickedExit();
        // OnBnClickedExit has returned with the worker already finished, so exit waits for
        // workers.
        EXPECT_FALSE(worker->IsRunning());
    });
    EXPECT_EQ(result, platform::IDOK);
    EXPECT_TRUE(libraryLoadedWhenWorkerEnded.load());
    // After exit the library is no longer loaded in the process, yet g_hLibTervik keeps its old
    // non-null value.
    EXPECT_EQ(dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "library released";
    EXPECT_NE(g_hLibTervik, nullptr) << "the handle keeps its value";
}

// With no library loaded, a Yes answer still returns IDOK and leaves the handle null.
TEST_F(MainWindowTest, ExitYesWithoutLibraryReleasesNothing) {
    MessageBoxRecorder boxes;
    const int result = Run([](CWirtelTabDlg& window) { window.OnBnClickedExit(); });
    EXPECT_EQ(result, platform::IDOK);
    EXPECT_EQ(g_hLibTervik, nullptr);
}

// OnSysCommand opens the about box for 0x10, 0x1F and 0x13, but not for 0x20 or 0xF060.
TEST_F(MainWindowTest, SystemCommandsOfTheAboutEntryOpenTheAboutBox) {
    struct Case {
        unsigned command;
        bool opens;
    };
    const Case cases[] = {{0x10, true}, {0x1F, true}, {0x13, true}, {0x20, false}, {0xF060, false}};
    Run([&](CWirtelTabDlg& window) {
        for (const auto& c : cases) {
            QString opened;
            // The timer is queued before OnSysCommand. If an about box runs modally, the timer
            // fires inside its loop, reads a label and closes it. Otherwise it fires during
            // processEvents, where the modal widget is the main window, so opened stays empty.
            QTimer::singleShot(0, [&] {
                if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
                    opened = about->Item<QLabel>(1149)->text();
                    about->OnBnClickedOk();
                }
            });
            window.OnSysCommand(c.command);
            QApplication::processEvents();
            EXPECT_EQ(opened, c.opens ? "Autorzy:" : "") << std::hex << c.command;
        }
    });
}

// Label texts come from the [ABOUT] section, while the version and release date labels hold fixed
// values.
TEST_F(MainWindowTest, AboutBoxLabelsComeFromTheLanguageFile) {
    CAboutDlg about;
    QTimer::singleShot(0, &about, [&] {
        const std::pair<int, const char*> labels[] = {
            {1149, "Autorzy:"}, {1150, "Data wydania:"}, {1232, "Program:"},
            {1229, "Wersja:"},  {1230, "Firma:"},
        };
        for (const auto& [id, text] : labels) {
            EXPECT_EQ(about.Item<QLabel>(id)->text(), text) << id;
        }
        EXPECT_EQ(about.Item<QLabel>(1089)->text(), "1.4.3");
        EXPECT_EQ(about.Item<QLabel>(1091)->text(), "06.05.2013");
        about.OnBnClickedOk();
    });
    EXPECT_EQ(about.DoModal(), platform::IDOK);
}

// The help button and F1 both hand the opener the program path with ".CHM" appended. When the
// opener reports failure, exactly one box says so, and the F1 call shows that success raises no
// box.
TEST_F(MainWindowTest, HelpOpensTheProgramsHelpFileOrSaysItFailed) {
    QStringList opened;
    bool succeed = true;
    // SetHelpOpener returns the opener it replaces, and that opener is put back after Run so other
    // tests keep the normal one.
    auto previous = platform::SetHelpOpener([&](const QString& path) {
        opened << path;
        return succeed;
    });
    MessageBoxRecorder boxes;
    Run([&](CWirtelTabDlg& window) {
        window.OnBnClickedHelp();
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(&window, &f1);
        succeed = false;
        window.OnBnClickedHelp();
    });
    platform::SetHelpOpener(previous);
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[0], platform::ProgramPath() + ".CHM");
    EXPECT_EQ(opened[1], opened[0]);
    ASSERT_EQ(boxes.Texts(), std::vector<QString>{"Failed to launch help."});
}

} // namespace
