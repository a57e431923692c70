// Reading-tab rows that name no peer: "0.0.0.0:PORT", an address that does not scan (the
// loader's default port then) and typo address fields, port texts that name no port among
// them. Each is a meter without a connection, and nothing connects to this machine.

#include "sim/MbusMeterSim.h"
#include "tests/links/ListenerSupport.h"
#include "tests/reading/ReadingTestBench.h"

#include <QAbstractItemModel>

#include <vector>

namespace {

using namespace readingtest;

class UnroutableReadingRows : public ReadingBench {
protected:
    static QString Ip(const sim::TcpDevice& device) {
        return QStringLiteral("127.0.0.1:%1").arg(device.Port());
    }

    void SetUp() override {
        ReadingBench::SetUp();
        // The refusal as the program's language file words it.
        QByteArray language(kLanguage);
        language.replace("43=Zły adres IP %s", "43=Niepoprawny adres IP: %s");
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), language));
    }

    // The status line as each line of the reading list comes: the status its entry ended on.
    class StatusAtListLines {
    public:
        explicit StatusAtListLines(const COdczytDlg& page) {
            auto* list = page.Item<QListWidget>(kReadingList);
            connection_ = QObject::connect(list->model(), &QAbstractItemModel::rowsInserted,
                                           [this, &page] { texts << page.ItemText(kStatus); });
        }
        ~StatusAtListLines() { QObject::disconnect(connection_); }
        StatusAtListLines(const StatusAtListLines&) = delete;
        StatusAtListLines& operator=(const StatusAtListLines&) = delete;

        QStringList texts;

    private:
        QMetaObject::Connection connection_;
    };
};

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

// Four numbers with more after them than ":port", ports that are none, a port typed loose
// after a blank, a sign or a blank inside a number, and rows whose fields before the address
// column do not split (a blank secondary address): typos, refused as written before any
// connection, in every run of a cyclic schedule. Their rows keep the description that
// follows the text, in the cyclic log too, which the one meter that answers has written.
TEST_F(UnroutableReadingRows, TypoFieldsAreRefusedAsWrittenInEveryRun) {
    sim::MbusBus bus;
    sim::MbusBus defaultBus;
    for (std::uint8_t address = 0x01; address <= 0x0D; ++address) {
        bus.AddCalculator(address);
        defaultBus.AddCalculator(address);
    }
    sim::TcpDevice device(bus);
    const auto defaultPort = linktest::DeviceAtPort(defaultBus, linktest::kAddressFileDefaultPort);
    ASSERT_NE(defaultPort, nullptr)
        << "127.0.0.1:" << linktest::kAddressFileDefaultPort << " stayed in use";
    // The meter of the last row, after the typos.
    sim::MbusBus answeringBus;
    answeringBus.AddCalculator(0x0D);
    sim::TcpDevice answering(answeringBus);
    const QString port = QString::number(device.Port());
    struct Typo {
        QString field; // as written, and as the refusal names it
        QString secondary = QStringLiteral("bb");
    };
    // "127.0.0.1x", "127.0.0.1.5" and the loose port once reached the default port, the sign
    // and the blank secondary address the device's port.
    const std::vector<Typo> typos = {
        {"127.0.0.1x:" + port}, {"127.0.0.1.5:" + port},  {"127.0.0.1:"},
        {"127.0.0.1:0"},        {"127.0.0.1:65536"},      {"127.0.0.1:" + port + "x"},
        {"127.0.0.1 :" + port}, {"127.0.0.1   :" + port}, {"+127.0.0.1:" + port},
        {"127.0.0.+1:" + port}, {"127.0.0.-0:" + port},   {"127.0.0.1:" + port, "  "},
    };
    const int rows = static_cast<int>(typos.size()) + 1;
    const auto meter = [](int i) { return QStringLiteral("%1").arg(i + 1, 2, 16, QChar(u'0')); };
    QStringList lines = {"NAGŁÓWEK"};
    for (int i = 0; i < rows; ++i) {
        const bool typo = i < static_cast<int>(typos.size());
        lines << AddressLine("05", meter(i), "IP", typo ? typos[i].field : Ip(answering),
                             QStringLiteral("opis %1").arg(i + 1),
                             typo ? typos[i].secondary : QStringLiteral("bb"));
    }
    ASSERT_EQ(meter(rows - 1), "0d");
    Site({NetworkLine("05", 0, 250, 0, "Ciepłownia")}, lines);
    Config("CIRCULAR=TRUE\nINTERVAL=5\nREPEAT=3\nRECURRENCE=1\n");
    Create();
    const StatusAtListLines statuses(*page);
    Click(kSelectAll);
    Click(kStart);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(page->m_cyclicTimer.isActive());
    page->OnTimer(kCyclicTimer);
    ASSERT_TRUE(WaitIdle());
    Click(kStop);

    ASSERT_EQ(statuses.texts.size(), 2 * rows) << S(statuses.texts.join(" | "));
    for (int run = 0; run < 2; ++run) {
        for (int i = 0; i < static_cast<int>(typos.size()); ++i) {
            EXPECT_EQ(statuses.texts[run * rows + i], "Niepoprawny adres IP: " + typos[i].field);
        }
    }
    const QStringList listed = ListTexts(kReadingList);
    ASSERT_EQ(listed.size(), rows);
    for (int i = 0; i < static_cast<int>(typos.size()); ++i) {
        EXPECT_EQ(listed[i], QStringLiteral("%1. %2 brak połączenia").arg(i + 1).arg(meter(i)));
    }
    EXPECT_TRUE(listed.back().startsWith(QStringLiteral("%1. 0d odp.").arg(rows)))
        << S(listed.back());
    EXPECT_EQ(answeringBus.RequestsTo(0x0D), 2U) << "one request a run";
    ASSERT_EQ(theMatrix.resultCount, rows);
    for (int i = 0; i < static_cast<int>(typos.size()); ++i) {
        EXPECT_EQ(ResultRow(i)[0], QStringLiteral("opis %1").arg(i + 1));
        EXPECT_EQ(ResultRow(i)[4], "NULL") << i;
    }
    // Each run logged every row with its description.
    QFile log(FilePath("Data/Ciepłownia-cykl.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    const QString logged =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    for (int i = 0; i < rows; ++i) {
        EXPECT_EQ(logged.count(QStringLiteral(" opis %1\r\n").arg(i + 1)), 2) << S(logged);
    }
    EXPECT_TRUE(bus.Requests().empty());
    EXPECT_TRUE(defaultBus.Requests().empty());
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(device), 0);
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(*defaultPort), 0);
}

