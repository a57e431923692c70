/*
 * The reading tab lets the user pick one network and its addresses, or every modem-only or
 * direct-only network, and keeps the Start, Stop and Dial buttons, the lamps, the status line and
 * the cyclic timer in step with that choice. Timings come from the chosen network and from
 * "timeout.ini", and the run switches come from "config.ini". SetStartButton, SetStopButton,
 * SetLamp, SetAddressCaret and SetCyclicTimer only Post their change to the GUI thread, and
 * ReadSelection fetches the list through Read, so these fit calls from a reading worker.
 * OnInitDialog loads the data store tables before filling the controls, and OnAllPagesCreated may
 * then start a run at once.
 */
#include "reading/COdczytDlg.h"

#include "platform/IconButton.h"
#include "platform/Module.h"
#include "platform/SafeFormat.h"
#include "platform/ScanText.h"
#include "platform/TextFiles.h"
#include "platform/Workers.h"
#include "reading/ReadingQueue.h"
#include "shell/CMatrix.h"
#include "shell/CParserPlikowINI.h"
#include "shell/CWyborM_BMDlg.h"

#include <QAbstractButton>
#include <QEvent>
#include <QEventLoop>
#include <QListWidget>

#include <array>
#include <climits>

using namespace odczyt;

namespace {

// ReadTimeoutFile opens this file; if it cannot be opened, an error box names the file and every
// timing in the settings keeps its value.
const QString kTimeoutFile = QStringLiteral("timeout.ini");
// Units a line of "timeout.ini" keeps; the rest of a longer line is passed over.
constexpr qsizetype kMaxLineUnits = 255;

// TAB1 texts put into the controls at initialisation.
struct ControlText {
    // The TAB1 key of the text, and the id of the control that receives it.
    int key;
    int control;
};

// OnInitDialog applies these in order. The plain numbers are control ids that have no named
// constant.
constexpr ControlText kControlTexts[] = {
    {5, kQueriesLamp},  {6, kAnswersLamp}, {7, 1089},  {8, 1090},  {9, 1091},
    {10, kAllNetworks}, {11, kSelectAll},  {12, 1092}, {13, 1093}, {14, 1094},
    {15, 1095},         {16, 1096},        {17, 1098}, {18, 1097}, {19, 1099},
    {20, 1100},         {21, 1101},        {22, 1102}, {28, 1106}, {29, kCyclic},
};

// The icon buttons: icon and the TAB1 key of the tool tip.
struct ButtonLook {
    int control;
    int icon;
    int tooltipKey;
};

// A button the page does not hold is passed over. The lamps are not listed here because SetLamp
// sets their icons.
constexpr ButtonLook kButtons[] = {
    {kStart, kIconStartOn, 1},
    {kStop, kIconStopOn, 2},
    {kModemDial, kIconDial, 3},
    {kModemHangUp, kIconHangUp, 4},
};

// Returns null for an index below 0, such as the one for an empty selection, or for one at or past
// networkCount or missing from the table. With networkCount 3, index 3 gives null.
const NetworkEntry* ShownNetwork(int index) {
    return index >= 0 && index < theMatrix.networkCount && theMatrix.NetworkTable.Contains(index)
               ? &theMatrix.NetworkTable[index]
               : nullptr;
}

} // namespace

// The timer repeats, and each tick runs OnTimer(kCyclicTimer). SetCyclicTimer sets its period or
// stops it.
COdczytDlg::COdczytDlg(QWidget* parent) : platform::Dialog(129, parent) {
    m_cyclicTimer.setSingleShot(false);
    connect(&m_cyclicTimer, &QTimer::timeout, this, [this] { OnTimer(kCyclicTimer); });
}

// The closing flag and the stop request are set first, so running workers see them. The timer
// stops, so no new run starts, and then the wake-up of every worker is triggered. The handle list
// is copied under m_workersMutex, and the copy is waited on without holding the lock.
COdczytDlg::~COdczytDlg() {
    m_closing = true;
    m_stopRequested = 1;
    m_cyclicTimer.stop();
    InterruptWorkers();
    std::vector<std::shared_ptr<platform::WorkerHandle>> workers;
    {
        std::lock_guard lock(m_workersMutex);
        workers = m_workers;
    }
    // A worker waits for the GUI thread now and then: keep serving it until it has ended.
    for (const auto& worker : workers) {
        // WaitServingGui keeps running the calls workers post, so a worker blocked on a Read or a
        // message box can still finish. Nothing happens for a null handle.
        platform::WaitServingGui(worker.get());
    }
}

