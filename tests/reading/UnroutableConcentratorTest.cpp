// The concentrator over Ethernet with the address 0.0.0.0 ("IP=0.0.0.0", what a save writes
// for an empty address control): the initial-state write and the configuration read and
// write fail as a connection that was not made, and nothing connects to this machine.

#include "sim/TcpDevice.h"
#include "tests/links/ListenerSupport.h"
#include "tests/reading/InitialStatesTestBench.h"

using namespace statestest;

namespace {

class UnroutableConcentrator : public StatesBench {
protected:
    void SetUp() override {
        StatesBench::SetUp();
        // A concentrator on this machine at the port given; it would answer every request.
        model.SetConfiguration({1, 2, 3, 4, 5,    6,    7,    8,    1,    1, 1, 1,
                                1, 1, 1, 1, 0x0A, 0x12, 0x34, 0x56, 0x78, 0, 4, 2});
        theMatrix.settings.ipText = QStringLiteral("0.0.0.0");
        theMatrix.settings.port = device.Port();
        Open(true);
    }

    void ExpectOneBox(const char* text) {
        ASSERT_EQ(boxes.Count(), 1U);
        EXPECT_EQ(boxes.Calls()[0].text, QString::fromUtf8(text));
        EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconWarning);
    }

    sim::TcpDevice device{model};
};

TEST_F(UnroutableConcentrator, InitialStateWrite) {
    WriteOne("01", 3, "500");
    ExpectOneBox("Brak połączenia");
    EXPECT_EQ(Text(kWriteStatus), "Brak połączenia");
    EXPECT_TRUE(History().empty());
    EXPECT_TRUE(model.InitialStates().empty());
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(device), 0);
}

TEST_F(UnroutableConcentrator, ConfigurationReadAndWrite) {
    Click(kReadConfig);
    ExpectOneBox("Brak połączenia");
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja nieodczytana");
    EXPECT_TRUE(model.Requests().empty());

    // The write follows a good read from 127.0.0.1, which makes it usable.
    theMatrix.settings.ipText = QStringLiteral("127.0.0.1");
    Click(kReadConfig);
    ASSERT_EQ(Text(kConfigStatus), "Konfiguracja odczytana");
    boxes.Clear();
    theMatrix.settings.ipText = QStringLiteral("0.0.0.0");
    Click(kWriteConfig);
    ExpectOneBox("Brak połączenia");
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja niezapisana");
    EXPECT_EQ(model.Writes(), 0U);
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(device), 1) << "the good read only";
}

// "IP" of config.ini with a blank or a sign inside a number, or more after the address, as
// the configuration tab reads it (its control blank, the address "0.0.0" once the tab is
// hidden) and as the initial-states tab would find it before that: the tab refuses it with
// its box for an address that is not whole, and nothing connects to the concentrator.
class TypoConcentratorAddress : public StatesBench {
protected:
    void ExpectRefusal(const char* when) {
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Niepełny adres IP"}) << when;
        boxes.Clear();
    }

    sim::TcpDevice device{model};
};

TEST_F(TypoConcentratorAddress, MakesNoConnection) {
    const QString port = QString::number(device.Port());
    for (const char* ip : {"127.0.0. 1", "+127.0.0.1", "127.0.0.-0", "127.0.0.1 :4001"}) {
        SCOPED_TRACE(ip);
        Open(true);
        ASSERT_TRUE(testsupport::WriteBytes(
            dir.FilePath("config.ini"),
            konfigtest::Utf16Crlf(QStringLiteral("#[ETHERNET]\nIP=%1\nPORT=%2\n")
                                      .arg(QString::fromLatin1(ip), port))));
        {
            const konfigtest::TabBench tabs;
            EXPECT_EQ(tabs.Konfig().ItemText(1052), "...");
            EXPECT_EQ(theMatrix.settings.ipText, "0.0.0");
            EXPECT_EQ(theMatrix.settings.port, device.Port());
        }
        boxes.Clear(); // the configuration tab's, for the site's missing "dialup.ini"
        for (const QString& address : {QString::fromLatin1(ip), QStringLiteral("0.0.0")}) {
            theMatrix.settings.ipText = address;
            WriteOne("01", 3, "500");
            ExpectRefusal("initial-state write");
            EXPECT_EQ(Text(kWriteStatus), "Niepełny adres IP");
            Click(kReadConfig);
            ExpectRefusal("configuration read");
            EXPECT_EQ(Text(kConfigStatus), "Konfiguracja nieodczytana");
        }
        EXPECT_TRUE(History().empty());
        EXPECT_TRUE(model.InitialStates().empty());
        EXPECT_TRUE(model.Requests().empty());
    }
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(device), 0);
}

} // namespace
