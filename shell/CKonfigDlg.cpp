/*
 * The configuration tab's behaviour. At start it labels its controls from the language file's TAB4
 * section, loads config.ini into theMatrix.settings and its own members, fills its lists from
 * those values, and only then hooks up the click handlers. UpdateData moves six members to and
 * from their controls, so handlers call it before reading members and again after changing them.
 * OnShowWindow copies the controls back into theMatrix.settings. ConfigText writes the same keys
 * back out, with list indices one-based so that ReadConfig reads them back. The send button builds
 * a ZQK command frame, sends it over the serial port or TCP, and shows the decoded answer in the
 * status field.
 */
#include "shell/CKonfigDlg.h"

#include "links/CGniazdo.h"
#include "platform/IconButton.h"
#include "platform/IpAddressEdit.h"
#include "platform/Module.h"
#include "platform/SafeFormat.h"
#include "platform/ScanText.h"
#include "platform/TextFiles.h"
#include "platform/WaitCursor.h"
#include "shell/CMatrix.h"
#include "shell/CMyTabCtrl.h"
#include "shell/CParserPlikowINI.h"
#include "shell/ZqkCommand.h"

#include <QLineEdit>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Control ids used with Item, SetItemText, the check and list calls, and the click hookups below.
constexpr int kIdPort = 1021;
constexpr int kIdParity = 1022;
constexpr int kIdSpeed = 1064;
constexpr int kIdOpto = 1071;
constexpr int kIdOptoTervi = 1224;
constexpr int kIdDialup = 1049;
constexpr int kIdIpAddress = 1052;
constexpr int kIdTcpPort = 1179;
constexpr int kIdAdvanced = 1002;
constexpr int kIdDeviceAddress = 1033;
constexpr int kIdCommand = 1036;
constexpr int kIdReadSettings = 1074;
constexpr int kIdParameter = 1037;
constexpr int kIdStatus = 1040;
constexpr int kIdEthernet = 1198;
constexpr int kIdSend = 1024;
constexpr int kIdSave = 1061;

// Character limits for the device address edit, which OnBnClickedSend scans with ScanHex and cuts
// to one byte, and for the parameter edit.
constexpr int kDeviceAddressChars = 2;
constexpr int kParameterChars = 3;
// The port list holds COM1 to COM9, and a stored COM value is checked against this count.
constexpr int kComPorts = 9;
constexpr int kDeviceKindCom = 1;

// The send button shows the read or write icon while the panel is open and the matching Off icon
// while it is closed; the read-settings check chooses which.
constexpr int kIconRead = 222;
constexpr int kIconWrite = 223;
constexpr int kIconReadOff = 241;
constexpr int kIconWriteOff = 242;
constexpr int kIconSave = 234;

// config.ini is read by ReadConfig and rewritten whole by OnBnClickedSave. TAB4 holds this tab's
// captions, and the other three sections hold message-box texts and titles.
const QString kConfigFile = QStringLiteral("config.ini");
const QString kTab = QStringLiteral("TAB4");
const QString kMsgBox = QStringLiteral("MSG_BOX");
const QString kMsgTemplate = QStringLiteral("MSG_TEMPLATE");
const QString kTemplateBox = QStringLiteral("TEMPLATE_BOX");

struct Label {
    int control;
    int key;
};

// Keys 5 and 1 each caption two controls; the check boxes 1071, 1224, 1074 and 1198 get their
// captions here as well.
constexpr Label kLabels[] = {
    {1123, 25}, {1125, 4},  {1126, 5}, {1128, 6},  {1127, 21}, {1071, 23}, {1224, 3},  {1122, 19},
    {1124, 15}, {1121, 1},  {1182, 2}, {1120, 5},  {1129, 10}, {1130, 11}, {1131, 13}, {1074, 24},
    {1132, 12}, {1133, 14}, {1184, 1}, {1198, 16}, {1136, 34}, {1137, 35}, {1138, 36},
};

