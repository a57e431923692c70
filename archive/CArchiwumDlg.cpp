/*
 * Runs the archive tab: it reads how many entries each archive holds, lets the user pick type,
 * start and count, and reads those entries on a worker into the grid. OnInitDialog fills texts,
 * lists, buttons and grid and wires the handlers. OnBnClickedReadRanges reads the counts on the
 * user-interface thread and then enables the read inputs. OnBnClickedReadData checks the inputs,
 * takes the meter line into m_meterJob, commits the members the worker reads, disables the inputs
 * and starts ArchiveReadThread. m_stopRequested is set by the stop button, the worker's stop
 * callback and the destructor.
 */
#include "archive/CArchiwumDlg.h"

#include "archive/MeterAccess.h"
#include "archive/MeterLists.h"
#include "archive/TerviLibrary.h"
#include "platform/FlexGrid.h"
#include "platform/IconButton.h"
#include "platform/Module.h"
#include "platform/SafeFormat.h"
#include "platform/ScanText.h"
#include "platform/WaitCursor.h"
#include "platform/Workers.h"
#include "shell/CMatrix.h"
#include "shell/LibTervikHandle.h"

#include <QEventLoop>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <utility>

namespace {

// Control ids of the tab. kTypeButtons holds the hourly, daily, monthly and yearly buttons in that
// order, matching texts 8 to 11 and their handlers.
constexpr int kIdProgress = 1159;
constexpr int kIdSubnet = 1157;
constexpr int kIdMeter = 1187;
constexpr int kIdGrid = 1233;
constexpr int kIdCount = 1158;
constexpr int kIdStart = 1191;
constexpr int kIdAvailable = 1228;
constexpr int kIdRead = 1002;
constexpr int kIdRanges = 1225;
constexpr int kIdStop = 1162;
constexpr int kIdTxt = 1160;
constexpr int kIdExcel = 1145;
constexpr int kTypeButtons[] = {1153, 1154, 1155, 1156};

// Each icon button shows its on icon when enabled and its off icon when disabled.
constexpr int kIconStart = 217;
constexpr int kIconStartOff = 229;
constexpr int kIconStop = 218;
constexpr int kIconStopOff = 232;
constexpr int kIconSheetOff = 243;

// The grid has 97 columns; columns 1 to 96 get 1500 twips each, and column 0 keeps its own width.
constexpr int kGridColumns = 97;
constexpr int kColumnTwips = 1500;
// Count proposed when a type is clicked and after a refused count.
constexpr int kDefaultCount = 5;

// Section names in the language file read by m_texts.
const QString kTab5 = QStringLiteral("TAB5");
const QString kMsgBox = QStringLiteral("MSG_BOX");

// Pairs a control with the key of its text in section TAB5.
struct Label {
    int control;
    int key;
};

constexpr Label kLabels[] = {{1089, 1}, {1090, 2},  {1091, 3},  {1092, 4},  {1093, 5}, {1094, 6},
                             {1095, 7}, {1002, 95}, {1225, 94}, {1160, 96}, {1145, 97}};

// A text read as "%d" reads it as a whole: blanks, a sign and digits, nothing after them.
std::optional<int> WholeInteger(const QString& text) {
    const QString trimmed = text.trimmed();
    bool ok = false;
    // toLongLong succeeds only when the whole trimmed text is a number, so "12a" and an empty text
    // give no value while "  -7 " gives -7. Reading into long long first lets 3000000000 be
    // refused rather than wrap.
    const long long value = trimmed.toLongLong(&ok, 10);
    if (!ok || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// The read inputs as the controls hold them.
struct ReadInputs {
    int archiveType = -1;
    int entryCount = 0;
    int startEntry = 0;
};

// The archive type button checked (-1 none) and the count and start edits; empty after the
// box of an edit that holds no integer. With `emptyIsOne` an empty edit reads as 1.
std::optional<ReadInputs> InputsOf(CArchiwumDlg& page, bool emptyIsOne) {
    ReadInputs inputs;
    // The first checked button wins; with none checked, archiveType stays -1.
    for (int i = 0; i < 4; ++i) {
        if (page.GetCheck(kTypeButtons[i]) != 0) {
            inputs.archiveType = i;
            break;
        }
    }
    // Count is checked before start, and the first bad edit shows its box and ends the reading of
    // both.
    for (const auto& [id, value] :
         {std::pair{kIdCount, &inputs.entryCount}, std::pair{kIdStart, &inputs.startEntry}}) {
        const QString text = page.ItemText(id);
        const auto number =
            emptyIsOne && text.isEmpty() ? std::optional<int>(1) : WholeInteger(text);
        if (!number) {
            platform::MessageBox(&page, QStringLiteral("Please enter an integer."),
                                 platform::ProgramName(),
                                 platform::mb::Ok | platform::mb::IconWarning);
            return std::nullopt;
        }
        *value = *number;
    }
    return inputs;
}

// The chosen meter: its AddressTable row and its address.
struct MeterChoice {
    int row = 0;
    int address = 0;
};

// The AddressTable row of the meter chosen in the lists; empty after its box when the read
// must not start. An item text that is no hexadecimal number keeps `address`.
std::optional<MeterChoice> LookUpMeter(CArchiwumDlg& page, bool secondAddressTest, int address) {
    // With no meter selected, the box of text 21 is shown.
    const int meter = page.GetCurSel(kIdMeter);
    if (meter < 0) {
        platform::MessageBox(&page, page.m_texts.GetValue(21, kTab5), platform::ProgramName(),
                             platform::mb::Ok);
        return std::nullopt;
    }
    // The meter list holds the meters of the selected network's own number.
    const QString networkId = meterlists::SelectedNetworkId(page, kIdSubnet);
    const QString meterText = page.GetLBText(kIdMeter, meter);
    // The item text read as hexadecimal replaces the address passed in, so "1A" gives 26.
    if (const auto scanned = platform::ScanHex(meterText)) {
        address = static_cast<int>(*scanned);
    }
    const meterlists::MeterMatch match =
        meterlists::FindMeter(networkId, meterText, secondAddressTest);
    // refusedOn is set when the meter may not be used; its name goes into message 51 along with
    // the meter and the network.
    if (match.refusedOn != nullptr) {
        platform::MessageBox(&page,
                             platform::SafeFormat(page.m_texts.GetValue(51, kMsgBox),
                                                  {meterText, match.refusedOn->name, networkId}),
                             page.m_texts.GetValue(18, kTab5),
                             platform::mb::Ok | platform::mb::IconWarning);
        return std::nullopt;
    }
    if (match.row < 0) {
        // No row of this network holds the meter: nothing is read rather than another meter.
        platform::MessageBox(&page, page.m_texts.GetValue(21, kTab5), platform::ProgramName(),
                             platform::mb::Ok);
        return std::nullopt;
    }
    return MeterChoice{match.row, address};
}

} // namespace

CArchiwumDlg::CArchiwumDlg(QWidget* parent) : platform::Dialog(152, parent) {}

CArchiwumDlg::~CArchiwumDlg() {
    if (m_worker == nullptr) {
        return;
    }
    // The worker writes to this page: it ends before the page goes.
    m_stopRequested = 1;
    platform::WaitServingGui(m_worker.get());
}

QString CArchiwumDlg::Tab5(int key) const {
    return m_texts.GetValue(key, kTab5);
}

// Writes to the status line of the read progress.
void CArchiwumDlg::Status(const QString& text) {
    SetItemText(ReadProgress::kStatusLine, text);
}

// True only while a started worker still runs. A finished worker stays in m_worker until the next
// read replaces it.
bool CArchiwumDlg::IsReading() const {
    return m_worker != nullptr && m_worker->IsRunning();
}

bool CArchiwumDlg::OnInitDialog() {
    platform::Dialog::OnInitDialog();
    m_texts.SetFileName(theMatrix.languagePath);
    for (const auto& label : kLabels) {
        SetItemText(label.control, Tab5(label.key));
    }
    for (int i = 0; i < 4; ++i) {
        SetItemText(kTypeButtons[i],
                    Tab5(8 + i) + QStringLiteral(" (") + Tab5(88) + QStringLiteral(")"));
    }
    // Type 0, hourly, is checked once UpdateData(false) runs below.
    m_archiveType = 0;
    SetRange(kIdProgress, 0, 1);

    meterlists::FillNetworks(*this, kIdSubnet);
    OnCbnSelchangeSubnet();

    m_startEntry = 1;
    m_entryCount = 0;
    m_stopRequested = 0;
    // Count, available and start stay disabled, and Read Data stays off, until the ranges are
    // read; only Read Ranges starts enabled and focused.
    EnableItem(kIdCount, false);
    EnableItem(kIdAvailable, false);
    EnableItem(kIdStart, false);

    const auto button = [this](int id, int tooltipKey) {
        if (auto* b = Item<platform::IconButton>(id)) {
            b->SetFlat(false);
            b->SetTooltipText(Tab5(tooltipKey));
            b->ActivateTooltip(true);
        }
    };
    button(kIdRead, 18);
    button(kIdRanges, 19);
    button(kIdStop, 13);
    button(kIdTxt, 15);
    button(kIdExcel, 16);
    SetButton(kIdRead, kIconStartOff, false);
    SetButton(kIdRanges, kIconStart, true);
    SetButton(kIdStop, kIconStopOff, false);
    FocusItem(kIdRanges);

    m_grid = Item<platform::FlexGrid>(kIdGrid);
    if (m_grid != nullptr) {
        m_grid->SetCols(kGridColumns);
        for (int c = 1; c < kGridColumns; ++c) {
            m_grid->SetColWidth(c, kColumnTwips);
        }
    }
    SetButton(kIdExcel, kIconSheetOff, false);
    SetButton(kIdTxt, kIconSheetOff, false);
    m_ranges.Reset();

    g_hLibTervik = platform::LoadModule(LibTervikPath());
    tervilib::Bind(g_hLibTervik);

    UpdateData(false);

    // Handlers are wired last, after the controls hold their first values.
    OnSelChange(kIdSubnet, [this] { OnCbnSelchangeSubnet(); });
    OnClicked(kIdRead, [this] { OnBnClickedReadData(); });
    OnClicked(kIdExcel, [this] { OnBnClickedExcel(); });
    OnClicked(kIdTxt, [this] { OnBnClickedTxt(); });
    OnClicked(kIdStop, [this] { OnBnClickedStop(); });
    OnClicked(kIdRanges, [this] { OnBnClickedReadRanges(); });
    OnClicked(kTypeButtons[0], [this] { OnBnClickedHourly(); });
    OnClicked(kTypeButtons[1], [this] { OnBnClickedDaily(); });
    OnClicked(kTypeButtons[2], [this] { OnBnClickedMonthly(); });
    OnClicked(kTypeButtons[3], [this] { OnBnClickedYearly(); });
    return true;
}

// With fromControls false, pushes type, count and start into the controls. With true, pulls them,
// returning false and changing no member when an edit, an empty one included, holds no integer.
bool CArchiwumDlg::UpdateData(bool fromControls) {
    if (!fromControls) {
        for (int i = 0; i < 4; ++i) {
            SetCheck(kTypeButtons[i], m_archiveType == i ? 1 : 0);
        }
        SetItemText(kIdCount, QString::number(m_entryCount));
        SetItemText(kIdStart, QString::number(m_startEntry));
        return true;
    }
    const std::optional<ReadInputs> inputs = InputsOf(*this, false);
    if (!inputs) {
        return false;
    }
    m_archiveType = inputs->archiveType;
    m_entryCount = inputs->entryCount;
    m_startEntry = inputs->startEntry;
    return true;
}

// The change goes to Post as a lambda that looks the button up by id when it runs and does nothing
// if there is none. FocusItem and Repaint work the same way.
void CArchiwumDlg::SetButton(int id, int iconId, bool enabled) {
    Post([id, iconId, enabled](platform::Dialog& d) {
        if (auto* button = d.Item<platform::IconButton>(id)) {
            button->SetIcon(iconId);
            button->setEnabled(enabled);
        }
    });
}

void CArchiwumDlg::FocusItem(int id) {
    Post([id](platform::Dialog& d) {
        if (QWidget* w = d.GetDlgItem(id)) {
            w->setFocus();
        }
    });
}

void CArchiwumDlg::Repaint() {
    Post([](platform::Dialog& d) { d.repaint(); });
}

void CArchiwumDlg::OnCbnSelchangeSubnet() {
    meterlists::FillMeters(*this, kIdSubnet, kIdMeter);
}

// Proposes min(available, 5) entries: 3 available give 3, 40 give 5, and none gives 0, with the
// label reading "/ 40" in the second case.
void CArchiwumDlg::OnArchiveTypeClicked(int archiveType) {
    const int available = m_ranges.CountOfType(archiveType);
    m_entryCount = available == 0 ? 0 : std::min(available, kDefaultCount);
    SetItemText(kIdCount, QString::number(m_entryCount));
    m_labelText = platform::SafeFormat(QStringLiteral("/ %d"), {available});
    SetItemText(kIdAvailable, m_labelText);
}

// On failure, m_meterRow and m_meterAddress keep their values.
bool CArchiwumDlg::FindMeterRow(bool secondAddressTest) {
    const std::optional<MeterChoice> meter = LookUpMeter(*this, secondAddressTest, m_meterAddress);
    if (!meter) {
        return false;
    }
    m_meterRow = meter->row;
    m_meterAddress = meter->address;
    return true;
}

// Fills the link settings for an AddressTable row, resetting both first; a row outside the table
// gives default serial settings.
void CArchiwumDlg::BuildLinkSettings(int row, SerialLinkSettings& serial, TcpLinkSettings& tcp,
                                     LinkKind& kind) {
    serial = SerialLinkSettings{};
    tcp = TcpLinkSettings{};
    if (row < 0 || row >= meterlists::AddressCount()) {
        kind = kLinkSerial;
        return;
    }
    const AddressRecord& address = theMatrix.AddressTable[row];
    if (const NetworkEntry* network = meterlists::NetworkOf(address.networkId)) {
        // A timing text that is not a decimal number gives 0.
        serial.byteDelay = platform::ScanDecimal(network->delayBetweenBytes).value_or(0);
        serial.answerTimeout = platform::ScanDecimal(network->answerTimeout).value_or(0);
        serial.nextQueryDelay = platform::ScanDecimal(network->nextQueryDelay).value_or(0);
    } else {
        // A network outside "network.ini" takes the timings of "timeout.ini".
        serial.byteDelay = theMatrix.settings.delayBetweenBytes;
        serial.answerTimeout = theMatrix.settings.answerTimeout;
        serial.nextQueryDelay = theMatrix.settings.nextQueryDelay;
    }
    if (address.linkKind == u"IP") {
        // The address the reading tab connects to; one that does not scan stays 0.0.0.0,
        // which the connection refuses.
        const auto peer = PeerAddress(address).value_or(std::array<std::uint8_t, 4>{});
        for (int i = 0; i < 4; ++i) {
            tcp.octets[i] = peer[static_cast<std::size_t>(i)];
        }
        tcp.port = address.port;
        kind = kLinkTcp;
        return;
    }
    const SettingsBlock& settings = theMatrix.settings;
    serial.portIndex = settings.comIndex;
    serial.baudIndex = settings.baudIndex;
    serial.parityIndex = settings.parityIndex;
    // opticalMode 1 wakes the meter optically, 0 not at all, and any other value with a break.
    serial.wakeUpMode = settings.opticalMode == 1   ? kWakeUpOptical
                        : settings.opticalMode == 0 ? kWakeUpNone
                                                    : kWakeUpBreak;
    kind = kLinkSerial;
}

// Reads the chosen meter's four archive counts while the user-interface thread waits. It then
// shows the counts on the type buttons and in a box and enables the read inputs.
void CArchiwumDlg::OnBnClickedReadRanges() {
    const platform::WaitCursor wait;
    // The user-interface thread never waits for the other tab's job; a refused read leaves
    // even the chosen meter as it was.
    const MeterAccessLock access = MeterAccessLock::TryAcquire();
    if (!access) {
        ShowMeterLineBusy(this, m_texts);
        return;
    }
    if (!FindMeterRow(false)) {
        return;
    }
    if (const std::optional<QString> refusal = meterlists::AddressRefusal(m_texts, m_meterRow)) {
        platform::MessageBox(this, *refusal, platform::ProgramName(),
                             platform::mb::Ok | platform::mb::IconWarning);
        return;
    }
    SerialLinkSettings serial;
    TcpLinkSettings tcp;
    LinkKind kind = kLinkSerial;
    BuildLinkSettings(m_meterRow, serial, tcp, kind);

    CArchiwumZRMIII reader(serial, tcp, kind);
    // Only the low byte of the address goes to the meter, so 0x1A3 gives 0xA3.
    const int address = m_meterAddress & 0xFF;
    int result = 0;
    switch (FamiliesToTry(kind, serial.wakeUpMode)) {
    case MeterFamilies::ZrmOnly:
        result = reader.ReadRangesZRM(address);
        break;
    case MeterFamilies::TerviOnly:
        result = reader.ReadRangesTervi(address);
        break;
    // A failed Tervi read is followed by a ZRM read of the same address, and the last read tried
    // decides the result.
    case MeterFamilies::TerviThenZrm:
        result = reader.ReadRangesTervi(address);
        if (result < 0) {
            result = reader.ReadRangesZRM(address);
        }
        break;
    }
    if (result < 0) {
        platform::MessageBox(this, Tab5(78), platform::ProgramName(),
                             platform::mb::Ok | platform::mb::IconWarning);
        return;
    }
    m_ranges.hourlyCount = reader.m_ranges.hourlyCount;
    m_ranges.dailyCount = reader.m_ranges.dailyCount;
    m_ranges.monthlyCount = reader.m_ranges.monthlyCount;
    m_ranges.yearlyCount = reader.m_ranges.yearlyCount;
    for (int i = 0; i < 4; ++i) {
        SetItemText(kTypeButtons[i], platform::SafeFormat(QStringLiteral("%s (%d)"),
                                                          {Tab5(8 + i), m_ranges.CountOfType(i)}));
    }
    // Pulls the edits so that UpdateData(false) below keeps what the user typed. A bad edit shows
    // its box and the members stay as they were.
    UpdateData(true);
    if (m_archiveType >= 0) {
        const int available = m_ranges.CountOfType(m_archiveType);
        m_labelText = platform::SafeFormat(QStringLiteral("/ %d"), {available});
        SetItemText(kIdAvailable, m_labelText);
        // Whenever a type is checked, the proposed count replaces the typed one.
        m_entryCount = std::min(available, kDefaultCount);
    }
    SetButton(kIdRead, kIconStart, true);
    EnableItem(kIdStart, true);
    EnableItem(kIdCount, true);
    EnableItem(kIdAvailable, true);
    UpdateData(false);
    QString text = QStringLiteral("Odczytano zakresy: \n\n");
    for (int i = 0; i < 4; ++i) {
        text +=
            platform::SafeFormat(QStringLiteral("%s: %d"), {Tab5(8 + i), m_ranges.CountOfType(i)});
        if (i < 3) {
            text += u'\n';
        }
    }
    platform::MessageBox(this, text, platform::ProgramName(), platform::mb::Ok);
}

void CArchiwumDlg::OnBnClickedReadData() {
    if (IsReading()) {
        return;
    }
    // Until the read starts nothing of the tab changes: a refused read leaves the previous
    // read's meter, texts and grid to its exports. Only a refused count resets the edits.
    const std::optional<ReadInputs> inputs = InputsOf(*this, true);
    if (!inputs) {
        return;
    }
    const std::optional<MeterChoice> meter = LookUpMeter(*this, true, m_meterAddress);
    if (!meter) {
        return;
    }
    const long long available = m_ranges.CountOfType(inputs->archiveType);
    const long long start = inputs->startEntry;
    const long long count = inputs->entryCount;
    // The entries read are start to start + count - 1, so the last must not pass available. With
    // 10 available, start 8 and count 3 pass (11 <= 11) but count 4 does not. long long keeps
    // start + count from overflowing int.
    if (start < 1 || count < 1 || start + count > available + 1) {
        platform::MessageBox(this, platform::SafeFormat(Tab5(20), {static_cast<int>(available)}),
                             platform::ProgramName(), platform::mb::Ok | platform::mb::IconWarning);
        // Only this refusal writes the members, proposing 5 entries starting from the newest.
        m_archiveType = inputs->archiveType;
        m_entryCount = kDefaultCount;
        m_startEntry = 1;
        UpdateData(false);
        return;
    }
    // The job takes the meter line now or not at all; the worker gives it back.
    MeterAccessLock job = MeterAccessLock::TryAcquire();
    if (!job) {
        ShowMeterLineBusy(this, m_texts);
        return;
    }
    m_meterJob = std::move(job);
    // Members are committed only once nothing can refuse the read, since ArchiveReadThread reads
    // them.
    m_archiveType = inputs->archiveType;
    m_entryCount = inputs->entryCount;
    m_startEntry = inputs->startEntry;
    m_meterRow = meter->row;
    m_meterAddress = meter->address;
    m_stopRequested = 0;
    UpdateData(false);
    if (m_grid != nullptr) {
        m_grid->Clear();
    }
    SetPos(kIdProgress, 0);
    m_gridRow = 0;
    SetButton(kIdStop, kIconStop, true);
    SetButton(kIdTxt, kIconSheetOff, false);
    SetButton(kIdExcel, kIconSheetOff, false);
    SetButton(kIdRanges, kIconStartOff, false);
    EnableItem(kIdRead, false);
    // No input changes the members the worker reads, not even before it disables them.
    EnableInputs(false);
    if (m_grid != nullptr) {
        // Two rows beyond the entry count, so 5 entries give 7 rows.
        m_grid->SetRows(m_entryCount + 2);
    }
    // The second callback is the worker's stop request, and it only sets m_stopRequested.
    m_worker = platform::StartWorker([this] { ArchiveReadThread(*this); },
                                     [this] { m_stopRequested = 1; });
    if (m_worker == nullptr) {
        // The program is closing: no read starts.
        m_meterJob.Release();
        return;
    }
    // The network and meter texts are stored only once a worker has started.
    m_subnetText = GetLBText(kIdSubnet, GetCurSel(kIdSubnet));
    m_meterText = GetLBText(kIdMeter, GetCurSel(kIdMeter));
}

void CArchiwumDlg::OnBnClickedStop() {
    // The worker is not waited for; the stop button stays off until inputs are enabled again.
    m_stopRequested = 1;
    SetButton(kIdStop, kIconStopOff, false);
}

// Enables or disables the lists, the edits, all four type buttons (1153 to 1156, as in
// kTypeButtons) and the two read buttons together, switching the buttons' icons with them.
void CArchiwumDlg::EnableInputs(bool enable) {
    EnableItem(kIdSubnet, enable);
    EnableItem(kIdMeter, enable);
    SetButton(kIdRead, enable ? kIconStart : kIconStartOff, enable);
    EnableItem(kIdCount, enable);
    EnableItem(kIdStart, enable);
    for (const int id : {1154, 1153, 1155, 1156}) {
        EnableItem(id, enable);
    }
    SetButton(kIdRanges, enable ? kIconStart : kIconStartOff, enable);
}
