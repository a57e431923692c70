#pragma once

#include "archive/ArchiveRecords.h"
#include "archive/CArchiwumZRMIII.h"
#include "archive/MeterAccess.h"
#include "links/LinkSettings.h"
#include "platform/Dialog.h"
#include "shell/CCzytnikINI.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {
class FlexGrid;
class WorkerHandle;
} // namespace platform

// The archive tab: the choice of network, meter, archive type, count and first entry, the
// ranges read, the archive read on its worker, the grid of the entries and its exports. When
// it is created it loads the meter service library and binds its functions.
class CArchiwumDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CArchiwumDlg(QWidget* parent = nullptr);
    // Stops a read that still runs and waits for it.
    ~CArchiwumDlg() override;

    bool OnInitDialog() override;
    // Enter and Esc neither close nor change the page.
    void OnOK() override {}
    void OnCancel() override {}

    void OnCbnSelchangeSubnet();
    void OnBnClickedReadData();
    void OnBnClickedExcel();
    void OnBnClickedTxt();
    void OnBnClickedStop();
    void OnBnClickedReadRanges();
    void OnBnClickedHourly() { OnArchiveTypeClicked(0); }
    void OnBnClickedDaily() { OnArchiveTypeClicked(1); }
    void OnBnClickedMonthly() { OnArchiveTypeClicked(2); }
    void OnBnClickedYearly() { OnArchiveTypeClicked(3); }

    // Enables or disables the read inputs alike: the lists, the read and ranges buttons, the
    // two edits and the archive-type buttons.
    void EnableInputs(bool enable);
    // The worker of one archive read.
    static void ArchiveReadThread(CArchiwumDlg& dialog);
    // The AddressTable row of the chosen meter into m_meterRow; false (after its box) when
    // the read or ranges read must not start.
    bool FindMeterRow(bool secondAddressTest);
    // The link settings of an AddressTable row; an "IP" row connects to its PeerAddress.
    // A row that meterlists::AddressRefusal refuses is refused before them.
    static void BuildLinkSettings(int row, SerialLinkSettings& serial, TcpLinkSettings& tcp,
                                  LinkKind& kind);

    // The grid fills of the two families, on the worker.
    void FillGridZRM();
    void FillGridTervi(int archiveType);
    // The text a data cell of both archive grids shows.
    static QString NormalizeCell(QString text);
    // The local date of a record time, "%.4d-%.2d-%.2d".
    static QString FormatDateYmd(std::int64_t time);

    // True while a read runs (tests).
    bool IsReading() const;

    platform::FlexGrid* Grid() const { return m_grid; }

    // ---- members ----
    int m_archiveType = -1;
    int m_entryCount = 0;
    // The entries the grid fill of the last read wrote (rows 1 on); the exports take these.
    int m_filledEntries = 0;
    CZakresyArchiwum m_ranges;
    int m_meterAddress = 0;
    StopFlag m_stopRequested{0};
    MeterInfoZRM m_meterInfo;
    CJednostkiLicznika m_units;
    ArchiveRecords m_records;
    int m_startEntry = 0;
    int m_meterRow = 0;
    CCzytnikINI m_texts;
    int m_gridRow = 0;
    QString m_subnetText;
    QString m_meterText;
    QString m_labelText;
    // Export state: the moment, its date and time texts, the proposed and chosen paths and
    // the row and column counters.
    std::int64_t m_exportTime = 0;
    QString m_exportDate;
    QString m_exportClock;
    QString m_exportProposed;
    QString m_exportPath;
    int m_exportRow = 0;
    int m_exportColumn = 0;

private:
    void OnArchiveTypeClicked(int archiveType);
    // Dialog data exchange: the controls into the members (true) or back (false). False
    // when an edit held no integer (the members then keep their values).
    bool UpdateData(bool fromControls);
    // An icon button's icon and enabled state, safe from the worker.
    void SetButton(int id, int iconId, bool enabled);
    void FocusItem(int id);
    void Repaint();
    QString Tab5(int key) const;
    void Status(const QString& text);
    void RunRead();

    platform::FlexGrid* m_grid = nullptr;
    // The meter line of the read being started, handed over to its worker.
    MeterAccessLock m_meterJob;
    std::shared_ptr<platform::WorkerHandle> m_worker;
};
