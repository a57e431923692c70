// Reading runs over TCP against simulated meters and concentrators: answers, tries, shared
// connections, failures, the stop button and the entry limit.

#include "sim/MbusMeterSim.h"
#include "sim/TcpDevice.h"
#include "tests/links/LinkTestSupport.h"
#include "tests/reading/ReadingTestBench.h"

#include <QFile>

#include <optional>
#include <thread>

#include <mutex>

namespace {

using namespace readingtest;
using sim::MbusMode;

// Fixture helpers that build a one-network TCP site, run a full reading of every address and read
// back the reading list.
class ReadingRunTest : public ReadingBench {
protected:
    // The address text the address lines take: loopback with the simulator's port.
    QString Ip(const sim::TcpDevice& device) const {
        return QStringLiteral("127.0.0.1:%1").arg(device.Port());
    }

    // One TCP network of the given addresses (ip for each), answer time-out in ms.
    void TcpSite(const QStringList& addresses, int timeout = 250) {
        // The first line of the address list is a header and the address lines follow it. The
        // network line carries the answer time-out as its third argument.
        QStringList lines = {"NAGŁÓWEK"};
        lines += addresses;
        Site({NetworkLine("05", 0, timeout, 0, "Ciepłownia")}, lines);
    }

    // Creates the page, selects every address and reads them.
    void ReadAll(int repeat = 3, int recurrence = 1) {
        // ASSERT_TRUE in this void helper returns only from the helper, so a run that never ends
        // still lets the calling test go on to its own checks.
        Create();
        theMatrix.settings.repeat = repeat;
        theMatrix.settings.recurrence = recurrence;
        Click(kSelectAll);
        ASSERT_TRUE(RunToEnd());
    }

    QStringList ReadingLines() const { return ListTexts(kReadingList); }
};

TEST_F(ReadingRunTest, MetersOnOneConnection) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    sim::MbusCalculatorData second;
    second.fabricationNumber = 22222222;
    bus.AddCalculator(0x02, second);
    bus.AddCalculator(0x03, {}, 0x12); // answers only with its second address
    sim::TcpDevice device(bus);
    // The third line passes "12" as its second address.
    TcpSite({AddressLine("05", "01", "IP", Ip(device), "hala 1"),
             AddressLine("05", "02", "IP", Ip(device), "hala 2"),
             AddressLine("05", "03", "IP", Ip(device), "hala 3", "12")});
    ReadAll();

    EXPECT_EQ(device.Connections(), 1U) << "equal IP text and port share one connection";
    EXPECT_FALSE(device.IsConnected()) << "the last entry closes its connection";
    ASSERT_EQ(bus.Requests().size(), 3U);
    // The third request carries the second address 0x12 taken from the address line.
    EXPECT_EQ(bus.Requests()[2].second, 0x12);
    // Each reading line ends with the answer's byte count; the three simulated calculators give
    // answers of one length, so one count serves all lines.
    const int n = static_cast<int>(bus.NormalAnswer(0x01)->size());
    EXPECT_EQ(ReadingLines(), QStringList({QStringLiteral("1. 01 odp. %1").arg(n),
                                           QStringLiteral("2. 02 odp. %1").arg(n),
                                           QStringLiteral("3. 03 odp. %1").arg(n)}));
    ASSERT_EQ(theMatrix.resultCount, 3);
    // Result columns as checked here: 0 is the description, 2 the second address, 3 the primary
    // address and 4 the fabrication number. Values are written with a decimal comma.
    EXPECT_EQ(ResultRow(0)[0], "hala 1");
    EXPECT_EQ(ResultRow(0)[4], "87654321");
    EXPECT_EQ(ResultRow(1)[4], "22222222");
    EXPECT_EQ(ResultRow(2)[2], "12");
    EXPECT_EQ(ResultRow(2)[3], "03");
    EXPECT_EQ(ResultRow(0)[10], "12345");
    EXPECT_EQ(ResultRow(0)[25], "15,2");
    EXPECT_EQ(theMatrix.settings.recordKind, "PRZELICZNIK");

