/*
 * A TCP client over IPv4. The tcpclient functions open a socket with TCP_NODELAY, connect within a
 * time-out by switching to non-blocking mode for a while, and send or receive after waiting on
 * poll. CGniazdo owns one connected descriptor. Connect copies the time-outs given to SetTimeouts
 * into SO_RCVTIMEO and SO_SNDTIMEO, so SetTimeouts must come first for them to apply. SendBytes
 * and Receive read those options back as their wait limits, while the pause after each sent byte
 * uses m_sendTimeout at every call. A failed send or receive closes the socket, and the next
 * Connect then opens a new one.
 */
#include "links/CGniazdo.h"

#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/ScanText.h"
#include "platform/Tick.h"
#include "platform/Workers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>

namespace {

timeval ToTimeval(std::int32_t ms) {
    if (ms < 0) {
        ms = 0;
    }
    // Negative input counts as 0; for example 2500 ms becomes {2 s, 500000 µs}.
    return timeval{ms / 1000, static_cast<suseconds_t>((ms % 1000) * 1000)};
}

unsigned NonNegative(std::int32_t ms) {
    return ms > 0 ? static_cast<unsigned>(ms) : 0U;
}

// The time-out the socket took at its connection (SO_RCVTIMEO or SO_SNDTIMEO), in ms; 0 for
// none.
int SocketTimeoutMs(int fd, int option) {
    timeval value{};
    socklen_t length = sizeof(value);
    if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) {
        return 0;
    }
    // For example {1 s, 250000 µs} gives 1250 ms. A result of 0 makes the senders and receivers
    // below wait with no limit.
    const long long ms = static_cast<long long>(value.tv_sec) * 1000 + value.tv_usec / 1000;
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Connects fd to peer, giving up after timeoutMs; leaves fd blocking. False on failure.
bool ConnectWithin(int fd, const sockaddr_in& peer, int timeoutMs) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    // On a non-blocking socket connect usually fails with EINPROGRESS. The socket becomes writable
    // once the attempt ends, and SO_ERROR then holds its outcome.
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0;
    if (!connected && errno == EINPROGRESS &&
        platform::WaitForDescriptor(fd, POLLOUT, timeoutMs) == platform::WaitResult::Ready) {
        int error = 0;
        socklen_t length = sizeof(error);
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    // The original flags are restored whether or not the connect succeeded. If restoring fails,
    // the call fails too.
    return ::fcntl(fd, F_SETFL, flags) == 0 && connected;
}

// The socket address of address:port; the first octet is the first byte on the wire.
sockaddr_in PeerOf(const tcpclient::Address& address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    static_assert(sizeof(peer.sin_addr) == std::tuple_size_v<tcpclient::Address>);
    // The bytes are copied in array order, so they are already in network order.
    std::copy(address.begin(), address.end(), reinterpret_cast<std::uint8_t*>(&peer.sin_addr));
    return peer;
}

} // namespace

namespace tcpclient {

bool SendWithin(int fd, std::span<const std::uint8_t> bytes, int timeoutMs) {
    if (fd < 0) {
        return false;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A time-out of 0 or less means -1, an unlimited wait. Each pass gets the full time-out,
        // so a slow partial send can take several time-outs in total.
        if (platform::WaitForDescriptor(fd, POLLOUT, timeoutMs > 0 ? timeoutMs : -1) !=
            platform::WaitResult::Ready) {
            return false;
        }
        const ssize_t result =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
        } else if (result == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
    }
    return true;
}

Received ReceiveWithin(int fd, std::span<std::uint8_t> buffer, int timeoutMs) {
    if (fd < 0) {
        return {Received::Kind::Failed, 0, EBADF};
    }
    for (;;) {
        switch (platform::WaitForDescriptor(fd, POLLIN, timeoutMs > 0 ? timeoutMs : -1)) {
        case platform::WaitResult::Ready:
            break;
        case platform::WaitResult::TimedOut:
        case platform::WaitResult::Stopped:
            // A time-out and a stop request both give the default result, with no error code.
            return {};
        case platform::WaitResult::Failed:
            return {Received::Kind::Failed, 0, errno};
        }
        // A return of 0 from recv means the peer closed in order, not that no data arrived.
        const ssize_t result = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (result > 0) {
            return {Received::Kind::Bytes, static_cast<int>(result), 0};
        }
        if (result == 0) {
            return {Received::Kind::Closed, 0, 0};
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return {Received::Kind::Failed, 0, errno};
        }
    }
}

std::optional<int> ScanPort(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && platform::IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && platform::IsBlank(text[end - 1])) {
        --end;
    }
    if (begin == end) {
        return std::nullopt;
    }
    int value = 0;
    for (const QChar c : text.sliced(begin, end - begin)) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        // Capped just past the last port: no overflow.
        value = std::min(value * 10 + (c.unicode() - u'0'), 0xFFFF + 1);
    }
    if (!IsPort(value)) {
        return std::nullopt;
    }
    return value;
}

