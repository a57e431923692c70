/*
 * Writes initial states of concentrator inputs and reads and writes a concentrator's
 * configuration, over the serial line or TCP depending on `theMatrix.settings.koncentrator`. A
 * write click checks the fields through `ExchangeInitialState`, and `StartWrites` takes a snapshot
 * `WriteJob` into one shared `WriteBatch`. It then starts one worker per input to write, each
 * running `RunWrite` under `m_writeLock` and taking `batch.nextInput` in turn. Workers reach the
 * controls only through `RunOnGui`, `Post` and `SetItemText`, and `WriteThreadEnded` counts them
 * down on the GUI thread. Configuration reads and writes run on the GUI thread through
 * `CProtPX07`, with `m_configBuffer` keeping the last whole answer.
 */
#include "reading/CStanyDlg.h"

#include "links/CGniazdo.h"
#include "platform/GuiThread.h"
#include "platform/IconButton.h"
#include "platform/Module.h"
#include "platform/SafeFormat.h"
#include "platform/ScanText.h"
#include "platform/WaitCursor.h"
#include "platform/Workers.h"
#include "reading/InitialState.h"
#include "shell/CMatrix.h"
#include "shell/CParserPlikowINI.h"

#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <climits>

namespace {

// Control ids of the page, whose template (143) the constructor passes to `platform::Dialog`.
constexpr int kIdAddress = 1065;
constexpr int kIdInput = 1066;
constexpr int kIdInitialValue = 1067;
constexpr int kIdAllInputs = 1059;
constexpr int kIdWrite = 1068;
constexpr int kIdWriteStatus = 1202;
constexpr int kIdHistory = 1072;
constexpr int kIdClear = 1073;
constexpr int kIdReadConfig = 1002;
constexpr int kIdWriteConfig = 1080;
constexpr int kIdConfigStatus = 1040;
constexpr int kIdConfigAddress = 1077;
constexpr int kIdFactoryNumber = 1139;
constexpr int kIdSpeed = 1078;
constexpr int kIdParity = 1079;
constexpr int kIdSerial = 1197;
constexpr int kIdEthernet = 1198;

// Button icons; the `Off` variants are shown while the matching button is disabled.
constexpr int kIconRead = 222;
constexpr int kIconWrite = 223;
constexpr int kIconClear = 224;
constexpr int kIconClearOff = 239;
constexpr int kIconReadOff = 241;
constexpr int kIconWriteOff = 242;

// `kDeviceKindCom` is the device kind passed to `m_port.Open`. A serial configuration read is
// tried only with parity index `kParityOdd`. A `modemLinkState` equal to `kModemConnected` sends
// initial-state writes over TCP, and `kLockTimeout` is what `LockHold` passes to `Acquire`.
constexpr int kDeviceKindCom = 1;
constexpr int kParityOdd = 3;
constexpr int kModemConnected = 1;
constexpr int kLockTimeout = 250;

// Section names of the language file read by `TabText`, `BoxText` and `TemplateText`.
const QString kTab = QStringLiteral("TAB3");
const QString kMsgBox = QStringLiteral("MSG_BOX");
const QString kMsgTemplate = QStringLiteral("MSG_TEMPLATE");

// The class library's prompts for values the data exchange refuses.
const QString kPromptInteger = QStringLiteral("Please enter an integer.");
const QString kPromptByte = QStringLiteral("Please enter an integer between 0 and 255.");

// Pairs a static control with the key of its text in the `TAB3` section.
struct Label {
    int control;
    int key;
};

// Set once by `OnInitDialog`. Keys may repeat: 1140 and 1141 share 17, and 1116 and 1203 share 13.
constexpr Label kLabels[] = {
    {1108, 1},  {1107, 2},  {1109, 3},  {1110, 4},  {1117, 8},  {1113, 9},  {1114, 10},
    {1115, 11}, {1116, 13}, {1111, 14}, {1142, 16}, {1140, 17}, {1141, 17}, {1143, 18},
    {1147, 22}, {1148, 23}, {1059, 24}, {1185, 25}, {1198, 26}, {1197, 27}, {1203, 13},
};

// The controls of the initial-state part that OnInitDialog opens by STATE_CONF.
constexpr int kStateConfControls[] = {kIdAddress, kIdInput,   kIdInitialValue, kIdWrite,
                                      kIdHistory, kIdClear,   kIdAllInputs,    kIdReadConfig,
                                      kIdSerial,  kIdEthernet};

// The controls a write disables while it runs.
constexpr int kWriteControls[] = {kIdAddress, kIdInput, kIdAllInputs, kIdInitialValue,
                                  kIdWrite,   kIdClear, 1108,         1109,
                                  1110,       1141};

// Keeps a negative pause from the settings from turning into a huge unsigned one: -5 gives 0, 300
// stays 300.
unsigned NonNegative(int ms) {
    return ms > 0 ? static_cast<unsigned>(ms) : 0U;
}

// A whole number as the data exchange reads it: blanks, an optional sign, digits, blanks.
std::optional<long long> ParseWhole(QStringView text) {
    // Traces: " -12 " skips the blank, notes the sign, reads 12, skips the trailing blank, ends at
    // the text's end and gives -12. "12a" stops at 'a', which is no blank, so `i` is short of the
    // end and the result is empty.
    qsizetype i = 0;
    // Only spaces and tabs count as blanks; a newline makes the text fail.
    const auto blank = [&text](qsizetype at) {
        return at < text.size() && (text[at] == u' ' || text[at] == u'\t');
    };
    while (blank(i)) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Capped at 2^40, so a long digit string cannot overflow `long long`. The capped value
        // still lies outside the `int` range, so `ExchangeInitialState` refuses it all the same.
        value = std::min<long long>(value * 10 + (text[i].unicode() - u'0'), 1LL << 40);
        digits = true;
    }
    while (blank(i)) {
        ++i;
    }
    // Empty text, blanks alone or a sign alone has no digits and gives nothing.
    if (!digits || i != text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Leaves the write lock at every way out of a write.
class LockHold {
public:
    // Takes the lock with the `kLockTimeout` wait; the destructor releases it on every return path
    // of `RunWrite`.
    explicit LockHold(TSynchroBase& lock) : lock_(lock) { lock_.Acquire(kLockTimeout); }
    ~LockHold() { lock_.Release(); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    TSynchroBase& lock_;
};

} // namespace

CStanyDlg::CStanyDlg(QWidget* parent) : platform::Dialog(143, parent) {}

// Setting the shared stop flag makes a worker not yet past the lock return from `RunWrite` without
// sending. Each worker kept in `m_workers` is then waited for.
CStanyDlg::~CStanyDlg() {
    m_stop->store(true);
    for (const auto& worker : m_workers) {
        platform::WaitServingGui(worker.get());
    }
}

QString CStanyDlg::TabText(int key) const {
    return m_texts.GetValue(key, kTab);
}

QString CStanyDlg::BoxText(int key) const {
    return m_texts.GetValue(key, kMsgBox);
}

QString CStanyDlg::TemplateText(int key) const {
    return m_texts.GetValue(key, kMsgTemplate);
}

// Every box of the page carries the program's name as its title.
void CStanyDlg::Box(const QString& text, unsigned type) {
    platform::MessageBox(this, text, platform::ProgramName(), type);
}

// The failure text goes both into a box and into the write-status field.
void CStanyDlg::Fail(const QString& text, unsigned type) {
    Box(text, type);
    SetItemText(kIdWriteStatus, text);
}

// The icon change goes through `Post`, which hands the dialog to the lambda; the button is looked
// up there, and a missing one is skipped.
void CStanyDlg::SetButtonIcon(int id, int iconId) {
    Post([id, iconId](platform::Dialog& d) {
        if (auto* button = d.Item<platform::IconButton>(id)) {
            button->SetIcon(iconId);
        }
    });
}

bool CStanyDlg::OnInitDialog() {
    platform::Dialog::OnInitDialog();
    // Must come before any `TabText`, `BoxText` or `TemplateText` call, since all of them read
    // this language file.
    m_texts.SetFileName(theMatrix.languagePath);
    for (const auto& label : kLabels) {
        SetItemText(label.control, TabText(label.key));
    }
    const struct {
        int id;
        int key;
    } buttons[] = {{kIdWrite, 5}, {kIdReadConfig, 7}, {kIdWriteConfig, 12}, {kIdClear, 6}};
    for (const auto& b : buttons) {
        if (auto* button = Item<platform::IconButton>(b.id)) {
            button->SetFlat(false);
            button->SetTooltipText(TabText(b.key));
        }
    }
    // Limits the typed length to what `ExchangeInitialState` and `ExchangeConfig` keep anyway
    // through `left()`.
    for (const auto& [id, chars] : {std::pair{kIdAddress, concentrator::kAddressChars},
                                    std::pair{kIdConfigAddress, concentrator::kAddressChars},
                                    std::pair{kIdFactoryNumber, concentrator::kFactoryChars}}) {
        if (auto* edit = Item<QLineEdit>(id)) {
            edit->setMaxLength(chars);
        }
    }
    // The factory number is shown and written as hexadecimal digits.
    if (auto* edit = Item<QLineEdit>(kIdFactoryNumber)) {
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), edit));
    }

    // Defaults of the initial-state fields before `UpdateData(false)` shows them.
    m_address = QStringLiteral("01");
    m_input = 1;
    m_allInputs = 0;

    // Fills `stateConf` and `koncentrator` from `config.ini`; it has to run before both are tested
    // below.
    ReadConfigKeys();

    const SettingsBlock& settings = theMatrix.settings;
    // The initial-state controls open only when `STATE_CONF` was exactly `TRUE`.
    const bool usable = settings.stateConf == 1;
    for (const int id : kStateConfControls) {
        EnableItem(id, usable);
    }
    SetButtonIcon(kIdWrite, usable ? kIconWrite : kIconWriteOff);
    SetButtonIcon(kIdClear, usable ? kIconClear : kIconClearOff);
    SetButtonIcon(kIdReadConfig, usable ? kIconRead : kIconReadOff);
    // The configuration controls open with the first whole configuration read.
    EnableConfigControls(false);

    // The radio pair mirrors `koncentrator`: 0 checks serial, any other value checks Ethernet.
    SetCheck(kIdSerial, settings.koncentrator == 0 ? 1 : 0);
    SetCheck(kIdEthernet, settings.koncentrator == 0 ? 0 : 1);

    ResetContent(kIdParity);
    for (const QString& parity : concentrator::Parities()) {
        AddString(kIdParity, parity);
    }
    ResetContent(kIdSpeed);
    for (const QString& speed : concentrator::Speeds()) {
        AddString(kIdSpeed, speed);
    }
    SetButtonIcon(kIdWriteConfig, kIconWriteOff);
    EnableItem(kIdWriteConfig, false);
    SetCurSel(kIdParity, 0);
    SetCurSel(kIdSpeed, 0);

    m_configAddress = QStringLiteral("01");
    // Status text 29 stands until the first configuration read.
    m_configStatus = BoxText(29);

    // Every pulse-constant list gets the same entries, with the first selected.
    for (const int list : concentrator::kConstantLists) {
        ResetContent(list);
        for (const QString& constant : concentrator::PulseConstants()) {
            AddString(list, constant);
        }
        SetCurSel(list, 0);
    }

    if (auto* parity = Item<QComboBox>(kIdParity)) {
        parity->setToolTip(TabText(19));
    }
    if (auto* speed = Item<QComboBox>(kIdSpeed)) {
        speed->setToolTip(TabText(20));
    }

    // Members to the controls, through `DoDataExchange(false)`.
    UpdateData(false);

    // Handlers are bound last, so no click can reach a half-filled page.
    OnClicked(kIdWrite, [this] { OnBnClickedWriteInitialState(); });
    OnClicked(kIdClear, [this] { OnBnClickedClearHistory(); });
    OnClicked(kIdReadConfig, [this] { OnBnClickedReadConfig(); });
    OnClicked(kIdWriteConfig, [this] { OnBnClickedWriteConfig(); });
    OnClicked(kIdAllInputs, [this] { OnBnClickedAllInputs(); });
    OnClicked(kIdSerial, [this] { OnBnClickedSerialLink(); });
    OnClicked(kIdEthernet, [this] { OnBnClickedEthernetLink(); });
    return true;
}

