#pragma once

#include "links/CAnalizaMBUS.h"
#include "links/CWirtelPort.h"
#include "platform/Dialog.h"
#include "platform/Workers.h"
#include "shell/CCzytnikINI.h"
#include "shell/TSynchro.h"

#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

struct AddressRecord;

// Controls of the reading tab (template 129).
namespace odczyt {
enum Control : int {
    kStart = 1002,
    kQueryProgress = 1005,
    kQueueProgress = 1006,
    kDataText = 1010,
    kAnswerLine = 1011,
    kDelayBetweenBytes = 1012,
    kAnswerTimeout = 1013,
    kNextQueryDelay = 1014,
    kServiceText = 1032,
    kStop = 1040,
    kReadingList = 1041,
    kModemDial = 1042,
    kStatus = 1043,
    kModemHangUp = 1048,
    kQueriesLamp = 1050,
    kAnswersLamp = 1051,
    kNetworkCombo = 1057,
    kAddressList = 1058,
    kSelectAll = 1059,
    kAllNetworks = 1060,
    kCyclic = 1087,
    kInterval = 1088,
};

// Icons of the buttons and lamps.
enum Icon : int {
    kIconHangUp = 207,
    kIconDial = 213,
    kIconStartOn = 217,
    kIconStopOn = 218,
    kIconStartOff = 229,
    kIconStopOff = 232,
    kIconLampLit = 141,
    kIconLampDark = 142,
};

// The window timer of the cyclic schedule.
inline constexpr int kCyclicTimer = 2;
} // namespace odczyt

// The reading tab: the choice of networks and addresses, reading runs on a worker thread with
// retries, repeated and cyclic runs and their reports, and modem dialling.
class COdczytDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit COdczytDlg(QWidget* parent = nullptr);
    // Asks a run still going to stop and waits for it (the program's exit has stopped every
    // worker before the pages go; this covers a page destroyed on its own).
    ~COdczytDlg() override;

    bool OnInitDialog() override;
    // Esc does not close the page.
    void OnCancel() override {}
    // A command-line run starts once every page, the configuration tab included, has put its
    // settings in place.
    void OnAllPagesCreated() override;

    // ---- choice of networks and addresses ----
    void OnCbnSelchangeNetwork();
    void OnBnClickedSelectAllAddresses();
    void OnBnClickedAllNetworks();
    void OnLbnSelchangeAddresses();
    void OnBnClickedCyclic();
    void OnEnKillfocusInterval();

    // ---- run control ----
    void OnBnClickedStart();
    // The start handler, called by an ending run for its immediate repeat; true when a new
    // run was started.
    bool StartRun();
    void OnBnClickedStop();
    void OnTimer(int timerId);

    // ---- modem line ----
    void OnBnClickedModemDial();
    void OnBnClickedModemHangUp();

    // ---- the run ----
    // One reading run over the queue; returns 0.
    static int ReadingThread(COdczytDlg* dialog);

    // ---- run reports ----
    // Each shows its own box when its file cannot be written, and then returns false.
    bool WriteRawLog();
    bool WriteResultsXls();

    // The pause between bytes, answer time-out and pause before the next query of
    // "timeout.ini" into the settings; a value line that is missing or holds no number leaves
    // its setting as it is.
    void ReadTimeoutFile();
    // REPEAT, RECURRENCE, INTERVAL, CIRCULAR and SERWIS of "config.ini" into the settings;
    // nothing changes when the file cannot be opened. Notes a command-line start.
    void ReadConfigKeys();

    // Members to the controls (false) or from them (true).
    void UpdateData(bool fromControls);

    CAnalizaMBUS m_decoder;
    TSynchroCriticalSection m_runLock{1};
    std::atomic<std::uint8_t> m_stopRequested{0};
    QString m_rawLog; // the run's hex dump; the worker's own
    CWirtelPort m_port;
    std::atomic<int> m_delayBetweenBytes{0};
    std::atomic<int> m_answerTimeout{0};
    std::atomic<int> m_nextQueryDelay{0};
    QString m_status;
    std::atomic<int> m_selectAll{0};
    std::atomic<int> m_allNetworks{0};
    int m_cyclic = 0;
    QString m_intervalText;
    std::array<int, 2000> m_itemToAddress{};
    int m_allModemNetworks = 0;
    std::atomic<int> m_socketOpen{0};
    int m_gotCalculator = 0;
    int m_gotConcentrator = 0;
    int m_concentratorRows = 0;
    std::array<int, 2000> m_selectedItems{};
    std::atomic<int> m_selCount{0};
    std::atomic<int> m_recurrenceCount{0};
    std::atomic<int> m_busy{0};
    int m_addressCount = 0;
    CCzytnikINI m_texts;

    // Timer 2 of the page: the cyclic schedule.
    QTimer m_cyclicTimer;
    // How long a dial waits for the modem's answer.
    unsigned m_dialLimitMs = 60000;
    // True while a dial waits for the modem (GUI thread only); the cyclic timer waits then.
    bool m_dialling = false;
    // A command-line start waits here for every page to be created.
    bool m_commandLineStart = false;

    // ---- helpers of the run's parts ----
    QString Text(int key, const char* section) const;
    void SetStartButton(bool on);
    void SetStopButton(bool on);
    void SetLamp(int id, bool lit);
    void SetStatus(const QString& text) { SetItemText(odczyt::kStatus, text); }
    // Moves the address list's caret to an item, scrolled into view, without selecting it.
    void SetAddressCaret(int index);
    // The selected items of the address list into m_selectedItems and m_selCount.
    void ReadSelection();
    // The selection controls after a run or a failed dial: 1060 when all networks are
    // chosen, 1059 when a whole network is, else 1060, 1059 and the network combo.
    void EnableSelectionControls();
    // The address list is kept from the user while a run or a cyclic schedule goes on, so that
    // the queue and the row positions stay those of the start.
    void EnableAddressList(bool enable) { EnableItem(odczyt::kAddressList, enable); }
    // Arms (or, with 0, kills) timer 2 from any thread.
    void SetCyclicTimer(long long ms);

