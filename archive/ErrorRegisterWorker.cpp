// The error-register tab's worker: one read of one meter's error register or error log,
// from the link settings to the grid and the message that tells how the read ended.

#include "archive/CArchiwumDlg.h"
#include "archive/CRejestrBledowDlg.h"
#include "archive/MeterAccess.h"
#include "archive/MeterLists.h"
#include "platform/Module.h"
#include "platform/SafeFormat.h"

#include <memory>
#include <optional>

namespace {

// Ids of the network list, the meter list and the progress bar.
constexpr int kIdSubnet = 1206;
constexpr int kIdMeter = 1209;
constexpr int kIdProgress = 1222;

// Records which reader answered, so the fill and the entry count follow that family.
enum class Family { None, Zrm, Tervi };

} // namespace

void CRejestrBledowDlg::ErrorRegisterThread(CRejestrBledowDlg& dialog) {
    dialog.RunRead();
}

// Runs on the worker and ends every path in SetIdleState; only a successful read enables the
// export.
void CRejestrBledowDlg::RunRead() {
    SerialLinkSettings serial;
    TcpLinkSettings tcp;
    LinkKind kind = kLinkSerial;
    CArchiwumDlg::BuildLinkSettings(m_meterRow, serial, tcp, kind);
    // An address that does not scan is named as written, and nothing connects.
    if (const std::optional<QString> refusal = meterlists::AddressRefusal(m_texts, m_meterRow)) {
        m_meterJob.Release();
        Status(*refusal);
        platform::MessageBox(this, *refusal, platform::ProgramName(),
                             platform::mb::Ok | platform::mb::IconWarning);
        SetIdleState(false);
        return;
    }
    if (kind == kLinkTcp) {
        Status(platform::SafeFormat(
            Tab6(22), {tcp.octets[0], tcp.octets[1], tcp.octets[2], tcp.octets[3], tcp.port}));
    } else {
        Status(platform::SafeFormat(Tab6(23),
                                    {serial.portIndex, serial.baudIndex, serial.parityIndex}));
    }
    auto reader = std::make_unique<CArchiwumZRMIII>(serial, tcp, kind);
    Status(MsgBox(14));
    // The count and the address are narrowed to the 8-bit types the readers take; only the low
    // byte of the address is sent.
    const auto count = static_cast<std::uint8_t>(m_requestedCount);
    const auto address = static_cast<std::uint8_t>(m_meterAddress & 0xFF);
    const ReadProgress progress{this, kIdProgress};

    Family family = Family::None;
    // When neither family is tried, the result stays kArchiveBadArgument and the general failure
    // message is shown.
    int result = kArchiveBadArgument;
    int entries = 0;
    {
        // The meter line the start handler took; given back after the last conversation,
        // the unit step through the meter service library included.
        const MeterAccessLock job = std::move(m_meterJob);
        const MeterFamilies families = FamiliesToTry(kind, serial.wakeUpMode);
        // The Tervi meter is tried first unless only the older family is allowed, and a failure
        // falls through to the older family when that is allowed. A Tervi read counts the entries
        // it returned; an older-family read counts the requested number.
        if (families != MeterFamilies::ZrmOnly) {
            result = reader->ReadErrorLogTervi(address, count, progress, &m_abort);
            if (result >= 0) {
                family = Family::Tervi;
                entries = result;
                reader->ReadUnitsTervi(address, m_units);
            }
        }
        if (family == Family::None && families != MeterFamilies::TerviOnly) {
            result = reader->ReadErrorRegisterZRM(address, count, progress);
            if (result >= 0) {
                family = Family::Zrm;
                entries = count;
            }
        }
        reader->CloseLink();
    }

    if (family == Family::None) {
        Status(MsgBox(28));
        // A register of the wrong version names the meter's version and date; any other failure
        // gets the general message. The result tested is that of the last reader tried.
        const QString text =
            result == kArchiveRegisterNotRead
                ? platform::SafeFormat(MsgBox(53), {reader->m_versionText, reader->m_dateText})
                : MsgBox(52);
        platform::MessageBox(this, text, platform::ProgramName(),
                             platform::mb::Ok | platform::mb::IconWarning);
        reader.reset();
        SetIdleState(false);
        return;
    }

    if (family == Family::Zrm) {
        FillGridZRM(reader->m_errorRows, count, reader->m_pairRows, reader->m_pairRowCount);
    } else {
        FillGridTervi(reader->m_errorLog, static_cast<std::uint8_t>(entries), reader->m_pairList,
                      reader->m_pairListLength);
    }
    reader.reset();
    Status(MsgBox(27));
    // The progress bar is only raised to the entry count, never lowered.
    if (GetPos(kIdProgress) < entries) {
        SetPos(kIdProgress, entries);
    }
    // The network and meter texts are kept only after a successful read.
    m_subnetText = GetLBText(kIdSubnet, GetCurSel(kIdSubnet));
    m_meterText = GetLBText(kIdMeter, GetCurSel(kIdMeter));
    SetIdleState(true);
    Repaint();
}