// When `config.ini` cannot be opened (`Open` not 0), both settings stay as they are. When it
// opens, any value but exactly `TRUE`, a missing key included, gives 0.
void CStanyDlg::ReadConfigKeys() {
    CParserPlikowINI ini;
    if (ini.Open(QStringLiteral("config.ini")) != 0) {
        return;
    }
    SettingsBlock& settings = theMatrix.settings;
    settings.stateConf = ini.GetString(QStringLiteral("STATE_CONF")) == u"TRUE" ? 1 : 0;
    settings.koncentrator = ini.GetString(QStringLiteral("KONCENTRATOR")) == u"TRUE" ? 1 : 0;
    ini.Close();
}

bool CStanyDlg::DoDataExchange(bool save) {
    // Short-circuit: when a value of the initial-state part is refused, the configuration part is
    // not exchanged.
    return ExchangeInitialState(save) && ExchangeConfig(save);
}

// Always returns false, so a caller can end its own exchange with `return Refuse(...)`; the focus
// goes to the refused control.
bool CStanyDlg::Refuse(int id, const QString& prompt) {
    platform::MessageBox(this, prompt, platform::ProgramName(),
                         platform::mb::Ok | platform::mb::IconWarning);
    if (QWidget* control = GetDlgItem(id)) {
        control->setFocus();
    }
    return false;
}

