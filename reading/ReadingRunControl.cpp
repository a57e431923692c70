// Starting, repeating, stopping and scheduling the runs of the reading tab.

#include "reading/COdczytDlg.h"

#include "platform/Module.h"
#include "reading/ReadingQueue.h"
#include "shell/CMatrix.h"

#include <mutex>

using namespace odczyt;

void COdczytDlg::OnBnClickedStart() {
    // The queue is rebuilt only while no run reads it.
    if (m_busy != 0) {
        return;
    }
    // A stop asked for before the start belongs to an earlier run.
    m_stopRequested = 0;
    StartReading();
}

bool COdczytDlg::StartRun() {
    return StartReading();
}

bool COdczytDlg::StartReading() {
    SettingsBlock& settings = theMatrix.settings;
    ReadSelection();
    bool start = true;
    QString selectionName = theMatrix.selectionName;
    if (m_allNetworks == 0) {
        const int shown = GetCurSel(kNetworkCombo);
        const bool valid =
            shown >= 0 && shown < theMatrix.networkCount && theMatrix.NetworkTable.Contains(shown);
        selectionName = valid ? theMatrix.NetworkTable[shown].name : QString();
        if (m_selCount == 0) {
            platform::MessageBox(this, Text(30, "MSG_BOX"), platform::ProgramName(),
                                 platform::mb::Ok | platform::mb::IconInformation);
            SetStatus(Text(26, "TAB1"));
            start = false;
        }
    }
    const int listed = GetCount(kAddressList);
    {
        // The data tab reads the queue and the selection name meanwhile; a repeat rebuilds
        // them on the worker. No control is reached while the lock is held.
        const std::lock_guard lock(theMatrix.resultLock);
        theMatrix.selectionName = selectionName;
        // The list keeps the address row of every item it shows, whichever mode filled it.
        int built = 0;
        for (int k = 0; k < m_selCount; ++k) {
            const int item = m_selectedItems[static_cast<std::size_t>(k)];
            if (item < 0 || item >= static_cast<int>(m_itemToAddress.size())) {
                continue;
            }
            const int row = m_itemToAddress[static_cast<std::size_t>(item)];
            if (!theMatrix.AddressTable.Contains(row) || !theMatrix.ReadingQueue.Contains(built)) {
                continue;
            }
            const AddressRecord& address = theMatrix.AddressTable[row];
            theMatrix.ReadingQueue[built++] =
                reading::QueueEntryOf(address, reading::NetworkOf(theMatrix, address.networkId));
        }
        theMatrix.queueCount = built;
        theMatrix.listedAddressCount = listed;
    }
    if (!start) {
        return false;
    }
    if (settings.circular == 1) {
        m_recurrenceCount = static_cast<int>(static_cast<long long>(settings.recurrence) - 1);
        settings.cyclicActive = 1;
        EnableItem(kInterval, false);
    }
    EnableItem(kCyclic, false);
    SetStopButton(true);
    const bool started = StartWorkerThread();
    EnableItem(kModemHangUp, false);
    EnableItem(kAllNetworks, false);
    EnableItem(kSelectAll, false);
    EnableItem(kNetworkCombo, false);
    EnableAddressList(false);
    return started;
}

bool COdczytDlg::StartWorkerThread() {
    // Busy from now on, so that neither the stop button nor the timer sees a gap before the
    // worker has begun.
    m_busy = 1;
    auto worker = platform::StartWorker([this] { ReadingThread(this); },
                                        [this] {
                                            m_closing = true;
                                            m_stopRequested = 1;
                                        });
    if (worker == nullptr) {
        m_busy = 0;
        return false;
    }
    std::lock_guard lock(m_workersMutex);
    std::erase_if(m_workers, [](const auto& w) { return !w->IsRunning(); });
    m_workers.push_back(std::move(worker));
    return true;
}

void COdczytDlg::InterruptWorkers() {
    std::lock_guard lock(m_workersMutex);
    for (const auto& worker : m_workers) {
        worker->Interrupt();
    }
}

void COdczytDlg::OnBnClickedStop() {
    SettingsBlock& settings = theMatrix.settings;
    const int answer = platform::MessageBox(this, Text(14, "MSG_BOX"), Text(13, "MSG_BOX"),
                                            platform::mb::YesNo | platform::mb::IconInformation);
    if (answer != platform::IDYES) {
        return;
    }
    SetStopButton(false);
    m_recurrenceCount = static_cast<int>(static_cast<long long>(settings.recurrence) - 1);
    m_stopRequested = 1;
    // A wait of the run (an answer, a pause, a connection) ends at once.
    InterruptWorkers();
    settings.cyclicActive = 0;
    if (settings.circular != 1 || m_busy != 0) {
        return; // a run going on puts the page back at its end
    }
    m_recurrenceCount = 0;
    EndSchedule();
}

void COdczytDlg::OnTimer(int timerId) {
    // A dial holds the port: the next event one interval later starts the run.
    if (timerId != kCyclicTimer || m_dialling) {
        return;
    }
    UpdateData(true);
    m_recurrenceCount = static_cast<int>(static_cast<long long>(theMatrix.settings.recurrence) - 1);
    if (m_busy != 0) {
        platform::MessageBox(this, Text(32, "MSG_BOX"), platform::ProgramName(),
                             platform::mb::Ok | platform::mb::IconError);
        return;
    }
    m_stopRequested = 0;
    SetStopButton(true);
    StartWorkerThread();
    EnableItem(kModemHangUp, false);
    EnableItem(kAllNetworks, false);
    EnableItem(kSelectAll, false);
    EnableItem(kNetworkCombo, false);
    m_cyclicTimer.stop();
}