Connection Connect(const Address& address, int port, int timeoutMs) {
    if (IsThisNetwork(address)) {
        return {-1, ConnectFailure::NoPeer};
    }
    if (!IsPort(port)) {
        // Port 0 names no peer, and a number beyond 16 bits would reach another port.
        return {-1, ConnectFailure::NoPort};
    }
    const int fd = OpenSocket();
    if (fd < 0) {
        return {-1, ConnectFailure::NoSocket};
    }
    if (!ConnectWithin(fd, PeerOf(address, static_cast<std::uint16_t>(port)), timeoutMs)) {
        ::close(fd);
        return {-1, ConnectFailure::NotConnected};
    }
    return {fd, ConnectFailure::None};
}

int OpenSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    // Without TCP_NODELAY, the single-byte writes of SendBytes could wait for Nagle's algorithm to
    // gather them.
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace tcpclient

CGniazdo::~CGniazdo() {
    Close();
}

int CGniazdo::Connect(int a, int b, int c, int d, int port) {
    // An open socket counts as success even for another address or port; the caller must Close
    // first to reconnect.
    if (m_socket != kNoSocket) {
        return 1;
    }
    const tcpclient::Address address = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                        static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
    const tcpclient::Connection connection = tcpclient::Connect(address, port, kConnectTimeoutMs);
    if (connection.fd < 0) {
        return 0;
    }
    std::copy(address.begin(), address.end(), std::begin(m_address));
    m_peer = PeerOf(address, static_cast<std::uint16_t>(port));
    m_socket = connection.fd;
    // The results of setsockopt are not checked. A socket that refuses them keeps the default of
    // no time-out.
    const timeval receive = ToTimeval(m_receiveTimeout);
    const timeval send = ToTimeval(m_sendTimeout);
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive));
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
    return 1;
}

void CGniazdo::SetTimeouts(int receiveTimeoutMs, int sendTimeoutMs) {
    m_receiveTimeout = receiveTimeoutMs;
    m_sendTimeout = sendTimeoutMs;
}

int CGniazdo::SendBytes(std::span<const std::uint8_t> bytes) {
    int sent = 0;
    for (const std::uint8_t byte : bytes) {
        // A peer that went away is an ordinary send failure.
        if (!tcpclient::SendWithin(m_socket, {&byte, 1}, SocketTimeoutMs(m_socket, SO_SNDTIMEO))) {
            Close();
            return -1;
        }
        ++sent;
        // The pause follows every byte, the last one included, so a send takes at least bytes ×
        // m_sendTimeout ms.
        Delay(NonNegative(m_sendTimeout));
    }
    return sent;
}

int CGniazdo::Receive(std::span<std::uint8_t> buffer) {
    const tcpclient::Received result =
        tcpclient::ReceiveWithin(m_socket, buffer, SocketTimeoutMs(m_socket, SO_RCVTIMEO));
    switch (result.kind) {
    case tcpclient::Received::Kind::Bytes:
        return result.count;
    case tcpclient::Received::Kind::TimedOut:
    case tcpclient::Received::Kind::Closed:
        return 0;
    case tcpclient::Received::Kind::Failed:
        break;
    }
    // Only a hard failure shows this dialog; time-outs and a closed peer return 0 without one.
    platform::MessageBox(nullptr, QStringLiteral("kod błędu: %1").arg(result.error),
                         platform::ProgramName(), platform::mb::Ok | platform::mb::IconWarning);
    Close();
    return -1;
}

int CGniazdo::ReceiveCount(std::span<std::uint8_t> buffer, unsigned timeoutMs) {
    if (buffer.empty()) {
        return 0;
    }
    int count = 0;
    // The time-out counts idle time: mark resets after each byte. With 100 ms and a byte every 50
    // ms, reading goes on until the buffer is full. The unsigned subtraction stays right when the
    // tick count wraps.
    std::uint32_t mark = platform::GetTickCount();
    while (!platform::StopRequested() && platform::GetTickCount() - mark < timeoutMs) {
        // Each call reads at most one byte into the next free slot.
        const int result = Receive(buffer.subspan(static_cast<std::size_t>(count), 1));
        if (result < 0) {
            return -1;
        }
        if (result == 0) {
            // Closed by the peer or a receive time-out: wait on without spinning.
            platform::PauseMs(1);
            continue;
        }
        mark = platform::GetTickCount();
        if (static_cast<std::size_t>(++count) == buffer.size()) {
            break;
        }
    }
    return count;
}

int CGniazdo::Close() {
    if (m_socket == kNoSocket) {
        return -1;
    }
    const int fd = m_socket;
    // m_socket is cleared before close, so a second Close returns -1 instead of closing the
    // descriptor again.
    m_socket = kNoSocket;
    return ::close(fd);
}

void CGniazdo::Delay(unsigned ms) {
    platform::PauseMs(ms);
}
