// Meter rows that name no peer: "0.0.0.0:PORT", which fails as a meter that cannot be
// reached; and typo address fields (an address that does not scan, a sign inside it, four
// numbers with more after them than ":port", a port text that names no port, a port typed
// loose after a blank), which both tabs name as written, as the reading tab does. Nothing connects
// to this machine, nor to the loader's default port; sound rows still do.

#include "archive/CArchiwumDlg.h"
#include "archive/CRejestrBledowDlg.h"
#include "tests/archive/ArchiveTestSupport.h"
#include "tests/links/ListenerSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace archivetest;

namespace {

constexpr int kStatusLine = 1040;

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
        ASSERT_NE(defaultMeter.device, nullptr)
            << "127.0.0.1:" << linktest::kAddressFileDefaultPort << " stayed in use";
        store.AddNetwork(QStringLiteral("01"), QStringLiteral("Sieć 1"));
        // "127.0.0.1x", "127.0.0.1.5" and the loose ports once reached the listener at the
        // default port, the port texts with more than digits and the signed numbers the one
        // at `port`.
        const QString port = QString::number(portMeter.device->Port());
        fields = {"0.0.0.0:" + QString::number(zeroMeter.device->Port()),
                  "10.0.0.300:4001",
                  "127.0.0.1:" + port + "x",
                  "127.0.0.1:+" + port,
                  "127.0.0.1:0x10",
                  "127.0.0.1:",
                  "127.0.0.1:0",
                  "127.0.0.1:65536",
                  "127.0.0.1x:" + port,
                  "127.0.0.1.5:" + port,
                  "127.0.0.1 :" + port,
                  "127.0.0.1\t:" + port,
                  "+127.0.0.1:" + port,
                  "127.0.0.+1:" + port};
        QStringList lines;
        for (int i = 0; i < fields.size(); ++i) {
            lines << QStringLiteral("01 bb %1 IP %2 opis")
                         .arg(i + 5, 2, 16, QChar(u'0'))
                         .arg(fields[i]);
        }
        const auto rows = LoadedRows(dir, lines);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(fields.size()));
        // What the loader made of the address that did not scan.
        ASSERT_EQ(rows[1].ipOctets, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
        ASSERT_EQ(rows[1].port, linktest::kAddressFileDefaultPort);
        for (const AddressRecord& row : rows) {
            EXPECT_EQ(row.description, "opis");
            theMatrix.AddressTable[theMatrix.addressCount++] = row;
        }
    }

    void ExpectNoConnection() {
        EXPECT_EQ(linktest::ConnectionsBeforeProbe(*zeroMeter.device), 0);
        EXPECT_EQ(linktest::ConnectionsBeforeProbe(*portMeter.device), 0);
        EXPECT_EQ(linktest::ConnectionsBeforeProbe(*defaultMeter.device), 0);
    }

    // The box of an unreachable meter (the first row), or the typo row's refusal.
    QString BoxOf(int meter, const QString& unreachable) const {
        return meter == 0 ? unreachable : Refusal(meter);
    }
    QString Refusal(int meter) const { return "Niepoprawny adres IP: " + fields[meter]; }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    QStringList fields; // the address field of each row, as written
    // The page whose status line each box finds.
    platform::Dialog* page = nullptr;
    std::vector<QString> statusAtBox;
    testsupport::MessageBoxRecorder boxes{[this](const platform::MessageBoxCall&) {
        statusAtBox.push_back(page != nullptr ? page->ItemText(kStatusLine) : QString());
        return int{platform::IDOK};
    }};
    MeterAt zeroMeter{sim::MeterFamily::Tervi, 0};
    MeterAt portMeter{sim::MeterFamily::Tervi, 0};
    MeterAt defaultMeter{sim::MeterFamily::Tervi, linktest::kAddressFileDefaultPort};
};

