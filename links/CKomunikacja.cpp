/*
 * Carries one query and its answer over the kind set by SetLink. On the serial port an optional
 * wake-up runs first, then each request byte is written alone with the byte pause after it, and
 * the answer is read under the answer time-out. On TCP the client sends the bytes and collects the
 * answer. Exchange failures show a message box and return -2, -3 or -4, while the wake-up steps
 * return their codes silently.
 */
#include "links/CKomunikacja.h"

#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/Tick.h"

#include <QString>

#include <algorithm>

namespace {

constexpr std::uint8_t kWakeUpByte = 0x55;

void ShowFailure(const char* text) {
    platform::MessageBox(nullptr, QString::fromUtf8(text), platform::ProgramName(),
                         platform::mb::Ok | platform::mb::IconWarning);
}

// Clamps a stored time-out to an unsigned wait: -5 becomes 0, and 300 stays 300.
unsigned NonNegative(std::int32_t ms) {
    return ms > 0 ? static_cast<unsigned>(ms) : 0U;
}

// Limits the answer room to the smaller of the buffer and maxAnswer: a 2048-byte buffer with the
// default 1024 gives 1024 bytes, and a 10-byte buffer gives 10.
std::span<std::uint8_t> AnswerRoom(std::span<std::uint8_t> answer, std::size_t maxAnswer) {
    return answer.first(std::min(answer.size(), maxAnswer));
}

} // namespace

// Both are closed whatever the current kind is.
CKomunikacja::~CKomunikacja() {
    m_port.Close();
    m_client.Close();
}

void CKomunikacja::SetLink(const SerialLinkSettings& serial, const TcpLinkSettings* tcp,
                           LinkKind kind) {
    m_serial = serial;
    if (tcp != nullptr) {
        m_tcp = *tcp;
    }
    m_kind = kind;
    m_client.SetTimeouts(serial.answerTimeout, serial.byteDelay);
}

int CKomunikacja::Open() {
    int opened = 0;
    if (m_kind == kLinkTcp) {
        opened = m_client.Connect(m_tcp.octets[0], m_tcp.octets[1], m_tcp.octets[2],
                                  m_tcp.octets[3], m_tcp.port);
    } else {
        opened = m_port.Open(m_serial.portIndex, m_serial.parityIndex, m_serial.baudIndex);
    }
    // Both Connect and CPort::Open report success as 1; any other value becomes -1.
    return opened == 1 ? 0 : -1;
}

int CKomunikacja::Exchange(std::span<const std::uint8_t> request, std::span<std::uint8_t> answer,
                           std::size_t maxAnswer) {
    switch (m_kind) {
    case kLinkSerial:
        return ExchangeSerial(request, AnswerRoom(answer, maxAnswer));
    case kLinkTcp:
        return ExchangeTcp(request, AnswerRoom(answer, maxAnswer));
    default:
        return 1;
    }
}

int CKomunikacja::ExchangeSerial(std::span<const std::uint8_t> request,
                                 std::span<std::uint8_t> answer) {
    if (m_serial.wakeUpMode == kWakeUpOptical) {
        const int woken = OpticalWakeUp();
        if (woken < 0) {
            return woken;
        }
    } else if (m_serial.wakeUpMode == kWakeUpBreak) {
        const int woken = BreakWakeUp();
        // A break wake-up that received nothing (0) ends the exchange with 0 before any request
        // byte is sent, whereas the optical wake-up stops it only on a negative code.
        if (woken < 1) {
            return woken;
        }
    }
    if (!m_port.IsOpen()) {
        ShowFailure("Błąd czyszczenia bufora");
        return -2;
    }
    m_port.Purge();
    if (!m_port.IsOpen()) {
        ShowFailure("Błąd wysłania bajtów 1");
        return -3;
    }
    for (std::size_t i = 0; i < request.size(); ++i) {
        if (m_port.Write(request.subspan(i, 1)) != 1) {
            ShowFailure("Błąd wysłania bajtów 2");
            return -3;
        }
        // The pause follows every byte, the last one included, so a 10-byte request with a 5 ms
        // pause waits about 50 ms before the read begins.
        CPort::Delay(NonNegative(m_serial.byteDelay));
    }
    if (!m_port.IsOpen()) {
        ShowFailure("Błąd czytania");
        return -4;
    }
    return m_port.ReadTimed(answer, NonNegative(m_serial.answerTimeout));
}

int CKomunikacja::ExchangeTcp(std::span<const std::uint8_t> request,
                              std::span<std::uint8_t> answer) {
    if (m_client.m_socket == CGniazdo::kNoSocket) {
        ShowFailure("Błąd: Połączenie zamknięte (ethernet).");
        return -3;
    }
    if (m_client.SendBytes(request) <= 0) {
        ShowFailure("Błąd przy wysyłaniu zapytania (ethernet).");
        return -3;
    }
    if (m_client.m_socket == CGniazdo::kNoSocket) {
        ShowFailure("Błąd czytania");
        return -4;
    }
    // ReceiveCount stops when the answer room is full or when no byte arrives within the answer
    // time-out; an answer of 0 bytes is returned as 0 without a message.
    const int received = m_client.ReceiveCount(answer, NonNegative(m_serial.answerTimeout));
    if (received < 0) {
        ShowFailure("Bład przy odbieraniu danych (ethernet)");
    }
    return received;
}

void CKomunikacja::Close() {
    if (m_kind == kLinkSerial) {
        m_port.Close();
    } else {
        m_client.Close();
    }
}

int CKomunikacja::OpticalWakeUp() {
    if (!m_port.IsOpen()) {
        return -2;
    }
    m_port.Purge();
    const std::uint32_t start = platform::GetTickCount();
    // Writes the byte about once per millisecond until kOpticalWakeUpMs have passed since start,
    // then pauses for a time chosen by the baud index before the query.
    do {
        if (m_port.Write({&kWakeUpByte, 1}) != 1) {
            return -3;
        }
        CPort::Delay(1);
    } while (platform::GetTickCount() - start < kOpticalWakeUpMs);
    CPort::Delay(WakeUpPauseMs(m_serial.baudIndex));
    return 1;
}

int CKomunikacja::BreakWakeUp() {
    if (!m_port.IsOpen()) {
        return -2;
    }
    m_port.Purge();
    SerialHandle& handle = m_port.m_handle;
    // A line whose output stays queued gets no break: the meter gave no answer.
    if (!handle.SetBreak(true)) {
        return 0;
    }
    // The port's own time-outs are saved so the one-byte read below runs under kBreakTimeouts, and
    // the later answer read gets the saved ones back.
    const SerialTimeouts saved = handle.Timeouts();
    handle.SetTimeouts(kBreakTimeouts);
    std::uint8_t byte = 0;
    const int count = m_port.Read({&byte, 1});
    // The break is released and the saved time-outs are restored whatever the read returned.
    handle.SetBreak(false);
    handle.SetTimeouts(saved);
    return count;
}