    EXPECT_EQ(Status(), "Odczyt zakończony");
    EXPECT_FALSE(Enabled(kStart)) << "the addresses are listed anew, none selected";
    EXPECT_FALSE(StopOn());
    EXPECT_TRUE(Enabled(kAddressList));
    EXPECT_TRUE(Enabled(kCyclic));
    EXPECT_TRUE(Enabled(kNetworkCombo));
    EXPECT_EQ(page->GetCheck(kSelectAll), 0);
    EXPECT_TRUE(Selected().empty()) << "every address answered: the list is filled anew";
    EXPECT_EQ(page->ItemText(kAnswersLamp), "Odp.: 3");
    EXPECT_EQ(page->ItemText(kQueriesLamp), "Pyt.: 3");
    EXPECT_EQ(IconOf(kAnswersLamp), kIconLampLit);
    EXPECT_EQ(Item<QProgressBar>(kQueueProgress)->value(), 3);
    EXPECT_TRUE(page->ItemText(kServiceText).contains("Numer: 87654321"));
    EXPECT_TRUE(page->ItemText(kDataText).contains("Zasilanie: 55,3"));
    // The text report of the run was written; no hex dump without SERWIS.
    EXPECT_EQ(DataFiles().size(), 2) << DataFiles().join(", ").toStdString();
    EXPECT_EQ(boxes.Count(), 0U);
    EXPECT_EQ(page->m_rawLog, "") << "the run end empties the dump";
}

TEST_F(ReadingRunTest, ADifferentPortConnectsAnew) {
    sim::MbusBus busA;
    busA.AddCalculator(0x01);
    busA.AddCalculator(0x03);
    sim::MbusBus busB;
    busB.AddCalculator(0x02);
    sim::TcpDevice a(busA);
    sim::TcpDevice b(busB);
    TcpSite({AddressLine("05", "01", "IP", Ip(a)), AddressLine("05", "02", "IP", Ip(b)),
             AddressLine("05", "03", "IP", Ip(a))});
    ReadAll();
    // Only the connection of the entry just before is reused: 01 on a, 02 on b, then 03 on a again
    // gives a two connections.
    EXPECT_EQ(a.Connections(), 2U);
    EXPECT_EQ(b.Connections(), 1U);
    EXPECT_EQ(theMatrix.resultCount, 3);
    EXPECT_EQ(ResultRow(2)[4], "87654321");
}

TEST_F(ReadingRunTest, ASilentMeterIsTriedRepeatTimes) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.AddCalculator(0x02);
    bus.SetMode(0x02, MbusMode::Silent);
    bus.AddCalculator(0x03);
    sim::TcpDevice device(bus);
    TcpSite({AddressLine("05", "01", "IP", Ip(device)), AddressLine("05", "02", "IP", Ip(device)),
             AddressLine("05", "03", "IP", Ip(device), "trzeci")});
    ReadAll(3);
    // With repeat 3 the silent meter gets three requests before the run moves on; the next meter
    // answers at its first.
    EXPECT_EQ(bus.RequestsTo(0x02), 3U);
    EXPECT_EQ(bus.RequestsTo(0x03), 1U);
    const QStringList lines = ReadingLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], "2. 02 brak odp.");
    EXPECT_EQ(page->ItemText(kServiceText).contains("Numer:"), true) << "the last answer's";
    ASSERT_EQ(theMatrix.resultCount, 3);
    // The error row puts NULL in the number column and keeps the primary address.
    EXPECT_EQ(ResultRow(1)[4], "NULL");
    EXPECT_EQ(ResultRow(1)[3], "02");
    EXPECT_EQ(ResultRow(1)[5], "") << "the error row leaves the values empty";
    EXPECT_EQ(ResultRow(2)[0], "trzeci");
    // The silent address stays selected after the run.
    EXPECT_EQ(Selected(), std::vector<int>({1}));
    EXPECT_TRUE(StartOn());
}

