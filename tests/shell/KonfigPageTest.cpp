/*
 * Drives the configuration tab CKonfigDlg through a TabBench, which builds it as the last page of
 * a CMyTabCtrl. The tests check how config.ini is read into the controls and into
 * theMatrix.settings, how Save writes the file back as UTF-16LE with CR LF, and how the check
 * boxes, lists and advanced panel behave. The fixture writes language.ini and dialup.ini into a
 * scratch working directory, resets the shared data store through ScopedStore, and records message
 * boxes instead of showing them. Settings reach theMatrix when the tab is shown or left, and the
 * bench hides the page right after creating it.
 */
#include "platform/IconButton.h"
#include "platform/IpAddressEdit.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/common/TextEncodings.h"
#include "tests/shell/KonfigTestBench.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using konfigtest::FileBytes;
using konfigtest::FullConfig;
using konfigtest::TabBench;
using konfigtest::Utf16Crlf;
using testsupport::MessageBoxRecorder;
using testsupport::ScopedWorkDir;

namespace {

constexpr int kPort = 1021;
constexpr int kParity = 1022;
constexpr int kSpeed = 1064;
constexpr int kOpto = 1071;
constexpr int kOptoTervi = 1224;
constexpr int kDialup = 1049;
constexpr int kIp = 1052;
constexpr int kTcpPort = 1179;
constexpr int kAdvanced = 1002;
constexpr int kAddress = 1033;
constexpr int kCommand = 1036;
constexpr int kReadSettings = 1074;
constexpr int kParameter = 1037;
constexpr int kEthernet = 1198;
constexpr int kSend = 1024;
constexpr int kSave = 1061;

// The panel controls that open and close together.
constexpr int kPanel[] = {1129, 1130, 1131, 1132, 1133, 1033, 1036,
                          1074, 1040, 1136, 1137, 1138, 1184, 1198};

class KonfigPageTest : public ::testing::Test {
protected:
    // Puts the language texts and the three modem lines into the scratch folder before any test
    // builds a page.
    void SetUp() override {
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), konfigtest::kLanguage));
        ASSERT_TRUE(testsupport::WriteUtf16File(dir.FilePath("dialup.ini"), konfigtest::kDialups));
    }

    void WriteConfig(const QString& text) {
        // Converts to UTF-16LE with CR LF, the form the save writes, so a file that is read and
        // saved back can be compared byte for byte.
        ASSERT_TRUE(testsupport::WriteBytes(ConfigPath(), Utf16Crlf(text)));
    }
    QString ConfigPath() const { return dir.FilePath("config.ini"); }

    // What the reading and initial-states tabs hold after reading the full file.
    static void OtherTabsHoldFullConfig() {
        // The save also writes CIRCULAR, INTERVAL, SERWIS, REPEAT, RECURRENCE and KONCENTRATOR,
        // which this tab does not take from the file. Setting them as FullConfig holds them lets
        // the saved file match the original exactly.
        SettingsBlock& s = theMatrix.settings;
        s.circular = 1;
        s.interval = 15;
        s.serwis = 1;
        s.repeat = 3;
        s.recurrence = 2;
        s.koncentrator = 1;
    }

    ScopedWorkDir dir;
    // Declared after dir so dir.FilePath can be used here, and destroyed before dir, so theMatrix
    // is restored while the folder still exists.
    konfigtest::ScopedStore store{dir.FilePath("language.ini")};
    MessageBoxRecorder boxes;
};

