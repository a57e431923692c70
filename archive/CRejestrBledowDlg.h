#pragma once

#include "archive/ArchiveRecords.h"
#include "archive/CArchiwumZRMIII.h"
#include "archive/MeterAccess.h"
#include "platform/Dialog.h"
#include "shell/CCzytnikINI.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>

namespace platform {
class FlexGrid;
class WorkerHandle;
} // namespace platform

// The error-register tab: the choice of network, meter and the number of newest entries,
// the read of the meter's error register (older family) or error log (Tervi meter) on a
// worker, the grid in the normal or the sorted view, and the spreadsheet export.
class CRejestrBledowDlg : public platform::Dialog {
    Q_OBJECT

public:
    static constexpr int kMaxEntries = 48;
    static constexpr int kStoredPairRows = 100;
    // Views of FillGridView: the entries one per row, or the pairs.
    static constexpr std::uint8_t kNormalView = 3;
    static constexpr std::uint8_t kSortedView = 4;

    explicit CRejestrBledowDlg(QWidget* parent = nullptr);
    // Waits for a read that still runs: the worker writes to this page.
    ~CRejestrBledowDlg() override;

    bool OnInitDialog() override;
    // Enter and Esc neither close nor change the page.
    void OnOK() override {}
    void OnCancel() override {}

    void OnCbnSelchangeSubnet();
    void OnBnClickedStart();
    void OnBnClickedClear();
    void OnBnClickedExport();
    void OnBnClickedNormalView() { FillGridView(kNormalView); }
    void OnBnClickedSortedView() { FillGridView(kSortedView); }

    // The worker of one read.
    static void ErrorRegisterThread(CRejestrBledowDlg& dialog);

    // The first fills after a read of either family (worker) and the refill of a view from
    // the view store (radio buttons).
    void FillGridZRM(const std::array<CWpisRejestru, CArchiwumZRMIII::kErrorRows>& rows,
                     std::uint8_t count,
                     const std::array<CWpisRejestru, CArchiwumZRMIII::kPairRows>& pairRows,
                     std::uint8_t pairCount);
    void FillGridTervi(const std::array<CRekordTervi, CArchiwumZRMIII::kErrorLogEntries>& entries,
                       std::uint8_t count,
                       const std::array<std::int32_t, CArchiwumZRMIII::kPairListRoom>& pairList,
                       std::uint16_t pairListLength);
    void FillGridView(std::uint8_t view);

    // True while a read runs (tests).
    bool IsReading() const;

    platform::FlexGrid* Grid() const { return m_grid; }

    // ---- members ----
    CCzytnikINI m_texts;
    // The AddressTable row and the address of the meter of the last start; -1 before one.
    int m_meterRow = -1;
    int m_meterAddress = 0;
    QString m_subnetText;
    QString m_meterText;
    std::array<CWpisRejestru, kMaxEntries> m_storedRows{};
    std::array<CWpisRejestru, kStoredPairRows> m_storedPairRows{};
    CJednostkiLicznika m_units;
    // The view store of the last successful read.
    std::uint8_t m_viewFlag = 0; // 1 after the normal view was chosen, 0 after the sorted
    std::uint8_t m_rowCount = 0;
    std::uint16_t m_pairCount = 0;
    std::array<CRekordTervi, kMaxEntries> m_storedEntries{};
    std::array<std::int32_t, CArchiwumZRMIII::kPairListRoom> m_storedPairList{};
    std::uint8_t m_family = 0; // 0 none yet, 1 older family, 2 Tervi meter

private:
    void RunRead();
    QString Tab6(int key) const;
    QString MsgBox(int key) const;
    void Status(const QString& text);
    // An icon button's icon and enabled state, safe from the worker.
    void SetButton(int id, int iconId, bool enabled);
    // The lists, the count and the radio buttons.
    void EnableInputs(bool enable);
    // The controls of a running read, or of the idle page after one.
    void SetReadingState();
    void SetIdleState(bool exportEnabled);
    void Repaint();

    // Grid pieces of the two families.
    void PrepareZrmColumns(int firstAlignment);
    void PrepareTerviColumns();
    void WriteZrmRow(int gridRow, const CWpisRejestru& row);
    void WriteTerviRow(int gridRow, const CRekordTervi& entry, bool refill);
    // The pair list from its last value to its first, from grid row 1 on: an entry's
    // cells, or "---" for a -1.
    void WriteTerviPairs(const std::array<CRekordTervi, kMaxEntries>& entries, int count,
                         const std::array<std::int32_t, CArchiwumZRMIII::kPairListRoom>& pairs,
                         int pairCount, bool refill);

    platform::FlexGrid* m_grid = nullptr;
    // The count the last start accepted.
    int m_requestedCount = 0;
    // Set only when the program closes, so that a Tervi read ends soon; the user cannot
    // stop a read.
    StopFlag m_abort{0};
    // The meter line of the read being started, handed over to its worker.
    MeterAccessLock m_meterJob;
    std::shared_ptr<platform::WorkerHandle> m_worker;
};