TEST_F(ReadingRunTest, BadAnswersAreTriedAgain) {
    // Each case queues answer modes for the next requests. Once they are used up the meter answers
    // normally, so tries beyond the bad answers end in a read.
    struct Case {
        std::vector<MbusMode> modes;
        int repeat;
        std::size_t requests;
        const char* line;
        bool errorRow;
    };
    // Two bad sums with repeat 3 end in an answer on the third try, while three bad sums use every
    // try and give "zła suma" and an error row. A wrong stop byte is also reported as a bad sum; a
    // truncated or wrongly addressed answer is reported as no answer.
    const Case cases[] = {
        {{MbusMode::WrongChecksum, MbusMode::WrongChecksum}, 3, 3, "1. 01 odp.", false},
        {{MbusMode::WrongChecksum, MbusMode::WrongChecksum, MbusMode::WrongChecksum},
         3,
         3,
         "1. 01 zła suma",
         true},
        {{MbusMode::WrongStop}, 1, 1, "1. 01 zła suma", true},
        {{MbusMode::ExtraByte}, 2, 2, "1. 01 odp.", false},
        {{MbusMode::Truncated}, 1, 1, "1. 01 brak odp.", true},
        {{MbusMode::WrongAddress}, 1, 1, "1. 01 brak odp.", true},
    };
    for (const auto& c : cases) {
        sim::MbusBus bus;
        bus.AddCalculator(0x01);
        bus.QueueModes(0x01, c.modes);
        sim::TcpDevice device(bus);
        TcpSite({AddressLine("05", "01", "IP", Ip(device))});
        // Message boxes recorded in the last case are cleared before each run.
        boxes.Clear();
        ReadAll(c.repeat);
        EXPECT_EQ(bus.Requests().size(), c.requests) << c.line;
        ASSERT_EQ(ReadingLines().size(), 1) << c.line;
        EXPECT_TRUE(ReadingLines()[0].startsWith(c.line)) << ReadingLines()[0].toStdString();
        ASSERT_EQ(theMatrix.resultCount, 1);
        EXPECT_EQ(ResultRow(0)[4] == "NULL", c.errorRow) << c.line;
        // Dropping the page lets the next case's ReadAll create a new one.
        page.reset();
    }
}

// An answer whose first 68 is damaged passes the length and checksum tests at its first
// byte, yet has no frame header: it is tried again and given up as a bad-length answer.
TEST_F(ReadingRunTest, AnAnswerWithoutAFrameHeaderIsTriedAgainAndGivenUp) {
    sim::MbusBus reference;
    reference.AddCalculator(0x01);
    sim::Bytes damaged = *reference.NormalAnswer(0x01);
    ASSERT_EQ(damaged[0], 0x68);
    // Only the first header byte changes, so the rest of the frame still fits its length and
    // checksum.
    damaged[0] = 0x67;
    sim::MbusBus bus;
    bus.AddFrame(0x01, damaged);
    sim::TcpDevice device(bus);
    TcpSite({AddressLine("05", "01", "IP", Ip(device))});
    ReadAll(3);
    EXPECT_EQ(bus.RequestsTo(0x01), 3U);
    EXPECT_EQ(ReadingLines(), QStringList({"1. 01 brak odp."}));
    ASSERT_EQ(theMatrix.resultCount, 1);
    EXPECT_EQ(ResultRow(0)[4], "NULL");
    EXPECT_EQ(page->ItemText(kAnswersLamp), "Odp.: 0");
    EXPECT_EQ(Selected(), std::vector<int>({0})) << "not read: it stays selected";
    EXPECT_EQ(Status(), "Brak odpowiedzi");
}

// A port number beyond 16 bits in the address line is refused as a failed connection.
TEST_F(ReadingRunTest, APortAbove65535IsRefused) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.AddCalculator(0x02);
    sim::TcpDevice device(bus);
    // Cut to 16 bits the first port would be the device's.
    const QString wrapped = QStringLiteral("127.0.0.1:%1").arg(device.Port() + 65536);
    TcpSite({AddressLine("05", "01", "IP", wrapped), AddressLine("05", "02", "IP", Ip(device))});
    ReadAll(3);
    // The out-of-range line sends nothing; only the second line connects to the device.
    EXPECT_EQ(bus.RequestsTo(0x01), 0U);
    EXPECT_EQ(device.Connections(), 1U);
    const QStringList lines = ReadingLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "1. 01 brak połączenia");
    EXPECT_TRUE(lines[1].startsWith("2. 02 odp.")) << S(lines[1]);
    EXPECT_EQ(ResultRow(0)[4], "NULL");
}

TEST_F(ReadingRunTest, NoiseBeforeTheFrameIsAccepted) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    // The noise includes a 0x68 that starts no frame, yet one try is enough.
    bus.SetShape(0x01, {.before = {0xE5, 0x00, 0x68}});
    sim::TcpDevice device(bus);
    TcpSite({AddressLine("05", "01", "IP", Ip(device))});
    ReadAll(1);
    EXPECT_EQ(theMatrix.resultCount, 1);
    EXPECT_EQ(ResultRow(0)[4], "87654321");
}