TEST_F(KonfigPageTest, FullFileIsShownAndSavedBackUnchanged) {
    // Runs once with five tabs and once with the extra register tab. The store and the box log are
    // reset each time, since the configuration tab is last in both layouts.
    for (const bool withRegister : {false, true}) {
        konfigtest::ResetStore(dir.FilePath("language.ini"));
        boxes.Clear();
        WriteConfig(FullConfig(withRegister));
        const QByteArray before = FileBytes(ConfigPath());
        OtherTabsHoldFullConfig();
        TabBench bench(konfigtest::PlaceholderPages(), withRegister);
        CKonfigDlg& page = bench.Konfig();

        // The file counts list positions from 1 and the controls from 0. COM=3 selects index 2,
        // PARITY=4 index 3 ("Odd"), SPEED=6 index 5 ("9600"), and NUMBER=1 the second modem line.
        EXPECT_EQ(page.GetCurSel(kPort), 2);
        EXPECT_EQ(page.GetCurSel(kParity), 3);
        EXPECT_EQ(page.GetLBText(kParity, 3), "Odd");
        EXPECT_EQ(page.GetCurSel(kSpeed), 5);
        EXPECT_EQ(page.GetLBText(kSpeed, 5), "9600");
        EXPECT_EQ(page.GetCheck(kOpto), 0);
        // OPTO=OPTO_TERVI ticks only the Tervi box and is stored as opticalMode 2.
        EXPECT_EQ(page.GetCheck(kOptoTervi), 1);
        EXPECT_EQ(page.GetCurSel(kDialup), 1);
        EXPECT_EQ(page.ItemText(kIp), "192.168.1.20");
        EXPECT_EQ(page.ItemText(kTcpPort), "10001");
        EXPECT_EQ(page.GetCheck(kEthernet), 1);
        // The advanced button is enabled here, where ZQK_CONF reads "TRUE". With "true" or with no
        // file it stays disabled.
        EXPECT_TRUE(page.IsItemEnabled(kAdvanced));
        EXPECT_EQ(page.ItemText(kAddress), "01");
        EXPECT_EQ(page.zqkConfText, "TRUE");
        EXPECT_EQ(page.stateConfText, "FALSE");
        EXPECT_EQ(theMatrix.extraColumnTitles[3], "Uwagi ąćęłńóśźż");

        const SettingsBlock& s = theMatrix.settings;
        EXPECT_EQ(s.comIndex, 2);
        EXPECT_EQ(s.parityIndex, 3);
        EXPECT_EQ(s.baudIndex, 5);
        EXPECT_EQ(s.opticalMode, 2);
        EXPECT_EQ(s.dialupNumber, "0227654321");
        EXPECT_EQ(s.ipText, "192.168.1.20");
        EXPECT_EQ(s.port, 10001);
        EXPECT_EQ(s.zqkOverEthernet, 1);
        EXPECT_EQ(s.stateConf, 0);

        bench.Click(kSave);
        EXPECT_EQ(FileBytes(ConfigPath()), before) << "register tab: " << withRegister;
        // Exactly one box confirms the save. The page owns it, and it shows the information icon.
        ASSERT_EQ(boxes.Count(), 1U);
        const auto call = boxes.Calls()[0];
        EXPECT_EQ(call.text, "Zapisano");
        EXPECT_EQ(call.title, "Informacja");
        EXPECT_EQ(call.type, platform::mb::Ok | platform::mb::IconInformation);
        EXPECT_EQ(call.owner, &page);
    }
}

