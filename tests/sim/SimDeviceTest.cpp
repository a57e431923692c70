/*
 * Tests the simulator's building blocks, acting as the program's side of each link. A request
 * device gathers incoming bytes into whole requests by a rule and answers each one with a reply
 * that carries its timing and an after-action. A pseudo-terminal serves such a device as a raw
 * serial line, a TCP server serves it to one client at a time, and two helpers give ports that
 * refuse or ignore connections. The tests open the slave line in raw mode or connect plain
 * loopback sockets, and they read with deadlines so that a missing reply fails rather than hangs.
 */
#include "sim/DeviceModel.h"
#include "sim/PtyDevice.h"
#include "sim/TcpDevice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reads what arrives on fd until `count` bytes came or `limit` passed.
sim::Bytes ReadFor(int fd, std::size_t count, std::chrono::milliseconds limit) {
    sim::Bytes got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < count && Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        // The 10 ms poll keeps the deadline checked while nothing arrives.
        if (::poll(&entry, 1, 10) <= 0) {
            continue;
        }
        std::uint8_t buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // End of stream or an error stops reading at once; a hung-up line or a closed socket shows
        // this way.
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

void WriteAll(int fd, const sim::Bytes& bytes) {
    // A failed ASSERT in this void helper returns only from the helper; the calling test goes on.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The slave side as a program would open it, in raw mode.
class SlaveLine {
public:
    // fd_ is -1 when open fails. Raw mode is set only on an opened line, so the terminal neither
    // echoes nor translates CR and LF.
    explicit SlaveLine(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios raw{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(fd_, TCSANOW, &raw);
        }
    }
    ~SlaveLine() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int Fd() const { return fd_; }

private:
    int fd_;
};

// Returns -1 when the connection fails, after closing the socket.
int ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Requests end at 0x16. Each reply keeps the given timing and after-action and carries the request
// back as its bytes.
sim::RequestDevice Echo(sim::Reply options = {}) {
    return sim::RequestDevice(sim::RequestDevice::EndsWith(0x16),
                              [options](const sim::Bytes& request) {
                                  sim::Reply reply = options;
                                  reply.bytes = request;
                                  return reply;
                              });
}

} // namespace

TEST(SimRequestDevice, CollectsWholeRequestsFromAnyChunks) {
    auto device = Echo();
    // 0x55 bytes before a request are skipped: two before the first request and one between the
    // requests, three in all.
    device.SkipLeading(0x55);
    const sim::Bytes first = {0x55, 0x55, 0x10, 0x55};
    EXPECT_TRUE(device.OnBytes(first).empty());
    // 0x16 completes {0x10, 0x55, 0x16}; then 0x55 is skipped, 0x10 0x16 forms a second request,
    // and 0x68 stays pending.
    const sim::Bytes rest = {0x16, 0x55, 0x10, 0x16, 0x68};
    const auto replies = device.OnBytes(rest);
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(replies[0].bytes, (sim::Bytes{0x10, 0x55, 0x16})); // 0x55 inside a request stays
    EXPECT_EQ(replies[1].bytes, (sim::Bytes{0x10, 0x16}));
    EXPECT_EQ(device.SkippedBytes(), 3U);
    EXPECT_EQ(device.Pending(), sim::Bytes{0x68});
    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_LE(requests[0].firstByte, requests[0].lastByte);
    EXPECT_TRUE(device.WaitForRequests(2, 0ms));
    EXPECT_FALSE(device.WaitForRequests(3, 10ms));
    // A break with no answer set returns no reply but is still counted, which makes two breaks
    // below.
    EXPECT_TRUE(device.OnBreak().empty());
    device.AnswerBreakWith(sim::Reply{.bytes = {0x00}});
    EXPECT_EQ(device.OnBreak().at(0).bytes, sim::Bytes{0x00});
    EXPECT_EQ(device.Breaks(), 2U);
}

TEST(SimPty, RawLineWithReplyTiming) {
    auto device = Echo(sim::Reply{.delay = 150ms});
    sim::PtyDevice pty(device);
    SlaveLine line(pty.SlavePath());
    ASSERT_GE(line.Fd(), 0);
    // CR, LF and control bytes pass unchanged both ways and nothing is echoed.
    const sim::Bytes request = {0x0D, 0x0A, 0x03, 0x7F, 0x16};
    const auto start = Clock::now();
    WriteAll(line.Fd(), request);
    EXPECT_EQ(ReadFor(line.Fd(), request.size(), 10s), request);
    // 148 rather than 150 leaves room for clock grain.
    EXPECT_GE(MsSince(start), 148);
    EXPECT_EQ(pty.Received(), request);
}

TEST(SimPty, GapsCutsAndBreaks) {
    // Every single byte is a request. Byte 1 gets four bytes 60 ms apart; any other byte gets the
    // same four cut after two.
    sim::RequestDevice device(sim::RequestDevice::LengthIs(1), [](const sim::Bytes& request) {
        if (request[0] == 1) {
            return sim::Reply{.bytes = {1, 2, 3, 4}, .byteGap = 60ms};
        }
        return sim::Reply{.bytes = {1, 2, 3, 4}, .cutAfter = 2};
    });
    device.AnswerBreakWith(sim::Reply{.bytes = {0xE5}, .delay = 20ms});
    sim::PtyDevice pty(device);
    SlaveLine line(pty.SlavePath());
    // Taken before the request: the answer cannot start earlier.
    const auto start = Clock::now();
    WriteAll(line.Fd(), {1});
    EXPECT_EQ(ReadFor(line.Fd(), 4, 10s), (sim::Bytes{1, 2, 3, 4}));
    // Three gaps lie between four bytes: 180 ms, less 2 for clock grain.
    EXPECT_GE(MsSince(start), 3 * 60 - 2);
    WriteAll(line.Fd(), {2});
    EXPECT_EQ(ReadFor(line.Fd(), 2, 10s), (sim::Bytes{1, 2}));
    // Nothing more may come within 300 ms after the cut.
    EXPECT_TRUE(ReadFor(line.Fd(), 1, 300ms).empty()) << "cut after two bytes";
    pty.Break();
    EXPECT_EQ(ReadFor(line.Fd(), 1, 10s), sim::Bytes{0xE5});
    EXPECT_EQ(device.Breaks(), 1U);
}

TEST(SimPty, HangUpEndsTheLine) {
    // After the echo the device hangs the line up.
    auto device = Echo(sim::Reply{.after = sim::After::Close});
    sim::PtyDevice pty(device);
    SlaveLine line(pty.SlavePath());
    WriteAll(line.Fd(), {0x42, 0x16});
    // The answer still arrives, then the line is gone.
    EXPECT_EQ(ReadFor(line.Fd(), 2, 10s), (sim::Bytes{0x42, 0x16}));
    const auto start = Clock::now();
    // Hang-up is polled for up to ten seconds after the answer.
    while (!pty.IsHungUp() && MsSince(start) < 10000) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(pty.IsHungUp());
    const std::uint8_t byte = 1;
    // A write to the hung-up slave fails.
    EXPECT_EQ(::write(line.Fd(), &byte, 1), -1);
}

TEST(SimTcp, ServesOneClientAtATime) {
    struct Greeter : sim::RequestDevice {
        Greeter()
            : RequestDevice(EndsWith(0x16), [](const sim::Bytes& request) {
                  return sim::Reply{.bytes = request};
              }) {}
        // Sent on each new connection before any request.
        sim::Replies OnConnect() override { return {sim::Reply{.bytes = {'h', 'i'}}}; }
    } device;
    sim::TcpDevice server(device);
    ASSERT_NE(server.Port(), 0);
    const int first = ConnectLoopback(server.Port());
    ASSERT_GE(first, 0);
    EXPECT_EQ(ReadFor(first, 2, 10s), (sim::Bytes{'h', 'i'}));
    WriteAll(first, {7, 0x16});
    EXPECT_EQ(ReadFor(first, 2, 10s), (sim::Bytes{7, 0x16}));
    // A second client replaces the first, which sees its end.
    const int second = ConnectLoopback(server.Port());
    ASSERT_GE(second, 0);
    EXPECT_EQ(ReadFor(second, 2, 10s), (sim::Bytes{'h', 'i'}));
    // The first client reaches end of stream with nothing more.
    EXPECT_TRUE(ReadFor(first, 1, 1s).empty());
    EXPECT_EQ(server.Connections(), 2U);
    // Received holds the first client's bytes, since the second client sent none.
    EXPECT_EQ(server.Received(), (sim::Bytes{7, 0x16}));
    ::close(first);
    ::close(second);
}

TEST(SimTcp, CloseAndReset) {
    struct Case {
        sim::After after;
        int expectedErrno; // 0: an orderly end of the stream
    };
    // Close ends the stream in order after the echo. Reset ends it with ECONNRESET, and there only
    // the error is checked.
    for (const Case c : {Case{sim::After::Close, 0}, Case{sim::After::Reset, ECONNRESET}}) {
        auto device = Echo(sim::Reply{.after = c.after});
        sim::TcpDevice server(device);
        const int fd = ConnectLoopback(server.Port());
        ASSERT_GE(fd, 0);
        const timeval limit{10, 0};
        // A ten-second receive limit, so a stream that never ends fails the test instead of
        // hanging.
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)), 0);
        WriteAll(fd, {1, 0x16});
        // Everything up to the end of the stream.
        sim::Bytes got;
        std::uint8_t buffer[8];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
            got.insert(got.end(), buffer, buffer + n);
        }
        // errno is taken right after the failing recv, before later calls can change it.
        const int error = n < 0 ? errno : 0;
        if (c.expectedErrno == 0) {
            EXPECT_EQ(got, (sim::Bytes{1, 0x16}));
            EXPECT_EQ(n, 0);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(error, c.expectedErrno);
        }
        ::close(fd);
        // After the end of the stream the server holds no client.
        EXPECT_FALSE(server.IsConnected());
    }
}