TEST_F(ReadingRunTest, RefusedConnectionsAreNotRetried) {
    sim::MbusBus bus;
    bus.AddCalculator(0x02);
    sim::TcpDevice device(bus);
    // A port that refuses connections: its line fails to connect while the next line still reads.
    const sim::RefusingPort nobody;
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(nobody.Port());
    TcpSite({AddressLine("05", "01", "IP", refused), AddressLine("05", "02", "IP", Ip(device))});
    ReadAll(3);
    const QStringList lines = ReadingLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "1. 01 brak połączenia");
    EXPECT_TRUE(lines[1].startsWith("2. 02 odp."));
    ASSERT_EQ(theMatrix.resultCount, 2);
    EXPECT_EQ(ResultRow(0)[4], "NULL");
    EXPECT_EQ(ResultRow(1)[4], "87654321");
}

// A row whose address is not four numbers (the loader gives it octets 0.0.0.0), or names
// 0.0.0.0 itself, is refused instead of reaching this machine.
TEST_F(ReadingRunTest, AnAddressThatNamesNoMeterIsRefused) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.AddCalculator(0x02);
    bus.AddCalculator(0x03);
    sim::TcpDevice device(bus);
    const QString port = QString::number(device.Port());
    TcpSite({AddressLine("05", "01", "IP", "0.0.0.0:" + port),
             AddressLine("05", "02", "IP", "localhost:" + port),
             AddressLine("05", "03", "IP", "127.0.0.300:" + port)});
    ReadAll(3);
    // None of the three opens a connection: "localhost" is a name rather than four numbers, and
    // 300 is beyond an octet's range.
    EXPECT_EQ(device.Connections(), 0U);
    EXPECT_EQ(bus.Requests().size(), 0U);
    const QStringList lines = ReadingLines();
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i], QStringLiteral("%1. 0%1 brak połączenia").arg(i + 1));
        EXPECT_EQ(ResultRow(i)[4], "NULL");
    }
    EXPECT_EQ(Status(), "Brak odpowiedzi");
}

TEST_F(ReadingRunTest, APeerThatClosesEndsTheAnswerAtOnce) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.SetShape(0x01, {.after = sim::After::Close});
    sim::TcpDevice device(bus);
    // With the longest time-out, any wait for it would go far past the bound checked below.
    TcpSite({AddressLine("05", "01", "IP", Ip(device))}, kLongestTimeout);
    const auto start = linktest::Clock::now();
    ReadAll(1);
    // The whole run, far below the answer's time-out.
    EXPECT_LT(linktest::MsSince(start), 4000);
    EXPECT_EQ(ResultRow(0)[4], "87654321");
}

// A gateway that closes the connection after every answer: each entry connects anew and
// every meter is read on its first try.
TEST_F(ReadingRunTest, AGatewayThatClosesAfterEachAnswerIsReconnected) {
    sim::MbusBus bus;
    for (const std::uint8_t address : {0x01, 0x02, 0x03}) {
        bus.AddCalculator(address);
        bus.SetShape(address, {.after = sim::After::Close});
    }
    sim::TcpDevice device(bus);
    // Each meter closes after its answer, so the next entry finds the connection gone and connects
    // anew instead of spending a try.
    TcpSite({AddressLine("05", "01", "IP", Ip(device)), AddressLine("05", "02", "IP", Ip(device)),
             AddressLine("05", "03", "IP", Ip(device))},
            2000);
    ReadAll(1);
    EXPECT_EQ(device.Connections(), 3U);
    for (const std::uint8_t address : {0x01, 0x02, 0x03}) {
        EXPECT_EQ(bus.RequestsTo(address), 1U) << int{address};
    }
    const QStringList lines = ReadingLines();
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("%1. 0%1 odp.").arg(i + 1))) << S(lines[i]);
    }
    ASSERT_EQ(theMatrix.resultCount, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ResultRow(i)[4], "87654321") << i;
    }
    EXPECT_EQ(Status(), "Odczyt zakończony");
}

