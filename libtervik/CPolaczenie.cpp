#include "libtervik/CPolaczenie.h"

#include "libtervik/TextFunctions.h"
#include "libtervik/WholeFile.h"
#include "serialline/SerialDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>

namespace tervik {

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

Clock::time_point DeadlineIn(long long ms) {
    return Clock::now() + std::chrono::milliseconds(std::max(ms, 0LL));
}

// Waits for `events` on fd until the deadline: >0 ready, 0 time-out, <0 error. A signal
// does not prolong the wait: the poll goes on with the time that is left.
int PollUntil(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int result = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result > 0 && (entry.revents & events) == 0) {
            return -1; // hung up or failed without being ready
        }
        return result;
    }
}

// 0.0.0.0/8 names no host; Linux would take it for the local host.
bool IsThisNetwork(const in_addr& address) {
    return (ntohl(address.s_addr) >> 24) == 0;
}

// "COM<n>" gives n; anything else 0.
int ComNumber(std::string_view name) {
    if (name.size() < 4 || name.substr(0, 3) != "COM") {
        return 0;
    }
    const std::string_view digits = name.substr(3);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return TextToInt(digits);
}

// Connects the blocking socket fd, giving up after timeoutMs.
bool ConnectWithin(int fd, const sockaddr_in& peer, int timeoutMs) {
    const auto deadline = DeadlineIn(timeoutMs);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0;
    // An interrupted connect goes on in the background, as one in progress.
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
        int error = 0;
        socklen_t length = sizeof(error);
        connected = PollUntil(fd, POLLOUT, deadline) > 0 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0 && connected;
}

} // namespace

bool ParseDottedAddress(std::string_view text, in_addr& address) {
    const std::vector<std::string> numbers = SplitText(text, '.');
    if (numbers.size() != 4) {
        return false;
    }
    std::uint32_t value = 0;
    for (const std::string& number : numbers) {
        if (number.empty()) {
            return false;
        }
        unsigned octet = 0;
        for (const char c : number) {
            if (c < '0' || c > '9') {
                return false;
            }
            octet = octet * 10 + static_cast<unsigned>(c - '0');
            if (octet > 255) {
                return false;
            }
        }
        value = (value << 8) | octet;
    }
    address.s_addr = htonl(value);
    return true;
}

bool ParsePort(std::string_view text, std::uint16_t& port) {
    // Blanks as isspace sees them, in the C locale.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int value = TextToInt(text);
    if (value < 1 || value > 0xFFFF) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

CPolaczenie::~CPolaczenie() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

int CPolaczenie::Open(std::string_view name, LinkType linkType) {
    linkType_ = linkType;
    if (linkType == LinkType::Tcp) {
        socketsStarted_ = 1; // the POSIX sockets layer needs no start-up
        return Configure(name) != 0 ? 1 : 0;
    }
    return OpenPort(name);
}

int CPolaczenie::OpenPort(std::string_view name) {
    // An operation opens the port it closes; a port still open is released first, since
    // its lock would refuse this open.
    return port_.Open(serialline::ComDevicePath(ComNumber(name))) ? 0 : 1;
}

int CPolaczenie::Configure(std::string_view name) {
    if (linkType_ != LinkType::Tcp) {
        return 0;
    }
    if (connected_ != 0 && CloseSocket() != 0) {
        return 1;
    }
    const std::vector<std::string> parts = SplitText(name, ':');
    if (parts.size() != 2) {
        return 1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::uint16_t port = 0;
    if (!ParseDottedAddress(parts[0], address.sin_addr) || !ParsePort(parts[1], port)) {
        return 1;
    }
    if (IsThisNetwork(address.sin_addr)) {
        return 1;
    }
    address.sin_port = htons(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 1;
    }
    // Requests go out whole at once, never held back for the peer's acknowledgement.
    const int noDelay = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay)) != 0 ||
        !ConnectWithin(fd, address, connectTimeoutMs_)) {
        ::close(fd);
        return 1;
    }
    socket_ = fd;
    connected_ = 1;
    return 0;
}

int CPolaczenie::CloseSocket() {
    if (connected_ == 0 || socket_ < 0) {
        return 0;
    }
    // The descriptor is released even when close reports a failure: never close it twice.
    const int result = ::close(socket_);
    socket_ = -1;
    connected_ = 0;
    return result == 0 ? 0 : 1;
}

void CPolaczenie::ClosePort() {
    port_.Close();
}

bool CPolaczenie::SetLine(int baudRate, serialline::Parity parity) {
    if (!port_.IsOpen()) {
        return false;
    }
    baudRate_ = baudRate;
    // The settings start without a speed (0) until libTerviPortSet gives one.
    const serialline::LineSettings settings{
        .baudRate = baudRate, .parity = parity, .noSpeed = serialline::NoSpeed::LineSpeedKept};
    const bool configured = port_.Configure(settings);
    const bool raised = port_.RaiseModemLines();
    return configured && raised;
}