// On save, values are taken in order: address, initial value, input, all-inputs check. A refusal
// leaves the members after it unchanged, while those before it are already stored.
bool CStanyDlg::ExchangeInitialState(bool save) {
    // A running write holds these values.
    if (WritesPending()) {
        return true;
    }
    if (!save) {
        SetItemText(kIdAddress, m_address);
        SetItemText(kIdInitialValue, QString::number(m_initialValue));
        SetItemText(kIdInput, QString::number(m_input));
        SetCheck(kIdAllInputs, m_allInputs);
        return true;
    }
    m_address = ItemText(kIdAddress).left(concentrator::kAddressChars);
    const auto value = ParseWhole(ItemText(kIdInitialValue));
    // "3000000000" parses but lies above `INT_MAX`, so the integer prompt is shown and the focus
    // moves to the value.
    if (!value || *value < INT_MIN || *value > INT_MAX) {
        return Refuse(kIdInitialValue, kPromptInteger);
    }
    m_initialValue = static_cast<std::int32_t>(*value);
    const auto input = ParseWhole(ItemText(kIdInput));
    // Only the byte range is checked here; whether the input exists on a concentrator is tested at
    // the write click.
    if (!input || *input < 0 || *input > 255) {
        return Refuse(kIdInput, kPromptByte);
    }
    m_input = static_cast<std::uint8_t>(*input);
    m_allInputs = GetCheck(kIdAllInputs) != 0 ? 1 : 0;
    return true;
}

