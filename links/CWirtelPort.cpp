/*
 * Drives the serial port through m_handle: Open maps the parity and baud indexes to line settings
 * and opens only the COM device kind, WakeUp and BreakPulse wake a meter by a byte burst or a held
 * break, and WriteLine sends one modem command. Open closes any open port first and sets
 * kOpenTimeouts; BreakPulse leaves kAfterBreakTimeouts in place until the next Open.
 */
#include "links/CWirtelPort.h"

#include "links/LinkSettings.h"
#include "platform/Tick.h"
#include "platform/Workers.h"

#include <QByteArray>

#include <optional>

namespace {

constexpr int kDeviceKindCom = 1;
constexpr std::uint8_t kWakeUpByte = 0x55;

} // namespace

CWirtelPort::~CWirtelPort() {
    Close();
}

int CWirtelPort::Open(int deviceKind, int portIndex, int parityIndex, int baudIndex) {
    Close();
    m_parityName = QString::fromLatin1(ParityNameOf(parityIndex));
    m_baudText = QString::fromLatin1(BaudTextOf(baudIndex));
    const std::optional<serialline::Parity> parity = ParityOf(parityIndex);
    const int baudRate = BaudRateOf(baudIndex);
    // A parity index without a parity or a baud index whose rate is 0 fails here, after both texts
    // were already set.
    if (deviceKind != kDeviceKindCom || !parity || baudRate == 0) {
        return 0;
    }
    if (!m_handle.Open(PortDevicePath(portIndex), baudRate, *parity)) {
        return 0;
    }
    m_handle.SetTimeouts(kOpenTimeouts);
    return 1;
}

int CWirtelPort::Purge() {
    return m_handle.Purge() ? 1 : 0;
}

void CWirtelPort::Delay(unsigned ms) {
    platform::PauseMs(ms);
}

int CWirtelPort::Close() {
    if (!m_handle.IsOpen()) {
        return -1;
    }
    return m_handle.Close() ? 1 : 0;
}

int CWirtelPort::WakeUp(int baudIndex) {
    const std::uint32_t start = platform::GetTickCount();
    // The loop runs at least once, so one byte goes out even with an elapsed time of 0; the
    // unsigned tick difference stays right across a counter wrap.
    do {
        if (platform::StopRequested() || Write({&kWakeUpByte, 1}) != 1) {
            return 0;
        }
        Delay(1);
    } while (platform::GetTickCount() - start < kOpticalWakeUpMs);
    Delay(WakeUpPauseMs(baudIndex));
    return 1;
}

int CWirtelPort::BreakPulse() {
    // A line whose output stays queued gets no break: nothing can wake the meter.
    if (!m_handle.SetBreak(true)) {
        m_handle.SetTimeouts(kAfterBreakTimeouts);
        return 0;
    }
    // The break time-outs let this one-byte read wait up to 2000 ms for the meter's answer.
    m_handle.SetTimeouts(kBreakTimeouts);
    std::uint8_t byte = 0;
    const int count = Read({&byte, 1});
    // The break is released and the shorter time-outs set whatever the read returned.
    m_handle.SetBreak(false);
    m_handle.SetTimeouts(kAfterBreakTimeouts);
    return count;
}

int CWirtelPort::WriteLine(const QString& command, unsigned timeoutMs) {
    if (command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n'))) {
        return 0;
    }
    // Both queues are discarded before the line goes out; the purge's result is not checked.
    Purge();
    // One byte per character, as the modem reads it.
    const QByteArray line = (command + QLatin1Char('\r')).toLatin1();
    return WriteTimed({reinterpret_cast<const std::uint8_t*>(line.constData()),
                       static_cast<std::size_t>(line.size())},
                      timeoutMs);
}