// The section arrives as a Latin-1 C string and is converted for each lookup.
QString COdczytDlg::Text(int key, const char* section) const {
    return m_texts.GetValue(key, QString::fromLatin1(section));
}

bool COdczytDlg::OnInitDialog() {
    platform::Dialog::OnInitDialog();
    m_texts.SetFileName(theMatrix.languagePath);
    for (const auto& text : kControlTexts) {
        SetItemText(text.control, Text(text.key, "TAB1"));
    }

    // The tables must be loaded before the combo and the address list are filled from them.
    theMatrix.LoadAddresses();
    theMatrix.LoadNetworks();
    theMatrix.LoadExtraSettings();
    theMatrix.ClassifyNetworks();
    m_allModemNetworks = 0;
    m_addressCount = theMatrix.addressCount;

    ResetContent(kNetworkCombo);
    // The loop stops at the first missing entry, so a combo index always equals a NetworkTable
    // index, which ShownNetwork relies on.
    for (int i = 0; i < theMatrix.networkCount && theMatrix.NetworkTable.Contains(i); ++i) {
        AddString(kNetworkCombo, theMatrix.NetworkTable[i].name);
    }
    SetCurSel(kNetworkCombo, 0);

    for (const auto& look : kButtons) {
        if (auto* button = Item<platform::IconButton>(look.control)) {
            button->SetIcon(look.icon);
            button->SetFlat(false);
            button->SetTooltipText(Text(look.tooltipKey, "TAB1"));
            button->ActivateTooltip(true);
        }
    }
    SetLamp(kAnswersLamp, false);
    SetLamp(kQueriesLamp, false);
    BindHandlers();

    // These zeros are replaced by the first network's timings when OnCbnSelchangeNetwork runs
    // below. ReadTimeoutFile writes the settings, not these members.
    m_delayBetweenBytes = 0;
    m_answerTimeout = 0;
    m_nextQueryDelay = 0;
    ReadTimeoutFile();

    m_gotCalculator = 0;
    m_gotConcentrator = 0;
    m_stopRequested = 0;
    m_recurrenceCount = 0;
    m_concentratorRows = 0;

    EnableItem(kModemDial, false);
    EnableItem(kModemHangUp, false);
    SetStopButton(false);

    // Fills the address list and the timing fields for the network at combo index 0.
    OnCbnSelchangeNetwork();
    if (const NetworkEntry* network = ShownNetwork(GetCurSel(kNetworkCombo))) {
        theMatrix.selectionName = network->name;
    }

    ReadConfigKeys();

    theMatrix.settings.modemLinkState = 2;
    // Members go to the controls and are read back at once, so both agree. A timing field that
    // does not parse keeps its member value.
    UpdateData(false);
    UpdateData(true);
    // The circular setting follows the check box just read, and the interval field is editable
    // only while it is checked.
    theMatrix.settings.circular = m_cyclic;
    EnableItem(kInterval, m_cyclic != 0);
    m_status = Text(26, "TAB1");
    SetStatus(m_status);
    return true;
}

// The flag is cleared before anything else, so a second call starts nothing. The run selects every
// address of the network shown and then starts.
void COdczytDlg::OnAllPagesCreated() {
    if (!m_commandLineStart) {
        return;
    }
    m_commandLineStart = false;
    m_selectAll = 1;
    UpdateData(false);
    OnBnClickedSelectAllAddresses();
    OnBnClickedStart();
}

// OnInitDialog binds these once. The interval field has no change handler, and its loss of focus
// is caught by eventFilter instead.
void COdczytDlg::BindHandlers() {
    OnClicked(kStart, [this] { OnBnClickedStart(); });
    OnClicked(kStop, [this] { OnBnClickedStop(); });
    OnClicked(kModemDial, [this] { OnBnClickedModemDial(); });
    OnClicked(kModemHangUp, [this] { OnBnClickedModemHangUp(); });
    OnSelChange(kNetworkCombo, [this] { OnCbnSelchangeNetwork(); });
    OnClicked(kSelectAll, [this] { OnBnClickedSelectAllAddresses(); });
    OnClicked(kAllNetworks, [this] { OnBnClickedAllNetworks(); });
    OnSelChange(kAddressList, [this] { OnLbnSelchangeAddresses(); });
    OnClicked(kCyclic, [this] { OnBnClickedCyclic(); });
    if (QWidget* interval = GetDlgItem(kInterval)) {
        interval->installEventFilter(this);
    }
    // The lamps show their state by their icon, also when the user toggles them.
    for (const int lamp : {kAnswersLamp, kQueriesLamp}) {
        // Lamps become checkable, and a toggle by the user swaps the icon. SetLamp blocks this
        // signal and sets the icon itself.
        if (auto* button = Item<platform::IconButton>(lamp)) {
            button->SetCheckable(true);
            connect(button, &QAbstractButton::toggled, button,
                    [button](bool lit) { button->SetIcon(lit ? kIconLampLit : kIconLampDark); });
        }
    }
}

