// The end of a reading run: the immediate repeat, the compaction of the rows, the reports,
// the page put back and, in cyclic reading, the next run's timer.

#include "reading/COdczytDlg.h"

#include "platform/GuiThread.h"
#include "platform/Module.h"
#include "shell/CMatrix.h"

#include <algorithm>
#include <mutex>

using namespace odczyt;

namespace {

constexpr int kMinuteMs = 60000;

// Copies the listed columns of `from` into `to`.
void CopyColumns(const ResultRecord& from, ResultRecord& to, std::initializer_list<int> columns) {
    for (const int c : columns) {
        to[c] = from[c];
    }
}

void CopyRange(const ResultRecord& from, ResultRecord& to, int first, int last) {
    for (int c = first; c <= last; ++c) {
        to[c] = from[c];
    }
}

void EmptyRange(ResultRecord& row, int first, int last) {
    for (int c = first; c <= last; ++c) {
        row[c].clear();
    }
}

// The rows of the run into ResultTable, in list order without gaps.
void Compact(int gotCalculator, int gotConcentrator) {
    CMatrix& store = theMatrix;
    const std::lock_guard lock(store.resultLock);
    store.resultCount = 0;
    if (gotCalculator == 1 && gotConcentrator == 1) {
        return;
    }
    const int listed = std::clamp(store.listedAddressCount, 0, store.RunResultTable.capacity());
    const int rows =
        gotConcentrator == 1 ? std::min(2 * listed, store.RunResultTable.capacity()) : listed;
    for (int r = 0; r < rows; ++r) {
        const ResultRecord& from = store.RunResultTable[r];
        if (from[4].isEmpty()) {
            continue;
        }
        ResultRecord& to = store.ResultTable[store.resultCount++];
        if (gotConcentrator == 1) {
            CopyColumns(from, to, {3, 4, 6, 7});
            CopyRange(from, to, 26, 41);
        } else if (gotCalculator == 1) {
            CopyRange(from, to, 0, 25);
            CopyRange(from, to, 58, 61);
        } else {
            CopyColumns(from, to, {0, 1, 3, 4});
            to[2].clear();
            EmptyRange(to, 5, 25);
            EmptyRange(to, 58, 61);
        }
    }
}

} // namespace

void COdczytDlg::ResetRunState() {
    theMatrix.ClearRunResults();
    // Rows from 1000 on are emptied too, so that a later series never takes them for its own.
    for (int r = 1000; r < theMatrix.RunResultTable.capacity(); ++r) {
        EmptyRange(theMatrix.RunResultTable[r], 3, ResultRecord::kColumns - 1);
    }
    m_rawLog.clear();
    m_concentratorRows = 0;
    m_gotConcentrator = 0;
    m_gotCalculator = 0;
    m_recurrenceCount = 0;
}

void COdczytDlg::EarlyEnd(EarlyEndKind kind, const QString& status, const AddressRecord& entry) {
    SettingsBlock& settings = theMatrix.settings;
    SetStatus(status);
    if (kind == EarlyEndKind::ClosedAfterWakeUp) {
        platform::MessageBox(this, Text(11, "MSG_TEMPLATE"), platform::ProgramName(),
                             platform::mb::Ok);
    }
    // The page is put back as at the run end; nothing of the run, its repeats or its cyclic
    // schedule goes on.
    settings.cyclicActive = 0;
    SetCyclicTimer(0);
    if (entry.linkKind == u"MO") {
        EnableItem(kModemHangUp, true);
    } else {
        m_port.Close();
    }
    SetStartButton(true);
    SetStopButton(false);
    EnableItem(kCyclic, true);
    EnableItem(kInterval, settings.circular == 1);
    EnableSelectionControls();
    // Nothing of the ended series is carried into the next start.
    ResetRunState();
    EnableAddressList(true);
    m_runLock.Release();
    m_busy = 0;
}

void COdczytDlg::EndSchedule() {
    SetStartButton(true);
    SetStopButton(false);
    EnableItem(kCyclic, true);
    EnableItem(kInterval, true);
    EnableSelectionControls();
    EnableAddressList(true);
    SetStatus(Text(32, "TAB1"));
    m_cyclicTimer.stop();
    m_port.Close();
}

