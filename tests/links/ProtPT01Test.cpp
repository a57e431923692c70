/*
 * Tests CProtPT01 against a simulated meter reached over a pseudo-terminal or a loopback TCP
 * server. MeterBench starts the chosen transport, points the protocol's link at it and opens it.
 * FilledMeter fills blocks and archive entries so that some answers hit each accepted length and
 * others miss it by a little. The parameterised tests run on both transports and check accepted
 * lengths, the code and box for each corrupted frame, and escaped or noisy answers. The plain
 * tests cover TCP retries, link failures, refused arguments and offline decoding of block 0x36,
 * and every failure must leave the caller's outputs as they were.
 */
#include "links/CProtPT01.h"
#include "sim/MeterSim.h"
#include "sim/TcpDevice.h"
#include "tests/common/TestSupport.h"
#include "tests/links/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace linktest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Far above the time a loaded machine takes for the simulator to answer.
constexpr int kAnswerTimeout = 1000;
constexpr int kBaud9600 = 5;

// Each TEST_P of the ProtPT01 suite runs once per value, and TransportName supplies the suffix of
// the test's name.
enum class Transport { Serial, Tcp };

std::string TransportName(const testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Serial ? "Serial" : "Tcp";
}

// Byte i is seed + 13*i modulo 256, e.g. seed 0x05 gives 0x05, 0x12, 0x1F. Since 13 is odd, the
// values repeat only after 256 bytes, so a shifted or cut copy fails the comparison.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    return bytes;
}

// A meter on a pseudo-terminal or behind a loopback TCP server, and the protocol object
// with its link set and opened.
class MeterBench {
public:
    // The TCP link also takes the serial record, which here supplies its answer time-out.
    MeterBench(Transport transport, sim::MeterSim& meter) {
        SerialLinkSettings serial{.portIndex = SerialBench::kPortIndex,
                                  .baudIndex = kBaud9600,
                                  .parityIndex = 0,
                                  .byteDelay = 0,
                                  .answerTimeout = kAnswerTimeout,
                                  .nextQueryDelay = 0,
                                  .wakeUpMode = kWakeUpNone};
        // The simulator's side is created before Open so that the link has something to connect
        // to.
        if (transport == Transport::Serial) {
            serialBench.emplace(meter);
            protocol.m_link.SetLink(serial, nullptr, kLinkSerial);
        } else {
            tcpDevice.emplace(meter);
            const TcpLinkSettings tcp{.octets = {127, 0, 0, 1}, .port = tcpDevice->Port()};
            protocol.m_link.SetLink(serial, &tcp, kLinkTcp);
        }
        // Open's result is kept rather than asserted, so each test can stop with
        // ASSERT_EQ(bench.opened, 0).
        opened = protocol.m_link.Open();
    }

    // Members are destroyed in reverse order, so the protocol and its link go before the simulated
    // device they talk to.
    std::optional<SerialBench> serialBench;
    std::optional<sim::TcpDevice> tcpDevice;
    CProtPT01 protocol;
    int opened = -1;
};