// Never refuses: the texts are only cut to their maximum lengths.
bool CStanyDlg::ExchangeConfig(bool save) {
    if (!save) {
        SetItemText(kIdConfigAddress, m_configAddress);
        SetItemText(kIdConfigStatus, m_configStatus);
        SetItemText(kIdFactoryNumber, m_factoryNumber);
        return true;
    }
    m_configAddress = ItemText(kIdConfigAddress).left(concentrator::kAddressChars);
    m_configStatus = ItemText(kIdConfigStatus);
    m_factoryNumber = ItemText(kIdFactoryNumber).left(concentrator::kFactoryChars);
    return true;
}

void CStanyDlg::OnBnClickedClearHistory() {
    ResetContent(kIdHistory);
}

void CStanyDlg::OnBnClickedAllInputs() {
    if (!ExchangeInitialState(true)) {
        // Another value was refused: the box itself still decides.
        m_allInputs = GetCheck(kIdAllInputs) != 0 ? 1 : 0;
        EnableItem(kIdInput, m_allInputs == 0);
        return;
    }
    // The input field is off while all inputs are chosen, since the batch then starts at `m_input`
    // and walks upward.
    EnableItem(kIdInput, m_allInputs == 0);
    // Writes the parsed values back, so " 07" in the input field shows as 7.
    ExchangeInitialState(false);
}

// Only the checked button of the pair changes the setting; it is read again at each write and
// configuration action.
void CStanyDlg::OnBnClickedSerialLink() {
    if (GetCheck(kIdSerial) != 0) {
        theMatrix.settings.koncentrator = 0;
    }
}

void CStanyDlg::OnBnClickedEthernetLink() {
    if (GetCheck(kIdEthernet) != 0) {
        theMatrix.settings.koncentrator = 1;
    }
}

// Disables or enables the controls listed in `kWriteControls` and swaps the write and clear icons
// to match.
void CStanyDlg::SetInitialStateControls(bool enable) {
    for (const int id : kWriteControls) {
        EnableItem(id, enable);
    }
    SetButtonIcon(kIdWrite, enable ? kIconWrite : kIconWriteOff);
    SetButtonIcon(kIdClear, enable ? kIconClear : kIconClearOff);
}

// From a worker thread the call re-posts itself to the GUI thread. The `QPointer` drops it when
// the page is gone by then.
void CStanyDlg::EnableInputs(bool enable) {
    if (!platform::IsGuiThread()) {
        QPointer<CStanyDlg> self(this);
        platform::RunOnGui([self, enable] {
            if (self) {
                self->EnableInputs(enable);
            }
        });
        return;
    }
    if (!enable) {
        SetInitialStateControls(false);
        return;
    }
    // During an all-inputs batch the controls stay off between the writes and come back only once
    // `m_input` is at `kLastInput`; a single write brings them back at once.
    if (m_allInputs == 0 || m_input == initialstate::kLastInput) {
        SetInitialStateControls(true);
    }
    // A finished all-inputs batch clears the check, so the next click writes one input.
    if (m_allInputs != 0 && m_input == initialstate::kLastInput) {
        SetCheck(kIdAllInputs, 0);
        m_allInputs = 0;
    }
}

