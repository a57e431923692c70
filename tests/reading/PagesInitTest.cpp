/*
 * Tests what the reading and initial-states pages load into theMatrix.settings when they are
 * created: timings from timeout.ini and keys from config.ini. It also tests that a save from the
 * configuration tab writes config.ini back byte for byte. The fixture works in a scoped directory
 * that holds language.ini and empty address.ini and network.ini; each test writes the other files
 * it needs before it creates a page or a TabBench. ProgramPages places the two real pages among
 * placeholder tabs.
 */
#include "reading/COdczytDlg.h"
#include "reading/CStanyDlg.h"
#include "shell/CParserPlikowINI.h"
#include "sim/TcpDevice.h"
#include "sim/ZqkSim.h"
#include "tests/common/TextEncodings.h"
#include "tests/shell/KonfigTestBench.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>

using konfigtest::FileBytes;
using konfigtest::TabBench;
using konfigtest::Utf16Crlf;
using testsupport::MessageBoxRecorder;
using testsupport::ScopedWorkDir;

namespace {

// Members are declared so that dir exists before store takes its language.ini path.
class PagesInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), konfigtest::kLanguage));
        // The reading tab loads the data files of the site; these have no rows.
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("address.ini"), QByteArray()));
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("network.ini"), QByteArray()));
    }

    void WriteFile(const QString& name, const QByteArray& bytes) {
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath(name), bytes));
    }

    // Uses EXPECT, because gtest's ASSERT cannot be used in a function that returns a value. The
    // page is returned even when Create fails.
    template <class Page> static std::unique_ptr<Page> Created() {
        auto page = std::make_unique<Page>();
        EXPECT_TRUE(page->Create(nullptr));
        return page;
    }

    ScopedWorkDir dir;
    konfigtest::ScopedStore store{dir.FilePath("language.ini")};
    MessageBoxRecorder boxes;
};

// Each text is tried in every encoding EditorEncodings gives. The presets 7, 8 and 9 show which
// settings a case left alone. The first line is skipped, and a value line is read from its leading
// integer: "250 ms" gives 250, "abc" leaves the delay at 7, and " +12" gives 12. A lone CR does
// not end a line, so "4\r5" gives 4 and the next line, 6, becomes the answer time. Numbers beyond
// int are clamped to INT_MAX and INT_MIN.
TEST_F(PagesInitTest, ReadingTabReadsTheTimings) {
    struct Case {
        const char* what;
        QString text; // UTF-16 units as they stand
        int delay, answer, next;
    };
    const QString longLine(400, u'x');
    const Case cases[] = {
        {"all three", "Opóźnienia [ms]\r\n20\r\n1000\r\n500\r\n", 20, 1000, 500},
        {"header only", "Opóźnienia\r\n", 7, 8, 9},
        {"one value line", "h\r\n250 ms\r\n", 250, 8, 9},
        {"last line without its line end", "h\r\n1\r\n2\r\n3", 1, 2, 3},
        {"letters leave their setting", "h\r\nabc\r\n-5\r\n +12\r\n", 7, -5, 12},
        {"lines after the fourth", "h\r\n1\r\n2\r\n3\r\n4\r\n", 1, 2, 3},
        {"line feeds alone, as a Linux editor saves", "Opóźnienia\n20\n1500\n500\n", 20, 1500, 500},
        {"CR LF and line feeds mixed", "h\n20\r\n1500\n500\r\n", 20, 1500, 500},
        {"line feeds alone, last line without its end", "h\n1\n2\n3", 1, 2, 3},
        {"header only, line feed alone", "h\n", 7, 8, 9},
        {"a carriage return alone ends no line", "h\r\n4\r5\r\n6\r\n", 4, 6, 9},
        {"a long header", longLine + "\r\n11\r\n12\r\n13\r\n", 11, 12, 13},
        {"a long value line", "h\r\n42" + QString(300, u' ') + "x\r\n43\r\n44\r\n", 42, 43, 44},
        {"an empty file", "", 7, 8, 9},
        {"numbers beyond int", "h\r\n99999999999\r\n-99999999999\r\n0\r\n", INT_MAX, INT_MIN, 0},
    };
    for (const auto& c : cases) {
        for (const auto& encoded : testsupport::EditorEncodings(c.text)) {
            SettingsBlock& s = theMatrix.settings;
            s.delayBetweenBytes = 7;
            s.answerTimeout = 8;
            s.nextQueryDelay = 9;
            WriteFile("timeout.ini", encoded.bytes);
            const auto page = Created<COdczytDlg>();
            EXPECT_EQ(s.delayBetweenBytes, c.delay) << c.what << ", " << encoded.what;
            EXPECT_EQ(s.answerTimeout, c.answer) << c.what << ", " << encoded.what;
            EXPECT_EQ(s.nextQueryDelay, c.next) << c.what << ", " << encoded.what;
        }
    }
    EXPECT_EQ(boxes.Count(), 0U);
}