// The controls of the device-command panel that open and close together; edit 1037 and the
// send button follow their own rules.
constexpr int kPanelControls[] = {1129, 1130, 1131, 1132, 1133, 1033, 1036,
                                  1074, 1040, 1136, 1137, 1138, 1184, 1198};

// Order matters: the saved PARITY and SPEED values are these positions plus one, so reordering or
// inserting entries changes what existing config files select.
const QStringList kParities = {QStringLiteral("Even"), QStringLiteral("Mark"),
                               QStringLiteral("No parity"), QStringLiteral("Odd"),
                               QStringLiteral("Space")};
const QStringList kSpeeds = {QStringLiteral("300"),   QStringLiteral("600"),
                             QStringLiteral("1200"),  QStringLiteral("2400"),
                             QStringLiteral("4800"),  QStringLiteral("9600"),
                             QStringLiteral("14400"), QStringLiteral("19200")};

// A list index stored as index plus one; -1 (nothing chosen) when it lies outside the list.
int StoredIndex(int stored, int count) {
    // Widened so that subtracting one from INT_MIN cannot overflow. With 5 entries, stored 3 gives
    // index 2, while stored 0 or 6 gives -1.
    const long long index = static_cast<long long>(stored) - 1;
    return index >= 0 && index < count ? static_cast<int>(index) : -1;
}

// A negative millisecond setting becomes no pause, not a huge unsigned delay from wrap-around.
unsigned NonNegative(int ms) {
    return ms > 0 ? static_cast<unsigned>(ms) : 0U;
}

QString Dotted(const std::array<int, 4>& octets) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(octets[0])
        .arg(octets[1])
        .arg(octets[2])
        .arg(octets[3]);
}

// Uppercase TRUE or FALSE, the exact words ReadConfig compares against.
QString TrueFalse(bool value) {
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

} // namespace

CKonfigDlg::CKonfigDlg(QWidget* parent) : platform::Dialog(138, parent) {}

CKonfigDlg::~CKonfigDlg() = default;

bool CKonfigDlg::OnInitDialog() {
    // The base initialisation runs first, before any control is touched.
    platform::Dialog::OnInitDialog();
    texts.SetFileName(theMatrix.languagePath);
    for (const auto& label : kLabels) {
        SetItemText(label.control, texts.GetValue(label.key, kTab));
    }
    // The Advanced caption ends in " >>" while the panel is closed and in " <<" while it is open;
    // OnBnClickedAdvanced keeps this pairing.
    SetItemText(kIdAdvanced, texts.GetValue(37, kTab) + QStringLiteral(" >>"));
    if (auto* edit = Item<QLineEdit>(kIdDeviceAddress)) {
        edit->setMaxLength(kDeviceAddressChars);
    }
    if (auto* edit = Item<QLineEdit>(kIdParameter)) {
        edit->setMaxLength(kParameterChars);
    }
    if (auto* save = Item<platform::IconButton>(kIdSave)) {
        save->SetIcon(kIconSave);
        save->SetFlat(false);
        save->SetTooltipText(texts.GetValue(20, kTab));
        save->ActivateTooltip(true);
    }
    if (auto* send = Item<platform::IconButton>(kIdSend)) {
        send->SetIcon(kIconRead);
        send->SetFlat(false);
        send->SetTooltipText(texts.GetValue(8, kTab));
        send->ActivateTooltip(true);
    }

    // ReadConfig must come before FillLists, because the lists select the comIndex, parityIndex,
    // baudIndex and dialupIndex that it stores.
    ReadConfig();
    FillLists();

    SettingsBlock& settings = theMatrix.settings;
    // Taken after FillLists, because it reads the dialup list's selection; OpticalMode reads the
    // opto members that ReadConfig set.
    settings.dialupNumber = SelectedDialupNumber();
    settings.opticalMode = OpticalMode();

    // The device-command panel starts closed, in read mode.
    readSettingsChecked = 1;
    // Read mode sends the fixed read parameter, and its edit stays disabled.
    parameterText = QString::fromUtf16(zqk::kReadParameter);
    advancedShown = 0;
    EnablePanel(false);
    EnableItem(kIdParameter, false);
    SetSendButton(kIconReadOff, false);

    // Pushes into the controls the members set above and in ReadConfig; the check boxes show their
    // values only from here on.
    UpdateData(false);

    // The handlers are connected last, once every control holds its starting state.
    OnClicked(kIdOpto, [this] { OnBnClickedOpto(); });
    OnClicked(kIdOptoTervi, [this] { OnBnClickedOptoTervi(); });
    OnClicked(kIdEthernet, [this] { OnBnClickedEthernet(); });
    OnClicked(kIdReadSettings, [this] { OnBnClickedReadSettings(); });
    OnClicked(kIdAdvanced, [this] { OnBnClickedAdvanced(); });
    OnClicked(kIdSave, [this] { OnBnClickedSave(); });
    OnClicked(kIdSend, [this] { OnBnClickedSend(); });
    return true;
}