void CStanyDlg::EnableConfigControls(bool enable) {
    for (const int list : concentrator::kConstantLists) {
        EnableItem(list, enable);
    }
    EnableItem(kIdParity, enable);
    EnableItem(kIdSpeed, enable);
    EnableItem(kIdFactoryNumber, enable);
    EnableItem(kIdConfigAddress, enable);
}

// ---- initial-state writes ----

void CStanyDlg::OnBnClickedWriteInitialState() {
    // A refused value has had its prompt; nothing is written with the values before it.
    if (!ExchangeInitialState(true)) {
        return;
    }
    // An address that names no concentrator would reach another one.
    if (!initialstate::AddressByte(m_address)) {
        Box(BoxText(24), platform::mb::Ok | platform::mb::IconInformation);
        return;
    }
    // A single write and a batch share this range test, but a batch tests it only after the user
    // has confirmed.
    const bool validInput =
        m_input >= initialstate::kFirstInput && m_input <= initialstate::kLastInput;
    const auto invalidInput = [this] {
        Box(BoxText(12), platform::mb::Ok | platform::mb::IconInformation);
    };
    if (m_allInputs == 0) {
        if (!validInput) {
            invalidInput();
            return;
        }
        // A single write is a batch of one worker.
        StartWrites(1);
        return;
    }
    if (platform::MessageBox(this, BoxText(34), BoxText(33),
                             platform::mb::YesNo | platform::mb::IconInformation) !=
        platform::IDYES) {
        return;
    }
    if (!validInput) {
        invalidInput();
        return;
    }
    // One worker per input from `m_input` up to `kLastInput`: 12 workers when these are 5 and 16.
    StartWrites(initialstate::kLastInput + 1 - m_input);
}

void CStanyDlg::StartWrites(int count) {
    // Finished workers are dropped first, so `m_workers` holds only those still running.
    std::erase_if(m_workers, [](const auto& worker) { return !worker->IsRunning(); });
    // Taken once, at the click: a change of the settings during the batch moves none of it.
    auto batch = std::make_shared<WriteBatch>();
    batch->job = TakeJob();
    batch->nextInput = m_input;
    SetItemText(kIdWriteStatus, TabText(28));
    EnableInputs(false);
    for (int i = 0; i < count; ++i) {
        // Counted before the worker starts and taken back when `StartWorker` returns null. The
        // second callable sets the stop flag that every worker shares.
        ++m_pendingWrites;
        auto worker = platform::StartWorker([this, batch] { InitialStateThread(this, batch); },
                                            [stop = m_stop] { stop->store(true); });
        if (worker == nullptr) {
            --m_pendingWrites; // the program is closing
            return;
        }
        m_workers.push_back(std::move(worker));
    }
}

// Runs one write, then reports its end to the GUI thread; the `QPointer` skips the report when the
// page has been destroyed.
int CStanyDlg::InitialStateThread(CStanyDlg* page, const std::shared_ptr<WriteBatch>& batch) {
    page->RunWrite(*batch);
    QPointer<CStanyDlg> self(page);
    platform::RunOnGui([self] {
        if (self) {
            self->WriteThreadEnded();
        }
    });
    return 0;
}

void CStanyDlg::WriteThreadEnded() {
    // Never goes below zero, even when more ends arrive than were counted.
    if (m_pendingWrites > 0) {
        --m_pendingWrites;
    }
    if (m_pendingWrites == 0 && m_allInputs != 0) {
        // The batch ended short of input 16 (a link failure stopped it): the controls come
        // back.
        SetCheck(kIdAllInputs, 0);
        m_allInputs = 0;
        EnableInputs(true);
    }
}

CStanyDlg::WriteJob CStanyDlg::TakeJob() const {
    const SettingsBlock& settings = theMatrix.settings;
    WriteJob job;
    job.addressText = m_address;
    // The click has already refused an address without a byte, so the 0 fallback is not reached
    // from there.
    job.address = initialstate::AddressByte(m_address).value_or(0);
    job.input = m_input;
    job.value = m_initialValue;
    job.allInputs = m_allInputs != 0;
    // While a modem connection of the reading tab holds the serial line, the write goes
    // over TCP.
    job.overSerial = settings.koncentrator == 0 && settings.modemLinkState != kModemConnected;
    job.comIndex = settings.comIndex;
    job.parityIndex = settings.parityIndex;
    job.baudIndex = settings.baudIndex;
    job.ipText = settings.ipText;
    job.tcpPort = settings.port;
    job.byteDelay = settings.delayBetweenBytes;
    job.answerTimeout = settings.answerTimeout;
    return job;
}

