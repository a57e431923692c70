// An address of 0.0.0.0/8 names no peer: on Linux a connection there would reach this
// machine, so the client refuses it before any socket is made. So is a port outside 1 to
// 65535, and a port text is read whole or not at all.

#include "links/CGniazdo.h"
#include "sim/TcpDevice.h"
#include "tests/links/LinkTestSupport.h"
#include "tests/links/ListenerSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

namespace {

// Answers nothing: it only counts the connections.
struct Listener : sim::DeviceModel {
    sim::Replies OnBytes(std::span<const std::uint8_t>) override { return {}; }
};

} // namespace

TEST(ThisNetworkAddress, TheCheck) {
    struct Case {
        tcpclient::Address address;
        bool refused;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, true},          {{0, 1, 2, 3}, true},    {{0, 255, 255, 255}, true},
        {{1, 0, 0, 0}, false},         {{127, 0, 0, 1}, false}, {{10, 0, 0, 0}, false},
        {{255, 255, 255, 255}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tcpclient::IsThisNetwork(c.address), c.refused)
            << int{c.address[0]} << '.' << int{c.address[1]} << '.' << int{c.address[2]} << '.'
            << int{c.address[3]};
    }
}

TEST(ThisNetworkAddress, NoConnectionIsMade) {
    Listener model;
    sim::TcpDevice device(model);
    const tcpclient::Connection refused = tcpclient::Connect({0, 0, 0, 0}, device.Port(), 5000);
    EXPECT_EQ(refused.fd, -1);
    EXPECT_EQ(refused.failure, tcpclient::ConnectFailure::NoPeer);
    // The address is checked before the port.
    EXPECT_EQ(tcpclient::Connect({0, 0, 0, 0}, 70000, 5000).failure,
              tcpclient::ConnectFailure::NoPeer);

    CGniazdo client;
    EXPECT_EQ(client.Connect(0, 0, 0, 0, device.Port()), 0);
    // Each octet is used as one byte: 256 is 0.
    EXPECT_EQ(client.Connect(256, 0, 0, 0, device.Port()), 0);
    EXPECT_EQ(client.m_socket, CGniazdo::kNoSocket);
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(device), 0);

    // The loopback address is no part of the refusal.
    const tcpclient::Connection local = tcpclient::Connect({127, 0, 0, 1}, device.Port(), 5000);
    ASSERT_GE(local.fd, 0);
    EXPECT_EQ(local.failure, tcpclient::ConnectFailure::None);
    ::close(local.fd);
    EXPECT_EQ(client.Connect(127, 0, 0, 1, device.Port()), 1);
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(device), 3); // the first probe and the two above
}

TEST(ThisNetworkAddress, OtherFailuresKeepTheirReasons) {
    EXPECT_EQ(tcpclient::Connect({127, 0, 0, 1}, 70000, 1000).failure,
              tcpclient::ConnectFailure::NoPort);
    EXPECT_EQ(tcpclient::Connect({127, 0, 0, 1}, -1, 1000).failure,
              tcpclient::ConnectFailure::NoPort);
    // Port 0 names no peer: refused before a socket, not by the peer.
    EXPECT_EQ(tcpclient::Connect({127, 0, 0, 1}, 0, 1000).failure,
              tcpclient::ConnectFailure::NoPort);
    CGniazdo client;
    EXPECT_EQ(client.Connect(127, 0, 0, 1, 0), 0);
    EXPECT_EQ(client.m_socket, CGniazdo::kNoSocket);
    const sim::RefusingPort nobody;
    const tcpclient::Connection refused = tcpclient::Connect({127, 0, 0, 1}, nobody.Port(), 5000);
    EXPECT_EQ(refused.fd, -1);
    EXPECT_EQ(refused.failure, tcpclient::ConnectFailure::NotConnected);
}

TEST(PortText, DigitsOfAPortWithBlanksAroundAndNothingElse) {
    struct Case {
        QString text;
        std::optional<int> port;
    };
    const Case cases[] = {
        {"4001", 4001},
        {" 4001 ", 4001},
        {"\t4001\r\n", 4001},
        {"65535", 65535},
        {"1", 1},
        {"04001", 4001},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0", std::nullopt},
        {"00000", std::nullopt},
        {"65536", std::nullopt},
        {"123456", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"18437x", std::nullopt},
        {"x18437", std::nullopt},
        {"40 01", std::nullopt},
        {"-1", std::nullopt},
        {"+80", std::nullopt},
        {"0x10", std::nullopt},
        {QStringLiteral("\u0664\u0660\u0660\u0661"), std::nullopt}, // digits, but not 0 to 9
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tcpclient::ScanPort(c.text), c.port) << '"' << c.text.toStdString() << '"';
    }
}