void CKonfigDlg::ReadConfig() {
    CParserPlikowINI ini;
    // When config.ini does not open, nothing is read, and settings and members keep their earlier
    // values.
    if (ini.Open(kConfigFile) != 0) {
        return;
    }
    SettingsBlock& settings = theMatrix.settings;
    // Stored values are one-based; an out-of-range value becomes -1, which leaves its list without
    // a selection.
    settings.comIndex = StoredIndex(ini.GetInt(QStringLiteral("COM")), kComPorts);
    settings.parityIndex = StoredIndex(ini.GetInt(QStringLiteral("PARITY")), kParities.size());
    settings.baudIndex = StoredIndex(ini.GetInt(QStringLiteral("SPEED")), kSpeeds.size());
    // Kept raw; FillLists checks it against the dialup count and falls back to entry 0.
    dialupIndex = ini.GetInt(QStringLiteral("NUMBER"));

    // Only the exact words OPTO and OPTO_TERVI check a box; any other value, NO included, leaves
    // both boxes clear.
    optoChecked = 0;
    optoTerviChecked = 0;
    const QString opto = ini.GetString(QStringLiteral("OPTO"));
    if (opto == u"OPTO") {
        optoChecked = 1;
    } else if (opto == u"OPTO_TERVI") {
        optoTerviChecked = 1;
    }

    // ZQK_CONF=TRUE enables the Advanced button and presets device address 01. The text is kept so
    // that ConfigText writes it back as read.
    if (ini.GetString(QStringLiteral("ZQK_CONF")) == u"TRUE") {
        EnableItem(kIdAdvanced, true);
        zqkConfText = TrueFalse(true);
        addressText = QStringLiteral("01");
    } else {
        EnableItem(kIdAdvanced, false);
        zqkConfText = TrueFalse(false);
    }

    // Kept both as text for saving and as a 0/1 flag in settings.
    const bool stateConf = ini.GetString(QStringLiteral("STATE_CONF")) == u"TRUE";
    stateConfText = TrueFalse(stateConf);
    settings.stateConf = stateConf ? 1 : 0;

    // T1 to T4 are the four extra column titles, and ConfigText writes them back in the same
    // order.
    for (int i = 0; i < 4; ++i) {
        theMatrix.extraColumnTitles[i] = ini.GetString(QStringLiteral("T%1").arg(i + 1));
    }

    const bool zqkOverEthernet = ini.GetString(QStringLiteral("ZQK")) == u"TRUE";
    SetCheck(kIdEthernet, zqkOverEthernet ? 1 : 0);
    settings.zqkOverEthernet = zqkOverEthernet ? 1 : 0;

    // The raw IP text stays in settings even when it does not parse; the address control shows it
    // only when it reads as exactly four numbers.
    settings.ipText = ini.GetString(QStringLiteral("IP"));
    if (auto* address = Item<platform::IpAddressEdit>(kIdIpAddress)) {
        // Read whole, blanks around it aside: "10.0.0.1x" or "10.0.0. 1" is a typo, no address.
        if (const auto numbers = platform::DottedQuadAlone(settings.ipText)) {
            address->SetAddress((*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]);
        } else {
            address->ClearAddress();
        }
    }

    // A PORT that names no port reads as a missing one (-1): no connection takes it.
    settings.port = tcpclient::ScanPort(ini.GetString(QStringLiteral("PORT"))).value_or(-1);
    // The edit shows -1 when PORT was missing or not a port.
    SetItemText(kIdTcpPort, QString::number(settings.port));
    ini.Close();
}