void CPolaczenie::SetTcpWait(long seconds, long microseconds) {
    tcpWaitSeconds_ = seconds;
    tcpWaitMicroseconds_ = microseconds;
}

int CPolaczenie::Read(std::uint8_t* buffer, int count) {
    if (buffer == nullptr || count <= 0) {
        count = 0;
    }
    if (linkType_ == LinkType::Tcp) {
        return ReadTcp(buffer, count);
    }
    return ReadSerial(buffer, count);
}

int CPolaczenie::ReadSerial(std::uint8_t* buffer, int count) {
    int got = 0;
    const int fd = port_.Descriptor();
    while (fd >= 0 && got < count) {
        // One system read call of one byte, bounded by the time-out of a one-byte read.
        const auto deadline =
            DeadlineIn(static_cast<long long>(timeouts_.perByte) + timeouts_.constant);
        bool delivered = false;
        for (;;) {
            const int ready = PollUntil(fd, POLLIN, deadline);
            if (ready <= 0) {
                break;
            }
            const ssize_t n = ::read(fd, buffer + got, 1);
            if (n == 1) {
                delivered = true;
                break;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            break;
        }
        if (!delivered) {
            break;
        }
        ++got;
    }
    LogBytes("serial.recv", std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
    return got;
}

long long CPolaczenie::TcpWaitMs() const {
    return static_cast<long long>(tcpWaitSeconds_) * 1000 +
           static_cast<long long>(tcpWaitMicroseconds_) / 1000;
}

int CPolaczenie::ReadTcp(std::uint8_t* buffer, int count) {
    int got = 0;
    for (int pass = 0; pass < kMaxTcpPasses && got < count && socket_ >= 0; ++pass) {
        if (PollUntil(socket_, POLLIN, DeadlineIn(TcpWaitMs())) <= 0) {
            break;
        }
        ssize_t n;
        do {
            n = ::recv(socket_, buffer + got, static_cast<std::size_t>(count - got), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            break;
        }
        got += static_cast<int>(n);
    }
    return got;
}

int CPolaczenie::Write(const std::uint8_t* bytes, int count) {
    if (bytes == nullptr || count < 0) {
        return 1;
    }
    if (linkType_ == LinkType::Tcp) {
        return WriteTcp(bytes, count);
    }
    const int fd = port_.Descriptor();
    if (fd < 0 || count > kMaxSerialWrite) {
        return 1;
    }
    port_.Purge();
    // A line that takes nothing is given up once the bytes would long have left it; the
    // drain has its own bound.
    const auto start = Clock::now();
    const auto deadline = DeadlineIn(serialline::LineTimeMs(count, baudRate_));
    int written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, bytes + written, static_cast<std::size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN && PollUntil(fd, POLLOUT, deadline) > 0) {
            continue;
        }
        break;
    }
    // The reply wait starts once the request can have left the line: at a slow speed a long
    // request takes longer than the reply time-out.
    const bool drained = written == count && port_.Drain(static_cast<std::size_t>(count), start);
    LogBytes("serial.send", std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(count)));
    return drained ? 0 : 1;
}

int CPolaczenie::WriteTcp(const std::uint8_t* bytes, int count) {
    if (socket_ < 0) {
        return 1;
    }
    // A peer that takes nothing is given up after the TCP wait.
    const auto deadline = DeadlineIn(TcpWaitMs());
    int sent = 0;
    while (sent < count) {
        const ssize_t n = ::send(socket_, bytes + sent, static_cast<std::size_t>(count - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            PollUntil(socket_, POLLOUT, deadline) > 0) {
            continue;
        }
        break;
    }
    return sent == count ? 0 : 1;
}

int CPolaczenie::WakeUp() {
    if (linkType_ != LinkType::Serial || !port_.IsOpen()) {
        return 1;
    }
    // A line whose output stays queued gets no break, and the meter no wake-up.
    if (!port_.Break(true)) {
        return 1;
    }
    std::uint8_t byte = 0;
    const int got = Read(&byte, 1);
    port_.Break(false);
    return got == 1 ? 0 : 1;
}

void CPolaczenie::LogBytes(std::string_view label, std::span<const std::uint8_t> bytes) {
    std::string entry = " ";
    entry.append(label);
    entry += " (";
    entry += FixedPointToText(static_cast<long long>(bytes.size()));
    entry += ") ";
    for (const std::uint8_t byte : bytes) {
        entry += ' ';
        entry += ToHexText(byte, 2);
    }
    entry += "\r\n";
    entry.append(11, ' ');
    for (const std::uint8_t byte : bytes) {
        if (byte >= 0x20 && byte <= 0x7E) {
            entry += static_cast<char>(byte);
        } else {
            entry += '[';
            entry += ToHexText(byte, 2);
            entry += ']';
        }
    }
    entry += "\r\n";
    // A log that is no regular file (a FIFO nobody reads) is skipped, never waited for; an
    // entry that fails part way may leave its part.
    AppendLogEntry(logFileName_.c_str(), entry);
}

} // namespace tervik