// A meter with the memory the tests read.
struct FilledMeter : sim::MeterSim {
    // ReadBlock accepts 37, 128 and 512 data bytes, and an answer is its data plus 8 bytes, so 5
    // and 36 data bytes give the refused 13- and 44-byte answers.
    FilledMeter() {
        EditMemory([](sim::MeterMemory& m) {
            m.blocks[0x05] = Pattern(37, 0x05);
            m.blocks[0x37] = Pattern(128, 0x37);
            m.blocks[0x7F] = Pattern(512, 0x7F);
            m.blocks[0x0D] = Pattern(5, 0x0D);  // a 13-byte answer
            m.blocks[0x2C] = Pattern(36, 0x2C); // a 44-byte answer
            // Bytes 0 and 6–7 are set so that ReadBlock36 decodes them to 25 and 3412.
            Bytes parameters = Pattern(37, 0x36);
            parameters[0] = 0x25;
            parameters[6] = 0x12;
            parameters[7] = 0x34;
            m.blocks[0x36] = parameters;
            // ReadBlock16 accepts 132 data bytes. The 128 bytes of block 0x0200 would be accepted
            // by ReadBlock but not here.
            m.blocks16[0x0123] = Pattern(132, 0x10);
            m.blocks16[0x0200] = Pattern(128, 0x20); // a 136-byte answer
            m.terviVersion = {0x07, 0x03};
            // stored = 300 is 0x012C, which the pointer answer carries as 2C 01 before the newest
            // index 78 56 34 12. An entry's answer is its data plus 9 bytes, e.g. 65 + 9 = 74.
            sim::MeterMemory::Archive& daily = m.archives[2];
            daily.stored = 300;
            daily.newest = 0x12345678;
            daily.entries[0x12345678] = Pattern(65, 0x40); // 74 bytes with its check byte
            daily.entries[1] = Pattern(67, 0x41);          // 76
            daily.entries[2] = Pattern(73, 0x42);          // 82
            daily.entries[3] = Pattern(113, 0x43);         // 122
            daily.entries[4] = Pattern(66, 0x44);          // 75: not an entry length
        });
    }
};

class ProtPT01 : public testing::TestWithParam<Transport> {};

} // namespace