// Every event, including the focus loss, still passes to the base filter.
bool COdczytDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && watched == GetDlgItem(kInterval)) {
        OnEnKillfocusInterval();
    }
    return platform::Dialog::eventFilter(watched, event);
}

// With fromControls true, the controls are copied into the members. A timing text that does not
// parse as an integer after trimming, such as "12a", leaves its member unchanged. With
// fromControls false, the members are copied into the controls.
void COdczytDlg::UpdateData(bool fromControls) {
    // The atomic members are bound by reference, so one table serves both directions.
    const struct {
        int control;
        std::atomic<int>& member;
    } timings[] = {{kDelayBetweenBytes, m_delayBetweenBytes},
                   {kAnswerTimeout, m_answerTimeout},
                   {kNextQueryDelay, m_nextQueryDelay}};
    if (fromControls) {
        for (const auto& timing : timings) {
            bool ok = false;
            const int value = ItemText(timing.control).trimmed().toInt(&ok);
            if (ok) {
                timing.member = value;
            }
        }
        m_status = ItemText(kStatus);
        m_selectAll = GetCheck(kSelectAll);
        m_allNetworks = GetCheck(kAllNetworks);
        m_cyclic = GetCheck(kCyclic);
        m_intervalText = ItemText(kInterval);
        return;
    }
    for (const auto& timing : timings) {
        SetItemText(timing.control, QString::number(timing.member.load()));
    }
    SetItemText(kStatus, m_status);
    SetCheck(kSelectAll, m_selectAll);
    SetCheck(kAllNetworks, m_allNetworks);
    SetCheck(kCyclic, m_cyclic);
    SetItemText(kInterval, m_intervalText);
}

void COdczytDlg::SetStartButton(bool on) {
    // The icon and the enabled state change together on the GUI thread, so turning the button off
    // also greys it.
    Post([on](Dialog& d) {
        if (auto* button = d.Item<platform::IconButton>(kStart)) {
            button->SetIcon(on ? kIconStartOn : kIconStartOff);
            button->setEnabled(on);
        }
    });
}

void COdczytDlg::SetStopButton(bool on) {
    Post([on](Dialog& d) {
        if (auto* button = d.Item<platform::IconButton>(kStop)) {
            button->SetIcon(on ? kIconStopOn : kIconStopOff);
            button->setEnabled(on);
        }
    });
}

void COdczytDlg::SetLamp(int id, bool lit) {
    Post([id, lit](Dialog& d) {
        if (auto* button = d.Item<platform::IconButton>(id)) {
            // The blocker keeps the toggled handler from running, and the icon is set directly.
            const QSignalBlocker blocker(button);
            button->SetCheck(lit);
            button->SetIcon(lit ? kIconLampLit : kIconLampDark);
        }
    });
}

void COdczytDlg::SetAddressCaret(int index) {
    // The index is checked when the call runs, because the list may have changed since it was
    // posted. NoUpdate moves the caret and scrolls without changing the selection.
    Post([index](Dialog& d) {
        auto* list = d.Item<QListWidget>(kAddressList);
        if (list == nullptr || index < 0 || index >= list->count()) {
            return;
        }
        const QSignalBlocker blocker(list);
        const QModelIndex item = list->model()->index(index, 0);
        list->selectionModel()->setCurrentIndex(item, QItemSelectionModel::NoUpdate);
        list->scrollTo(item);
    });
}