// A bus that notes, as each request arrives, whether the client's socket sends at once.
class NoDelayProbe : public sim::DeviceModel {
public:
    // Wraps a bus as the simulated device's model and notes a probe result before passing the
    // bytes on.
    explicit NoDelayProbe(sim::MbusBus& bus) : bus_(bus) {}

    // Called once the device exists, since its port is known only then; until then port_ is 0.
    void Watch(std::uint16_t serverPort) { port_ = serverPort; }
    std::vector<std::optional<bool>> Seen() const {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

    // For each chunk received by the device, looks up the client socket connected to the watched
    // port and records whether it sends at once, then lets the bus reply.
    sim::Replies OnBytes(std::span<const std::uint8_t> bytes) override {
        {
            const std::lock_guard lock(mutex_);
            seen_.push_back(linktest::SendsAtOnce(linktest::ClientSocketTo(port_)));
        }
        return bus_.OnBytes(bytes);
    }

private:
    sim::MbusBus& bus_;
    // Atomic because Watch writes it on the test thread while OnBytes reads it on the device's
    // side.
    std::atomic<std::uint16_t> port_{0};
    // Guards seen_ between OnBytes and Seen; mutable so that the const Seen can lock it.
    mutable std::mutex mutex_;
    std::vector<std::optional<bool>> seen_;
};

TEST_F(ReadingRunTest, RequestBytesLeaveAtOnce) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.AddCalculator(0x02);
    NoDelayProbe probe(bus);
    sim::TcpDevice device(probe);
    probe.Watch(device.Port());
    TcpSite({AddressLine("05", "01", "IP", Ip(device)), AddressLine("05", "02", "IP", Ip(device))});
    ReadAll(1);
    ASSERT_EQ(theMatrix.resultCount, 2);
    // Seen returns a copy taken under the lock.
    const auto seen = probe.Seen();
    ASSERT_FALSE(seen.empty());
    for (const auto& atOnce : seen) {
        // An empty optional, where the probe could not tell, also fails this check.
        EXPECT_EQ(atOnce, true) << "a request byte waited for the peer's acknowledgement";
    }
}

TEST_F(ReadingRunTest, ConcentratorPairsMoveTheLaterRowsDown) {
    sim::MbusBus bus;
    sim::MbusConcentratorData first;
    // Litres are shown as thousands with three decimals: 1000 becomes "1,000" and 4000 becomes
    // "4,000".
    first.inputLitres = {1000, 2000, 3000, 4000};
    bus.AddConcentrator(0x07, first);
    bus.AddConcentrator(0x08);
    sim::TcpDevice device(bus);
    // The descriptions give the input names of each concentrator.
    TcpSite({AddressLine("05", "07", "IP", Ip(device), "kuchnia|łazienka|"),
             AddressLine("05", "08", "IP", Ip(device), "a|")});
    // SERWIS is off, yet the concentrator dump is still written.
    Config("SERWIS=FALSE\n");
    ReadAll(1);
    EXPECT_EQ(theMatrix.settings.recordKind, "KONCENTRATOR");
    // Each concentrator gives two rows: a "NAZWY" row with the input names from column 26 on, then
    // its values row. Two concentrators therefore fill four rows.
    ASSERT_EQ(theMatrix.resultCount, 4);
    EXPECT_EQ(ResultRow(0)[4], "NAZWY");
    EXPECT_EQ(ResultRow(0)[26], "kuchnia");
    EXPECT_EQ(ResultRow(0)[27], "łazienka");
    EXPECT_EQ(ResultRow(1)[3], "07");
    EXPECT_EQ(ResultRow(1)[4], "70010001");
    EXPECT_EQ(ResultRow(1)[26], "1,000");
    EXPECT_EQ(ResultRow(1)[29], "4,000");
    EXPECT_EQ(ResultRow(2)[26], "a");
    EXPECT_EQ(ResultRow(3)[3], "08");
    EXPECT_EQ(ResultRow(3)[29], "12,345");
    // An input without a value is still listed, with nothing after its colon.
    EXPECT_TRUE(page->ItemText(kDataText).contains("Wejście 16: \r\n"));
    EXPECT_TRUE(page->ItemText(kDataText).contains("Wejście 1: 1,000\r\n"));
    // The hex dump of a concentrator run is written whatever SERWIS says, under a dated name.
    const QStringList files = DataFiles().filter(QStringLiteral("K-Ciepłownia-"));
    ASSERT_EQ(files.size(), 1) << DataFiles().join(", ").toStdString();
    QFile dump(FilePath("Data/" + files[0]));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QByteArray bytes = dump.readAll();
    // The dump is read as UTF-16: half the byte count gives the number of code units.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    // The dump opens with the frame in the HexDumpLine format.
    EXPECT_TRUE(text.startsWith(" 68 8c 8c 68 8 7 72 ")) << S(text.left(40));
    EXPECT_TRUE(text.contains("\r\n70010001;07;[07];1;0;3a4f;100;h:t1;100;h;1,000;m3;2,000;m3;"
                              "3,000;m3;"
                              "4,000;m3;;m3"));
    EXPECT_TRUE(text.endsWith(";m3\r\n\r\n")) << "the writer's own line end follows";
    // No text report under the network's name is written for this run.
    EXPECT_FALSE(DataFiles().contains("Ciepłownia-data.txt"));
}