TEST_P(ProtPT01, EveryCommandAndItsAcceptedLengths) {
    testsupport::MessageBoxRecorder boxes;
    FilledMeter meter;
    MeterBench bench(GetParam(), meter);
    ASSERT_EQ(bench.opened, 0);
    CProtPT01& p = bench.protocol;

    QString version;
    QString date;
    ASSERT_EQ(p.ReadVersion(1, version, date), 0);
    EXPECT_EQ(version, QStringLiteral("2.1"));
    EXPECT_EQ(date, QStringLiteral("15-06-2009"));
    ASSERT_EQ(meter.Requests().size(), 1U);
    EXPECT_EQ(meter.Requests()[0].bytes, (Bytes{0x4D, 0xBF, 0xBF, 0xFF, 0xFF, 0xF6, 0x16}));

    // ReadBlock: 37, 128 and 512 data bytes, and it says how many.
    for (const auto& [block, size] : {std::pair{0x05, 37}, {0x37, 128}, {0x7F, 512}}) {
        // Zero-filled, so the tail check below shows that ReadBlock writes only the count bytes it
        // reports.
        std::array<std::uint8_t, 512> data{};
        int count = -1;
        ASSERT_EQ(p.ReadBlock(1, block, data, &count), 0) << block;
        EXPECT_EQ(count, size);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + size),
                  Pattern(static_cast<std::size_t>(size), static_cast<std::uint8_t>(block)));
        EXPECT_TRUE(std::all_of(data.begin() + size, data.end(), [](auto b) { return b == 0; }));
    }

    std::array<std::uint8_t, 132> data16{};
    ASSERT_EQ(p.ReadBlock16(1, 0x0123, data16), 0);
    EXPECT_EQ(Bytes(data16.begin(), data16.end()), Pattern(132, 0x10));
    // The 16-bit block number goes out low byte first.
    EXPECT_EQ(meter.Frames().back().data, (Bytes{0x23, 0x01}));

    Block36Record record;
    ASSERT_EQ(p.ReadBlock36(1, record), 0);
    EXPECT_EQ(record.Byte(0), 25);
    EXPECT_EQ(record.Word(6), 3412);
    EXPECT_EQ(meter.Frames().back().data, (Bytes{0x36}));

    std::array<std::uint8_t, 2> versionBytes{};
    EXPECT_EQ(p.Query(7, CMD_VERSION, versionBytes), 2);
    EXPECT_EQ(versionBytes, (std::array<std::uint8_t, 2>{0x07, 0x03}));

    // QueryWithData: the pointer answer and the four entry lengths, whole frames.
    std::array<std::uint8_t, 122> answer{};
    const std::uint8_t selector[] = {0};
    // The first 2 is the data length (archive number plus selector) and the second is the archive.
    // Selector 0 asks for the 14-byte pointer answer.
    ASSERT_EQ(p.QueryWithData(7, CMD_ARCHIVE_POINTERS, 2, 2, selector, answer), 14);
    EXPECT_EQ(Bytes(answer.begin() + 6, answer.begin() + 12),
              (Bytes{0x2C, 0x01, 0x78, 0x56, 0x34, 0x12}));
    // QueryWithData returns the whole frame: 'S', the address and the command come before the data
    // that starts at offset 6.
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 3), (Bytes{'S', 7, CMD_ARCHIVE_POINTERS}));
    for (const auto& [index, length] : {std::pair{1, 76}, {2, 82}, {3, 122}}) {
        const std::uint8_t entry[] = {static_cast<std::uint8_t>(index), 0, 0, 0};
        answer.fill(0);
        // The data length is 5 because the archive number and the 4-byte entry index go out
        // together.
        ASSERT_EQ(p.QueryWithData(7, CMD_ARCHIVE_ENTRY, 5, 2, entry, answer), length) << index;
        EXPECT_EQ(answer[static_cast<std::size_t>(length - 1)], 0x16);
        EXPECT_EQ(answer[static_cast<std::size_t>(length - 2)], 0x00); // the data ends in its CRC
        EXPECT_EQ(
            Bytes(answer.begin() + 6, answer.begin() + length - 3),
            Pattern(static_cast<std::size_t>(length - 9), static_cast<std::uint8_t>(0x40 + index)));
    }
    // The archive number is followed by the entry index, low byte first.
    EXPECT_EQ(meter.Frames().back().data, (Bytes{2, 3, 0, 0, 0}));
    // The newest entry in full through the pointer command.
    const std::uint8_t full[] = {1};
    // Selector 1 returns the newest entry, index 0x12345678, whose answer is 74 bytes.
    ASSERT_EQ(p.QueryWithData(7, CMD_ARCHIVE_POINTERS, 2, 2, full, answer), 74);
    EXPECT_EQ(Bytes(answer.begin() + 6, answer.begin() + 71), Pattern(65, 0x40));

    // Lengths that are not accepted: -20 without a box, the output untouched.
    std::array<std::uint8_t, 512> untouched{};
    untouched.fill(0xEE);
    int count = -1;
    // 0x0D and 0x2C answer with 13 and 44 bytes, lengths that lie between the accepted ones.
    EXPECT_EQ(p.ReadBlock(1, 0x0D, untouched, &count), PT_ERR_NO_ANSWER);
    EXPECT_EQ(p.ReadBlock(1, 0x2C, untouched, &count), PT_ERR_NO_ANSWER);
    EXPECT_EQ(p.ReadBlock16(1, 0x0200, untouched), PT_ERR_NO_ANSWER);
    // 128 bytes is a length ReadBlock takes, so this refusal shows that ReadBlock36 needs exactly
    // 37.
    meter.EditMemory([](sim::MeterMemory& m) { m.blocks[0x36] = Pattern(128, 0x36); });
    Block36Record kept;
    kept.bytes.fill(0xEE);
    EXPECT_EQ(p.ReadBlock36(1, kept), PT_ERR_NO_ANSWER);
    EXPECT_TRUE(
        std::all_of(kept.bytes.begin(), kept.bytes.end(), [](auto b) { return b == 0xEE; }));
    const std::uint8_t odd[] = {4, 0, 0, 0};
    answer.fill(0xEE);
    // Entry 4 answers with 75 bytes, which none of 74, 76, 82 and 122 matches.
    EXPECT_EQ(p.QueryWithData(7, CMD_ARCHIVE_ENTRY, 5, 2, odd, answer), PT_ERR_NO_ANSWER);
    // A refused answer also leaves the count the caller passed in unchanged.
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](auto b) { return b == 0xEE; }));
    EXPECT_TRUE(std::all_of(answer.begin(), answer.end(), [](auto b) { return b == 0xEE; }));
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_P(ProtPT01, FailureCodesAndTexts) {
    using Op = std::function<int(CProtPT01&)>;
    // Each wrapper fills its outputs with marker values and adds a failure if a non-zero result
    // leaves them changed.
    const Op readBlock = [](CProtPT01& p) {
        std::array<std::uint8_t, 512> data{};
        data.fill(0xEE);
        const int result = p.ReadBlock(1, 0x05, data);
        if (result != 0 &&
            !std::all_of(data.begin(), data.end(), [](auto b) { return b == 0xEE; })) {
            ADD_FAILURE() << "the caller's buffer was changed";
        }
        return result;
    };
    const Op readVersion = [](CProtPT01& p) {
        QString version = QStringLiteral("x");
        QString date = QStringLiteral("y");
        const int result = p.ReadVersion(1, version, date);
        if (result != 0 && (version != QStringLiteral("x") || date != QStringLiteral("y"))) {
            ADD_FAILURE() << "the caller's texts were changed";
        }
        return result;
    };
    const Op entry = [](CProtPT01& p) {
        std::array<std::uint8_t, 122> answer{};
        const std::uint8_t index[] = {0x78, 0x56, 0x34, 0x12};
        return p.QueryWithData(7, CMD_ARCHIVE_ENTRY, 5, 2, index, answer);
    };
    const Op query = [](CProtPT01& p) {
        std::array<std::uint8_t, 2> data{0xEE, 0xEE};
        const int result = p.Query(7, CMD_VERSION, data);
        // Query returns 2 when the answer is taken, so any other result counts as a failure here.
        if (result != 2 && data != std::array<std::uint8_t, 2>{0xEE, 0xEE}) {
            ADD_FAILURE() << "the caller's buffer was changed";
        }
        return result;
    };
    struct Case {
        const char* what;
        sim::MeterMode mode;
        Op op;
        int expected;
        const char* text; // the one box, or none
    };
    using enum sim::MeterMode;
    // The same corruption can name a different box: a bad data check gives kDataText for
    // ReadVersion but kTransferText for an archive entry, where a bad block check gives kDataText
    // instead.
    const std::vector<Case> cases = {
        {"silent", Silent, readBlock, PT_ERR_NO_ANSWER, nullptr},
        {"header check", WrongHeaderCheck, readBlock, PT_ERR_FRAME, MeterFrame::kHeaderText},
        {"header check, Tervi", WrongHeaderCheck, query, PT_ERR_FRAME, MeterFrame::kHeaderText},
        {"data check", WrongDataCheck, readVersion, PT_ERR_FRAME, MeterFrame::kDataText},
        {"data check, Tervi", WrongDataCheck, entry, PT_ERR_FRAME, MeterFrame::kTransferText},
        {"block check, Tervi", WrongBlockCheck, entry, PT_ERR_FRAME, MeterFrame::kDataText},
        {"end byte", EscapeBeforeEnd, readBlock, PT_ERR_FRAME, MeterFrame::kEndText},
        {"end byte, Tervi", EscapeBeforeEnd, entry, PT_ERR_FRAME, MeterFrame::kEndText},
        {"another address", WrongAddress, readBlock, PT_ERR_ECHO, nullptr},
        {"another address, Tervi", WrongAddress, query, PT_ERR_ECHO, nullptr},
        {"another command", WrongCommand, readVersion, PT_ERR_ECHO, nullptr},
        {"another command, Tervi", WrongCommand, entry, PT_ERR_ECHO, nullptr},
    };
    FilledMeter meter;
    MeterBench bench(GetParam(), meter);
    ASSERT_EQ(bench.opened, 0);
    // One meter and one bench serve all cases, and only the mode changes, so each failure must
    // leave the link able to carry the next case's request.
    for (const auto& c : cases) {
        testsupport::MessageBoxRecorder boxes;
        meter.SetMode(c.mode);
        const std::size_t before = meter.Frames().size();
        const auto start = Clock::now();
        EXPECT_EQ(c.op(bench.protocol), c.expected) << c.what;
        // One exchange: a frame that came is never asked for again.
        EXPECT_EQ(meter.Frames().size(), before + 1) << c.what;
        EXPECT_LT(MsSince(start), 900 + kSlack.count()) << c.what;
        if (c.text == nullptr) {
            EXPECT_EQ(boxes.Count(), 0U) << c.what;
        } else {
            // Exactly one box is expected, and it must carry that text.
            EXPECT_EQ(boxes.Texts(), std::vector<QString>{QString::fromUtf8(c.text)}) << c.what;
        }
    }
    // The meter answering as address 5 to a request for address 4.
    meter.SetMode(WrongAddress);
    QString version;
    QString date;
    EXPECT_EQ(bench.protocol.ReadVersion(4, version, date), PT_ERR_ECHO);
    // The address byte of the refused answer stays in m_frame[1], which shows the answer was read
    // and then rejected by its echo.
    EXPECT_EQ(bench.protocol.m_frame[1], 5);
}

