// Meter rows that name no peer: "0.0.0.0:PORT", which fails as a meter that cannot be
// reached; an address that does not scan, which both tabs name as the reading tab does;
// and port texts that name no port, which fail as a connection does. Nothing connects to
// this machine, nor to the loader's default port.

#include "archive/CArchiwumDlg.h"
#include "archive/CRejestrBledowDlg.h"
#include "tests/archive/ArchiveTestSupport.h"
#include "tests/links/ListenerSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace archivetest;

namespace {

constexpr int kStatusLine = 1040;
const QString kTypoRefusal = QStringLiteral("Niepoprawny adres IP: 10.0.0.300:4001");

// The rows of "address.ini" lines as the program loads them.
std::vector<AddressRecord> LoadedRows(const testsupport::ScopedWorkDir& dir,
                                      const QStringList& lines) {
    EXPECT_TRUE(testsupport::WriteBytes(dir.FilePath("marker.ini"),
                                        "[ADDITIONAL]\n1=NAG\xc5\x81\xc3\x93WEK\n"));
    EXPECT_TRUE(
        testsupport::WriteUtf16File(dir.FilePath("address.ini"), lines.join(u'\n') + u'\n'));
    auto loader = std::make_unique<CMatrix>(QStringLiteral("Data/dane.txt"));
    loader->texts.SetFileName(dir.FilePath("marker.ini"));
    const int count = loader->LoadAddresses();
    EXPECT_EQ(count, lines.size());
    std::vector<AddressRecord> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back(loader->AddressTable[i]);
    }
    return rows;
}

// A meter of the given family on 127.0.0.1 at `port` (0: a free one).
struct MeterAt {
    MeterAt(sim::MeterFamily family, std::uint16_t port)
        : meter(family, sim::OtherFamilyAnswer::Refusal),
          device(linktest::DeviceAtPort(meter, port)) {}

    StoppingMeter meter;
    std::unique_ptr<sim::TcpDevice> device;
};

class UnroutableMeterRows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(zeroMeter.device, nullptr);
        ASSERT_NE(portMeter.device, nullptr);
        ASSERT_NE(typoMeter.device, nullptr)
            << "127.0.0.1:" << linktest::kAddressFileDefaultPort << " stayed in use";
        store.AddNetwork(QStringLiteral("01"), QStringLiteral("Sieć 1"));
        // Each port text but the last would once have reached the listener at `port`.
        const QString port = QString::number(portMeter.device->Port());
        const auto rows = LoadedRows(
            dir,
            {QStringLiteral("01 bb 05 IP 0.0.0.0:%1 zero").arg(zeroMeter.device->Port()),
             QStringLiteral("01 bb 06 IP 10.0.0.300:4001 literówka"),
             "01 bb 07 IP 127.0.0.1:" + port + "x znak", "01 bb 08 IP 127.0.0.1:+" + port,
             "01 bb 09 IP 127.0.0.1:0x10", "01 bb 0a IP 127.0.0.1:", "01 bb 0b IP 127.0.0.1:0"});
        ASSERT_EQ(rows.size(), 7U);
        // What the loader made of the address that did not scan.
        ASSERT_EQ(rows[1].ipOctets, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
        ASSERT_EQ(rows[1].port, linktest::kAddressFileDefaultPort);
        for (const AddressRecord& row : rows) {
            theMatrix.AddressTable[theMatrix.addressCount++] = row;
        }
    }

    void ExpectNoConnection() {
        EXPECT_EQ(linktest::ConnectionsBeforeProbe(*zeroMeter.device), 0);
        EXPECT_EQ(linktest::ConnectionsBeforeProbe(*portMeter.device), 0);
        EXPECT_EQ(linktest::ConnectionsBeforeProbe(*typoMeter.device), 0);
    }

    // The box of an unreachable meter, or the typo row's own.
    static QString BoxOf(int meter, const QString& unreachable) {
        return meter == 1 ? kTypoRefusal : unreachable;
    }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    // The page whose status line each box finds.
    platform::Dialog* page = nullptr;
    std::vector<QString> statusAtBox;
    testsupport::MessageBoxRecorder boxes{[this](const platform::MessageBoxCall&) {
        statusAtBox.push_back(page != nullptr ? page->ItemText(kStatusLine) : QString());
        return int{platform::IDOK};
    }};
    MeterAt zeroMeter{sim::MeterFamily::Tervi, 0};
    MeterAt portMeter{sim::MeterFamily::Tervi, 0};
    MeterAt typoMeter{sim::MeterFamily::Tervi, linktest::kAddressFileDefaultPort};
};