TEST(SimTcp, RefusingPortRefusesAndKeepsItsPort) {
    const sim::RefusingPort refused;
    ASSERT_NE(refused.Port(), 0);
    errno = 0;
    EXPECT_EQ(ConnectLoopback(refused.Port()), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    // No other socket binds the port, not even with SO_REUSEADDR.
    for (const int reuse : {0, 1}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(refused.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        errno = 0;
        EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << reuse;
        EXPECT_EQ(errno, EADDRINUSE) << reuse;
        ::close(fd);
    }
    // Nor a device asked for that very port.
    auto model = Echo();
    // The TcpDevice constructor throws runtime_error when it cannot take the port it was given.
    EXPECT_THROW({ sim::TcpDevice device(model, refused.Port()); }, std::runtime_error);
}

TEST(SimTcp, RefusedAndSilentPorts) {
    const sim::RefusingPort refused;
    EXPECT_EQ(ConnectLoopback(refused.Port()), -1);
    sim::SilentListener silent;
    // Non-blocking, so connect returns at once and poll does the waiting.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(silent.Port());
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    pollfd entry{fd, POLLOUT, 0};
    // The silent listener never completes the connection, so the socket does not become writable
    // within 300 ms.
    EXPECT_EQ(::poll(&entry, 1, 300), 0); // no answer
    ::close(fd);
}