TEST_P(ProtPT01, EscapedEverywhereAndAmongNoise) {
    testsupport::MessageBoxRecorder boxes;
    FilledMeter meter;
    MeterBench bench(GetParam(), meter);
    ASSERT_EQ(bench.opened, 0);
    meter.SetMode(sim::MeterMode::EscapeEveryByte);
    // The 520-byte answer takes over 1024 bytes on the wire.
    std::array<std::uint8_t, 512> data{};
    int count = 0;
    // Block 0x7F gives the longest accepted answer, so escaping roughly doubles the bytes that
    // must be read within the answer time-out.
    ASSERT_EQ(bench.protocol.ReadBlock(1, 0x7F, data, &count), 0);
    EXPECT_EQ(count, 512);
    EXPECT_EQ(Bytes(data.begin(), data.end()), Pattern(512, 0x7F));
    // m_received counts the bytes read from the link, so a value above 1024 shows the escapes
    // arrived and were removed.
    EXPECT_GT(bench.protocol.m_received, 1024);
    EXPECT_LE(bench.protocol.m_received, 1038);

    // Noise before and after the frame, as an optical head or gateway may add.
    meter.SetShape({.before = {0x16, 0x00, 0x4D, 0x68}, .after = {0x16, 'S', 0x55}});
    std::array<std::uint8_t, 122> answer{};
    const std::uint8_t index[] = {3, 0, 0, 0};
    // Entry 3 is the longest accepted entry answer, 122 bytes.
    ASSERT_EQ(bench.protocol.QueryWithData(7, CMD_ARCHIVE_ENTRY, 5, 2, index, answer), 122);
    EXPECT_EQ(Bytes(answer.begin() + 6, answer.begin() + 119), Pattern(113, 0x43));
    meter.SetMode(sim::MeterMode::Normal);
    QString version;
    QString date;
    ASSERT_EQ(bench.protocol.ReadVersion(1, version, date), 0);
    EXPECT_EQ(version, QStringLiteral("2.1"));
    EXPECT_EQ(boxes.Count(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Links, ProtPT01, testing::Values(Transport::Serial, Transport::Tcp),
                         TransportName);

// TCP only, since the timing of the pauses is what is checked.
TEST(ProtPT01Tries, QueryWithDataTriesThreeTimesWithPauses) {
    testsupport::MessageBoxRecorder boxes;
    FilledMeter meter;
    MeterBench bench(Transport::Tcp, meter);
    ASSERT_EQ(bench.opened, 0);
    std::array<std::uint8_t, 122> answer{};
    const std::uint8_t index[] = {0x78, 0x56, 0x34, 0x12};

    // Answered at the third try: two sleeps.
    meter.QueueModes({sim::MeterMode::Silent, sim::MeterMode::Silent});
    auto start = Clock::now();
    // 0x12345678 is the archive's newest entry, answered with 74 bytes.
    ASSERT_EQ(bench.protocol.QueryWithData(7, CMD_ARCHIVE_ENTRY, 5, 2, index, answer), 74);
    auto took = MsSince(start);
    EXPECT_GE(took, 2 * 1000 + 3 * kAnswerTimeout - 3 * kTickGrain);
    EXPECT_LT(took, 2 * 1000 + 3 * 2 * kAnswerTimeout + kSlack.count());
    ASSERT_EQ(meter.Requests().size(), 3U);
    // The same bytes each time.
    EXPECT_EQ(meter.Requests()[0].bytes, meter.Requests()[2].bytes);
    EXPECT_EQ(meter.Requests()[0].bytes, (Bytes{0x4D, 0x3E, 0x34, 0xBE, 0xFF, 0x6E, 0xAC, 0x7F,
                                                0xE1, 0x6A, 0xF2, 0x7B, 0x55, 0x16}));
    // The second request starts no earlier than the full answer time-out plus a 1000 ms pause
    // after the first request's last byte, less timer grain and read lag.
    EXPECT_GE(MsBetween(meter.Requests()[0].lastByte, meter.Requests()[1].firstByte),
              kAnswerTimeout + 1000 - kTickGrain - kReadLag);

    // Never answered: three tries, three sleeps, -20.
    meter.SetMode(sim::MeterMode::Silent);
    answer.fill(0xEE);
    start = Clock::now();
    EXPECT_EQ(bench.protocol.QueryWithData(7, CMD_ARCHIVE_ENTRY, 5, 2, index, answer),
              PT_ERR_NO_ANSWER);
    took = MsSince(start);
    EXPECT_GE(took, 3 * 1000 + 3 * kAnswerTimeout - 3 * kTickGrain);
    EXPECT_LT(took, 3 * 1000 + 3 * 2 * kAnswerTimeout + kSlack.count());
    // Three requests come from the earlier call and three from this one.
    EXPECT_EQ(meter.Requests().size(), 6U);
    // Failing every try still leaves the caller's buffer untouched.
    EXPECT_TRUE(std::all_of(answer.begin(), answer.end(), [](auto b) { return b == 0xEE; }));
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST(ProtPT01Link, FailuresOfTheLink) {
    FilledMeter meter;
    {
        // A closed serial port: the link's box, -20, nothing sent.
        testsupport::MessageBoxRecorder boxes;
        MeterBench bench(Transport::Serial, meter);
        ASSERT_EQ(bench.opened, 0);
        // The port is closed after a successful Open, so the failure comes from the link during
        // the exchange.
        bench.protocol.m_link.Close();
        std::array<std::uint8_t, 512> data{};
        EXPECT_EQ(bench.protocol.ReadBlock(1, 0x05, data), PT_ERR_NO_ANSWER);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Błąd czyszczenia bufora")});
        EXPECT_TRUE(meter.Requests().empty());
    }
    {
        // A TCP link whose connection failed.
        testsupport::MessageBoxRecorder boxes;
        CProtPT01 protocol;
        const sim::RefusingPort nobody;
        const TcpLinkSettings refused{.octets = {127, 0, 0, 1}, .port = nobody.Port()};
        // Only the answer time-out is set, and the other serial fields keep their defaults.
        protocol.m_link.SetLink(SerialLinkSettings{.answerTimeout = kAnswerTimeout}, &refused,
                                kLinkTcp);
        // Open fails, and the protocol is still asked to run an exchange on the unopened link.
        EXPECT_EQ(protocol.m_link.Open(), -1);
        QString version;
        QString date;
        EXPECT_EQ(protocol.ReadVersion(1, version, date), PT_ERR_NO_ANSWER);
        EXPECT_EQ(boxes.Texts(),
                  std::vector<QString>{QStringLiteral("Błąd: Połączenie zamknięte (ethernet).")});
    }
    {
        // A link without a kind brings 1 "byte" it never received: nothing is read from the
        // answer of the exchange before.
        testsupport::MessageBoxRecorder boxes;
        MeterBench bench(Transport::Tcp, meter);
        ASSERT_EQ(bench.opened, 0);
        QString version;
        QString date;
        ASSERT_EQ(bench.protocol.ReadVersion(1, version, date), 0);
        // kLinkNone follows a successful exchange, so m_frame still holds an answer that must not
        // be read again.
        bench.protocol.m_link.SetLink(SerialLinkSettings{}, nullptr, kLinkNone);
        // Cleared so that an empty version proves ReadVersion wrote nothing.
        version.clear();
        EXPECT_EQ(bench.protocol.ReadVersion(1, version, date), PT_ERR_NO_ANSWER);
        EXPECT_TRUE(version.isEmpty());
        EXPECT_EQ(boxes.Count(), 0U);
    }
}

TEST(ProtPT01Link, RefusedArgumentsSendNothing) {
    FilledMeter meter;
    MeterBench bench(Transport::Tcp, meter);
    ASSERT_EQ(bench.opened, 0);
    std::array<std::uint8_t, 122> answer{};
    const std::uint8_t further[] = {1, 2, 3, 4};
    // A data length of 3 does not match the archive number plus the 4 index bytes, so the request
    // is refused before sending.
    EXPECT_EQ(bench.protocol.QueryWithData(7, CMD_ARCHIVE_ENTRY, 3, 2, further, answer),
              PT_ERR_NO_ANSWER);
    // The length 5 is correct, but only 3 index bytes are given.
    EXPECT_EQ(bench.protocol.QueryWithData(7, CMD_ARCHIVE_ENTRY, 5, 2, std::span(further).first(3),
                                           answer),
              PT_ERR_NO_ANSWER);
    EXPECT_TRUE(meter.Requests().empty());
    // An answer longer than the caller's buffer is not copied.
    std::array<std::uint8_t, 100> small{};
    // Block 0x37 answers with 128 data bytes, more than the 100-byte buffer holds.
    EXPECT_EQ(bench.protocol.ReadBlock(1, 0x37, small), PT_ERR_NO_ANSWER);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](auto b) { return b == 0; }));
}