void CKonfigDlg::FillLists() {
    theMatrix.LoadDialups();
    // Clamped so that a negative count, or one above the table's capacity, never indexes
    // DialupTable outside its range.
    const int dialups = std::clamp(theMatrix.dialupCount, 0, kDialupCapacity);
    ResetContent(kIdDialup);
    // With no numbers, the list holds one disabled placeholder text; SelectedDialupNumber then
    // returns empty, because index 0 fails its check against a count of 0.
    if (dialups == 0) {
        AddString(kIdDialup, texts.GetValue(34, kTab));
        SetCurSel(kIdDialup, 0);
        EnableItem(kIdDialup, false);
    } else {
        for (int i = 0; i < dialups; ++i) {
            AddString(kIdDialup, theMatrix.DialupTable[i].phoneNumber);
        }
        // A stale dialupIndex falls back to the first entry; for example, 5 with 3 numbers selects
        // entry 0.
        SetCurSel(kIdDialup, dialupIndex >= 0 && dialupIndex < dialups ? dialupIndex : 0);
    }

    ResetContent(kIdPort);
    // Entry i-1 is COMi, which matches the one-based COM value that ConfigText saves.
    for (int i = 1; i <= kComPorts; ++i) {
        AddString(kIdPort, QStringLiteral("COM%1").arg(i));
    }
    ResetContent(kIdParity);
    for (const auto& parity : kParities) {
        AddString(kIdParity, parity);
    }
    ResetContent(kIdSpeed);
    for (const auto& speed : kSpeeds) {
        AddString(kIdSpeed, speed);
    }
    ResetContent(kIdCommand);
    // The command list comes from TAB4 keys 27 to 29; its selected position is the entry
    // OnBnClickedSend uses to index zqk::kCommandBytes.
    for (int key = 27; key <= 29; ++key) {
        AddString(kIdCommand, texts.GetValue(key, kTab));
    }
    SetCurSel(kIdCommand, 0);

    // An index outside its list leaves the list without a selection.
    const SettingsBlock& settings = theMatrix.settings;
    SetCurSel(kIdPort, settings.comIndex);
    SetCurSel(kIdParity, settings.parityIndex);
    SetCurSel(kIdSpeed, settings.baudIndex);
}

// Only these six members are exchanged; the lists, the IP field and the port field are read
// straight from their controls where needed.
void CKonfigDlg::UpdateData(bool fromControls) {
    if (fromControls) {
        addressText = ItemText(kIdDeviceAddress);
        statusText = ItemText(kIdStatus);
        optoChecked = GetCheck(kIdOpto);
        optoTerviChecked = GetCheck(kIdOptoTervi);
        parameterText = ItemText(kIdParameter);
        readSettingsChecked = GetCheck(kIdReadSettings);
        return;
    }
    SetItemText(kIdDeviceAddress, addressText);
    SetItemText(kIdStatus, statusText);
    SetCheck(kIdOpto, optoChecked);
    SetCheck(kIdOptoTervi, optoTerviChecked);
    SetItemText(kIdParameter, parameterText);
    SetCheck(kIdReadSettings, readSettingsChecked);
}

// Returns 1 for OPTO, 2 for OPTO_TERVI and 0 for neither; if both members are set, OPTO wins.
int CKonfigDlg::OpticalMode() const {
    if (optoChecked != 0) {
        return 1;
    }
    return optoTerviChecked != 0 ? 2 : 0;
}

