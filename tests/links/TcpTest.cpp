/*
 * Tests the TCP client CGniazdo and the lower tcpclient calls against simulated devices on the
 * loopback address. Each test starts a sim::TcpDevice around a device model, connects a client,
 * and checks the socket state, the time-outs and the bytes moved. ScriptedModel lets a test script
 * the replies to a connection or to received bytes, including a delay and a close or reset
 * afterwards. Failures are judged by return values, by m_socket going back to kNoSocket and by the
 * message boxes recorded.
 */
#include "links/CGniazdo.h"
#include "sim/TcpDevice.h"
#include "tests/common/TestSupport.h"
#include "tests/links/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

using namespace linktest;

namespace {

// The kernel keeps socket time-outs in scheduler ticks.
constexpr long long kTimeoutGrain = 10;

// A model that answers every chunk through a function, and its connections through another.
class ScriptedModel : public sim::DeviceModel {
public:
    // Called with each chunk the device receives.
    std::function<sim::Replies(std::span<const std::uint8_t>)> onBytes;
    std::function<sim::Replies()> onConnect;

    // With no function set there is no reply, so a test scripts only the event it needs.
    sim::Replies OnBytes(std::span<const std::uint8_t> bytes) override {
        return onBytes ? onBytes(bytes) : sim::Replies{};
    }
    sim::Replies OnConnect() override { return onConnect ? onConnect() : sim::Replies{}; }
};

// Returns Connect's result unchanged: the tests expect 1 once connected and 0 on any failure.
int ConnectTo(CGniazdo& client, std::uint16_t port) {
    return client.Connect(127, 0, 0, 1, port);
}

// Reads SO_RCVTIMEO or SO_SNDTIMEO back in milliseconds, or -1 when getsockopt fails; for example
// 1 s and 250000 µs give 1250, and 0 means no time-out.
long long SocketTimeoutMs(int fd, int option) {
    timeval value{};
    socklen_t length = sizeof(value);
    if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) {
        return -1;
    }
    return value.tv_sec * 1000LL + value.tv_usec / 1000;
}

} // namespace

TEST(TcpClient, ConnectSendAndReceive) {
    auto model = AnsweringDevice(3, sim::Reply{.bytes = {0x68, 0x03, 0x03, 0x68, 0x16}});
    sim::TcpDevice device(model);
    CGniazdo client;
    EXPECT_EQ(client.m_socket, CGniazdo::kNoSocket);
    // Connect fills m_address with the octets and m_peer in network byte order, hence ntohs and
    // ntohl below.
    ASSERT_EQ(ConnectTo(client, device.Port()), 1);
    EXPECT_NE(client.m_socket, CGniazdo::kNoSocket);
    EXPECT_EQ(client.m_address[0], 127);
    EXPECT_EQ(client.m_address[3], 1);
    EXPECT_EQ(client.m_peer.sin_family, AF_INET);
    EXPECT_EQ(ntohs(client.m_peer.sin_port), device.Port());
    EXPECT_EQ(ntohl(client.m_peer.sin_addr.s_addr), INADDR_LOOPBACK);

    const std::vector<std::uint8_t> request = {0x10, 0x5B, 0x01};
    EXPECT_EQ(client.SendBytes(request), 3);
    std::array<std::uint8_t, 5> answer{};
    // Waits up to 1000 ms for all 5 bytes of the buffer.
    EXPECT_EQ(client.ReceiveCount(answer, 1000), 5);
    EXPECT_EQ(answer, (std::array<std::uint8_t, 5>{0x68, 0x03, 0x03, 0x68, 0x16}));
    EXPECT_EQ(model.Requests().at(0).bytes, request);
    EXPECT_EQ(client.Close(), 0);
    EXPECT_EQ(client.m_socket, CGniazdo::kNoSocket);
    // m_socket is already kNoSocket, so the second Close returns -1 rather than closing a
    // descriptor again.
    EXPECT_EQ(client.Close(), -1); // never closed twice
}

