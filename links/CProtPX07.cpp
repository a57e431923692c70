#include "links/CProtPX07.h"

#include "platform/GuiThread.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/Workers.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <numeric>

namespace {

constexpr std::array<std::uint8_t, 5> kWriteHeader = {0x10, 0x01, 0xFE, 0xFF, 0x16};
constexpr std::uint8_t kWriteEnd = 0xAA;
// The slowest line of the speed table, for a speed index outside it.
constexpr int kSlowestBaud = 300;

// True when the bytes hold a header and the whole answer after it.
bool HoldsWholeAnswer(std::span<const std::uint8_t> bytes) {
    const int at = CProtPX07::FindHeader(bytes);
    return at >= 0 && bytes.size() - static_cast<std::size_t>(at) >=
                          static_cast<std::size_t>(CProtPX07::kAnswerLength);
}

// What one wait for answer bytes brought.
struct Piece {
    enum class Kind { Bytes, Nothing, Ended, Failed };
    Kind kind = Kind::Nothing;
    int count = 0;
};

// The collection of CProtPX07::CollectAnswer; `receive(room, waitMs)` waits at most waitMs
// for bytes and takes what came.
template <class Receive>
int Collect(Receive receive, std::span<std::uint8_t> into, CProtPX07::AnswerDone done,
            int silenceMs, int boundMs) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const auto silence = milliseconds(std::max(silenceMs, 0));
    const auto end = Clock::now() + milliseconds(std::max(boundMs, 0));
    auto quietEnd = Clock::now() + silence;
    std::size_t count = 0;
    while (count < into.size() && !platform::IsClosing() && !platform::StopRequested()) {
        const auto now = Clock::now();
        const auto until = std::min(end, quietEnd);
        if (now >= until) {
            break;
        }
        const auto left = std::chrono::ceil<milliseconds>(until - now).count();
        // Short waits, so that the program's closing and a worker's stop end it soon; on the
        // GUI thread each wait paints the windows.
        const int waitMs = static_cast<int>(std::min<long long>(left, platform::kGuiWaitSliceMs));
        const Piece piece = receive(into.subspan(count), waitMs);
        if (piece.kind == Piece::Kind::Failed) {
            return -1;
        }
        if (piece.kind == Piece::Kind::Ended) {
            break;
        }
        if (piece.count > 0) {
            count += static_cast<std::size_t>(piece.count);
            quietEnd = Clock::now() + silence;
            if (done != nullptr && done(into.first(count))) {
                break;
            }
        }
    }
    return static_cast<int>(count);
}

} // namespace

CProtPX07::CProtPX07(Texts texts) : m_texts(std::move(texts)) {}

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

void CProtPX07::Show(const QString& text, unsigned type) const {
    platform::MessageBox(nullptr, text, platform::ProgramName(), type);
}

int CProtPX07::AnswerBoundMs(std::size_t longest, int baudIndex, int parityIndex, int silenceMs) {
    const int baud = BaudRateOf(baudIndex) > 0 ? BaudRateOf(baudIndex) : kSlowestBaud;
    const int bits = ParityOf(parityIndex) == serialline::Parity::None ? 10 : 11;
    const auto lineMs =
        (static_cast<long long>(longest) * bits * 1000 + baud - 1) / static_cast<long long>(baud);
    return static_cast<int>(std::min<long long>(lineMs + std::max(silenceMs, 0), INT_MAX));
}

int CProtPX07::CollectAnswer(CGniazdo& client, std::span<std::uint8_t> into, AnswerDone done,
                             int silenceMs, int boundMs) {
    const auto receive = [&client](std::span<std::uint8_t> room, int waitMs) {
        if (client.m_socket != CGniazdo::kNoSocket) {
            switch (platform::WaitForDescriptor(client.m_socket, POLLIN, waitMs)) {
            case platform::WaitResult::TimedOut:
                return Piece{};
            case platform::WaitResult::Stopped:
                return Piece{Piece::Kind::Ended};
            case platform::WaitResult::Ready:
            case platform::WaitResult::Failed:
                break;
            }
        }
        // Bytes, the peer's close or an error wait: the receive takes them at once.
        const int got = client.Receive(room);
        if (got < 0) {
            return Piece{Piece::Kind::Failed};
        }
        return got == 0 ? Piece{Piece::Kind::Ended} : Piece{Piece::Kind::Bytes, got};
    };
    return Collect(receive, into, done, silenceMs, boundMs);
}

int CProtPX07::CollectAnswer(SerialHandle& port, std::span<std::uint8_t> into, AnswerDone done,
                             int silenceMs, int boundMs) {
    const auto receive = [&port](std::span<std::uint8_t> room, int waitMs) {
        if (!port.IsOpen()) {
            return Piece{Piece::Kind::Ended};
        }
        // One byte a call: a steady stream cannot hold one read beyond its wait.
        const int got = port.ReadTimed(room.first(1), static_cast<std::uint32_t>(waitMs));
        return got > 0 ? Piece{Piece::Kind::Bytes, got} : Piece{};
    };
    return Collect(receive, into, done, silenceMs, boundMs);
}