void COdczytDlg::ReadSelection() {
    // The list is read on the GUI thread. An empty vector is the second argument to Read.
    const auto selected = Read<std::vector<int>>(
        [](Dialog& d) {
            std::vector<int> rows;
            if (auto* list = d.Item<QListWidget>(kAddressList)) {
                for (int i = 0; i < list->count(); ++i) {
                    if (list->item(i)->isSelected()) {
                        rows.push_back(i);
                    }
                }
            }
            return rows;
        },
        {});
    // At most m_selectedItems.size() rows are kept. With room for 100 and 120 selected, m_selCount
    // becomes 100 and the rest are dropped.
    const int count = static_cast<int>(std::min(selected.size(), m_selectedItems.size()));
    for (int i = 0; i < count; ++i) {
        m_selectedItems[static_cast<std::size_t>(i)] = selected[static_cast<std::size_t>(i)];
    }
    m_selCount = count;
}

// Only enables, never disables. With All networks checked only that box returns, with Select all
// checked only that one returns, and with neither checked both boxes and the combo return.
void COdczytDlg::EnableSelectionControls() {
    const bool all = m_allNetworks != 0;
    const bool whole = m_selectAll != 0;
    if (all) {
        EnableItem(kAllNetworks, true);
    }
    if (whole) {
        EnableItem(kSelectAll, true);
    }
    if (!all && !whole) {
        EnableItem(kAllNetworks, true);
        EnableItem(kSelectAll, true);
        EnableItem(kNetworkCombo, true);
    }
}

void COdczytDlg::SetCyclicTimer(long long ms) {
    Post([ms](Dialog& d) {
        auto& page = static_cast<COdczytDlg&>(d);
        if (ms <= 0) {
            page.m_cyclicTimer.stop();
        } else {
            // QTimer takes an int, so longer periods are clamped to INT_MAX. A period of 90
            // minutes is 5,400,000 ms and fits.
            page.m_cyclicTimer.start(static_cast<int>(std::min<long long>(ms, INT_MAX)));
        }
    });
}

void COdczytDlg::ReadTimeoutFile() {
    platform::DecodedTextReader file;
    if (!file.Open(kTimeoutFile)) {
        platform::MessageBox(this, Text(2, "MSG_TEMPLATE") + u'\n' + kTimeoutFile,
                             platform::ProgramName(), platform::mb::Ok | platform::mb::IconError);
        return;
    }
    SettingsBlock& settings = theMatrix.settings;
    // Line 0 is the header; lines 1 to 3 hold the three timings.
    const std::array<SharedInt*, 3> targets = {&settings.delayBetweenBytes, &settings.answerTimeout,
                                               &settings.nextQueryDelay};
    // Without a header line nothing is read. A missing later line stops the loop and leaves the
    // remaining timings as they were. A line that is not decimal leaves only its own timing
    // unchanged.
    if (file.ReadLine(kMaxLineUnits)) {
        for (SharedInt* target : targets) {
            const auto line = file.ReadLine(kMaxLineUnits);
            if (!line) {
                break;
            }
            if (const auto value = platform::ScanDecimal(*line)) {
                *target = *value;
            }
        }
    }
    file.Close();
}

void COdczytDlg::ReadConfigKeys() {
    SettingsBlock& settings = theMatrix.settings;
    CParserPlikowINI ini;
    // A nonzero result means the file did not open.
    if (ini.Open(QStringLiteral("config.ini")) != 0) {
        // The settings keep their values, and so does the cyclic switch that shows them.
        m_cyclic = settings.circular;
        return;
    }
    settings.repeat = ini.GetInt(QStringLiteral("REPEAT"));
    settings.recurrence = ini.GetInt(QStringLiteral("RECURRENCE"));
    settings.interval = ini.GetInt(QStringLiteral("INTERVAL"));
    m_intervalText = QString::number(settings.interval);
    // Only the exact text "TRUE" turns the switch on, and any other value turns it off.
    m_cyclic = ini.GetString(QStringLiteral("CIRCULAR")) == u"TRUE" ? 1 : 0;
    settings.circular = m_cyclic;
    // The run itself waits until every page has put its settings in place.
    m_commandLineStart = settings.commandLine[0] == u"start";
    settings.serwis = ini.GetString(QStringLiteral("SERWIS")) == u"TRUE" ? 1 : 0;
    ini.Close();
}

// ---- choice of networks and addresses ----

