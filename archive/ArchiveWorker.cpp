// The archive tab's worker: one archive read of one meter, from the link settings to the
// grid and the message that tells how the read ended.

#include "archive/CArchiwumDlg.h"
#include "archive/MeterAccess.h"
#include "archive/MeterLists.h"
#include "platform/Module.h"
#include "platform/SafeFormat.h"

#include <optional>

namespace {

constexpr int kIdProgress = 1159;
constexpr int kIdStop = 1162;
constexpr int kIdRanges = 1225;
constexpr int kIdTxt = 1160;
constexpr int kIdExcel = 1145;

constexpr int kIconStart = 217;
constexpr int kIconStopOff = 232;
constexpr int kIconSheet = 234;

// Which meter family answered the identification, chosen once per read.
enum class Family { None, Zrm, Tervi };

} // namespace

void CArchiwumDlg::ArchiveReadThread(CArchiwumDlg& dialog) {
    dialog.RunRead();
}

void CArchiwumDlg::RunRead() {
    SerialLinkSettings serial;
    TcpLinkSettings tcp;
    LinkKind kind = kLinkSerial;
    // Fills the serial or the TCP settings and tells which kind the meter row uses.
    BuildLinkSettings(m_meterRow, serial, tcp, kind);
    // An address that does not scan is named as written, and nothing connects.
    const std::optional<QString> refusal = meterlists::AddressRefusal(m_texts, m_meterRow);
    if (refusal) {
        Status(*refusal);
    } else if (kind == kLinkTcp) {
        Status(platform::SafeFormat(
            Tab5(75), {tcp.octets[0], tcp.octets[1], tcp.octets[2], tcp.octets[3], tcp.port}));
    } else {
        Status(platform::SafeFormat(Tab5(76),
                                    {serial.portIndex, serial.baudIndex, serial.parityIndex}));
    }
    // Built before any refusal check, so readFailed can always close its link.
    CArchiwumZRMIII reader(serial, tcp, kind);
    EnableInputs(false);
    FocusItem(kIdStop);

    // Only the low byte is sent, e.g. 0x1FF addresses 0xFF.
    const int address = m_meterAddress & 0xFF;
    const ReadProgress progress{this, kIdProgress};
    const StopFlag* stop = &m_stopRequested;
    // The meter line the read handler took; given back after the last conversation.
    MeterAccessLock job = std::move(m_meterJob);
    const auto stopButtonIdle = [this] { SetButton(kIdStop, kIconStopOff, false); };
    // Undoes the read on any failure: closes the link, gives back the meter line, shows the
    // refusal or the general failure text, restores the inputs and stop button, and tells apart a
    // stop request from a failure on the status line.
    const auto readFailed = [&] {
        reader.CloseLink();
        job.Release();
        platform::MessageBox(this, refusal.value_or(Tab5(78)), platform::ProgramName(),
                             platform::mb::Ok | platform::mb::IconWarning);
        EnableInputs(true);
        stopButtonIdle();
        // The refusal stays on the status line.
        if (!refusal) {
            Status(Tab5(m_stopRequested != 0 ? 79 : 80));
        }
        m_records.Clear();
    };
    if (refusal) {
        readFailed();
        return;
    }
    Status(Tab5(77));

    Family family = Family::None;
    // Tervi is tried first unless only the older family is allowed; the older family is tried only
    // when Tervi was skipped or did not answer, and only when not Tervi-only.
    const MeterFamilies families = FamiliesToTry(kind, serial.wakeUpMode);
    if (families != MeterFamilies::ZrmOnly && reader.IdentifyTervi(address) >= 0) {
        family = Family::Tervi;
    } else if (families != MeterFamilies::TerviOnly && reader.IdentifyZRM(address) >= 0) {
        family = Family::Zrm;
    }
    if (family == Family::None) {
        readFailed();
        return;
    }

    // Slots are made before the read so each decoded entry lands in its own slot.
    m_records.Resize(m_entryCount);
    int result = 0;
    if (family == Family::Zrm) {
        // The yearly archive, and every meter whose memory variant is below 4, use the segment
        // reads; the other readers have no yearly read, so any type other than 0 and 1 reads
        // monthly.
        const bool segments = m_archiveType == 3 || reader.m_memoryVariant < 4;
        const int info = segments ? reader.ReadMeterInfoZRM(address, m_meterInfo, m_units)
                                  : reader.ReadMeterInfoV4(address, m_units);
        if (info < 0) {
            readFailed();
            return;
        }
        if (segments) {
            switch (m_archiveType) {
            case 0:
                result = reader.ReadHourlyZRM(address, m_records, m_startEntry, m_entryCount,
                                              progress, stop);
                break;
            case 1:
                result = reader.ReadDailyZRM(address, m_records, m_startEntry, m_entryCount,
                                             progress, stop);
                break;
            case 2:
                result = reader.ReadMonthlyZRM(address, m_records, m_startEntry, m_entryCount,
                                               progress, stop);
                break;
            default:
                result = reader.ReadYearlyZRM(address, m_records, m_startEntry, m_entryCount,
                                              progress, stop);
                break;
            }
        } else {
            switch (m_archiveType) {
            case 0:
                result = reader.ReadHourlyV4(address, m_records, m_startEntry, m_entryCount,
                                             progress, stop);
                break;
            case 1:
                result = reader.ReadDailyV4(address, m_records, m_startEntry, m_entryCount,
                                            progress, stop);
                break;
            default:
                result = reader.ReadMonthlyV4(address, m_records, m_startEntry, m_entryCount,
                                              progress, stop);
                break;
            }
        }
        reader.CloseLink();
    } else {
        // Tervi numbers its archives from 1 (hourly), one above the dialog's types.
        result = reader.ReadArchiveTervi(address, m_archiveType + 1, m_startEntry, m_entryCount,
                                         m_records, progress, stop);
        reader.CloseLink();
        if (result >= 0) {
            // Units are read only after a read that did not fail, and their result does not change
            // the outcome.
            reader.ReadUnitsTervi(address, m_units);
        }
    }
    // Given back after the last conversation, before any message box waits for the user.
    job.Release();

    stopButtonIdle();
    // A failed read shows no partial grid: the records are dropped before the message.
    if (result < 0) {
        m_records.Clear();
        EnableInputs(true);
        platform::MessageBox(this, Tab5(81), platform::ProgramName(), platform::mb::Ok);
        return;
    }
    if (family == Family::Zrm) {
        FillGridZRM();
    } else {
        FillGridTervi(m_archiveType + 1);
    }
    // The records are released once the grid is filled.
    m_records.Clear();
    EnableInputs(true);
    SetButton(kIdTxt, kIconSheet, true);
    SetButton(kIdExcel, kIconSheet, true);
    SetButton(kIdRanges, kIconStart, true);
    Repaint();
    // A short read is explained by the stop request first, then by the reader having reached the
    // archive's end, and otherwise by the general shortfall text.
    if (result < m_entryCount) {
        int boxKey = 83;
        int statusKey = 80;
        if (m_stopRequested != 0) {
            boxKey = 82;
            statusKey = 79;
        } else if (reader.m_archiveEnd) {
            boxKey = 90;
            statusKey = 84;
        }
        platform::MessageBox(this, Tab5(boxKey), platform::ProgramName(), platform::mb::Ok);
        Status(Tab5(statusKey));
        Repaint();
        return;
    }
    Status(Tab5(84));
    Repaint();
}