TEST_F(KonfigPageTest, TextsListsAndTheClosedPanel) {
    WriteConfig(FullConfig(false));
    TabBench bench;
    CKonfigDlg& page = bench.Konfig();
    EXPECT_EQ(page.ItemText(1123), "Ustawienia podstawowe");
    EXPECT_EQ(page.ItemText(1128), "Parzystość");
    EXPECT_EQ(page.ItemText(1121), "Ethernet");
    EXPECT_EQ(page.ItemText(1184), "Ethernet");
    EXPECT_EQ(page.ItemText(1136), "Opis parametrów ZQK :");
    EXPECT_EQ(page.ItemText(kAdvanced), "Zaawansowane >>");

    // The lists hold nine ports COM1 to COM9, the five parities in alphabetical order, and eight
    // speeds from 300 to 19200.
    ASSERT_EQ(page.GetCount(kPort), 9);
    EXPECT_EQ(page.GetLBText(kPort, 0), "COM1");
    EXPECT_EQ(page.GetLBText(kPort, 8), "COM9");
    const QStringList parities = {"Even", "Mark", "No parity", "Odd", "Space"};
    ASSERT_EQ(page.GetCount(kParity), parities.size());
    for (int i = 0; i < parities.size(); ++i) {
        EXPECT_EQ(page.GetLBText(kParity, i), parities[i]);
    }
    const QStringList speeds = {"300", "600", "1200", "2400", "4800", "9600", "14400", "19200"};
    ASSERT_EQ(page.GetCount(kSpeed), speeds.size());
    for (int i = 0; i < speeds.size(); ++i) {
        EXPECT_EQ(page.GetLBText(kSpeed, i), speeds[i]);
    }
    ASSERT_EQ(page.GetCount(kCommand), 3);
    EXPECT_EQ(page.GetLBText(kCommand, 1), "Time Out");
    EXPECT_EQ(page.GetCurSel(kCommand), 0);
    ASSERT_EQ(page.GetCount(kDialup), 3);
    EXPECT_EQ(page.GetLBText(kDialup, 2), "0229999999");

    // Save and Send are icon buttons. Send starts disabled while the advanced panel is closed.
    auto* save = bench.Item<platform::IconButton>(kSave);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->IconId(), 234);
    EXPECT_FALSE(save->IsFlat());
    EXPECT_EQ(save->toolTip(), "Zapisz konfigurację");
    auto* send = bench.Item<platform::IconButton>(kSend);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->IconId(), 241);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->toolTip(), "Odczytaj ustawienia");

    // With the panel closed, every panel control is disabled, the read mode is ticked and the
    // parameter shows "7b".
    for (const int id : kPanel) {
        EXPECT_FALSE(page.IsItemEnabled(id)) << id;
    }
    EXPECT_FALSE(page.IsItemEnabled(kParameter));
    EXPECT_EQ(page.GetCheck(kReadSettings), 1);
    EXPECT_EQ(page.ItemText(kParameter), "7b");
    EXPECT_EQ(page.advancedShown, 0);
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(KonfigPageTest, MissingKeysAndOddValues) {
    // Lower-case "opto" and "true" match none of the words the page looks for. PARITY, SPEED,
    // NUMBER, PORT and T1 to T4 are absent, and IP has only three numbers.
    WriteConfig("COM=2\nOPTO=opto\nZQK=TRUE\nZQK_CONF=true\nSTATE_CONF=TRUE\nIP=1.2.3\n");
    TabBench bench;
    CKonfigDlg& page = bench.Konfig();
    // COM=2 selects index 1. An absent parity or speed leaves no selection (-1), while an absent
    // NUMBER still selects the first modem line.
    EXPECT_EQ(page.GetCurSel(kPort), 1);
    EXPECT_EQ(page.GetCurSel(kParity), -1);
    EXPECT_EQ(page.GetCurSel(kSpeed), -1);
    EXPECT_EQ(page.GetCheck(kOpto), 0);
    EXPECT_EQ(page.GetCheck(kOptoTervi), 0);
    EXPECT_EQ(page.GetCurSel(kDialup), 0);
    EXPECT_FALSE(page.IsItemEnabled(kAdvanced));
    EXPECT_EQ(page.GetCheck(kEthernet), 1);
    EXPECT_TRUE(bench.Item<platform::IpAddressEdit>(kIp)->IsBlank());
    EXPECT_EQ(page.ItemText(kTcpPort), "-1");
    EXPECT_EQ(page.ItemText(kAddress), "");
    // T1 to T4 are missing, so each extra column title holds the reader's "?".
    for (const auto& title : theMatrix.extraColumnTitles) {
        EXPECT_EQ(title, "?");
    }
    // The page was hidden right after its creation.
    const SettingsBlock& s = theMatrix.settings;
    EXPECT_EQ(s.comIndex, 1);
    EXPECT_EQ(s.parityIndex, -1);
    EXPECT_EQ(s.baudIndex, -1);
    EXPECT_EQ(s.opticalMode, 0);
    EXPECT_EQ(s.dialupNumber, "0221234567");
    EXPECT_EQ(s.ipText, "0.0.0");
    EXPECT_EQ(s.port, -1);
    EXPECT_EQ(s.stateConf, 1);
    EXPECT_EQ(s.zqkOverEthernet, 1);

    bench.Click(kSave);
    // Each index is written back plus one, so -1 becomes 0. ZQK_CONF=true is written as FALSE,
    // STATE_CONF as TRUE, and the missing titles as "?".
    const QString expected =
        "#[COM]\nCOM=2\nPARITY=0\nSPEED=0\n"
        "#[GENERAL]\nOPTO=NO\nCIRCULAR=FALSE\nINTERVAL=0\nNUMBER=0\n"
        "#[ETHERNET]\nIP=0.0.0.0\nPORT=-1\nZQK=TRUE\nKONCENTRATOR=FALSE\n"
        "#[ADMINISTRATIVE OPERATIONS (manually set)]\nREGISTER=FALSE\n"
        "SERWIS=FALSE\nZQK_CONF=FALSE\nSTATE_CONF=TRUE\nREPEAT=0\nRECURRENCE=0\n"
        "T1=?\nT2=?\nT3=?\nT4=?\n";
    EXPECT_EQ(FileBytes(ConfigPath()), Utf16Crlf(expected));
    EXPECT_EQ(s.ipText, "0.0.0.0");
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Zapisano"});
}