QString CKonfigDlg::SelectedDialupNumber() const {
    // Returns empty when nothing or the placeholder is selected, or when the selection lies beyond
    // the clamped count.
    const int selected = GetCurSel(kIdDialup);
    const int dialups = std::clamp(theMatrix.dialupCount, 0, kDialupCapacity);
    return selected >= 0 && selected < dialups ? theMatrix.DialupTable[selected].phoneNumber
                                               : QString();
}

int CKonfigDlg::PortNumber() const {
    return platform::ScanDecimal(ItemText(kIdTcpPort)).value_or(0);
}

void CKonfigDlg::OnShowWindow(bool /*show*/) {
    // The show flag is ignored, so hiding the tab also copies the controls into
    // theMatrix.settings.
    UpdateData(true);
    SettingsBlock& settings = theMatrix.settings;
    // An unselected list stores -1 here; ConfigText then saves 0, which StoredIndex reads back as
    // no selection.
    settings.comIndex = GetCurSel(kIdPort);
    settings.parityIndex = GetCurSel(kIdParity);
    settings.baudIndex = GetCurSel(kIdSpeed);
    settings.opticalMode = OpticalMode();
    settings.dialupNumber = SelectedDialupNumber();
    std::array<int, 4> octets{};
    const auto* address = Item<platform::IpAddressEdit>(kIdIpAddress);
    // An incomplete address is kept as three numbers, which no reader takes for an address.
    settings.ipText = address != nullptr && address->GetAddress(octets) == 4
                          ? Dotted(octets)
                          : QStringLiteral("0.0.0");
    settings.port = PortNumber();
}

void CKonfigDlg::OnBnClickedOpto() {
    // Keeps at most one optical box checked. If Opto Tervi was checked, this click moves the check
    // to Opto; if it was not, Opto keeps whatever the click gave it.
    UpdateData(true);
    if (optoTerviChecked != 0) {
        optoTerviChecked = 0;
        optoChecked = 1;
    }
    UpdateData(false);
}

void CKonfigDlg::OnBnClickedOptoTervi() {
    // The mirror of OnBnClickedOpto: when Opto was checked, the check moves to Opto Tervi.
    UpdateData(true);
    if (optoChecked != 0) {
        optoChecked = 0;
        optoTerviChecked = 1;
    }
    UpdateData(false);
}

void CKonfigDlg::OnBnClickedEthernet() {
    // Written straight into settings, because the Ethernet box is not one of the members
    // UpdateData exchanges.
    theMatrix.settings.zqkOverEthernet = GetCheck(kIdEthernet);
}

void CKonfigDlg::SetSendButton(int iconId, bool enabled) {
    if (auto* send = Item<platform::IconButton>(kIdSend)) {
        send->SetIcon(iconId);
    }
    EnableItem(kIdSend, enabled);
}

void CKonfigDlg::EnablePanel(bool enable) {
    for (const int id : kPanelControls) {
        EnableItem(id, enable);
    }
}

void CKonfigDlg::OnBnClickedReadSettings() {
    // Read mode fixes the parameter to the read value, disables its edit and shows the read icon
    // with tooltip 8. Write mode enables the edit, resets it to 00, discarding earlier text, and
    // shows the write icon with tooltip 7.
    UpdateData(true);
    auto* send = Item<platform::IconButton>(kIdSend);
    if (readSettingsChecked != 0) {
        EnableItem(kIdParameter, false);
        parameterText = QString::fromUtf16(zqk::kReadParameter);
        if (send != nullptr) {
            send->SetIcon(kIconRead);
            send->SetTooltipText(texts.GetValue(8, kTab));
        }
    } else {
        EnableItem(kIdParameter, true);
        parameterText = QStringLiteral("00");
        if (send != nullptr) {
            send->SetIcon(kIconWrite);
            send->SetTooltipText(texts.GetValue(7, kTab));
        }
    }
    UpdateData(false);
}