// Without timeout.ini the settings keep their values and one error box names the missing file.
TEST_F(PagesInitTest, ReadingTabWithoutTimeoutFile) {
    theMatrix.settings.answerTimeout = 8;
    const auto page = Created<COdczytDlg>();
    EXPECT_EQ(theMatrix.settings.answerTimeout, 8);
    ASSERT_EQ(boxes.Count(), 1U);
    const auto call = boxes.Calls()[0];
    EXPECT_EQ(call.text, "Brak pliku:\ntimeout.ini");
    EXPECT_EQ(call.type, platform::mb::Ok | platform::mb::IconError);
}

// Only an exact upper-case "TRUE" sets CIRCULAR or SERWIS, so "true", "TRUE " and "yes" give 0.
// Missing numeric keys give -1, and "5 min" gives 5. With no file the presets stay and the
// interval text is empty.
TEST_F(PagesInitTest, ReadingTabReadsItsConfigKeys) {
    WriteFile("timeout.ini", Utf16Crlf("h\n1\n2\n3\n"));
    struct Case {
        const char* config; // nullptr: no file
        int repeat, recurrence, interval, circular, serwis;
        const char* intervalText;
    };
    const Case cases[] = {
        {"REPEAT=3\nRECURRENCE=2\nINTERVAL=15\nCIRCULAR=TRUE\nSERWIS=TRUE\n", 3, 2, 15, 1, 1, "15"},
        {"CIRCULAR=true\nSERWIS=FALSE\n", -1, -1, -1, 0, 0, "-1"},
        {"CIRCULAR=TRUE \nSERWIS=yes\nINTERVAL=5 min\n", -1, -1, 5, 0, 0, "5"},
        {nullptr, 4, 5, 6, 1, 1, ""},
    };
    for (const auto& c : cases) {
        QFile::remove(dir.FilePath("config.ini"));
        if (c.config != nullptr) {
            WriteFile("config.ini", Utf16Crlf(c.config));
        }
        SettingsBlock& s = theMatrix.settings;
        s.repeat = 4;
        s.recurrence = 5;
        s.interval = 6;
        s.circular = 1;
        s.serwis = 1;
        const auto page = Created<COdczytDlg>();
        const char* what = c.config != nullptr ? c.config : "(no file)";
        EXPECT_EQ(s.repeat, c.repeat) << what;
        EXPECT_EQ(s.recurrence, c.recurrence) << what;
        EXPECT_EQ(s.interval, c.interval) << what;
        EXPECT_EQ(s.circular, c.circular) << what;
        EXPECT_EQ(s.serwis, c.serwis) << what;
        EXPECT_EQ(page->m_intervalText, c.intervalText) << what;
        if (c.config != nullptr) {
            EXPECT_EQ(page->m_cyclic, c.circular) << what;
        }
    }
    EXPECT_EQ(boxes.Count(), 0U);
}

// STATE_CONF and KONCENTRATOR become 1 only for "TRUE" and 0 when the key is missing from an
// existing file. With no file both keep their preset 1.
TEST_F(PagesInitTest, StatesTabReadsItsConfigKeys) {
    struct Case {
        const char* config; // nullptr: no file
        int stateConf, koncentrator;
    };
    const Case cases[] = {
        {"STATE_CONF=TRUE\nKONCENTRATOR=FALSE\n", 1, 0},
        {"STATE_CONF=true\nKONCENTRATOR=TRUE\n", 0, 1},
        {"COM=1\n", 0, 0},
        {nullptr, 1, 1},
    };
    for (const auto& c : cases) {
        QFile::remove(dir.FilePath("config.ini"));
        if (c.config != nullptr) {
            WriteFile("config.ini", Utf16Crlf(c.config));
        }
        theMatrix.settings.stateConf = 1;
        theMatrix.settings.koncentrator = 1;
        const auto page = Created<CStanyDlg>();
        const char* what = c.config != nullptr ? c.config : "(no file)";
        EXPECT_EQ(theMatrix.settings.stateConf, c.stateConf) << what;
        EXPECT_EQ(theMatrix.settings.koncentrator, c.koncentrator) << what;
    }
    EXPECT_EQ(boxes.Count(), 0U);
}

// Real reading and states pages replace the placeholders; the other tabs stay placeholders.
TabPages ProgramPages() {
    TabPages pages = konfigtest::PlaceholderPages();
    pages.reading = [] { return std::make_unique<COdczytDlg>(); };
    pages.states = [] { return std::make_unique<CStanyDlg>(); };
    return pages;
}

// The pages read what they own, so a save writes the file back as it was.
TEST_F(PagesInitTest, SaveKeepsWhatTheOtherTabsRead) {
    // Run once without and once with REGISTER, each time from a fresh store and a cleared box
    // record.
    for (const bool withRegister : {false, true}) {
        konfigtest::ResetStore(dir.FilePath("language.ini"));
        boxes.Clear();
        WriteFile("config.ini", Utf16Crlf(konfigtest::FullConfig(withRegister)));
        WriteFile("dialup.ini", Utf16Crlf(konfigtest::kDialups));
        WriteFile("timeout.ini", Utf16Crlf("h\n20\n300\n500\n"));
        const QByteArray before = FileBytes(dir.FilePath("config.ini"));
        TabBench bench(ProgramPages(), withRegister);
        EXPECT_EQ(theMatrix.settings.delayBetweenBytes, 20);
        EXPECT_EQ(theMatrix.settings.answerTimeout, 300);
        // The click saves; the file must come back identical and a single "Zapisano" box must
        // appear.
        bench.Click(1061);
        EXPECT_EQ(FileBytes(dir.FilePath("config.ini")), before) << withRegister;
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Zapisano"});
    }
}