TEST_F(KonfigPageTest, IndexesOutsideTheListsChooseNothing) {
    // COM=12 and SPEED=9 point past the 9 ports and 8 speeds, and PARITY=0 before the first
    // parity, so all three select -1. NUMBER=7, past the 3 modem lines, falls back to the first.
    WriteConfig("COM=12\nPARITY=0\nSPEED=9\nNUMBER=7\nIP= 10. 0.0.300\nPORT=5x\n");
    TabBench bench;
    CKonfigDlg& page = bench.Konfig();
    EXPECT_EQ(page.GetCurSel(kPort), -1);
    EXPECT_EQ(page.GetCurSel(kParity), -1);
    EXPECT_EQ(page.GetCurSel(kSpeed), -1);
    EXPECT_EQ(page.GetCurSel(kDialup), 0);
    EXPECT_EQ(theMatrix.settings.comIndex, -1);
    EXPECT_EQ(theMatrix.settings.parityIndex, -1);
    EXPECT_EQ(theMatrix.settings.baudIndex, -1);
    // A number beyond a byte makes no address: the control stays blank, no wrap.
    EXPECT_EQ(page.ItemText(kIp), "...");
    // A port text with more than digits names no port, as a missing one: never port 5.
    EXPECT_EQ(page.ItemText(kTcpPort), "-1");
    EXPECT_EQ(theMatrix.settings.port, -1);

    bench.Click(kSave);
    const QByteArray saved = FileBytes(ConfigPath());
    EXPECT_TRUE(saved.startsWith(Utf16Crlf("#[COM]\nCOM=0\nPARITY=0\nSPEED=0\n")));
    EXPECT_TRUE(saved.contains(Utf16Crlf("NUMBER=0\n")));
    EXPECT_TRUE(saved.contains(Utf16Crlf("IP=0.0.0.0\nPORT=-1\n")));
}