TEST_F(ReadingRunTest, BothAnswerKindsEndTheRun) {
    sim::MbusBus bus;
    bus.AddConcentrator(0x07);
    bus.AddCalculator(0x01);
    bus.AddCalculator(0x02);
    sim::TcpDevice device(bus);
    TcpSite({AddressLine("05", "07", "IP", Ip(device)), AddressLine("05", "01", "IP", Ip(device)),
             AddressLine("05", "02", "IP", Ip(device))});
    ReadAll(1);
    // The concentrator answers first and then a meter: the run stops at the meter's answer, writes
    // no results and leaves one reading line.
    EXPECT_EQ(bus.RequestsTo(0x02), 0U) << "the run ended at the mix";
    EXPECT_EQ(theMatrix.resultCount, 0);
    EXPECT_EQ(Status(), "Mieszane");
    EXPECT_FALSE(device.IsConnected());
    EXPECT_EQ(ReadingLines().size(), 1);
}

TEST_F(ReadingRunTest, StopEndsTheRunBeforeTheNextTry) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.SetMode(0x01, MbusMode::Silent);
    bus.AddCalculator(0x02);
    sim::TcpDevice device(bus);
    TcpSite({AddressLine("05", "01", "IP", Ip(device)), AddressLine("05", "02", "IP", Ip(device))},
            100);
    Create();
    theMatrix.settings.repeat = 0; // tried until stopped
    theMatrix.settings.recurrence = 3;
    Click(kSelectAll);
    Click(kStart);
    // Two requests show the run trying again before the stop.
    ASSERT_TRUE(bus.WaitForRequests(2, 5s));
    EXPECT_TRUE(StopOn());
    // No: nothing changes.
    {
        // The recorder answers No to the confirmation and keeps a record of the box.
        testsupport::MessageBoxRecorder no(
            [](const platform::MessageBoxCall&) { return platform::IDNO; });
        Click(kStop);
        EXPECT_TRUE(StopOn());
        EXPECT_EQ(no.Texts(), std::vector<QString>({"Zatrzymać?"}));
        EXPECT_EQ(no.Calls()[0].title, "Pytanie");
        EXPECT_EQ(no.Calls()[0].type, platform::mb::YesNo | platform::mb::IconInformation);
    }
    // Two more requests show the run went on after the No.
    ASSERT_TRUE(bus.WaitForRequests(4, 5s));
    EXPECT_EQ(page->m_busy, 1);
    // This stop is confirmed, and the run ends before address 02 is asked.
    Click(kStop);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(bus.RequestsTo(0x02), 0U);
    EXPECT_FALSE(StopOn());
    EXPECT_EQ(Status(), "Brak odpowiedzi");
    EXPECT_FALSE(device.IsConnected());
    // Every try without a frame wrote the error row of the silent meter.
    ASSERT_EQ(theMatrix.resultCount, 1);
    EXPECT_EQ(ResultRow(0)[4], "NULL");
    EXPECT_TRUE(StartOn());
}