TEST(TcpClient, TimeoutsReachTheSocketAtConnect) {
    auto model = AnsweringDevice(1000, {});
    sim::TcpDevice device(model);
    CGniazdo client;
    // Before SetTimeouts the send time-out is 0: no time-out.
    ASSERT_EQ(ConnectTo(client, device.Port()), 1);
    // Without SetTimeouts the receive time-out is 1000 ms; EXPECT_NEAR allows kTimeoutGrain
    // because the kernel rounds to ticks.
    EXPECT_NEAR(SocketTimeoutMs(client.m_socket, SO_RCVTIMEO), 1000, kTimeoutGrain);
    EXPECT_EQ(SocketTimeoutMs(client.m_socket, SO_SNDTIMEO), 0);
    // A second connect keeps the socket and its time-outs.
    const int socket = client.m_socket;
    client.SetTimeouts(250, 30);
    // Connecting an open client returns 1 without a new connection, so the new time-outs are not
    // applied yet.
    EXPECT_EQ(ConnectTo(client, device.Port()), 1);
    EXPECT_EQ(client.m_socket, socket);
    EXPECT_NEAR(SocketTimeoutMs(client.m_socket, SO_RCVTIMEO), 1000, kTimeoutGrain);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return device.Connections() == 1; }, 2s));
    // Gives a stray second connection time to show up before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(device.Connections(), 1U);
    // The next connection takes them.
    client.Close();
    ASSERT_EQ(ConnectTo(client, device.Port()), 1);
    EXPECT_NEAR(SocketTimeoutMs(client.m_socket, SO_RCVTIMEO), 250, kTimeoutGrain);
    EXPECT_NEAR(SocketTimeoutMs(client.m_socket, SO_SNDTIMEO), 30, kTimeoutGrain);
}

TEST(TcpClient, RefusedConnectThenAnotherTry) {
    auto model = AnsweringDevice(1000, {});
    sim::TcpDevice device(model);
    const sim::RefusingPort refused;
    CGniazdo client;
    EXPECT_EQ(ConnectTo(client, refused.Port()), 0);
    EXPECT_EQ(client.m_socket, CGniazdo::kNoSocket);
    // 70000 is above 65535, so Connect fails with 0 and the client can still connect afterwards.
    EXPECT_EQ(client.Connect(127, 0, 0, 1, 70000), 0); // no such port
    EXPECT_EQ(ConnectTo(client, device.Port()), 1);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return device.IsConnected(); }, 2s));
}

TEST(TcpClient, UnansweredConnectGivesUp) {
    sim::SilentListener silent;
    const auto start = Clock::now();
    // The silent listener never answers, so the attempt gives up near its 300 ms limit with
    // NotConnected, while CGniazdo itself waits kConnectTimeoutMs.
    const tcpclient::Connection connection = tcpclient::Connect({127, 0, 0, 1}, silent.Port(), 300);
    EXPECT_EQ(connection.fd, -1);
    EXPECT_EQ(connection.failure, tcpclient::ConnectFailure::NotConnected);
    EXPECT_GE(MsSince(start), 300 - kTickGrain);
    EXPECT_LT(MsSince(start), 300 + kSlack.count());
    EXPECT_EQ(CGniazdo::kConnectTimeoutMs, 21000);
}

TEST(TcpClient, SendPausesAfterEveryByte) {
    auto model = AnsweringDevice(1000, {});
    sim::TcpDevice device(model);
    CGniazdo client;
    // The second value is both the send time-out and a pause after each byte: 8 bytes × 20 ms
    // gives at least 160 ms.
    client.SetTimeouts(1000, 20);
    ASSERT_EQ(ConnectTo(client, device.Port()), 1);
    const std::vector<std::uint8_t> request(8, 0xA5);
    const auto start = Clock::now();
    EXPECT_EQ(client.SendBytes(request), 8);
    EXPECT_GE(MsSince(start), 160 - kTickGrain);
    // An empty send writes nothing and returns 0.
    EXPECT_EQ(client.SendBytes({}), 0);
    ASSERT_TRUE(device.WaitForReceived(8, 2s));
    EXPECT_EQ(device.Received(), request);
}

TEST(TcpClient, EveryByteLeavesAtOnce) {
    auto model = AnsweringDevice(1000, {});
    sim::TcpDevice device(model);
    CGniazdo client;
    ASSERT_EQ(ConnectTo(client, device.Port()), 1);
    EXPECT_EQ(SendsAtOnce(client.m_socket), true) << "no byte waits for the one before";
    // A socket from OpenSocket must be close-on-exec and blocking.
    const int fd = tcpclient::OpenSocket();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SendsAtOnce(fd), true);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
}