// An IP of config.ini is read whole, blanks around it aside: four numbers with more after
// them are a typo, which leaves the control blank, never the address they begin with.
TEST_F(KonfigPageTest, IpIsReadWhole) {
    struct Case {
        QString ip;
        QString control;
        QString ipText; // once the page was hidden
    };
    // In each rejected case the control shows "..." with its four fields empty, and the hidden
    // page stores "0.0.0". PORT on the next line is still read as 4001.
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {" 127.0.0.1 ", "127.0.0.1", "127.0.0.1"},
        {"127.0.0.1x", "...", "0.0.0"},
        {"127.0.0.1.5", "...", "0.0.0"},
        {"127.0.0.1:4001", "...", "0.0.0"},
        {"127.0.0.1 x", "...", "0.0.0"},
        {"\t127.0.0.1\t", "127.0.0.1", "127.0.0.1"},
        // Each number is digits alone: no blank or sign inside, no empty number.
        {"127.0.0. 1", "...", "0.0.0"},
        {"127.0.0 .1", "...", "0.0.0"},
        {"+127.0.0.1", "...", "0.0.0"},
        {"127.0.0.-0", "...", "0.0.0"},
        {"127.0.+0.1", "...", "0.0.0"},
        {"127..0.1", "...", "0.0.0"},
        {"127.0.0.1 :4001", "...", "0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip.toStdString());
        WriteConfig("IP=" + c.ip + "\nPORT=4001\n");
        TabBench bench;
        CKonfigDlg& page = bench.Konfig();
        EXPECT_EQ(page.ItemText(kIp), c.control);
        EXPECT_EQ(theMatrix.settings.ipText, c.ipText);
        EXPECT_EQ(theMatrix.settings.port, 4001);
    }
}

TEST_F(KonfigPageTest, WithoutAFileTheEarlierSettingsStand) {
    // With no config.ini, the values already in settings choose the list entries.
    theMatrix.settings.comIndex = 4;
    theMatrix.settings.parityIndex = 2;
    theMatrix.settings.baudIndex = 7;
    TabBench bench;
    CKonfigDlg& page = bench.Konfig();
    EXPECT_EQ(page.GetCurSel(kPort), 4);
    EXPECT_EQ(page.GetCurSel(kParity), 2);
    EXPECT_EQ(page.GetCurSel(kSpeed), 7);
    EXPECT_EQ(page.GetCurSel(kDialup), 0);
    EXPECT_FALSE(page.IsItemEnabled(kAdvanced));
    EXPECT_EQ(theMatrix.extraColumnTitles[0], "");
    EXPECT_EQ(page.zqkConfText, "");

    bench.Click(kSave);
    // The indexes are saved plus one: 4 gives COM=5, 2 gives PARITY=3, 7 gives SPEED=8. ZQK_CONF,
    // STATE_CONF and the titles were never read, so they are written empty.
    const QString expected = "#[COM]\nCOM=5\nPARITY=3\nSPEED=8\n"
                             "#[GENERAL]\nOPTO=NO\nCIRCULAR=FALSE\nINTERVAL=0\nNUMBER=0\n"
                             "#[ETHERNET]\nIP=0.0.0.0\nPORT=0\nZQK=FALSE\nKONCENTRATOR=FALSE\n"
                             "#[ADMINISTRATIVE OPERATIONS (manually set)]\nREGISTER=FALSE\n"
                             "SERWIS=FALSE\nZQK_CONF=\nSTATE_CONF=\nREPEAT=0\nRECURRENCE=0\n"
                             "T1=\nT2=\nT3=\nT4=\n";
    EXPECT_EQ(FileBytes(ConfigPath()), Utf16Crlf(expected));
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Zapisano"});
}

TEST_F(KonfigPageTest, AFileThatCannotBeWrittenIsKept) {
    WriteConfig(FullConfig(false));
    const QByteArray before = FileBytes(ConfigPath());
    const QByteArray path = QFile::encodeName(ConfigPath());
    TabBench bench;
    // Index 6 would be saved as COM=7, so an unchanged file shows nothing was written.
    bench.Choose(kPort, 6); // a change the save would write

    // Read-only mode bits make the save fail. The file must keep both its bytes and its 0444 mode.
    ASSERT_EQ(::chmod(path.constData(), 0444), 0);
    bench.Click(kSave);
    EXPECT_EQ(FileBytes(ConfigPath()), before);
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444U);
    ASSERT_EQ(boxes.Count(), 1U);
    const auto call = boxes.Calls()[0];
    EXPECT_EQ(call.text, "Nie zapisano");
    EXPECT_EQ(call.title, "Błąd");
    EXPECT_EQ(call.type, platform::mb::Ok | platform::mb::IconError);
    EXPECT_EQ(call.owner, &bench.Konfig());
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // Once writable again the save replaces it and keeps its permissions.
    boxes.Clear();
    // Once the file is writable, the save succeeds, writes COM=7 and leaves the 0640 mode as it
    // was.
    ASSERT_EQ(::chmod(path.constData(), 0640), 0);
    bench.Click(kSave);
    EXPECT_TRUE(FileBytes(ConfigPath()).startsWith(Utf16Crlf("#[COM]\nCOM=7\n")));
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640U);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Zapisano"});
}

