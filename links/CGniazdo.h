#pragma once

#include <netinet/in.h>

#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// Blocking IPv4 TCP client: requests go out one byte per send call with a pause after each,
// answers come in under a receive time-out.
class CGniazdo {
public:
    static constexpr int kNoSocket = -1;
    // A connection attempt that gets no answer gives up after this long.
    static constexpr int kConnectTimeoutMs = 21000;

    CGniazdo() = default;
    // Closes a socket that is still open.
    virtual ~CGniazdo();
    CGniazdo(const CGniazdo&) = delete;
    CGniazdo& operator=(const CGniazdo&) = delete;

    // Connects to a.b.c.d:port (each octet used as one byte) through tcpclient::Connect and
    // gives the socket the stored time-outs. 1 when connected or already connected (nothing
    // changes then), 0 on failure, an address of 0.0.0.0/8 and a port tcpclient::IsPort
    // refuses included.
    int Connect(int a, int b, int c, int d, int port);
    // Stores both time-outs; the socket takes them at the next connection. The send
    // time-out is also the pause after every byte sent.
    void SetTimeouts(int receiveTimeoutMs, int sendTimeoutMs);
    // Sends byte by byte; the count sent, 0 for no bytes, -1 when a send failed (the socket
    // is then closed).
    int SendBytes(std::span<const std::uint8_t> bytes);
    // One receive call: the bytes received, 0 when the peer closed or the receive time-out
    // passed, -1 on any other error (shown in a message box; the socket is then closed).
    int Receive(std::span<std::uint8_t> buffer);
    // Receives byte by byte until the buffer is full or timeoutMs pass without a byte; the
    // count, or -1 on a receive error.
    int ReceiveCount(std::span<std::uint8_t> buffer, unsigned timeoutMs);
    // Closes the socket; the result of close, -1 when there was none.
    int Close();
    static void Delay(unsigned ms);

    std::int32_t m_receiveTimeout = 1000;
    std::int32_t m_sendTimeout = 0;           // 0: no send time-out and no pause until SetTimeouts
    std::uint8_t m_address[4] = {0, 0, 0, 0}; // of the last connection made
    sockaddr_in m_peer{};
    int m_socket = kNoSocket;
};

// The connection and the waits of the TCP client, also used by the reading worker's own
// socket. On a worker each wait ends at once when the worker's wake-up is triggered
// (platform/Workers.h).
namespace tcpclient {

// An IPv4 address, the first written octet first (it is also the first on the wire).
using Address = std::array<std::uint8_t, 4>;

// True for a TCP port a connection can go to, 1 to 65535 (0 names no port).
constexpr bool IsPort(int port) {
    return port >= 1 && port <= 0xFFFF;
}

// The port a text names: decimal digits, blanks allowed before and after them, of a number
// IsPort takes. Empty for any other text (a sign, any other character, no digits).
std::optional<int> ScanPort(QStringView text);

// True for an address of 0.0.0.0/8 ("this host on this network"): it names no peer, and on
// Linux a connection to it reaches this machine.
constexpr bool IsThisNetwork(const Address& address) {
    return address[0] == 0;
}

// Why Connect made no connection.
enum class ConnectFailure {
    None,
    NoPeer,       // an address of 0.0.0.0/8
    NoPort,       // a number IsPort refuses
    NoSocket,     // no socket could be made
    NotConnected, // refused, unreachable or unanswered within the time-out
};

// The socket Connect made (the caller closes it), or -1 and why there is none.
struct Connection {
    int fd = -1;
    ConnectFailure failure = ConnectFailure::None;
};

// The program's one way to connect: the address and the port are checked before any socket
// is made, then a socket of OpenSocket connects to address:port, giving up after timeoutMs.
// The socket is left blocking.
Connection Connect(const Address& address, int port, int timeoutMs);

// Sends the bytes in one call once the socket takes them, waiting up to timeoutMs (0 or
// less: without end); true when all went. A closed peer never raises SIGPIPE.
bool SendWithin(int fd, std::span<const std::uint8_t> bytes, int timeoutMs);

// What one receive brought.
struct Received {
    enum class Kind { Bytes, TimedOut, Closed, Failed };
    Kind kind = Kind::TimedOut;
    int count = 0; // the bytes received
    int error = 0; // errno of a failed receive
};

// One receive of up to buffer.size() bytes, waiting up to timeoutMs (0 or less: without
// end) for the first; the wake-up ends the wait as a time-out.
Received ReceiveWithin(int fd, std::span<std::uint8_t> buffer, int timeoutMs);

// A new blocking IPv4 TCP socket, closed on exec, on which every send leaves at once
// (TCP_NODELAY): a one-byte send does not wait for the peer to acknowledge the one before.
// -1 when no socket could be made.
int OpenSocket();

} // namespace tcpclient