int CProtPX07::ExchangeOverTransport(std::span<const std::uint8_t> request,
                                     std::span<std::uint8_t> answer) {
    // With no room for the answer the link only sends the request.
    const int sent = m_transport->Exchange(request, answer, 0);
    if (sent != 0) {
        // A negative code after the link's box; 1: a link without a kind sent nothing.
        return std::min(sent, 0);
    }
    const SerialLinkSettings& line = m_transport->m_serial;
    const int silence = std::max(line.answerTimeout, 0);
    const int bound = AnswerBoundMs(answer.size(), line.baudIndex, line.parityIndex, silence);
    if (m_transport->m_kind == kLinkTcp) {
        return CollectAnswer(m_transport->m_client, answer, nullptr, silence, bound);
    }
    return CollectAnswer(m_transport->m_port.m_handle, answer, nullptr, silence, bound);
}

int CProtPX07::ReadConfig(std::span<std::uint8_t> config) {
    m_request.fill(0);
    std::copy(kReadRequest.begin(), kReadRequest.end(), m_request.begin());
    m_answer.fill(0);
    if (m_transport == nullptr) {
        return 0;
    }
    // A read delivers at most the configuration buffer's size.
    m_received = ExchangeOverTransport(std::span(m_request).first(kReadRequest.size()),
                                       std::span(m_answer).first(kConfigBufferSize));
    if (m_received < 0) {
        return m_received;
    }
    return TakeAnswer(std::span(m_answer).first(static_cast<std::size_t>(m_received)), config);
}

int CProtPX07::WriteConfig(std::span<const std::uint8_t> config) {
    const int length = BuildWriteRequest(config);
    m_answer.fill(0);
    if (length == 0 || m_transport == nullptr) {
        return 0;
    }
    m_received = ExchangeOverTransport(std::span(m_request).first(static_cast<std::size_t>(length)),
                                       std::span(m_answer).first(kWriteAnswer));
    if (m_received <= 0) {
        return 0;
    }
    const auto received = std::span(m_answer).first(static_cast<std::size_t>(m_received));
    return HasConfirmation(received) ? kConfirmed : 0;
}

bool CProtPX07::ConnectAndSend(const std::array<int, 4>& octets, int port,
                               const SerialLinkSettings& line, int length) {
    if (m_client.Connect(octets[0], octets[1], octets[2], octets[3], port) != 1) {
        Show(m_texts.noConnection, platform::mb::Ok | platform::mb::IconWarning);
        return false;
    }
    // The socket keeps the time-outs it connected with; the byte pause applies to the send.
    m_client.SetTimeouts(line.answerTimeout, line.byteDelay);
    if (m_client.SendBytes(std::span(m_request).first(static_cast<std::size_t>(length))) <= 0) {
        m_client.Close();
        Show(m_texts.notSent, platform::mb::Ok | platform::mb::IconWarning);
        return false;
    }
    return true;
}

int CProtPX07::CollectTcpAnswer(std::span<std::uint8_t> into, AnswerDone done, int silenceMs,
                                const SerialLinkSettings& line) {
    const int bound = AnswerBoundMs(into.size(), line.baudIndex, line.parityIndex, silenceMs);
    const int collected = CollectAnswer(m_client, into, done, silenceMs, bound);
    m_client.Close();
    return collected;
}

int CProtPX07::ReadConfigTcp(std::span<std::uint8_t> config, const std::array<int, 4>& octets,
                             int port, const SerialLinkSettings& line) {
    m_request.fill(0);
    std::copy(kReadRequest.begin(), kReadRequest.end(), m_request.begin());
    // The receive time-out the socket connects with is the silence that ends the answer.
    const int silence = m_client.m_receiveTimeout;
    if (!ConnectAndSend(octets, port, line, static_cast<int>(kReadRequest.size()))) {
        return 0;
    }
    // Received into an area of its own: only a complete answer reaches the caller. A gateway
    // may deliver the answer in pieces.
    std::array<std::uint8_t, kConfigBufferSize> received{};
    const int collected = CollectTcpAnswer(received, HoldsWholeAnswer, silence, line);
    if (collected < 0) {
        return -1;
    }
    const auto count = static_cast<std::size_t>(collected);
    if (count == 0) {
        Show(m_texts.noAnswer, platform::mb::Ok | platform::mb::IconWarning);
        return 0;
    }
    if (count < static_cast<std::size_t>(kAnswerLength) ||
        FindHeader(std::span(received).first(count)) < 0) {
        Show(m_texts.shortAnswer, platform::mb::Ok);
        return 0;
    }
    return TakeAnswer(std::span(received).first(count), config);
}

int CProtPX07::WriteConfigTcp(std::span<const std::uint8_t> config,
                              const std::array<int, 4>& octets, int port,
                              const SerialLinkSettings& line) {
    const int length = BuildWriteRequest(config);
    if (length == 0) {
        return 0;
    }
    const int silence = m_client.m_receiveTimeout;
    if (!ConnectAndSend(octets, port, line, length)) {
        return 0;
    }
    std::array<std::uint8_t, kWriteAnswer> received{};
    const int collected = CollectTcpAnswer(received, HasConfirmation, silence, line);
    if (collected < 0) {
        return 0;
    }
    const auto count = static_cast<std::size_t>(collected);
    if (count == 0) {
        Show(m_texts.noAnswer, platform::mb::Ok | platform::mb::IconWarning);
        return 0;
    }
    return HasConfirmation(std::span(received).first(count)) ? kConfirmed : 0;
}