TEST_F(KonfigPageTest, AFolderInThePlaceOfTheFileIsKept) {
    TabBench bench;
    // The folder is made after the page is built, so only the save meets it. The save reports one
    // failure box and the folder stays.
    ASSERT_TRUE(QDir(dir.Path()).mkdir("config.ini"));
    bench.Click(kSave);
    EXPECT_TRUE(QFileInfo(ConfigPath()).isDir());
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Nie zapisano"});
}

// Holds this process to the mode bits of files and folders: the superuser gives up the
// capabilities that let it pass them (a process without them is unchanged).
bool ObeyModeBits() {
    // Version 3 with pid 0 addresses the calling thread. Its capabilities are read, then written
    // back without the two file-access overrides.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // Each capability is one bit of the 32-bit words in data: word capability / 32, bit
        // capability % 32.
        data[capability / 32].effective &= ~(1U << (capability % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// A folder that takes no new file: the temporary file cannot be made, the save shows its box
// and the old file stays.
TEST_F(KonfigPageTest, AFolderWithoutRoomKeepsTheOldFile) {
    WriteConfig(FullConfig(false));
    const QByteArray before = FileBytes(ConfigPath());
    const QStringList entries = QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden);
    TabBench bench;
    bench.Choose(kPort, 6); // a change the save would write

    const QByteArray folder = QFile::encodeName(dir.Path());
    // Mode 0500 lets the folder be read and entered but not written, so no new file can be created
    // beside config.ini.
    ASSERT_EQ(::chmod(folder.constData(), 0500), 0);
    // In a child process, so that this one keeps what it may do.
    const auto shown = testsupport::BoxesUnderFileSizeLimit(1 << 30, boxes, [&] {
        if (ObeyModeBits()) {
            bench.Click(kSave);
        }
    });
    ::chmod(folder.constData(), 0700);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(*shown, (QStringList{"Nie zapisano", "Błąd"}));
    EXPECT_EQ(FileBytes(ConfigPath()), before);
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden), entries)
        << "no temporary file is left";
}

TEST_F(KonfigPageTest, ASavePastAFileSizeLimitKeepsTheOldFile) {
    WriteConfig(FullConfig(false));
    const QByteArray before = FileBytes(ConfigPath());
    const QStringList entries = QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden);
    TabBench bench;
    bench.Choose(kPort, 6); // a change the save would write
    // The old file is larger than the limit: a write in place would fail on its first byte.
    const auto shown = testsupport::BoxesUnderFileSizeLimit(64, boxes, [&] { bench.Click(kSave); });
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(*shown, (QStringList{"Nie zapisano", "Błąd"}));
    EXPECT_EQ(FileBytes(ConfigPath()), before);
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden), entries)
        << "no temporary file is left";
}

// A file an editor saved in another encoding is read whole; the save writes UTF-16LE.
TEST_F(KonfigPageTest, AFileInAnotherEncodingIsReadAndSavedAsUtf16) {
    QString text = FullConfig(false);
    // Line ends become CR LF before each encoding is made. The saved file is still compared with
    // the LF text turned into UTF-16LE with CR LF.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    for (const auto& c : testsupport::EditorEncodings(text)) {
        SCOPED_TRACE(c.what);
        konfigtest::ResetStore(dir.FilePath("language.ini"));
        boxes.Clear();
        ASSERT_TRUE(testsupport::WriteBytes(ConfigPath(), c.bytes));
        OtherTabsHoldFullConfig();
        TabBench bench;
        CKonfigDlg& page = bench.Konfig();
        EXPECT_EQ(page.GetCurSel(kPort), 2);
        EXPECT_EQ(page.ItemText(kIp), "192.168.1.20");
        EXPECT_EQ(theMatrix.extraColumnTitles[3], "Uwagi ąćęłńóśźż");
        bench.Click(kSave);
        EXPECT_EQ(FileBytes(ConfigPath()), Utf16Crlf(FullConfig(false)));
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Zapisano"});
    }
}

