// Meter rows that name no peer: "0.0.0.0:PORT", and an address that does not scan, which
// the loader gives octets 0.0.0.0 and its default port. Both tabs fail them as a meter that
// cannot be reached, and nothing connects to this machine.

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
        ASSERT_NE(typoMeter.device, nullptr)
            << "127.0.0.1:" << linktest::kAddressFileDefaultPort << " stayed in use";
        store.AddNetwork(QStringLiteral("01"), QStringLiteral("Sieć 1"));
        const auto rows = LoadedRows(
            dir, {QStringLiteral("01 bb 05 IP 0.0.0.0:%1 zero").arg(zeroMeter.device->Port()),
                  QStringLiteral("01 bb 06 IP 10.0.0.300:4001 literówka")});
        ASSERT_EQ(rows.size(), 2U);
        // What the loader made of the address that did not scan.
        ASSERT_EQ(rows[1].ipOctets, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
        ASSERT_EQ(rows[1].port, linktest::kAddressFileDefaultPort);
        for (const AddressRecord& row : rows) {
            theMatrix.AddressTable[theMatrix.addressCount++] = row;
        }
    }

    void ExpectNoConnection() {
        EXPECT_EQ(linktest::ConnectionsBeforeProbe(*zeroMeter.device), 0);
        EXPECT_EQ(linktest::ConnectionsBeforeProbe(*typoMeter.device), 0);
    }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    MeterAt zeroMeter{sim::MeterFamily::Tervi, 0};
    MeterAt typoMeter{sim::MeterFamily::Tervi, linktest::kAddressFileDefaultPort};
};

TEST_F(UnroutableMeterRows, ArchiveTab) {
    CArchiwumDlg page;
    ASSERT_TRUE(page.Create(nullptr));
    // The unit step talks to the stand-in library, which logs every call.
    BoundStub units;
    ASSERT_TRUE(units.Loaded());
    for (const int meter : {0, 1}) {
        SCOPED_TRACE(meter == 0 ? "0.0.0.0" : "10.0.0.300");
        static_cast<QComboBox*>(page.GetDlgItem(1187))->setCurrentIndex(meter);

        boxes.Clear();
        page.OnBnClickedReadRanges();
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(78)});

        boxes.Clear();
        page.m_ranges.dailyCount = 8;
        static_cast<QRadioButton*>(page.GetDlgItem(1154))->setChecked(true);
        static_cast<QLineEdit*>(page.GetDlgItem(1158))->setText(QStringLiteral("2"));
        static_cast<QLineEdit*>(page.GetDlgItem(1191))->setText(QStringLiteral("1"));
        page.OnBnClickedReadData();
        ASSERT_TRUE(
            testsupport::WaitUntil([&] { return !page.IsReading(); }, std::chrono::seconds(30)));
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(78)});
        EXPECT_EQ(page.ItemText(1040), Tab5(80));
    }
    EXPECT_EQ(units.Log(), "") << "the unit step never ran";
    ExpectNoConnection();
}

TEST_F(UnroutableMeterRows, ErrorRegisterTab) {
    CRejestrBledowDlg page;
    ASSERT_TRUE(page.Create(nullptr));
    BoundStub units;
    ASSERT_TRUE(units.Loaded());
    for (const int meter : {0, 1}) {
        SCOPED_TRACE(meter == 0 ? "0.0.0.0" : "10.0.0.300");
        static_cast<QComboBox*>(page.GetDlgItem(1209))->setCurrentIndex(meter);
        boxes.Clear();
        static_cast<QLineEdit*>(page.GetDlgItem(1215))->setText(QStringLiteral("4"));
        page.OnBnClickedStart();
        ASSERT_TRUE(
            testsupport::WaitUntil([&] { return !page.IsReading(); }, std::chrono::seconds(30)));
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Brak odczytu")});
        EXPECT_EQ(page.ItemText(1040), QStringLiteral("Nieudany"));
    }
    EXPECT_EQ(units.Log(), "") << "the unit step never ran";
    ExpectNoConnection();
}

} // namespace