void CKonfigDlg::OnBnClickedAdvanced() {
    // Closing takes the read or write choice from the check box itself and shows the Off icon with
    // the send button disabled. Opening first pulls the members from the controls, so
    // readSettingsChecked is current.
    if (advancedShown != 0) {
        EnablePanel(false);
        EnableItem(kIdParameter, false);
        SetSendButton(GetCheck(kIdReadSettings) != 0 ? kIconReadOff : kIconWriteOff, false);
        advancedShown = 0;
        SetItemText(kIdAdvanced, texts.GetValue(37, kTab) + QStringLiteral(" >>"));
        return;
    }
    UpdateData(true);
    EnablePanel(true);
    EnableItem(kIdParameter, readSettingsChecked == 0);
    SetSendButton(readSettingsChecked != 0 ? kIconRead : kIconWrite, true);
    advancedShown = 1;
    SetItemText(kIdAdvanced, texts.GetValue(37, kTab) + QStringLiteral(" <<"));
}

// REGISTER is saved as TRUE only when the parent is a CMyTabCtrl with exactly six pages; any other
// parent gives FALSE.
bool CKonfigDlg::HasRegisterTab() const {
    const auto* tabs = qobject_cast<const CMyTabCtrl*>(parentWidget());
    return tabs != nullptr && tabs->pageCount == 6;
}

// Builds the whole config.ini text with CRLF line ends in the KEY=value form ReadConfig reads. As
// a side effect, it refreshes settings.ipText and settings.port from the controls.
QString CKonfigDlg::ConfigText() {
    SettingsBlock& settings = theMatrix.settings;
    std::array<int, 4> octets{};
    if (const auto* address = Item<platform::IpAddressEdit>(kIdIpAddress)) {
        address->GetAddress(octets); // a blank field counts 0
    }
    settings.port = PortNumber();
    // A partly filled address is saved with its blank octets as 0, whereas OnShowWindow stores
    // "0.0.0" for it.
    settings.ipText = Dotted(octets);

    const auto line = [](const QString& key, const QString& value) {
        return key + u'=' + value + QStringLiteral("\r\n");
    };
    const auto number = [&line](const QString& key, int value) {
        return line(key, QString::number(value));
    };
    const auto flag = [&line](const QString& key, bool value) {
        return line(key, TrueFalse(value));
    };
    // NO is written when neither optical box is checked; ReadConfig leaves both clear for it.
    QString opto = QStringLiteral("NO");
    if (optoChecked != 0) {
        opto = QStringLiteral("OPTO");
    } else if (optoTerviChecked != 0) {
        opto = QStringLiteral("OPTO_TERVI");
    }

    QString text;
    text += QStringLiteral("#[COM]\r\n");
    // COM, PARITY and SPEED are saved one-based, and an unselected list (-1) is saved as 0.
    text += number(QStringLiteral("COM"), GetCurSel(kIdPort) + 1);
    text += number(QStringLiteral("PARITY"), GetCurSel(kIdParity) + 1);
    text += number(QStringLiteral("SPEED"), GetCurSel(kIdSpeed) + 1);
    text += QStringLiteral("#[GENERAL]\r\n");
    text += line(QStringLiteral("OPTO"), opto);
    text += flag(QStringLiteral("CIRCULAR"), settings.circular != 0);
    text += number(QStringLiteral("INTERVAL"), settings.interval);
    // NUMBER is the raw zero-based dialup index, which ReadConfig reads back unchanged into
    // dialupIndex; the placeholder entry saves 0.
    text += number(QStringLiteral("NUMBER"), GetCurSel(kIdDialup));
    text += QStringLiteral("#[ETHERNET]\r\n");
    text += line(QStringLiteral("IP"), settings.ipText);
    text += number(QStringLiteral("PORT"), settings.port);
    text += flag(QStringLiteral("ZQK"), settings.zqkOverEthernet != 0);
    text += flag(QStringLiteral("KONCENTRATOR"), settings.koncentrator != 0);
    text += QStringLiteral("#[ADMINISTRATIVE OPERATIONS (manually set)]\r\n");
    text += flag(QStringLiteral("REGISTER"), HasRegisterTab());
    text += flag(QStringLiteral("SERWIS"), settings.serwis != 0);
    // Written back as ReadConfig stored them; when config.ini did not open at start, they are
    // empty and these lines carry no value.
    text += line(QStringLiteral("ZQK_CONF"), zqkConfText);
    text += line(QStringLiteral("STATE_CONF"), stateConfText);
    text += number(QStringLiteral("REPEAT"), settings.repeat);
    text += number(QStringLiteral("RECURRENCE"), settings.recurrence);
    for (int i = 0; i < 4; ++i) {
        text += line(QStringLiteral("T%1").arg(i + 1), theMatrix.extraColumnTitles[i]);
    }
    return text;
}

