// Dialling the modem line of the reading tab and hanging it up.

#include "reading/COdczytDlg.h"

#include "platform/GuiThread.h"
#include "platform/Module.h"
#include "platform/Tick.h"
#include "platform/WaitCursor.h"
#include "shell/CMatrix.h"

#include <array>

using namespace odczyt;

namespace {

constexpr int kDeviceKindCom = 1;
constexpr unsigned kDialWriteTimeoutMs = 2000;

// Marks the dial wait for its length.
class DialWait {
public:
    explicit DialWait(bool& dialling) : dialling_(dialling) { dialling_ = true; }
    ~DialWait() { dialling_ = false; }
    DialWait(const DialWait&) = delete;
    DialWait& operator=(const DialWait&) = delete;

private:
    bool& dialling_;
};

// A phone number as a dial string may hold it: digits, the tone keys, pauses, waits and the
// usual separators. Anything else (";" above all) would let the number carry further modem
// commands.
bool IsDialString(const QString& number) {
    static const QString kAllowed = QStringLiteral("0123456789ABCDabcd*#+,WwPpTt!@ -()");
    for (const QChar ch : number) {
        if (!kAllowed.contains(ch)) {
            return false;
        }
    }
    return true;
}

} // namespace

void COdczytDlg::OnBnClickedModemDial() {
    SettingsBlock& settings = theMatrix.settings;
    const auto error = [this](const QString& text) {
        platform::MessageBox(this, text, platform::ProgramName(),
                             platform::mb::Ok | platform::mb::IconError);
    };
    const QString command = QStringLiteral("atd") + settings.dialupNumber;
    if (m_port.IsOpen()) {
        error(Text(9, "MSG_TEMPLATE"));
        return;
    }
    // A number that is no dial string is refused before anything is opened.
    if (!IsDialString(settings.dialupNumber)) {
        error(Text(18, "MSG_BOX"));
        return;
    }
    if (m_port.Open(kDeviceKindCom, settings.comIndex, settings.parityIndex, settings.baudIndex) ==
        0) {
        error(Text(3, "MSG_TEMPLATE"));
        return;
    }
    if (m_port.WriteLine(command, kDialWriteTimeoutMs) != 1) {
        m_port.Close();
        error(Text(18, "MSG_BOX"));
        return;
    }

    const std::uint32_t start = platform::GetTickCount();
    QString answer;
    EnableItem(kAllNetworks, false);
    EnableItem(kSelectAll, false);
    EnableItem(kCyclic, false);
    EnableItem(kNetworkCombo, false);
    enum class Result { None, Connected2400, Connected9600, Busy, Closing } result = Result::None;
    {
        const platform::WaitCursor waitCursor;
        // Short reads, so that the windows are repainted while the modem is awaited.
        const SerialTimeouts openTimeouts = m_port.m_handle.Timeouts();
        SerialTimeouts dialTimeouts = openTimeouts;
        dialTimeouts.readTotalMultiplier = 0;
        dialTimeouts.readTotalConstant = static_cast<std::uint32_t>(platform::kGuiWaitSliceMs);
        m_port.m_handle.SetTimeouts(dialTimeouts);
        const DialWait dialWait(m_dialling);
        while (result == Result::None) {
            // Paints only: no input, timer tick or posted call reaches the windows meanwhile.
            platform::ServeGuiWhileWaiting();
            // A program that has begun to close does not wait on.
            if (platform::IsClosing()) {
                result = Result::Closing;
                break;
            }
            std::array<std::uint8_t, 100> buffer{};
            const int got = m_port.Read(buffer);
            for (int i = 0; i < got; ++i) {
                answer += QChar(buffer[static_cast<std::size_t>(i)]);
            }
            answer = answer.toUpper();
            if (answer.contains(QStringLiteral("CONNECT 2400"))) {
                result = Result::Connected2400;
            } else if (answer.contains(QStringLiteral("CONNECT 9600"))) {
                result = Result::Connected9600;
            } else if (answer.contains(QStringLiteral("BUSY"))) {
                result = Result::Busy;
            } else if (platform::GetTickCount() - start >= m_dialLimitMs) {
                break;
            }
        }
        m_port.m_handle.SetTimeouts(openTimeouts);
    }

    if (result == Result::Connected2400 || result == Result::Connected9600) {
        SetStartButton(true);
        EnableItem(kModemHangUp, true);
        m_status = result == Result::Connected2400 ? QStringLiteral("Modem 2400,E,1")
                                                   : QStringLiteral("Modem 9600,E,1");
        UpdateData(false);
        EnableItem(kModemDial, false);
        settings.modemLinkState = 1;
        return;
    }
    m_port.Close();
    if (result == Result::Closing) {
        return;
    }
    error(Text(result == Result::Busy ? 19 : 20, "MSG_BOX"));
    EnableItem(kCyclic, true);
    EnableSelectionControls();
}

void COdczytDlg::OnBnClickedModemHangUp() {
    m_port.Close();
    SetStartButton(false);
    EnableItem(kModemDial, true);
    EnableItem(kModemHangUp, false);
    theMatrix.settings.modemLinkState = 2;
}