// The link radios of the initial-states tab change the setting that the configuration tab
// saves as KONCENTRATOR.
TEST_F(PagesInitTest, StatesTabLinkChoiceIsSavedAsKoncentrator) {
    QString config = konfigtest::FullConfig(false);
    config.replace(QStringLiteral("STATE_CONF=FALSE"), QStringLiteral("STATE_CONF=TRUE"));
    WriteFile("config.ini", Utf16Crlf(config));
    WriteFile("dialup.ini", Utf16Crlf(konfigtest::kDialups));
    WriteFile("timeout.ini", Utf16Crlf("h\n20\n300\n500\n"));
    TabBench bench(ProgramPages(), false);
    platform::Dialog* states = bench.tabs.Page(2);
    ASSERT_NE(states, nullptr);
    EXPECT_EQ(theMatrix.settings.koncentrator, 1);
    auto* serial = states->Item<QAbstractButton>(1197);
    ASSERT_NE(serial, nullptr);
    serial->click();
    // The radio changes the setting at once, before any save.
    EXPECT_EQ(theMatrix.settings.koncentrator, 0);
    bench.Click(1061);
    QString expected = config;
    expected.replace(QStringLiteral("KONCENTRATOR=TRUE"), QStringLiteral("KONCENTRATOR=FALSE"));
    // The saved file differs from the input only in the KONCENTRATOR line.
    EXPECT_EQ(FileBytes(dir.FilePath("config.ini")), Utf16Crlf(expected));
}

// The configuration tab's device command waits the answer time the reading tab read from
// "timeout.ini", here saved by a Linux editor (UTF-8, line feeds alone); the device answers
// after 1.5 s.
TEST_F(PagesInitTest, ZqkCommandWaitsTheAnswerTimeOfATimeoutFileWithLineFeeds) {
    sim::ZqkDevice device;
    device.SetAnswerDelay(std::chrono::milliseconds(1500));
    sim::TcpDevice tcp{device};
    WriteFile("config.ini",
              Utf16Crlf(QStringLiteral("IP=127.0.0.1\nPORT=%1\nZQK_CONF=TRUE\n").arg(tcp.Port())));
    WriteFile("dialup.ini", Utf16Crlf(konfigtest::kDialups));
    WriteFile("timeout.ini", QStringLiteral("Opóźnienia\n0\n4000\n0\n").toUtf8());
    TabBench bench(ProgramPages(), false);
    // The value 4000 comes from a UTF-8 file with bare line feeds, which shows that this form is
    // read too.
    ASSERT_EQ(theMatrix.settings.answerTimeout, 4000);
    bench.Click(1002); // the device-command panel
    if (bench.Konfig().GetCheck(1198) == 0) {
        bench.Click(1198); // over Ethernet
    }
    bench.Choose(1036, 0); // settings and version
    bench.Type(1037, "7b");
    bench.Type(1033, "01");
    bench.Click(1024);
    // The device answers after 1.5 s, within the 4000 ms answer time, so exactly one frame is sent
    // and the reply text is shown.
    ASSERT_EQ(device.Frames().size(), 1U);
    EXPECT_EQ(bench.Konfig().ItemText(1040), "\r\nver 2.1");
    EXPECT_EQ(boxes.Count(), 0U);
}

// The sample site's files are in the form the program writes.
TEST_F(PagesInitTest, SampleSiteConfigIsWrittenBackAsItIs) {
    const QDir site(QStringLiteral(HABITRA_SOURCE_DIR "/examples/site"));
    for (const char* name : {"config.ini", "dialup.ini", "timeout.ini", "language.ini"}) {
        QFile::remove(dir.FilePath(name));
        ASSERT_TRUE(QFile::copy(site.filePath(name), dir.FilePath(name))) << name;
        // The copies get owner read and write permission so the save can overwrite them.
        QFile::setPermissions(dir.FilePath(name), QFile::ReadOwner | QFile::WriteOwner);
    }
    const QByteArray before = FileBytes(dir.FilePath("config.ini"));
    CParserPlikowINI ini;
    ASSERT_EQ(ini.Open(dir.FilePath("config.ini")), 0);
    // The REGISTER key decides which form of TabBench matches the sample file.
    const bool withRegister = ini.GetString("REGISTER") == u"TRUE";
    ini.Close();
    TabBench bench(ProgramPages(), withRegister);
    EXPECT_GT(theMatrix.settings.answerTimeout, 0);
    bench.Click(1061);
    EXPECT_EQ(FileBytes(dir.FilePath("config.ini")), before);
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconInformation);
}

} // namespace