TEST_F(UnroutableMeterRows, ArchiveTab) {
    CArchiwumDlg tab;
    ASSERT_TRUE(tab.Create(nullptr));
    page = &tab;
    // The unit step talks to the stand-in library, which logs every call.
    BoundStub units;
    ASSERT_TRUE(units.Loaded());
    for (int meter = 0; meter < 7; ++meter) {
        SCOPED_TRACE(theMatrix.AddressTable[meter].ipText.toStdString() + " row " +
                     std::to_string(meter));
        static_cast<QComboBox*>(tab.GetDlgItem(1187))->setCurrentIndex(meter);

        boxes.Clear();
        tab.OnBnClickedReadRanges();
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{BoxOf(meter, Tab5(78))});

        boxes.Clear();
        statusAtBox.clear();
        tab.m_ranges.dailyCount = 8;
        static_cast<QRadioButton*>(tab.GetDlgItem(1154))->setChecked(true);
        static_cast<QLineEdit*>(tab.GetDlgItem(1158))->setText(QStringLiteral("2"));
        static_cast<QLineEdit*>(tab.GetDlgItem(1191))->setText(QStringLiteral("1"));
        tab.OnBnClickedReadData();
        ASSERT_TRUE(
            testsupport::WaitUntil([&] { return !tab.IsReading(); }, std::chrono::seconds(30)));
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{BoxOf(meter, Tab5(78))});
        if (meter == 1) {
            // Named on the status line from the start, with no address of its own making.
            EXPECT_EQ(statusAtBox, std::vector<QString>{kTypoRefusal});
            EXPECT_EQ(tab.ItemText(kStatusLine), kTypoRefusal);
        } else {
            EXPECT_EQ(tab.ItemText(kStatusLine), Tab5(80));
        }
    }
    EXPECT_EQ(units.Log(), "") << "the unit step never ran";
    ExpectNoConnection();
}

TEST_F(UnroutableMeterRows, ErrorRegisterTab) {
    CRejestrBledowDlg tab;
    ASSERT_TRUE(tab.Create(nullptr));
    page = &tab;
    BoundStub units;
    ASSERT_TRUE(units.Loaded());
    for (int meter = 0; meter < 7; ++meter) {
        SCOPED_TRACE(theMatrix.AddressTable[meter].ipText.toStdString() + " row " +
                     std::to_string(meter));
        static_cast<QComboBox*>(tab.GetDlgItem(1209))->setCurrentIndex(meter);
        boxes.Clear();
        statusAtBox.clear();
        static_cast<QLineEdit*>(tab.GetDlgItem(1215))->setText(QStringLiteral("4"));
        tab.OnBnClickedStart();
        ASSERT_TRUE(
            testsupport::WaitUntil([&] { return !tab.IsReading(); }, std::chrono::seconds(30)));
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.Texts(),
                  std::vector<QString>{BoxOf(meter, QStringLiteral("Brak odczytu"))});
        if (meter == 1) {
            EXPECT_EQ(statusAtBox, std::vector<QString>{kTypoRefusal});
            EXPECT_EQ(tab.ItemText(kStatusLine), kTypoRefusal);
        } else {
            EXPECT_EQ(tab.ItemText(kStatusLine), QStringLiteral("Nieudany"));
        }
    }
    EXPECT_EQ(units.Log(), "") << "the unit step never ran";
    // The meter line was given back after each read: the next job may start.
    EXPECT_FALSE(MeterAccessLock::IsHeld());
    ExpectNoConnection();
}

} // namespace