TEST_F(KonfigPageTest, SettingsFollowTheControlsWhenShownAndLeft) {
    WriteConfig(FullConfig(false));
    TabBench bench;
    CKonfigDlg& page = bench.Konfig();
    SettingsBlock& s = theMatrix.settings;

    // These choices stay in the controls until the page is shown or left. opticalMode 1 comes from
    // the Opto box, whose click clears the Tervi box.
    bench.Choose(kPort, 4);
    bench.Choose(kParity, 2);
    bench.Choose(kSpeed, 7);
    bench.Click(kOpto); // takes over from the Tervi box
    EXPECT_EQ(s.comIndex, 2) << "not before the page is shown or left";
    bench.ShowKonfig();
    EXPECT_TRUE(page.isVisibleTo(&bench.tabs));
    EXPECT_EQ(s.comIndex, 4);
    EXPECT_EQ(s.parityIndex, 2);
    EXPECT_EQ(s.baudIndex, 7);
    EXPECT_EQ(s.opticalMode, 1);

    bench.Choose(kDialup, 2);
    // Field 3 set to -1 makes the page store "0.0.0" when left, and the empty port text is stored
    // as 0. The second Opto click leaves both boxes off, giving opticalMode 0.
    bench.Item<platform::IpAddressEdit>(kIp)->SetField(3, -1);
    bench.Type(kTcpPort, "");
    bench.Click(kOpto); // both boxes off
    bench.ShowFirst();
    EXPECT_FALSE(page.isVisibleTo(&bench.tabs));
    EXPECT_EQ(s.dialupNumber, "0229999999");
    EXPECT_EQ(s.ipText, "0.0.0");
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.opticalMode, 0);

    bench.Item<platform::IpAddressEdit>(kIp)->SetAddress(10, 1, 2, 3);
    bench.Type(kTcpPort, "4001");
    bench.Click(kOptoTervi);
    bench.ShowKonfig();
    EXPECT_EQ(s.ipText, "10.1.2.3");
    EXPECT_EQ(s.port, 4001);
    EXPECT_EQ(s.opticalMode, 2);
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(KonfigPageTest, OpticalBoxesExcludeEachOther) {
    struct Case {
        // Each case sets both boxes, clicks one and checks both. Clicking a box while the other is
        // ticked swaps them; clicking a ticked box clears it.
        int opto, tervi, click, optoAfter, terviAfter;
    };
    const Case cases[] = {
        {1, 0, kOptoTervi, 0, 1}, {0, 1, kOpto, 1, 0}, {1, 0, kOpto, 0, 0},
        {0, 1, kOptoTervi, 0, 0}, {0, 0, kOpto, 1, 0},
    };
    TabBench bench;
    CKonfigDlg& page = bench.Konfig();
    for (const auto& c : cases) {
        page.SetCheck(kOpto, c.opto);
        page.SetCheck(kOptoTervi, c.tervi);
        bench.Click(c.click);
        EXPECT_EQ(page.GetCheck(kOpto), c.optoAfter) << c.opto << c.tervi << " click " << c.click;
        EXPECT_EQ(page.GetCheck(kOptoTervi), c.terviAfter)
            << c.opto << c.tervi << " click " << c.click;
    }
}

