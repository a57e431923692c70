/*
 * The error-register tab. It labels its controls from the language file and fills the network and
 * meter lists. It checks the chosen meter and the entry count, takes the meter line and starts a
 * worker that runs ErrorRegisterThread, and it exports the grid. Button changes go through Post,
 * so the worker may call SetReadingState and SetIdleState. m_abort is the flag that the stop
 * callback and the destructor set to end a read. The meter line stays in m_meterJob from the start
 * until the worker gives it back, or it is released at once when no worker starts.
 */
#include "archive/CRejestrBledowDlg.h"

#include "archive/ArchiveExport.h"
#include "archive/ErrorRegister.h"
#include "archive/MeterLists.h"
#include "platform/FlexGrid.h"
#include "platform/IconButton.h"
#include "platform/Module.h"
#include "platform/SafeFormat.h"
#include "platform/ScanText.h"
#include "platform/Workers.h"
#include "shell/CMatrix.h"

#include <QEventLoop>

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

namespace {

constexpr int kIdSubnet = 1206;
constexpr int kIdMeter = 1209;
constexpr int kIdCount = 1215;
constexpr int kIdNormal = 1218;
constexpr int kIdSorted = 1219;
constexpr int kIdStart = 1204;
constexpr int kIdClear = 1205;
constexpr int kIdExport = 1002;
constexpr int kIdGrid = 1233;
constexpr int kIdProgress = 1222;

constexpr int kIconStart = 217;
constexpr int kIconStartOff = 229;
constexpr int kIconClear = 224;
constexpr int kIconClearOff = 239;
constexpr int kIconSheet = 234;
constexpr int kIconSheetOff = 243;

// Grid size in columns and widths and heights in twips.
constexpr int kGridColumns = 14;
constexpr int kHeaderTwips = 450;
constexpr int kNumberTwips = 300;
constexpr int kColumnTwips = 1530;

struct Label {
    int control;
    int key;
};

// Each control paired with the Tab6 key of its text.
constexpr Label kLabels[] = {{1221, 8},  {1207, 9},  {1208, 10}, {1216, 11}, {1217, 12},
                             {1223, 13}, {1218, 14}, {1219, 15}, {1214, 20}};

// The entry count of the edit: digits only, nothing else.
std::optional<int> CountOf(const QString& text) {
    // Signs, spaces and an empty text are refused before toInt; toInt still fails on overflow,
    // e.g. "99999999999".
    if (text.isEmpty() ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

CRejestrBledowDlg::CRejestrBledowDlg(QWidget* parent) : platform::Dialog(164, parent) {}

// Asks a running worker to stop and waits for it before the members it uses are destroyed.
CRejestrBledowDlg::~CRejestrBledowDlg() {
    if (m_worker == nullptr) {
        return;
    }
    m_abort = 1;
    platform::WaitServingGui(m_worker.get());
}

QString CRejestrBledowDlg::Tab6(int key) const {
    return m_texts.GetValue(key, errorregister::Section());
}

QString CRejestrBledowDlg::MsgBox(int key) const {
    return m_texts.GetValue(key, QStringLiteral("MSG_BOX"));
}

void CRejestrBledowDlg::Status(const QString& text) {
    SetItemText(ReadProgress::kStatusLine, text);
}

// A worker that has finished counts as not reading, so a new start is allowed.
bool CRejestrBledowDlg::IsReading() const {
    return m_worker != nullptr && m_worker->IsRunning();
}

bool CRejestrBledowDlg::OnInitDialog() {
    platform::Dialog::OnInitDialog();
    m_texts.SetFileName(theMatrix.languagePath);
    for (const auto& label : kLabels) {
        SetItemText(label.control, Tab6(label.key));
    }

    // A control that is not found is skipped.
    const auto button = [this](int id, int iconId, int tooltipKey, bool enabled) {
        if (auto* b = Item<platform::IconButton>(id)) {
            b->SetIcon(iconId);
            b->SetTooltipText(Tab6(tooltipKey));
            b->ActivateTooltip(true);
            b->setEnabled(enabled);
        }
    };
    // Only Start begins enabled; Clear and Export show their off icons until a read ends.
    button(kIdStart, kIconStart, 16, true);
    button(kIdClear, kIconClearOff, 17, false);
    button(kIdExport, kIconSheetOff, 19, false);

    meterlists::FillNetworks(*this, kIdSubnet);
    // The handler is bound only further down, so the meters of the first network are filled
    // directly here.
    OnCbnSelchangeSubnet();

    m_grid = Item<platform::FlexGrid>(kIdGrid);
    if (m_grid != nullptr) {
        m_grid->SetCols(kGridColumns);
        m_grid->Clear();
        m_grid->SetRowHeight(0, kHeaderTwips);
        m_grid->SetColWidth(0, kNumberTwips);
        // Only columns 1 to 6 of the 14 get the wide width.
        for (int c = 1; c <= 6; ++c) {
            m_grid->SetColWidth(c, kColumnTwips);
        }
        m_grid->SetTextMatrix(0, 0, Tab6(1));
    }

    SetCheck(kIdSorted, 1);
    SetCheck(kIdNormal, 0);
    m_viewFlag = 0;
    m_rowCount = 0;
    m_pairCount = 0;
    SetItemText(kIdCount, QString::number(kMaxEntries));
    // A placeholder range until a start sets it to 0 to the count.
    SetRange(kIdProgress, 0, 1);
    SetPos(kIdProgress, 0);

    OnSelChange(kIdSubnet, [this] { OnCbnSelchangeSubnet(); });
    OnClicked(kIdStart, [this] { OnBnClickedStart(); });
    OnClicked(kIdClear, [this] { OnBnClickedClear(); });
    OnClicked(kIdExport, [this] { OnBnClickedExport(); });
    OnClicked(kIdNormal, [this] { OnBnClickedNormalView(); });
    OnClicked(kIdSorted, [this] { OnBnClickedSortedView(); });
    return true;
}

void CRejestrBledowDlg::SetButton(int id, int iconId, bool enabled) {
    Post([id, iconId, enabled](platform::Dialog& d) {
        if (auto* button = d.Item<platform::IconButton>(id)) {
            button->SetIcon(iconId);
            button->setEnabled(enabled);
        }
    });
}

void CRejestrBledowDlg::EnableInputs(bool enable) {
    for (const int id : {kIdSubnet, kIdMeter, kIdCount, kIdNormal, kIdSorted}) {
        EnableItem(id, enable);
    }
}

void CRejestrBledowDlg::SetReadingState() {
    SetButton(kIdStart, kIconStartOff, false);
    SetButton(kIdClear, kIconClearOff, false);
    SetButton(kIdExport, kIconSheetOff, false);
    EnableInputs(false);
}

// With exportEnabled false, the export button keeps whatever state it had.
void CRejestrBledowDlg::SetIdleState(bool exportEnabled) {
    SetButton(kIdStart, kIconStart, true);
    SetButton(kIdClear, kIconClear, true);
    if (exportEnabled) {
        SetButton(kIdExport, kIconSheet, true);
    }
    EnableInputs(true);
}

void CRejestrBledowDlg::Repaint() {
    Post([](platform::Dialog& d) { d.repaint(); });
}

void CRejestrBledowDlg::OnCbnSelchangeSubnet() {
    meterlists::FillMeters(*this, kIdSubnet, kIdMeter);
}

void CRejestrBledowDlg::OnBnClickedStart() {
    if (IsReading()) {
        return;
    }
    // With no meter selected, the click does nothing and shows no message.
    const int meter = GetCurSel(kIdMeter);
    if (meter < 0) {
        return;
    }
    // The meter list holds the meters of the selected network's own number.
    const QString networkId = meterlists::SelectedNetworkId(*this, kIdSubnet);
    const QString meterText = GetLBText(kIdMeter, meter);
    // The chosen meter becomes the tab's only when its read starts.
    int address = m_meterAddress;
    if (const auto scanned = platform::ScanHex(meterText)) {
        address = static_cast<int>(*scanned);
    }
    const meterlists::MeterMatch match = meterlists::FindMeter(networkId, meterText, true);
    if (match.refusedOn != nullptr) {
        platform::MessageBox(
            this, platform::SafeFormat(MsgBox(51), {meterText, match.refusedOn->name, networkId}),
            platform::ProgramName(), platform::mb::Ok | platform::mb::IconWarning);
        return;
    }
    if (match.row < 0) {
        // No row of the network holds the meter: nothing is read rather than a meter of an
        // earlier start.
        Status(MsgBox(28));
        return;
    }

    const std::optional<int> count = CountOf(ItemText(kIdCount));
    // Accepts 1 to kMaxEntries. For example, "0", "-5" or "12a" brings the TAB6 21 box and status
    // 27, and nothing is read.
    if (!count || *count < 1 || *count > kMaxEntries) {
        platform::MessageBox(this, Tab6(21), platform::ProgramName(), platform::mb::Ok);
        Status(MsgBox(27));
        SetIdleState(false);
        return;
    }
    // The job takes the meter line now or not at all; the worker gives it back.
    MeterAccessLock job = MeterAccessLock::TryAcquire();
    if (!job) {
        ShowMeterLineBusy(this, m_texts);
        return;
    }
    // The tab's row, address and count change only after the line is taken, so a refused start
    // leaves the previous values.
    m_meterJob = std::move(job);
    m_meterRow = match.row;
    m_meterAddress = address;
    m_requestedCount = *count;
    if (m_grid != nullptr) {
        m_grid->Clear();
    }
    SetReadingState();
    SetRange(kIdProgress, 0, *count);
    SetPos(kIdProgress, 0);
    // Cleared before the worker starts; the stop callback sets it again.
    m_abort = 0;
    m_worker =
        platform::StartWorker([this] { ErrorRegisterThread(*this); }, [this] { m_abort = 1; });
    if (m_worker == nullptr) {
        // The program is closing: no read starts.
        m_meterJob.Release();
        SetIdleState(false);
    }
}

// SetReadingState disables Clear, so this runs only while no read is going.
void CRejestrBledowDlg::OnBnClickedClear() {
    if (m_grid != nullptr) {
        m_grid->Clear();
    }
    SetButton(kIdExport, kIconSheetOff, false);
}

void CRejestrBledowDlg::OnBnClickedExport() {
    // Ignored while a read runs, and when the grid control was not found.
    if (m_grid == nullptr || IsReading()) {
        return;
    }
    archiveexport::ExportErrorRegister(this, *m_grid, m_texts, m_subnetText, m_meterText);
}