void CKonfigDlg::OnBnClickedSave() {
    // Members are refreshed first, because ConfigText reads the opto members.
    UpdateData(true);
    const auto failed = [this] {
        // The failure box uses text 3 of MSG_BOX under title 1 of TEMPLATE_BOX; the success box
        // takes its title from MSG_TEMPLATE.
        platform::MessageBox(this, texts.GetValue(3, kMsgBox), texts.GetValue(1, kTemplateBox),
                             platform::mb::Ok | platform::mb::IconError);
    };
    // The old file is replaced only once the new one is written whole; a read-only one is
    // refused.
    if (!platform::WriteFileAtomically(kConfigFile, platform::ToUtf16Le(ConfigText()))) {
        failed();
        return;
    }
    // Reached only after the file has been replaced.
    platform::MessageBox(this, texts.GetValue(4, kMsgBox), texts.GetValue(1, kMsgTemplate),
                         platform::mb::Ok | platform::mb::IconInformation);
}

void CKonfigDlg::Box(const QString& section, int key, unsigned type) {
    platform::MessageBox(this, texts.GetValue(key, section), platform::ProgramName(),
                         platform::mb::Ok | type);
}

void CKonfigDlg::OnBnClickedSend() {
    // Sends the selected ZQK command and, when an answer comes back, shows its status. Every stop
    // reports itself with a box, except an invalid command selection.
    UpdateData(true);
    // The wait cursor stays through the whole exchange, including the fixed answer delays, and is
    // restored on every return as wait goes out of scope.
    const platform::WaitCursor wait;
    const int entry = GetCurSel(kIdCommand);
    // A command list with no selection (-1), or with more entries than the command table, sends
    // nothing and shows no box.
    if (entry < 0 || entry >= static_cast<int>(zqk::kCommandBytes.size())) {
        return;
    }
    // An address that scans as no number is sent as 0, and only the low byte of a scanned value is
    // kept.
    const auto address =
        static_cast<std::uint8_t>(platform::ScanHex(addressText).value_or(0) & 0xFF);
    // The parameter depends on the command entry and on read or write mode; a parameter error
    // stops before anything is sent, with its own MSG_BOX text.
    const zqk::Parameter parameter =
        zqk::ParameterByte(entry, readSettingsChecked != 0, parameterText);
    if (parameter.error == zqk::ParameterError::Timeout) {
        Box(kMsgBox, 2, platform::mb::IconError);
        return;
    }
    if (parameter.error == zqk::ParameterError::Delay) {
        Box(kMsgBox, 6, platform::mb::IconError);
        return;
    }
    const ZqkCommandFrame frame =
        ZqkCommandFrame::Build(zqk::kCommandBytes[entry], parameter.value, address);

    std::array<std::uint8_t, zqk::kMaxAnswer> answer{};
    // The Ethernet box picks the path at send time, read from the control rather than from
    // settings.
    const std::optional<int> count =
        GetCheck(kIdEthernet) == 0 ? SendSerial(frame.bytes, answer) : SendTcp(frame.bytes, answer);
    // Empty means the chosen path has already shown its own box.
    if (!count) {
        return;
    }
    if (*count <= 0) {
        Box(kMsgBox, 17, platform::mb::IconWarning);
        return;
    }
    // Clamping the count to the buffer size keeps first() within the answer array, even when the
    // read reports more than kMaxAnswer.
    const auto received = std::span<const std::uint8_t>(answer).first(
        std::min(static_cast<std::size_t>(*count), answer.size()));
    // The previous status text goes into AnswerStatus together with the decoded answer and the
    // command entry, and the result is shown through UpdateData(false).
    statusText = zqk::AnswerStatus(zqk::AnswerText(received), entry, statusText);
    UpdateData(false);
}