private:
    struct Run;

    void BindHandlers();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Starts the worker; false when the program is closing.
    bool StartWorkerThread();
    // Triggers the wake-up of the page's workers: their waits end at once.
    void InterruptWorkers();
    // Builds the queue from the selection and starts a run; true when one was started.
    bool StartReading();
    bool StopWanted() const { return m_stopRequested != 0 || m_closing; }
    void RunReading();
    // The walk over the queue: the position where it ended, or -1 after an early end.
    int WalkQueue(Run& run);
    // Ends an entry that was read: lamps, purge, progress; false when the port was found
    // closed (the run has then ended early).
    bool EndEntry(Run& run, const AddressRecord& entry, int done);
    // A line of the reading list, selected.
    void AddListLine(Run& run, const QString& text);
    // The kept TCP connection, if any, is closed.
    void CloseConnection(Run& run);
    // The run end; `walkEnd` is the queue position where the walk ended.
    void RunEnd(int walkEnd);
    // The page put back when a cyclic schedule ends: start on, stop off, the cyclic and
    // selection controls usable, timer 2 killed, the serial port closed. GUI thread.
    void EndSchedule();
    // After a cyclic run: the next run's timer while the schedule goes on, else its end. GUI
    // thread.
    void ContinueSchedule();
    // Ends of the run that skip the run end (the page is put back all the same), by their
    // kind.
    enum class EarlyEndKind { PortNotOpened, ClosedAfterWakeUp, ClosedOnTheWay };
    void EarlyEnd(EarlyEndKind kind, const QString& status, const AddressRecord& entry);
    // The state a series of runs collects, cleared for the next series.
    void ResetRunState();

    // True when both rows of entry z's concentrator pair lie inside RunResultTable.
    bool ConcentratorPairFits(int z) const;
    // The result steps of one accepted answer or failed entry.
    void ErrorRow(int z, const AddressRecord& entry);
    void ConcentratorStep(int z, const AddressRecord& entry, std::span<const std::uint8_t> buffer,
                          int start, int received, const QString& date, const QString& time);
    void CalculatorStep(int z, const AddressRecord& entry, std::span<const std::uint8_t> buffer,
                        int start, int received, const QString& date, const QString& time);

    std::mutex m_workersMutex;
    std::vector<std::shared_ptr<platform::WorkerHandle>> m_workers;
    std::atomic<bool> m_closing{false};
};