void CStanyDlg::RunWrite(WriteBatch& batch) {
    const LockHold hold(m_writeLock);
    // A link failure ends the batch: the writes after it do not begin.
    if (m_stop->load() || batch.stopped) {
        return;
    }
    WriteJob job = batch.job;
    // The workers of one batch hold the same job and differ only in the input they take here under
    // the lock.
    job.input = batch.nextInput;

    const auto frame = ConcentratorInitialStateRequest::Build(job.address, job.input, job.value);
    std::array<std::uint8_t, initialstate::kMaxAnswer> answer{};
    const std::optional<int> received =
        job.overSerial ? SendSerial(job, frame.bytes, answer) : SendTcp(job, frame.bytes, answer);
    // Only a link failure gives no count; a short or empty answer still reaches `ShowResult` as
    // unconfirmed.
    if (!received) {
        batch.stopped = true;
        EnableInputs(true);
        return;
    }
    // A count above the answer buffer's size is cut to it, and a negative one to 0, before the
    // confirmation test.
    const auto count = static_cast<std::size_t>(std::clamp(*received, 0, int(answer.size())));
    ShowResult(job, initialstate::IsConfirmed(std::span(answer).first(count)));
    // A TCP client is closed inside `SendTcp`; the serial port is closed here after each write.
    if (job.overSerial) {
        m_port.Close();
    }
    EnableInputs(true);
    // The next write of an all-inputs batch writes the next input.
    if (job.allInputs && batch.nextInput < initialstate::kLastInput) {
        ++batch.nextInput;
        QPointer<CStanyDlg> self(this);
        platform::RunOnGui([self] {
            if (self) {
                ++self->m_input;
            }
        });
    }
}

std::optional<int> CStanyDlg::SendSerial(const WriteJob& job, std::span<const std::uint8_t> frame,
                                         std::span<std::uint8_t> answer) {
    // `m_port.Open` returns 0 on failure, unlike `m_link.Open`, which returns 0 on success.
    if (m_port.Open(kDeviceKindCom, job.comIndex, job.parityIndex, job.baudIndex) == 0) {
        Fail(TemplateText(3), platform::mb::Ok);
        return std::nullopt;
    }
    const auto notOpen = [this] {
        Fail(TemplateText(8), platform::mb::Ok | platform::mb::IconError);
        return std::nullopt;
    };
    if (!m_port.IsOpen()) {
        return notOpen();
    }
    // Purged before sending, so stale bytes on the line do not enter the answer.
    m_port.Purge();
    if (!m_port.IsOpen()) {
        return notOpen();
    }
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // One byte per write, each followed by the configured pause. The box text is formatted
        // with the index of the byte that failed.
        if (m_port.Write(frame.subspan(i, 1)) != 1) {
            Box(platform::SafeFormat(TemplateText(5), {static_cast<int>(i)}), platform::mb::Ok);
            SetItemText(kIdWriteStatus, TemplateText(5));
            // Not left held: the other tabs open the same port.
            m_port.Close();
            return std::nullopt;
        }
        CWirtelPort::Delay(NonNegative(job.byteDelay));
    }
    if (!m_port.IsOpen()) {
        Fail(BoxText(8), platform::mb::Ok | platform::mb::IconError);
        return std::nullopt;
    }
    // At most `kMaxAnswer` bytes are collected, whatever the caller's span size.
    const auto room = answer.first(std::min(answer.size(), initialstate::kMaxAnswer));
    const int silence = std::max(job.answerTimeout, 0);
    // Unlike `SendTcp`, no confirmation test is passed here. The answer time-out is both the
    // silence and the input to the bound.
    return CProtPX07::CollectAnswer(
        m_port.m_handle, room, nullptr, silence,
        CProtPX07::AnswerBoundMs(room.size(), job.baudIndex, job.parityIndex, silence));
}