TEST_F(KonfigPageTest, AdvancedButtonOpensAndClosesThePanel) {
    // ZQK_CONF=TRUE enables the advanced button, which the rest of this test depends on.
    WriteConfig("ZQK_CONF=TRUE\n");
    TabBench bench;
    CKonfigDlg& page = bench.Konfig();
    auto* send = bench.Item<platform::IconButton>(kSend);
    ASSERT_NE(send, nullptr);

    bench.Click(kAdvanced);
    for (const int id : kPanel) {
        EXPECT_TRUE(page.IsItemEnabled(id)) << id;
    }
    // Opening the panel enables every panel control and Send, but the parameter stays disabled in
    // read mode.
    EXPECT_FALSE(page.IsItemEnabled(kParameter)) << "read mode";
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(send->IconId(), 222);
    EXPECT_EQ(page.ItemText(kAdvanced), "Zaawansowane <<");
    EXPECT_EQ(page.advancedShown, 1);

    // Write mode enables the parameter, shows "00" and gives Send icon 223 and the "Zapisz
    // parametr" tip.
    bench.Click(kReadSettings); // write mode
    EXPECT_TRUE(page.IsItemEnabled(kParameter));
    EXPECT_EQ(page.ItemText(kParameter), "00");
    EXPECT_EQ(send->IconId(), 223);
    EXPECT_EQ(send->toolTip(), "Zapisz parametr");

    // The Ethernet box reaches settings at once, unlike the controls that wait for the page to be
    // shown or left.
    bench.Click(kEthernet); // reaches the settings at once
    EXPECT_EQ(theMatrix.settings.zqkOverEthernet, 1);

    bench.Click(kAdvanced);
    for (const int id : kPanel) {
        EXPECT_FALSE(page.IsItemEnabled(id)) << id;
    }
    EXPECT_FALSE(page.IsItemEnabled(kParameter));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->IconId(), 242);
    EXPECT_EQ(page.ItemText(kAdvanced), "Zaawansowane >>");

    bench.Click(kAdvanced);
    // Reopening the panel keeps the write mode chosen before it was closed.
    EXPECT_TRUE(page.IsItemEnabled(kParameter)) << "write mode";
    EXPECT_EQ(send->IconId(), 223);
    bench.Click(kReadSettings); // read mode again
    EXPECT_FALSE(page.IsItemEnabled(kParameter));
    EXPECT_EQ(page.ItemText(kParameter), "7b");
    EXPECT_EQ(send->IconId(), 222);
    EXPECT_EQ(send->toolTip(), "Odczytaj ustawienia");
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(KonfigPageTest, ModemLineList) {
    // A file without a data line: one disabled entry.
    ASSERT_TRUE(testsupport::WriteUtf16File(dir.FilePath("dialup.ini"), "01\n"));
    {
        TabBench bench;
        CKonfigDlg& page = bench.Konfig();
        // A line holding only "01" has no number, so the list shows one disabled entry with text
        // 34 of TAB4 and no box appears.
        ASSERT_EQ(page.GetCount(kDialup), 1);
        EXPECT_EQ(page.GetLBText(kDialup, 0), "Opis parametrów ZQK :");
        EXPECT_EQ(page.GetCurSel(kDialup), 0);
        EXPECT_FALSE(page.IsItemEnabled(kDialup));
        EXPECT_EQ(boxes.Count(), 0U);
    }
    // No file: reported, and the single number "0".
    konfigtest::ResetStore(dir.FilePath("language.ini"));
    // ResetStore above clears the modem table read before. Without dialup.ini, a box names the
    // missing file, and the list holds the single number "0", which also reaches settings.
    ASSERT_TRUE(QFile::remove(dir.FilePath("dialup.ini")));
    TabBench bench;
    CKonfigDlg& page = bench.Konfig();
    ASSERT_EQ(page.GetCount(kDialup), 1);
    EXPECT_EQ(page.GetLBText(kDialup, 0), "0");
    EXPECT_TRUE(page.IsItemEnabled(kDialup));
    EXPECT_EQ(theMatrix.settings.dialupNumber, "0");
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Brak pliku:\ndialup.ini"});
}

} // namespace