TEST_F(UnroutableMeterRows, ArchiveTab) {
    CArchiwumDlg tab;
    ASSERT_TRUE(tab.Create(nullptr));
    page = &tab;
    // The unit step talks to the stand-in library, which logs every call.
    BoundStub units;
    ASSERT_TRUE(units.Loaded());
    for (int meter = 0; meter < fields.size(); ++meter) {
        SCOPED_TRACE(fields[meter].toStdString() + " row " + std::to_string(meter));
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
        if (meter != 0) {
            // Named on the status line from the start, with no address of its own making.
            EXPECT_EQ(statusAtBox, std::vector<QString>{Refusal(meter)});
            EXPECT_EQ(tab.ItemText(kStatusLine), Refusal(meter));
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
    for (int meter = 0; meter < fields.size(); ++meter) {
        SCOPED_TRACE(fields[meter].toStdString() + " row " + std::to_string(meter));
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
        if (meter != 0) {
            EXPECT_EQ(statusAtBox, std::vector<QString>{Refusal(meter)});
            EXPECT_EQ(tab.ItemText(kStatusLine), Refusal(meter));
        } else {
            EXPECT_EQ(tab.ItemText(kStatusLine), QStringLiteral("Nieudany"));
        }
    }
    EXPECT_EQ(units.Log(), "") << "the unit step never ran";
    // The meter line was given back after each read: the next job may start.
    EXPECT_FALSE(MeterAccessLock::IsHeld());
    ExpectNoConnection();
}

// The four numbers alone, followed by a blank and the description or by the line's end, take
// the default port; with ":port" that port. Both tabs connect there as before.
class SoundMeterRows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(portMeter.device, nullptr);
        ASSERT_NE(defaultMeter.device, nullptr)
            << "127.0.0.1:" << linktest::kAddressFileDefaultPort << " stayed in use";
        // Only the meter of row 05 answers: the others' reads give up soon.
        store.AddNetwork(QStringLiteral("01"), QStringLiteral("Sieć 1"), 40);
        const auto rows = LoadedRows(
            dir, {"01 bb 05 IP 127.0.0.1 opis",
                  "01 bb 06 IP 127.0.0.1:" + QString::number(portMeter.device->Port()) + " opis",
                  "01 bb 07 IP 127.0.0.1"});
        ASSERT_EQ(rows.size(), 3U);
        for (const AddressRecord& row : rows) {
            theMatrix.AddressTable[theMatrix.addressCount++] = row;
        }
    }

    // The connections a listener took since the last call.
    static long NewConnections(sim::TcpDevice& device, long& seen) {
        const long now = linktest::ConnectionsBeforeProbe(device);
        const long made = now - seen;
        seen = now + 1; // the probe
        return made;
    }

    // Reads each row with `read` and checks which listener it reached.
    void ExpectEachRowReachesItsPort(const std::function<void(int)>& read) {
        long seenAtPort = 0;
        long seenAtDefault = 0;
        for (int meter = 0; meter < 3; ++meter) {
            SCOPED_TRACE("row " + std::to_string(meter));
            boxes.Clear();
            read(meter);
            const long atPort = NewConnections(*portMeter.device, seenAtPort);
            const long atDefault = NewConnections(*defaultMeter.device, seenAtDefault);
            if (meter == 1) {
                EXPECT_GE(atPort, 1);
                EXPECT_EQ(atDefault, 0);
            } else {
                EXPECT_EQ(atPort, 0);
                EXPECT_GE(atDefault, 1);
            }
            for (const QString& text : boxes.Texts()) {
                EXPECT_FALSE(text.startsWith("Niepoprawny")) << text.toStdString();
            }
        }
    }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    MeterAt portMeter{sim::MeterFamily::Tervi, 0};
    MeterAt defaultMeter{sim::MeterFamily::Tervi, linktest::kAddressFileDefaultPort};
};

TEST_F(SoundMeterRows, ArchiveTab) {
    CArchiwumDlg tab;
    ASSERT_TRUE(tab.Create(nullptr));
    BoundStub units;
    ASSERT_TRUE(units.Loaded());
    ExpectEachRowReachesItsPort([&](int meter) {
        static_cast<QComboBox*>(tab.GetDlgItem(1187))->setCurrentIndex(meter);
        tab.m_ranges.dailyCount = 8;
        static_cast<QRadioButton*>(tab.GetDlgItem(1154))->setChecked(true);
        static_cast<QLineEdit*>(tab.GetDlgItem(1158))->setText(QStringLiteral("2"));
        static_cast<QLineEdit*>(tab.GetDlgItem(1191))->setText(QStringLiteral("1"));
        tab.OnBnClickedReadData();
        ASSERT_TRUE(
            testsupport::WaitUntil([&] { return !tab.IsReading(); }, std::chrono::seconds(30)));
        QCoreApplication::processEvents();
    });
}

TEST_F(SoundMeterRows, ErrorRegisterTab) {
    CRejestrBledowDlg tab;
    ASSERT_TRUE(tab.Create(nullptr));
    BoundStub units;
    ASSERT_TRUE(units.Loaded());
    ExpectEachRowReachesItsPort([&](int meter) {
        static_cast<QComboBox*>(tab.GetDlgItem(1209))->setCurrentIndex(meter);
        static_cast<QLineEdit*>(tab.GetDlgItem(1215))->setText(QStringLiteral("4"));
        tab.OnBnClickedStart();
        ASSERT_TRUE(
            testsupport::WaitUntil([&] { return !tab.IsReading(); }, std::chrono::seconds(30)));
        QCoreApplication::processEvents();
    });
}

} // namespace
