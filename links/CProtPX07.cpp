#include "links/CProtPX07.h"

#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "shell/CMatrix.h"

#include <algorithm>
#include <numeric>

namespace {

const QString kSection = QStringLiteral("MSG_BOX");

constexpr std::array<std::uint8_t, 5> kWriteHeader = {0x10, 0x01, 0xFE, 0xFF, 0x16};
constexpr std::uint8_t kWriteEnd = 0xAA;

// True when the bytes hold a header and the whole answer after it.
bool HoldsWholeAnswer(std::span<const std::uint8_t> bytes) {
    const int at = CProtPX07::FindHeader(bytes);
    return at >= 0 && bytes.size() - static_cast<std::size_t>(at) >=
                          static_cast<std::size_t>(CProtPX07::kAnswerLength);
}

} // namespace

CProtPX07::CProtPX07() {
    m_texts.SetFileName(theMatrix.languagePath);
}

bool CProtPX07::HasConfirmation(std::span<const std::uint8_t> bytes) {
    return std::find(bytes.begin(), bytes.end(), kConfirmed) != bytes.end();
}

int CProtPX07::FindHeader(std::span<const std::uint8_t> bytes) {
    const auto at =
        std::search(bytes.begin(), bytes.end(), kAnswerHeader.begin(), kAnswerHeader.end());
    return at == bytes.end() ? -1 : static_cast<int>(at - bytes.begin());
}

int CProtPX07::TakeAnswer(std::span<const std::uint8_t> answer, std::span<std::uint8_t> config) {
    const int at = FindHeader(answer);
    if (at < 0) {
        // Without its header the answer is no configuration, however long it is.
        return 0;
    }
    const auto fromHeader = answer.subspan(static_cast<std::size_t>(at));
    // A short answer leaves the configuration as it was, so a later write sends no noise.
    if (fromHeader.size() >= static_cast<std::size_t>(kAnswerLength)) {
        const std::size_t copied = std::min(
            {fromHeader.size(), config.size(), static_cast<std::size_t>(kConfigBufferSize)});
        std::copy_n(fromHeader.begin(), copied, config.begin());
    }
    return static_cast<int>(fromHeader.size());
}

int CProtPX07::BuildWriteRequest(std::span<const std::uint8_t> config) {
    m_request.fill(0);
    if (config.size() < static_cast<std::size_t>(kConfigOffset + kConfigBytes)) {
        return 0;
    }
    const auto bytes = config.subspan(kConfigOffset, kConfigBytes);
    std::copy(kWriteHeader.begin(), kWriteHeader.end(), m_request.begin());
    std::copy(bytes.begin(), bytes.end(), m_request.begin() + kWriteHeader.size());
    m_request[29] = static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0));
    m_request[30] = kWriteEnd;
    return kWriteRequestLength;
}

void CProtPX07::Show(int key, unsigned type) const {
    platform::MessageBox(nullptr, m_texts.GetValue(key, kSection), platform::ProgramName(), type);
}

int CProtPX07::ReadConfig(std::span<std::uint8_t> config) {
    m_request.fill(0);
    std::copy(kReadRequest.begin(), kReadRequest.end(), m_request.begin());
    m_answer.fill(0);
    if (m_transport == nullptr) {
        return 0;
    }
    m_received = m_transport->Exchange(std::span(m_request).first(kReadRequest.size()), m_answer);
    if (m_received < 0) {
        return m_received;
    }
    return TakeAnswer(std::span(m_answer).first(static_cast<std::size_t>(
                          std::min<int>(m_received, CKomunikacja::kMaxAnswer))),
                      config);
}

int CProtPX07::WriteConfig(std::span<const std::uint8_t> config) {
    const int length = BuildWriteRequest(config);
    m_answer.fill(0);
    if (length == 0 || m_transport == nullptr) {
        return 0;
    }
    m_received = m_transport->Exchange(std::span(m_request).first(static_cast<std::size_t>(length)),
                                       m_answer);
    if (m_received <= 0) {
        return 0;
    }
    const auto received = std::span(m_answer).first(
        static_cast<std::size_t>(std::min<int>(m_received, CKomunikacja::kMaxAnswer)));
    return HasConfirmation(received) ? kConfirmed : 0;
}

int CProtPX07::CollectAnswer(CGniazdo& client, std::span<std::uint8_t> into,
                             bool (*done)(std::span<const std::uint8_t>)) {
    std::size_t count = 0;
    while (count < into.size()) {
        // Each receive waits at most the socket's receive time-out for its first byte.
        const int got = client.Receive(into.subspan(count));
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        count += static_cast<std::size_t>(got);
        if (done(into.first(count))) {
            break;
        }
    }
    return static_cast<int>(count);
}

bool CProtPX07::ConnectAndSend(const std::array<int, 4>& octets, int port, int byteDelay,
                               int answerTimeout, int length) {
    if (m_client.Connect(octets[0], octets[1], octets[2], octets[3], port) != 1) {
        Show(kTextNoConnection, platform::mb::Ok | platform::mb::IconWarning);
        return false;
    }
    // The socket keeps the time-outs it connected with; the byte pause applies to the send.
    m_client.SetTimeouts(answerTimeout, byteDelay);
    if (m_client.SendBytes(std::span(m_request).first(static_cast<std::size_t>(length))) <= 0) {
        m_client.Close();
        Show(kTextNotSent, platform::mb::Ok | platform::mb::IconWarning);
        return false;
    }
    return true;
}

int CProtPX07::ReadConfigTcp(std::span<std::uint8_t> config, const std::array<int, 4>& octets,
                             int port, int byteDelay, int answerTimeout) {
    m_request.fill(0);
    std::copy(kReadRequest.begin(), kReadRequest.end(), m_request.begin());
    if (!ConnectAndSend(octets, port, byteDelay, answerTimeout,
                        static_cast<int>(kReadRequest.size()))) {
        return 0;
    }
    // Received into an area of its own: only a complete answer reaches the caller. A gateway
    // may deliver the answer in pieces.
    std::array<std::uint8_t, kConfigBufferSize> received{};
    const int collected = CollectAnswer(m_client, received, HoldsWholeAnswer);
    const bool failed = collected < 0;
    const auto count = static_cast<std::size_t>(std::max(collected, 0));
    m_client.Close();
    if (failed) {
        return -1;
    }
    if (count == 0) {
        Show(kTextNoAnswer, platform::mb::Ok | platform::mb::IconWarning);
        return 0;
    }
    if (count < static_cast<std::size_t>(kAnswerLength) ||
        FindHeader(std::span(received).first(count)) < 0) {
        Show(kTextShortAnswer, platform::mb::Ok);
        return 0;
    }
    return TakeAnswer(std::span(received).first(count), config);
}

int CProtPX07::WriteConfigTcp(std::span<const std::uint8_t> config,
                              const std::array<int, 4>& octets, int port, int byteDelay,
                              int answerTimeout) {
    const int length = BuildWriteRequest(config);
    if (length == 0) {
        return 0;
    }
    if (!ConnectAndSend(octets, port, byteDelay, answerTimeout, length)) {
        return 0;
    }
    std::array<std::uint8_t, kTcpWriteAnswer> received{};
    const int collected = CollectAnswer(m_client, received, HasConfirmation);
    const bool failed = collected < 0;
    const auto count = static_cast<std::size_t>(std::max(collected, 0));
    m_client.Close();
    if (failed) {
        return 0;
    }
    if (count == 0) {
        Show(kTextNoAnswer, platform::mb::Ok | platform::mb::IconWarning);
        return 0;
    }
    return HasConfirmation(std::span(received).first(count)) ? kConfirmed : 0;
}
