// Reading-tab rows that name no peer: "0.0.0.0:PORT", an address that does not scan (the
// loader's default port then) and port texts that name no port. Each is a meter without a
// connection, and nothing connects to this machine.

#include "sim/MbusMeterSim.h"
#include "tests/links/ListenerSupport.h"
#include "tests/reading/ReadingTestBench.h"

namespace {

using namespace readingtest;

class UnroutableReadingRows : public ReadingBench {};

TEST_F(UnroutableReadingRows, AreReadAsMetersWithoutAConnection) {
    sim::MbusBus bus;
    for (const std::uint8_t address : {0x01, 0x02, 0x03}) {
        bus.AddCalculator(address);
    }
    sim::TcpDevice device(bus);
    sim::MbusBus defaultBus;
    defaultBus.AddCalculator(0x02);
    const auto defaultPort = linktest::DeviceAtPort(defaultBus, linktest::kAddressFileDefaultPort);
    ASSERT_NE(defaultPort, nullptr)
        << "127.0.0.1:" << linktest::kAddressFileDefaultPort << " stayed in use";
    const QString port = QString::number(device.Port());
    Site({NetworkLine("05", 0, 250, 0, "Ciepłownia")},
         {"NAGŁÓWEK", AddressLine("05", "01", "IP", "0.0.0.0:" + port),
          AddressLine("05", "02", "IP", "10.0.0.300:4001"),
          AddressLine("05", "03", "IP", "0.0.0.0:" + port)});
    Create();
    theMatrix.settings.repeat = 3;
    theMatrix.settings.recurrence = 1;
    Click(kSelectAll);
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(
        ListTexts(kReadingList),
        QStringList({"1. 01 brak połączenia", "2. 02 brak połączenia", "3. 03 brak połączenia"}));
    ASSERT_EQ(theMatrix.resultCount, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ResultRow(i)[4], "NULL") << i;
    }
    EXPECT_EQ(page->m_socketOpen, 0);
    EXPECT_TRUE(bus.Requests().empty());
    EXPECT_TRUE(defaultBus.Requests().empty());
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(device), 0);
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(*defaultPort), 0);
}

TEST_F(UnroutableReadingRows, PortTextsThatNameNoPortAreMetersWithoutAConnection) {
    sim::MbusBus bus;
    for (const std::uint8_t address : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}) {
        bus.AddCalculator(address);
    }
    sim::TcpDevice device(bus);
    sim::MbusBus defaultBus;
    defaultBus.AddCalculator(0x04);
    const auto defaultPort = linktest::DeviceAtPort(defaultBus, linktest::kAddressFileDefaultPort);
    ASSERT_NE(defaultPort, nullptr)
        << "127.0.0.1:" << linktest::kAddressFileDefaultPort << " stayed in use";
    // The first three once reached the device's port, the fourth the default port.
    const QString port = QString::number(device.Port());
    Site({NetworkLine("05", 0, 250, 0, "Ciepłownia")},
         {"NAGŁÓWEK", AddressLine("05", "01", "IP", "127.0.0.1:" + port + "x"),
          AddressLine("05", "02", "IP", "127.0.0.1:+" + port),
          AddressLine("05", "03", "IP", "127.0.0.1:" + port + ".0"),
          "05 bb 04 IP 127.0.0.1:", AddressLine("05", "05", "IP", "127.0.0.1:abc"),
          AddressLine("05", "06", "IP", "127.0.0.1:65536")});
    Create();
    theMatrix.settings.repeat = 1;
    theMatrix.settings.recurrence = 1;
    Click(kSelectAll);
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(
        ListTexts(kReadingList),
        QStringList({"1. 01 brak połączenia", "2. 02 brak połączenia", "3. 03 brak połączenia",
                     "4. 04 brak połączenia", "5. 05 brak połączenia", "6. 06 brak połączenia"}));
    ASSERT_EQ(theMatrix.resultCount, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ResultRow(i)[4], "NULL") << i;
    }
    EXPECT_EQ(page->m_socketOpen, 0);
    EXPECT_TRUE(bus.Requests().empty());
    EXPECT_TRUE(defaultBus.Requests().empty());
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(device), 0);
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(*defaultPort), 0);
}

} // namespace