void COdczytDlg::ContinueSchedule() {
    if (platform::IsClosing()) {
        return; // no next run once the program closes
    }
    if (theMatrix.settings.cyclicActive == 1) {
        // An interval below one minute (a missing INTERVAL gives -1) counts as one.
        const long long minutes = std::max(1, theMatrix.settings.interval.load());
        SetCyclicTimer(minutes * kMinuteMs);
        SetStatus(Text(31, "TAB1"));
    } else {
        EndSchedule();
    }
}

void COdczytDlg::RunEnd(int walkEnd) {
    SettingsBlock& settings = theMatrix.settings;
    ReadSelection();

    if (static_cast<long long>(m_recurrenceCount) <
            static_cast<long long>(settings.recurrence) - 1 &&
        m_selCount != 0 && !StopWanted()) {
        ++m_recurrenceCount;
        // The repeat run is busy from its start on; the flag stays set for it.
        const bool started = StartRun();
        m_runLock.Release();
        if (!started) {
            m_busy = 0;
        }
        return;
    }

    m_recurrenceCount = 0;
    Compact(m_gotCalculator, m_gotConcentrator);

    // Each report shows its own box when it fails; the run goes on once it is answered.
    bool reportFailed = m_gotCalculator == 1 && theMatrix.ExportResultsText() == -1;
    if (m_gotConcentrator == 1 || (settings.serwis != 0 && m_gotCalculator == 1)) {
        reportFailed = !WriteRawLog() || reportFailed;
    }
    if (settings.circular == 1 && m_gotCalculator == 1) {
        reportFailed = theMatrix.AppendCyclicLog() == -1 || reportFailed;
        reportFailed = !WriteResultsXls() || reportFailed;
    }
    if (reportFailed) {
        SetStatus(Text(7, "MSG_TEMPLATE"));
    }

    if (settings.circular == 0) {
        // The entry the walk ended on: the last one read, or the first when it ended there.
        const int last = std::max(walkEnd - 1, 0);
        if (last < theMatrix.queueCount && theMatrix.ReadingQueue.Contains(last)) {
            const QString kind = theMatrix.ReadingQueue[last].linkKind;
            if (kind == u"RS" || kind == u"IP") {
                m_port.Close();
                SetStartButton(true);
            } else if (kind == u"MO") {
                SetStartButton(true);
                EnableItem(kModemHangUp, true);
            }
        }
        if (m_gotCalculator == 1 && m_gotConcentrator == 1) {
            SetStatus(Text(30, "THREAD"));
        } else if (m_gotCalculator == 1 || m_gotConcentrator == 1) {
            // The end text does not hide that a report is missing.
            SetStatus(reportFailed ? Text(7, "MSG_TEMPLATE") : Text(8, "MSG_BOX"));
        } else {
            SetStatus(Text(31, "MSG_BOX"));
        }
        SetStopButton(false);
        EnableItem(kCyclic, true);
        EnableSelectionControls();
        EnableAddressList(true);
    }

    ResetRunState();

    if (m_selCount == 0) {
        SetCheck(kSelectAll, 0);
        SetCheck(kAllNetworks, 0);
        EnableItem(kNetworkCombo, true);
        EnableItem(kAllNetworks, true);
        EnableItem(kSelectAll, true);
        // The list is refilled on the GUI thread, where its other handlers run.
        platform::RunOnGui([this] { OnCbnSelchangeNetwork(); });
    }
    if (settings.circular == 0 && m_selCount > 0) {
        const QString first =
            theMatrix.queueCount > 0 ? theMatrix.ReadingQueue[0].linkKind : QString();
        if (first == u"RS" || first == u"IP") {
            SetStartButton(true);
        } else {
            EnableItem(kModemDial, true);
        }
        if (GetCount(kAddressList) > m_selCount) {
            if (m_selectAll != 0) {
                SetCheck(kSelectAll, 0);
            }
            EnableItem(kAllNetworks, true);
            EnableItem(kSelectAll, true);
            EnableItem(kNetworkCombo, true);
        }
    }

    m_runLock.Release();
    m_busy = 0;

    if (settings.circular == 1) {
        // Decided on the GUI thread, where the stop button ends a schedule: a stop pressed
        // just now is never missed.
        Post([](platform::Dialog& d) { static_cast<COdczytDlg&>(d).ContinueSchedule(); });
    }
}