void COdczytDlg::OnCbnSelchangeNetwork() {
    // m_itemToAddress maps each list item to its AddressTable row. Rows of other networks are
    // skipped, and the scan stops at the first row missing from the table.
    ResetContent(kAddressList);
    const NetworkEntry* network = ShownNetwork(GetCurSel(kNetworkCombo));
    if (network != nullptr) {
        int item = 0;
        for (int row = 0; row < m_addressCount && theMatrix.AddressTable.Contains(row); ++row) {
            const AddressRecord& address = theMatrix.AddressTable[row];
            if (address.networkId == network->networkId) {
                AddString(kAddressList, address.primaryAddress);
                m_itemToAddress[static_cast<std::size_t>(item++)] = row;
            }
        }
        // A mixed network still lists its addresses, but a warning is shown.
        if (network->kind == kNetworkMixed) {
            platform::MessageBox(this, Text(35, "MSG_BOX"), platform::ProgramName(),
                                 platform::mb::Ok | platform::mb::IconWarning);
        }
    }
    // Start and Dial stay off until addresses are selected. The timings come from the network's
    // texts through DecimalPrefix, or are 0 when no network is shown.
    SetStartButton(false);
    EnableItem(kModemDial, false);
    m_delayBetweenBytes =
        network != nullptr ? reading::DecimalPrefix(network->delayBetweenBytes) : 0;
    m_answerTimeout = network != nullptr ? reading::DecimalPrefix(network->answerTimeout) : 0;
    m_nextQueryDelay = network != nullptr ? reading::DecimalPrefix(network->nextQueryDelay) : 0;
    SetItemText(kDelayBetweenBytes, QString::number(m_delayBetweenBytes.load()));
    SetItemText(kAnswerTimeout, QString::number(m_answerTimeout.load()));
    SetItemText(kNextQueryDelay, QString::number(m_nextQueryDelay.load()));
    m_selectAll = 0;
}

void COdczytDlg::OnLbnSelchangeAddresses() {
    // The check boxes are read first, so m_allNetworks and m_selectAll match the screen.
    UpdateData(true);
    const int count = GetSelCount(kAddressList);
    SetStatus(platform::SafeFormat(Text(25, "TAB1"), {count}));
    // With an empty selection, Dial is turned off in modem-all mode and Start in every other mode.
    // If Select all was on, the combo and All networks are unlocked and Select all is cleared.
    if (count == 0) {
        m_status = Text(26, "TAB1");
        if (m_allModemNetworks == 1) {
            EnableItem(kModemDial, false);
        } else {
            SetStartButton(false);
        }
        if (m_selectAll != 0) {
            EnableItem(kNetworkCombo, true);
            EnableItem(kAllNetworks, true);
            m_selectAll = 0;
        }
        UpdateData(false);
        return;
    }
    // In all-networks mode, status text 30 counts modem addresses and text 27 counts direct ones.
    if (m_allNetworks != 0) {
        if (m_allModemNetworks == 1) {
            EnableItem(kModemDial, true);
            SetStatus(platform::SafeFormat(Text(30, "TAB1"), {count}));
        } else {
            SetStartButton(true);
            SetStatus(platform::SafeFormat(Text(27, "TAB1"), {count}));
        }
        return;
    }
    // For a single network, the kind decides whether Start or Dial is enabled. A mixed network
    // enables neither.
    if (const NetworkEntry* network = ShownNetwork(GetCurSel(kNetworkCombo))) {
        if (network->kind == kNetworkDirectOnly) {
            SetStartButton(true);
        } else if (network->kind == kNetworkModemOnly) {
            EnableItem(kModemDial, true);
        }
    }
}

void COdczytDlg::OnBnClickedSelectAllAddresses() {
    UpdateData(true);
    const NetworkEntry* network = ShownNetwork(GetCurSel(kNetworkCombo));
    // Index -1 selects every item. The combo and All networks are then locked, and the selection
    // is named after the network shown.
    if (m_selectAll != 0) {
        SetSel(kAddressList, -1, true);
        EnableItem(kAllNetworks, false);
        EnableItem(kNetworkCombo, false);
        if (network != nullptr && network->kind == kNetworkDirectOnly) {
            SetStartButton(true);
        } else if (network != nullptr && network->kind == kNetworkModemOnly) {
            EnableItem(kModemDial, true);
        }
        SetStatus(platform::SafeFormat(Text(25, "TAB1"), {GetCount(kAddressList)}));
        if (network != nullptr) {
            theMatrix.selectionName = network->name;
        }
        return;
    }
    // The selection is cleared, and Start is disabled directly, not through SetStartButton.
    SetSel(kAddressList, -1, false);
    EnableItem(kAllNetworks, true);
    EnableItem(kNetworkCombo, true);
    EnableItem(kStart, false);
    EnableItem(kModemDial, false);
    SetStatus(Text(26, "TAB1"));
}

