// The ZQK command over Ethernet with "IP=0.0.0.0" (what a save writes for an empty address
// control): the connection box, and nothing connects to this machine.

#include "platform/IpAddressEdit.h"
#include "sim/TcpDevice.h"
#include "sim/ZqkSim.h"
#include "tests/links/ListenerSupport.h"
#include "tests/shell/KonfigTestBench.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

constexpr int kIp = 1052;
constexpr int kAdvanced = 1002;
constexpr int kAddress = 1033;
constexpr int kStatus = 1040;
constexpr int kEthernet = 1198;
constexpr int kSend = 1024;

TEST(UnroutableZqk, TheCommandIsNotSent) {
    testsupport::ScopedWorkDir dir;
    konfigtest::ScopedStore store{dir.FilePath("language.ini")};
    testsupport::MessageBoxRecorder boxes;
    // A device on this machine at the port given; it would answer the command.
    sim::ZqkDevice zqk;
    sim::TcpDevice device(zqk);
    ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), konfigtest::kLanguage));
    ASSERT_TRUE(testsupport::WriteUtf16File(dir.FilePath("dialup.ini"), konfigtest::kDialups));
    ASSERT_TRUE(testsupport::WriteBytes(
        dir.FilePath("config.ini"),
        konfigtest::Utf16Crlf(
            QStringLiteral("IP=0.0.0.0\nPORT=%1\nZQK=TRUE\nZQK_CONF=TRUE\n").arg(device.Port()))));
    konfigtest::TabBench bench;
    bench.Click(kAdvanced);
    ASSERT_NE(bench.Konfig().GetCheck(kEthernet), 0);
    std::array<int, 4> octets{};
    ASSERT_EQ(bench.Item<platform::IpAddressEdit>(kIp)->GetAddress(octets), 4);
    EXPECT_EQ(octets, (std::array<int, 4>{0, 0, 0, 0}));

    bench.Type(kAddress, QStringLiteral("01"));
    bench.Konfig().SetItemText(kStatus, QStringLiteral("przed"));
    bench.Click(kSend);
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_EQ(boxes.Calls()[0].text, QStringLiteral("Brak połączenia"));
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconWarning);
    EXPECT_EQ(bench.Konfig().ItemText(kStatus), QStringLiteral("przed"));
    EXPECT_TRUE(zqk.Frames().empty());
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(device), 0);
}

} // namespace