TEST(ProtPT01Block36, Decoding) {
    Bytes data = Pattern(37, 0x00);
    data[0] = 0x25;
    data[1] = 0x1A; // reading stops at the first digit above 9
    data[2] = 0xA1;
    data[3] = 0xFE;
    data[6] = 0x12;
    data[7] = 0x34;
    data[8] = 0xCD;
    data[9] = 0xAB;
    data[20] = 0x99;
    data[21] = 0x99;
    data[26] = 0x34;
    data[27] = 0x1F; // high byte 1F: one digit
    data[28] = 0x00;
    data[29] = 0x07;
    Block36Record record;
    EXPECT_EQ(CProtPT01::DecodeBlock36(record, data), 0);
    EXPECT_EQ(record.Byte(0), 25);
    // 0x1A is read as the digit 1, and reading stops at A.
    EXPECT_EQ(record.Byte(1), 1);
    // The first digit A stops reading at once, leaving 0.
    EXPECT_EQ(record.Byte(2), 0);
    // Offset 3 is not decoded and keeps its raw value.
    EXPECT_EQ(record.Byte(3), 0xFE);
    // The word's high byte is at offset 7: 0x34, then 0x12, read as the digits 3, 4, 1, 2, give
    // 3412.
    EXPECT_EQ(record.Word(6), 3412);
    EXPECT_EQ(record.Byte(8), 0xCD);
    EXPECT_EQ(record.Byte(9), 0xAB);
    EXPECT_EQ(record.Word(20), 9999);
    EXPECT_EQ(record.Word(26), 1);
    // The high byte 0x07 and the low byte 0x00 give the digits 0, 7, 0, 0, read as 700.
    EXPECT_EQ(record.Word(28), 700);
    // Offsets outside the decoded bytes 0–2 and the words at 6, 20, 26 and 28 are copied
    // unchanged.
    for (int offset : {4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24, 25}) {
        EXPECT_EQ(record.Byte(offset), data[static_cast<std::size_t>(offset)]) << offset;
    }
    for (int offset = 30; offset < 37; ++offset) {
        EXPECT_EQ(record.Byte(offset), data[static_cast<std::size_t>(offset)]) << offset;
    }
    Block36Record kept;
    // One byte short of 37 is refused, and the record keeps its default contents.
    EXPECT_EQ(CProtPT01::DecodeBlock36(kept, std::span(data).first(36)), PT_ERR_NO_ANSWER);
    EXPECT_EQ(kept.bytes, Block36Record{}.bytes);
}