// A concentrator whose pair would start at the table's last row is given up: not listed as
// read, not counted, its rows not written.
TEST_F(ReadingRunTest, AConcentratorPairBeyondTheTableIsGivenUp) {
    sim::MbusBus bus;
    bus.AddConcentrator(0x07);
    bus.AddConcentrator(0x08);
    sim::TcpDevice device(bus);
    TcpSite({AddressLine("05", "07", "IP", Ip(device))});
    Create();
    theMatrix.settings.repeat = 1;
    theMatrix.settings.recurrence = 1;
    // The two entries stand for list positions 1997 and 1998: the first pair takes rows 1997
    // and 1998, the second would start at row 1999.
    for (int k = 0; k < 2; ++k) {
        // The entries are copied from the loaded address table and written straight into the
        // queue, with the page's selected positions set by hand.
        AddressRecord entry = theMatrix.AddressTable[0];
        entry.primaryAddress = k == 0 ? "07" : "08";
        entry.answerTimeout = 250;
        theMatrix.ReadingQueue[k] = entry;
        page->m_selectedItems[static_cast<std::size_t>(k)] = 1997 + k;
    }
    theMatrix.queueCount = 2;
    // A listed count of 2000 puts the table's last row at 1999, where the second pair would start.
    theMatrix.listedAddressCount = 2000;
    // The cyclic timer starts the run from the queue as set here, without the start button.
    page->OnTimer(kCyclicTimer);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(bus.RequestsTo(0x08), 1U) << "given up at once, not tried again";
    const QStringList lines = ReadingLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("1. 07 odp.")) << S(lines[0]);
    EXPECT_EQ(lines[1], "2. 08 brak odp.");
    EXPECT_EQ(page->ItemText(kAnswersLamp), "Odp.: 1");
    // Three rows: the names and values of 07, then the error row of 08.
    ASSERT_EQ(theMatrix.resultCount, 3);
    EXPECT_EQ(ResultRow(0)[4], "NAZWY");
    EXPECT_EQ(ResultRow(1)[3], "07");
    EXPECT_EQ(ResultRow(2)[3], "08");
    EXPECT_EQ(ResultRow(2)[4], "NULL");
}

TEST_F(ReadingRunTest, TheTwoThousandthEntryIsNotRead) {
    // The site line exists only so that the page can be created.
    TcpSite({AddressLine("05", "01", "IP", "127.0.0.1:1")});
    Create();
    theMatrix.settings.repeat = 1;
    theMatrix.settings.recurrence = 1;
    // A queue of 2000 entries of no known link: nothing is sent, each is given up at once.
    for (int k = 0; k < 2000; ++k) {
        AddressRecord entry;
        // An unknown link kind sends nothing, so each entry fails at once and a run over many
        // entries stays short.
        entry.linkKind = "XX";
        entry.primaryAddress = "01";
        entry.secondaryAddress = "bb";
        theMatrix.ReadingQueue[k] = entry;
        page->m_selectedItems[static_cast<std::size_t>(k)] = k;
    }
    theMatrix.queueCount = 2000;
    theMatrix.listedAddressCount = 2000;
    page->OnTimer(kCyclicTimer);
    ASSERT_TRUE(WaitIdle(60s));
    // With 2000 queued, the run stops after 1999, and the last line is numbered 1999.
    EXPECT_EQ(ReadingLines().size(), 1999);
    EXPECT_EQ(ReadingLines().last(), "1999. 01 brak odp.");
    EXPECT_EQ(theMatrix.resultCount, 1999);
}

} // namespace