std::optional<int> CKonfigDlg::SendSerial(std::span<const std::uint8_t> frame,
                                          std::span<std::uint8_t> answer) {
    // Opens with the COM, parity and speed indices held in settings, not the lists' current
    // selections; OnShowWindow refreshes those values.
    const SettingsBlock& settings = theMatrix.settings;
    const auto byteFailed = [this](int index) {
        platform::MessageBox(this, platform::SafeFormat(texts.GetValue(5, kMsgTemplate), {index}),
                             platform::ProgramName(), platform::mb::Ok | platform::mb::IconError);
    };
    // A port that does not open is the failure of the first byte.
    if (port.Open(kDeviceKindCom, settings.comIndex, settings.parityIndex, settings.baudIndex) ==
        0) {
        byteFailed(0);
        return std::nullopt;
    }
    // Writes one byte at a time with the configured pause after each. A failed write shows the
    // zero-based index of that byte and closes the port.
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (port.Write(frame.subspan(i, 1)) != 1) {
            byteFailed(static_cast<int>(i));
            port.Close();
            return std::nullopt;
        }
        CWirtelPort::Delay(NonNegative(settings.delayBetweenBytes));
    }
    // The answer is read once, after the full answer timeout has been waited out.
    CWirtelPort::Delay(NonNegative(settings.answerTimeout));
    const int count = port.Read(answer);
    port.Close();
    return count;
}

std::optional<int> CKonfigDlg::SendTcp(std::span<const std::uint8_t> frame,
                                       std::span<std::uint8_t> answer) {
    SettingsBlock& settings = theMatrix.settings;
    std::array<int, 4> octets{};
    const auto* address = Item<platform::IpAddressEdit>(kIdIpAddress);
    // All four octets are needed; a partial address stops with box 41 before any connection is
    // attempted.
    if (address == nullptr || address->GetAddress(octets) != 4) {
        Box(kMsgBox, 41, platform::mb::IconInformation);
        return std::nullopt;
    }
    settings.ipText = Dotted(octets);
    const QString portText = ItemText(kIdTcpPort);
    // An empty port edit counts as no number. A scanned number is stored in settings even when it
    // is zero or negative, and only then rejected with box 42.
    const std::optional<int> tcpPort =
        portText.isEmpty() ? std::nullopt : platform::ScanDecimal(portText);
    if (tcpPort) {
        settings.port = *tcpPort;
    }
    if (!tcpPort || *tcpPort <= 0) {
        Box(kMsgBox, 42, platform::mb::IconInformation);
        return std::nullopt;
    }
    CGniazdo client;
    // Connects to settings.port, which has just been set from the edit.
    if (client.Connect(octets[0], octets[1], octets[2], octets[3], settings.port) == 0) {
        Box(kMsgBox, 43, platform::mb::IconWarning);
        return std::nullopt;
    }
    // Stored after the connection: the receive time-out stays the one it connected with,
    // the send time-out is the pause after each byte.
    client.SetTimeouts(settings.answerTimeout, settings.delayBetweenBytes);
    if (client.SendBytes(frame) < static_cast<int>(frame.size())) {
        Box(kMsgBox, 44, platform::mb::IconWarning);
        return std::nullopt;
    }
    // As on the serial path, a fixed wait of the answer timeout comes before the single receive.
    CGniazdo::Delay(NonNegative(settings.answerTimeout));
    const int count = client.Receive(answer);
    client.Close();
    return count;
}