void COdczytDlg::OnBnClickedAllNetworks() {
    UpdateData(true);
    // Unchecking returns to the list of the network shown in the combo.
    if (m_allNetworks == 0) {
        ResetContent(kAddressList);
        OnCbnSelchangeNetwork();
        EnableItem(kNetworkCombo, true);
        EnableItem(kSelectAll, true);
        SetStartButton(false);
        EnableItem(kModemDial, false);
        SetStatus(Text(26, "TAB1"));
        if (const NetworkEntry* network = ShownNetwork(GetCurSel(kNetworkCombo))) {
            theMatrix.selectionName = network->name;
        }
        return;
    }
    int choice = 0;
    {
        // The chooser is destroyed at the end of this block, before the list is rebuilt. IDOK
        // picks modem-only networks, IDCANCEL picks direct-only ones, and any other result
        // unchecks the box.
        CWyborM_BMDlg dialog(this);
        choice = dialog.DoModal();
    }
    if (choice != platform::IDOK && choice != platform::IDCANCEL) {
        m_allNetworks = 0;
        UpdateData(false);
        return;
    }
    ResetContent(kAddressList);
    const bool modem = choice == platform::IDOK;
    const int wanted = modem ? kNetworkModemOnly : kNetworkDirectOnly;
    m_allModemNetworks = modem ? 1 : 0;
    int items = 0;
    bool mixed = false;
    // Rows past the table's capacity are never read.
    const int rows = std::min(m_addressCount, theMatrix.AddressTable.capacity());
    // The scan steps through runs of adjacent rows with the same networkId. A run whose network
    // has the wanted kind is added and selected whole, and any other row advances by one. For rows
    // A, A, B with A modem-only and a modem choice, items 0 and 1 map to rows 0 and 1, and row 2
    // is passed over.
    for (int row = 0; row < rows;) {
        const QString& id = theMatrix.AddressTable[row].networkId;
        const NetworkEntry* network = reading::NetworkOf(theMatrix, id);
        if (network != nullptr && network->kind == wanted) {
            for (; row < rows && theMatrix.AddressTable[row].networkId == id; ++row) {
                m_itemToAddress[static_cast<std::size_t>(items)] = row;
                AddString(kAddressList, theMatrix.AddressTable[row].primaryAddress);
                SetSel(kAddressList, items, true);
                ++items;
            }
            continue;
        }
        if (network != nullptr && network->kind == kNetworkMixed) {
            mixed = true;
        }
        ++row;
    }
    // The fixed selection names become part of the file name the data tab suggests for export.
    if (items > 0) {
        EnableItem(kNetworkCombo, false);
        EnableItem(kSelectAll, false);
        if (modem) {
            EnableItem(kModemDial, true);
            SetStatus(platform::SafeFormat(Text(30, "TAB1"), {items}));
            theMatrix.selectionName = QStringLiteral("CalaM");
        } else {
            SetStartButton(true);
            SetStatus(platform::SafeFormat(Text(27, "TAB1"), {items}));
            theMatrix.selectionName = QStringLiteral("CalaNM");
        }
        return;
    }
    // When nothing matched, the single-network list returns and the box is unchecked. The message
    // key depends on the choice and on whether a mixed network was passed over: 49 or 50 for
    // modem, 46 or 48 for direct.
    OnCbnSelchangeNetwork();
    SetCheck(kAllNetworks, 0);
    const int key = modem ? (mixed ? 49 : 50) : (mixed ? 46 : 48);
    platform::MessageBox(this, Text(key, "MSG_BOX"), platform::ProgramName(),
                         platform::mb::Ok | platform::mb::IconInformation);
}

void COdczytDlg::OnBnClickedCyclic() {
    UpdateData(true);
    theMatrix.settings.circular = m_cyclic;
    EnableItem(kInterval, m_cyclic != 0);
}

void COdczytDlg::OnEnKillfocusInterval() {
    UpdateData(true);
    const int minutes = reading::DecimalPrefix(m_intervalText);
    // The interval is in minutes. A value below 1, such as "0", shows the notice and is reset to 1
    // in both the field and the settings.
    if (minutes < 1) {
        platform::MessageBox(this, QStringLiteral("Minimalną wartością jest 1 minuta!"),
                             platform::ProgramName(), platform::mb::Ok);
        m_intervalText = QStringLiteral("1");
        theMatrix.settings.interval = 1;
        UpdateData(false);
        return;
    }
    theMatrix.settings.interval = minutes;
}