std::optional<int> CStanyDlg::SendTcp(const WriteJob& job, std::span<const std::uint8_t> frame,
                                      std::span<std::uint8_t> answer) {
    // Only a plain dotted quad is accepted; a host name or an address with a port gives box 41.
    const auto octets = platform::DottedQuadAlone(job.ipText);
    if (!octets) {
        Fail(BoxText(41), platform::mb::Ok | platform::mb::IconInformation);
        return std::nullopt;
    }
    if (job.tcpPort <= 0) {
        Fail(BoxText(42), platform::mb::Ok | platform::mb::IconInformation);
        return std::nullopt;
    }
    CGniazdo client;
    // The receive time-out the socket connects with is the silence that ends the answer.
    const int silence = client.m_receiveTimeout;
    const auto& o = *octets;
    if (client.Connect(o[0], o[1], o[2], o[3], job.tcpPort) != 1) {
        Fail(BoxText(43), platform::mb::Ok | platform::mb::IconWarning);
        return std::nullopt;
    }
    // Stored after the connection: the receive keeps the client's own time-out, the byte
    // pause applies to the send.
    client.SetTimeouts(job.answerTimeout, job.byteDelay);
    int received = 0;
    // A short send puts text 44 in the status and returns 0, not an empty result. The batch then
    // goes on, and `ShowResult` reports this input as unconfirmed.
    if (client.SendBytes(frame) < static_cast<int>(frame.size())) {
        SetItemText(kIdWriteStatus, BoxText(44));
    } else {
        // The answer may come in pieces: collected until its confirmation or a second without
        // a byte (the client's receive time-out), at most as long as the concentrator's line
        // takes for the longest answer plus that second.
        const auto room = answer.first(std::min(answer.size(), initialstate::kMaxAnswer));
        const int bound =
            CProtPX07::AnswerBoundMs(room.size(), job.baudIndex, job.parityIndex, silence);
        received = std::max(
            CProtPX07::CollectAnswer(client, room, initialstate::IsConfirmed, silence, bound), 0);
    }
    client.Close();
    // The client is closed first, then the answer time-out is waited out before the next worker
    // may use the link.
    CGniazdo::Delay(NonNegative(job.answerTimeout));
    return received;
}

void CStanyDlg::ShowResult(const WriteJob& job, bool confirmed) {
    if (!confirmed) {
        AddHistoryLine(platform::SafeFormat(BoxText(11), {job.input}));
        SetItemText(kIdWriteStatus, TabText(30));
        return;
    }
    if (!job.allInputs) {
        Box(platform::SafeFormat(BoxText(9), {job.input}),
            platform::mb::Ok | platform::mb::IconInformation);
        SetItemText(kIdWriteStatus, TabText(29));
    }
    AddHistoryLine(platform::SafeFormat(BoxText(10), {job.addressText, job.input, job.value}));
    SetItemText(kIdWriteStatus, TabText(29));
}

void CStanyDlg::AddHistoryLine(const QString& line) {
    AddString(kIdHistory, line);
    // The newest line is selected, so it is the one marked in the history list.
    SetCurSel(kIdHistory, GetCount(kIdHistory) - 1);
}

// ---- concentrator configuration ----

void CStanyDlg::FillSerialSettings() {
    const SettingsBlock& settings = theMatrix.settings;
    // No wake-up mode: the concentrator is addressed directly with the tab-wide serial settings.
    m_serialSettings = SerialLinkSettings{.portIndex = settings.comIndex,
                                          .baudIndex = settings.baudIndex,
                                          .parityIndex = settings.parityIndex,
                                          .byteDelay = settings.delayBetweenBytes,
                                          .answerTimeout = settings.answerTimeout,
                                          .nextQueryDelay = settings.nextQueryDelay,
                                          .wakeUpMode = kWakeUpNone};
}

// The error texts `CProtPX07` shows, taken from `MSG_BOX` under the protocol's own keys.
CProtPX07::Texts CStanyDlg::ProtocolTexts() const {
    return {.noConnection = BoxText(CProtPX07::kTextNoConnection),
            .notSent = BoxText(CProtPX07::kTextNotSent),
            .shortAnswer = BoxText(CProtPX07::kTextShortAnswer),
            .noAnswer = BoxText(CProtPX07::kTextNoAnswer)};
}

void CStanyDlg::ShowConfig() {
    // Decodes the stored answer into the controls. Once a read has succeeded, the write button and
    // the configuration controls open.
    const concentrator::ConfigValues values = concentrator::ValuesOf(m_configBuffer);
    for (int k = 0; k < concentrator::kInputs; ++k) {
        SetCurSel(concentrator::kConstantLists[static_cast<std::size_t>(k)],
                  values.constants[static_cast<std::size_t>(k)]);
    }
    m_factoryNumber = values.factoryNumber;
    SetCurSel(kIdParity, values.parity);
    SetCurSel(kIdSpeed, values.speed);
    m_configAddress = values.address;
    SetButtonIcon(kIdWriteConfig, kIconWrite);
    EnableItem(kIdWriteConfig, true);
    m_configStatus = BoxText(27);
    EnableConfigControls(true);
}