namespace {

using namespace readingtest;

// A fixture for runs ended by the exit, the stop button or the page's destruction.
class ReadingShutdownTest : public ReadingBench {
protected:
    // The bound of the run's end, far below the waits that a stop or the exit ends.
    static constexpr int kEndBound = 3000;
};

// The exit's shutdown hook ends every wait of a run at once: an answer time-out on TCP and
// on the serial port, a pause before the next query, a connection attempt to a host that
// never answers.
TEST_F(ReadingShutdownTest, TheExitEndsEveryWaitOfARunAtOnce) {
    // Each kind of wait is set up in its own pass, with a new bus, device and page.
    enum class Wait { TcpAnswer, SerialAnswer, Pause, Connect };
    for (const Wait wait : {Wait::TcpAnswer, Wait::SerialAnswer, Wait::Pause, Wait::Connect}) {
        const int what = static_cast<int>(wait);
        sim::MbusBus bus;
        bus.AddCalculator(0x01);
        bus.AddCalculator(0x02);
        // In the pause pass both meters answer, so the worker waits between queries; in every
        // other pass 01 stays silent.
        if (wait != Wait::Pause) {
            bus.SetMode(0x01, sim::MbusMode::Silent);
        }
        sim::TcpDevice device(bus);
        // Its port serves as the host that never answers in the connect pass.
        sim::SilentListener silent;
        std::optional<linktest::SerialBench> serial;
        if (wait == Wait::SerialAnswer) {
            // The serial pass puts the same bus behind the serial port bench.
            serial.emplace(bus);
        }
        const QString ip = QStringLiteral("127.0.0.1:%1")
                               .arg(wait == Wait::Connect ? silent.Port() : device.Port());
        const QString kind = wait == Wait::SerialAnswer ? QStringLiteral("RS") : "IP";
        const bool pause = wait == Wait::Pause;
        // The pause pass uses a short answer time-out and the longest pause before the next query;
        // the other passes use the longest answer time-out and no pause.
        Site({NetworkLine("05", 0, pause ? 50 : kLongestTimeout, pause ? kLongestTimeout : 0,
                          "Sieć")},
             {AddressLine("05", "01", kind, ip), AddressLine("05", "02", kind, ip)});
        Create();
        SettingsBlock& settings = theMatrix.settings;
        // The serial settings point at the bench's port; they matter only in the RS pass.
        settings.comIndex = linktest::SerialBench::kPortIndex;
        settings.parityIndex = 2;
        settings.baudIndex = 5;
        settings.repeat = 0;
        settings.recurrence = 1;
        Click(kSelectAll);
        Click(kStart);
        if (wait == Wait::Connect) {
            // No request reaches the bus while connecting, so a fixed sleep lets the attempt
            // begin.
            std::this_thread::sleep_for(300ms);
        } else {
            ASSERT_TRUE(bus.WaitForRequests(1, 5s)) << what;
        }
        if (pause) {
            // The answer is in; the worker now waits before the next query.
            std::this_thread::sleep_for(300ms);
        }
        // The exit must finish within kEndBound while the run sits in its wait.
        EXPECT_LT(linktest::ExitMs(1), kEndBound) << what;
        // After the exit the page is no longer busy, its run lock is free and the second address
        // was never asked.
        EXPECT_EQ(page->m_busy, 0) << what;
        EXPECT_EQ(page->m_runLock.IsLocked(), 0) << what;
        EXPECT_EQ(bus.RequestsTo(0x02), 0U) << what;
        page.reset();
    }
}

// A stop answered with Yes ends the wait for an answer at once.
TEST_F(ReadingShutdownTest, TheStopButtonEndsTheAnswerWaitAtOnce) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.SetMode(0x01, sim::MbusMode::Silent);
    sim::TcpDevice device(bus);
    Site({NetworkLine("05", 0, kLongestTimeout, 0, "Sieć")},
         {AddressLine("05", "01", "IP", QStringLiteral("127.0.0.1:%1").arg(device.Port()))});
    Create();
    theMatrix.settings.repeat = 0;
    theMatrix.settings.recurrence = 1;
    Click(kSelectAll);
    Click(kStart);
    ASSERT_TRUE(bus.WaitForRequests(1, 5s));
    // The time is measured from the stop click.
    const auto start = linktest::Clock::now();
    Click(kStop);
    ASSERT_TRUE(WaitIdle());
    EXPECT_LT(linktest::MsSince(start), kEndBound);
    // The single request shows that no further try followed the stop.
    EXPECT_EQ(bus.Requests().size(), 1U);
    EXPECT_EQ(ResultRow(0)[4], "NULL");
    EXPECT_EQ(page->m_runLock.IsLocked(), 0);
}

// A page destroyed during a run stops it first.
TEST_F(ReadingShutdownTest, APageDestroyedDuringARunStopsIt) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.SetMode(0x01, sim::MbusMode::Silent);
    sim::TcpDevice device(bus);
    Site({NetworkLine("05", 0, 100, 0, "Sieć")},
         {AddressLine("05", "01", "IP", QStringLiteral("127.0.0.1:%1").arg(device.Port()))});
    Create();
    theMatrix.settings.repeat = 0;
    Click(kSelectAll);
    Click(kStart);
    // Two requests show the worker is in its retry loop when the page is destroyed.
    ASSERT_TRUE(bus.WaitForRequests(2, 5s));
    page.reset();
    // No worker remains once the destructor has returned.
    EXPECT_EQ(platform::RunningWorkerCount(), 0);
}

} // namespace