// The four numbers alone, followed by a blank and the description or by the line's end, take
// the default port; with ":port" that port.
TEST_F(UnroutableReadingRows, SoundFieldsStillConnect) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    sim::TcpDevice device(bus);
    sim::MbusBus defaultBus;
    defaultBus.AddCalculator(0x02);
    defaultBus.AddCalculator(0x03);
    const auto defaultPort = linktest::DeviceAtPort(defaultBus, linktest::kAddressFileDefaultPort);
    ASSERT_NE(defaultPort, nullptr)
        << "127.0.0.1:" << linktest::kAddressFileDefaultPort << " stayed in use";
    Site({NetworkLine("05", 0, 250, 0, "Ciepłownia")},
         {"NAGŁÓWEK", AddressLine("05", "01", "IP", Ip(device), "hala 1"),
          AddressLine("05", "02", "IP", "127.0.0.1", "hala 2"), "05 bb 03 IP 127.0.0.1"});
    Create();
    const StatusAtListLines statuses(*page);
    theMatrix.settings.repeat = 1;
    theMatrix.settings.recurrence = 1;
    Click(kSelectAll);
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(bus.RequestsTo(0x01), 1U);
    EXPECT_EQ(defaultBus.RequestsTo(0x02), 1U);
    EXPECT_EQ(defaultBus.RequestsTo(0x03), 1U);
    const QStringList listed = ListTexts(kReadingList);
    ASSERT_EQ(listed.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(listed[i].startsWith(QStringLiteral("%1. 0%1 odp.").arg(i + 1)))
            << S(listed[i]);
    }
    for (const QString& status : statuses.texts) {
        EXPECT_FALSE(status.startsWith("Niepoprawny")) << S(status);
    }
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(device), 1);
    EXPECT_EQ(linktest::ConnectionsBeforeProbe(*defaultPort), 1) << "rows 02 and 03 share one";
}

} // namespace