void CStanyDlg::OnBnClickedReadConfig() {
    const platform::WaitCursor wait;
    // Cleared before the read, so after a failed read the factory field shows empty, even though
    // `m_configBuffer` still holds the previous answer.
    m_factoryNumber.clear();
    const SettingsBlock& settings = theMatrix.settings;
    // Read into a copy: the buffer keeps the last whole answer, whatever this one brings.
    ConcentratorConfigBuffer answer = m_configBuffer;
    // Stays -1 on every refused path (wrong parity, link not opened, bad IP or port), which
    // reports failure below.
    int count = -1;
    if (settings.koncentrator == 0) {
        FillSerialSettings();
        if (settings.parityIndex != kParityOdd) {
            Box(BoxText(40), platform::mb::Ok | platform::mb::IconInformation);
        } else {
            m_link.SetLink(m_serialSettings, nullptr, kLinkSerial);
            // `m_link.Open` returns 0 on success.
            if (m_link.Open() == 0) {
                CProtPX07 protocol(ProtocolTexts());
                protocol.SetTransport(&m_link);
                count = protocol.ReadConfig(answer);
            }
        }
    } else if (const auto octets = platform::DottedQuadAlone(settings.ipText); !octets) {
        Box(BoxText(41), platform::mb::Ok | platform::mb::IconInformation);
    } else if (settings.port <= 0) {
        Box(BoxText(42), platform::mb::Ok | platform::mb::IconInformation);
    } else {
        // The byte pause and the answer time-out, and the line's speed for the answer's bound.
        FillSerialSettings();
        CProtPX07 protocol(ProtocolTexts());
        count = protocol.ReadConfigTcp(answer, *octets, settings.port, m_serialSettings);
    }
    // Only an answer of exactly `kAnswerLength` bytes replaces the stored buffer and is shown.
    if (count == CProtPX07::kAnswerLength) {
        m_configBuffer = answer;
        ShowConfig();
    } else {
        m_configStatus = BoxText(28);
    }
    ExchangeConfig(false);
    // Closed on every path, including the TCP path, which never opened it.
    m_link.Close();
}

void CStanyDlg::OnBnClickedWriteConfig() {
    const platform::WaitCursor wait;
    // The address and factory number are taken from the fields, while the speed, parity and
    // constants come from the lists' current selections.
    ExchangeConfig(true);
    concentrator::ConfigValues values;
    values.speed = GetCurSel(kIdSpeed);
    values.parity = GetCurSel(kIdParity);
    // Tested before anything is changed or sent; a refused pair leaves the buffer and the status
    // as they were.
    if (!concentrator::IsWritable(m_configAddress, m_factoryNumber)) {
        Box(BoxText(24), platform::mb::Ok | platform::mb::IconInformation);
        return;
    }
    values.address = m_configAddress;
    values.factoryNumber = m_factoryNumber;
    for (int k = 0; k < concentrator::kInputs; ++k) {
        values.constants[static_cast<std::size_t>(k)] =
            GetCurSel(concentrator::kConstantLists[static_cast<std::size_t>(k)]);
    }
    // The stored buffer takes the new values before sending, so a later read that fails still
    // keeps these.
    concentrator::Fill(m_configBuffer, values);

    const SettingsBlock& settings = theMatrix.settings;
    const auto statusOf = [this](int result) {
        return BoxText(result == CProtPX07::kConfirmed ? 25 : 26);
    };
    // Unlike a read, a serial write does not require the odd-parity index.
    if (settings.koncentrator == 0) {
        FillSerialSettings();
        m_link.SetLink(m_serialSettings, nullptr, kLinkSerial);
        if (m_link.Open() != 0) {
            // Nothing went out: the write failed.
            m_configStatus = BoxText(26);
        } else {
            CProtPX07 protocol(ProtocolTexts());
            protocol.SetTransport(&m_link);
            // A copy is sent, so the protocol works on its own buffer.
            const ConcentratorConfigBuffer sent = m_configBuffer;
            m_configStatus = statusOf(protocol.WriteConfig(sent));
        }
        ExchangeConfig(false);
        m_link.Close();
        return;
    }
    const auto octets = platform::DottedQuadAlone(settings.ipText);
    // A bad IP returns without changing the status or refreshing the fields; a bad port sets
    // failure status 26.
    if (!octets) {
        Box(BoxText(41), platform::mb::Ok | platform::mb::IconInformation);
        return;
    }
    if (settings.port <= 0) {
        Box(BoxText(42), platform::mb::Ok | platform::mb::IconInformation);
        m_configStatus = BoxText(26);
    } else {
        FillSerialSettings();
        CProtPX07 protocol(ProtocolTexts());
        m_configStatus = statusOf(
            protocol.WriteConfigTcp(m_configBuffer, *octets, settings.port, m_serialSettings));
    }
    ExchangeConfig(false);
}
