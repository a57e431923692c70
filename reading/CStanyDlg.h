#pragma once

#include "links/CKomunikacja.h"
#include "links/CProtPX07.h"
#include "links/CWirtelPort.h"
#include "links/LinkSettings.h"
#include "platform/Dialog.h"
#include "platform/Workers.h"
#include "reading/ConcentratorConfig.h"
#include "shell/CCzytnikINI.h"
#include "shell/TSynchro.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The initial-states tab of the PX-7 pulse concentrators: initial counter states written on
// worker threads, one per input, and the concentrator's configuration read and written on
// the GUI thread.
class CStanyDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CStanyDlg(QWidget* parent = nullptr);
    // Stops the write threads that have not begun and waits for the one that runs.
    ~CStanyDlg() override;

    bool OnInitDialog() override;
    // Enter and Esc neither close nor change the page.
    void OnOK() override {}
    void OnCancel() override {}

    // STATE_CONF and KONCENTRATOR of "config.ini" into the settings; nothing changes when the
    // file cannot be opened.
    void ReadConfigKeys();

    // Dialog data exchange of the whole page, GUI thread: the controls into the members
    // (save) or the members into the controls. A value the exchange refuses is reported with
    // the standard prompt and stops the exchange at that control: false. Each handler
    // exchanges only its own part of the page (the two below).
    bool DoDataExchange(bool save);
    bool UpdateData(bool save) { return DoDataExchange(save); }
    // The initial-state part: address, value, input and the all-inputs box. While write
    // threads are pending they stay as the writes hold them, in both directions.
    bool ExchangeInitialState(bool save);
    // The configuration part: its address, status and factory number.
    bool ExchangeConfig(bool save);

    void OnBnClickedWriteInitialState();
    void OnBnClickedClearHistory();
    void OnBnClickedReadConfig();
    void OnBnClickedWriteConfig();
    void OnBnClickedAllInputs();
    void OnBnClickedSerialLink();
    void OnBnClickedEthernetLink();

    // Disables the initial-state controls, or enables them again unless an all-inputs batch
    // is still short of input 16 (after input 16 the all-inputs mode ends). Any thread.
    void EnableInputs(bool enable);

    // What the writes of one click send and how, taken at the click.
    struct WriteJob {
        QString addressText;
        std::uint8_t address = 0;
        int input = 0;
        std::int32_t value = 0;
        bool allInputs = false;
        bool overSerial = true;
        int comIndex = 0;
        int parityIndex = 0;
        int baudIndex = 0;
        QString ipText;
        int tcpPort = 0;
        int byteDelay = 0;
        int answerTimeout = 0;
    };
    // The writes of one click; the thread holding the write lock uses its progress fields.
    struct WriteBatch {
        WriteJob job;
        int nextInput = 0;    // the input the next write of the batch sets
        bool stopped = false; // a link failure ended the batch
    };

    // One initial-state write of a batch; the body of each write thread. Returns 0.
    static int InitialStateThread(CStanyDlg* page, const std::shared_ptr<WriteBatch>& batch);

    // True while a write thread started by this page has not ended. GUI thread.
    bool WritesPending() const { return m_pendingWrites > 0; }

    // The serial port of the initial-state writes, used only by the thread holding the lock.
    CWirtelPort m_port;
    TSynchroCriticalSection m_writeLock{1};
    CCzytnikINI m_texts;
    // Members of the data exchange, GUI thread; a batch takes what it writes at the click.
    QString m_address;
    std::int32_t m_initialValue = 0;
    std::uint8_t m_input = 0;
    QString m_configAddress;
    QString m_configStatus;
    QString m_factoryNumber;
    std::int32_t m_allInputs = 0;
    SerialLinkSettings m_serialSettings{};
    ConcentratorConfigBuffer m_configBuffer{};
    CKomunikacja m_link;

private:
    QString TabText(int key) const;
    QString BoxText(int key) const;
    QString TemplateText(int key) const;
    void Box(const QString& text, unsigned type);
    // A box and the same text in the write status line.
    void Fail(const QString& text, unsigned type);

    void SetButtonIcon(int id, int iconId);
    void SetInitialStateControls(bool enable);
    void EnableConfigControls(bool enable);
    void FillSerialSettings();
    // The protocol's box texts, from the language file.
    CProtPX07::Texts ProtocolTexts() const;
    void ShowConfig();

    // The standard prompt for a value the exchange refuses, the focus on its control; false.
    bool Refuse(int id, const QString& prompt);
    // Takes the batch's job and starts `count` write threads.
    void StartWrites(int count);
    void RunWrite(WriteBatch& batch);
    WriteJob TakeJob() const;
    // The answer bytes received, or empty after a failure exit (its box already shown).
    std::optional<int> SendSerial(const WriteJob& job, std::span<const std::uint8_t> frame,
                                  std::span<std::uint8_t> answer);
    std::optional<int> SendTcp(const WriteJob& job, std::span<const std::uint8_t> frame,
                               std::span<std::uint8_t> answer);
    void ShowResult(const WriteJob& job, bool confirmed);
    void AddHistoryLine(const QString& line);
    // GUI thread: the end of one write thread; the last one of a batch that never reached
    // input 16 gives the controls back and ends the all-inputs mode.
    void WriteThreadEnded();

    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::shared_ptr<platform::WorkerHandle>> m_workers;
    int m_pendingWrites = 0;
};