TEST(TcpClient, ReceiveTimeoutIsQuiet) {
    testsupport::MessageBoxRecorder boxes;
    auto model = AnsweringDevice(1000, {});
    sim::TcpDevice device(model);
    CGniazdo client;
    // Receive time-out 200 ms; a send time-out of 0 means none.
    client.SetTimeouts(200, 0);
    ASSERT_EQ(ConnectTo(client, device.Port()), 1);
    std::array<std::uint8_t, 8> buffer{};
    const auto start = Clock::now();
    // A receive that times out returns 0, keeps the socket and shows no message box.
    EXPECT_EQ(client.Receive(buffer), 0);
    EXPECT_GE(MsSince(start), 190 - kTickGrain);
    EXPECT_NE(client.m_socket, CGniazdo::kNoSocket);
    // A zero-length count returns 0 at once.
    EXPECT_EQ(client.ReceiveCount(std::span<std::uint8_t>(buffer).first(0), 1000), 0);
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST(TcpClient, PeerThatClosesEndsTheCountAtItsTimeout) {
    testsupport::MessageBoxRecorder boxes;
    ScriptedModel model;
    model.onConnect = [] {
        return sim::Replies{{.bytes = {1, 2, 3}, .delay = 50ms, .after = sim::After::Close}};
    };
    sim::TcpDevice device(model);
    CGniazdo client;
    ASSERT_EQ(ConnectTo(client, device.Port()), 1);
    // The answer has come, however late a loaded machine ran the device.
    ASSERT_TRUE(WaitForInput(client.m_socket, 3, 10s));
    std::array<std::uint8_t, 10> buffer{};
    const auto start = Clock::now();
    // Gets the 3 bytes but keeps waiting out the 400 ms limit although the peer has closed.
    EXPECT_EQ(client.ReceiveCount(buffer, 400), 3);
    EXPECT_GE(MsSince(start), 400 - kTickGrain);
    EXPECT_LT(MsSince(start), 400 + kSlack.count());
    // End of stream also gives 0 and keeps the socket.
    EXPECT_EQ(client.Receive(buffer), 0); // closed by the peer
    EXPECT_NE(client.m_socket, CGniazdo::kNoSocket);
    // Sending to the closed peer fails without SIGPIPE and closes the socket.
    client.SetTimeouts(1000, 10);
    // Twenty bytes with 10 ms pauses give the peer's reset time to arrive, so the send fails with
    // -1 and the socket is closed.
    EXPECT_EQ(client.SendBytes(std::vector<std::uint8_t>(20, 0x11)), -1);
    EXPECT_EQ(client.m_socket, CGniazdo::kNoSocket);
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST(TcpClient, ResetDuringCountedReceive) {
    testsupport::MessageBoxRecorder boxes;
    ScriptedModel model;
    // Answered once asked, so that the reset never comes before the connect is judged.
    model.onBytes = [](std::span<const std::uint8_t>) {
        return sim::Replies{{.bytes = {1, 2, 3, 4, 5}, .delay = 50ms, .after = sim::After::Reset}};
    };
    sim::TcpDevice device(model);
    CGniazdo client;
    ASSERT_EQ(ConnectTo(client, device.Port()), 1);
    const std::uint8_t query = 0x01;
    ASSERT_EQ(client.SendBytes({&query, 1}), 1);
    std::array<std::uint8_t, 10> buffer{};
    // A reset while counting gives -1 even though all 5 bytes reached the buffer; the socket is
    // closed and one box shows the error number.
    EXPECT_EQ(client.ReceiveCount(buffer, 2000), -1);
    EXPECT_EQ(buffer[4], 5);
    EXPECT_EQ(client.m_socket, CGniazdo::kNoSocket);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("kod błędu: %1").arg(ECONNRESET)});
}

TEST(TcpClient, DestructorClosesTheSocket) {
    auto model = AnsweringDevice(1000, {});
    sim::TcpDevice device(model);
    {
        // Leaving this scope runs the destructor, whose close the device sees as a lost
        // connection.
        CGniazdo client;
        ASSERT_EQ(ConnectTo(client, device.Port()), 1);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return device.IsConnected(); }, 2s));
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !device.IsConnected(); }, 2s));
}

namespace {

// On a worker the exit ends a connection attempt to a host that never answers and a long
// receive at once.
TEST(TcpClient, TheExitEndsItsWaitsOnAWorker) {
    sim::SilentListener silent;
    auto model = AnsweringDevice(1000, {});
    sim::TcpDevice device(model);
    std::atomic<int> connected{-1};
    std::atomic<int> received{-1};
    std::atomic<bool> receiving{false};
    // Each worker owns its client; the atomics carry results back, and -1 means the call never
    // returned.
    auto connecting = platform::StartWorker([&] {
        CGniazdo client;
        connected = ConnectTo(client, silent.Port());
    });
    auto waiting = platform::StartWorker([&] {
        CGniazdo client;
        client.SetTimeouts(kLongTimeoutMs, 0);
        if (ConnectTo(client, device.Port()) == 1) {
            receiving = true;
            std::array<std::uint8_t, 8> buffer{};
            received = client.ReceiveCount(buffer, kLongTimeoutMs);
        }
    });
    // Waits until the second worker is about to block in ReceiveCount, then 100 ms more so that it
    // is blocked.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return receiving.load(); }, 5s));
    std::this_thread::sleep_for(100ms);
    // The exit must end quickly, and both interrupted waits must report 0.
    EXPECT_LT(ExitMs(2), kNoWait.count());
    EXPECT_EQ(connected.load(), 0);
    EXPECT_EQ(received.load(), 0);
}

} // namespace
