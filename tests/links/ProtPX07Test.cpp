#include "links/CProtPX07.h"
#include "sim/Px07Sim.h"
#include "sim/TcpDevice.h"
#include "tests/common/TestSupport.h"
#include "tests/links/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

using namespace linktest;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Buffer = std::array<std::uint8_t, CProtPX07::kConfigBufferSize>;

// Far above the time a loaded machine takes for the simulator to answer.
constexpr int kAnswerTimeout = 1000;

// The box texts the tab takes from its language file.
const CProtPX07::Texts kTexts = {.noConnection = QStringLiteral("Brak połączenia z koncentratorem"),
                                 .notSent = QStringLiteral("Zapytanie nie zostało wysłane"),
                                 .shortAnswer = QStringLiteral("Niepełna odpowiedź"),
                                 .noAnswer = QStringLiteral("Brak odpowiedzi")};

// Inputs 1 to 8 with codes 1 to 8, inputs 9 to 16 with 1, address 0A, factory number
// 12345678, speed 4, parity 2.
const sim::Px07Sim::Config kConfig = {1, 2, 3, 4, 5,    6,    7,    8,    1,    1, 1, 1,
                                      1, 1, 1, 1, 0x0A, 0x12, 0x34, 0x56, 0x78, 0, 4, 2};

Buffer Filled(std::uint8_t value) {
    Buffer buffer;
    buffer.fill(value);
    return buffer;
}

bool Untouched(const Buffer& buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xEE; });
}

Bytes First(const Buffer& buffer, std::size_t count) {
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

// A configuration buffer as the tab keeps it: 24 configuration bytes from offset 4.
Buffer ConfigBuffer(std::uint8_t value) {
    Buffer buffer = Filled(0x00);
    std::fill_n(buffer.begin() + CProtPX07::kConfigOffset, CProtPX07::kConfigBytes, value);
    return buffer;
}

Bytes WriteRequest(std::uint8_t value, std::uint8_t sum) {
    Bytes request(5 + 24 + 2, value);
    const std::uint8_t head[] = {0x10, 0x01, 0xFE, 0xFF, 0x16};
    std::copy(std::begin(head), std::end(head), request.begin());
    request[29] = sum;
    request[30] = 0xAA;
    return request;
}

QString Text(int key) {
    switch (key) {
    case CProtPX07::kTextNoConnection:
        return kTexts.noConnection;
    case CProtPX07::kTextNotSent:
        return kTexts.notSent;
    case CProtPX07::kTextShortAnswer:
        return kTexts.shortAnswer;
    default:
        return kTexts.noAnswer;
    }
}

// The serial link record the TCP variants take: 9600 Bd, odd parity.
SerialLinkSettings TcpLine(int byteDelay = 0) {
    return SerialLinkSettings{
        .baudIndex = 5, .parityIndex = 3, .byteDelay = byteDelay, .answerTimeout = kAnswerTimeout};
}

// The concentrator on a pseudo-terminal, the link open.
struct SerialConcentrator {
    explicit SerialConcentrator(int baudIndex = 5, int answerTimeout = kAnswerTimeout) {
        link.SetLink(SerialLinkSettings{.portIndex = SerialBench::kPortIndex,
                                        .baudIndex = baudIndex,
                                        .parityIndex = 3,
                                        .byteDelay = 0,
                                        .answerTimeout = answerTimeout},
                     nullptr, kLinkSerial);
        opened = link.Open();
        model.SetConfiguration(kConfig);
    }

    sim::Px07Sim model;
    SerialBench bench{model};
    CKomunikacja link;
    int opened = -1;
};

const std::array<int, 4> kLoopback = {127, 0, 0, 1};

// A device that resets the connection at the first byte it receives.
struct ResettingDevice : sim::DeviceModel {
    sim::Replies OnBytes(std::span<const std::uint8_t>) override {
        return {sim::Reply{.after = sim::After::Reset}};
    }
};

// A device that answers with one stray byte every 100 ms and never with a whole answer.
constexpr auto kTrickleGap = 100ms;
sim::Px07Shape Trickle() {
    return {.before = Bytes(100, 0x00), .cutAfter = 100, .byteGap = kTrickleGap};
}

// The line of the trickle tests: 2400 Bd, odd parity.
constexpr int kBaud2400 = 3;
constexpr int kParityOdd = 3;
// The serial answer time-out of the trickle tests, the TCP socket's own receive time-out: far
// above a stray byte's gap, however late a loaded machine runs the device.
constexpr int kSilence = 2000;

class ProtPX07Serial : public testing::Test {};
class ProtPX07Tcp : public testing::Test {};

} // namespace

TEST_F(ProtPX07Serial, ReadAndWrite) {
    testsupport::MessageBoxRecorder boxes;
    SerialConcentrator c;
    ASSERT_EQ(c.opened, 0);
    CProtPX07 protocol(kTexts);
    protocol.SetTransport(&c.link);
    Buffer buffer = Filled(0xEE);
    ASSERT_EQ(protocol.ReadConfig(buffer), 32);
    EXPECT_EQ(First(buffer, 32), sim::Px07Sim::ReadAnswer(kConfig));
    EXPECT_TRUE(std::all_of(buffer.begin() + 32, buffer.end(), [](auto b) { return b == 0xEE; }));
    ASSERT_EQ(c.model.Requests().size(), 1U);
    EXPECT_EQ(c.model.Requests()[0].bytes, (Bytes{0x10, 0x02, 0xFE, 0x00, 0x16}));

    // A write right after sends the same 24 bytes back.
    const Buffer read = buffer;
    EXPECT_EQ(protocol.WriteConfig(buffer), 'O');
    EXPECT_EQ(buffer, read);
    Bytes expected = {0x10, 0x01, 0xFE, 0xFF, 0x16};
    expected.insert(expected.end(), kConfig.begin(), kConfig.end());
    expected.push_back((0x0A + 0x12 + 0x34 + 0x56 + 0x78 + 36 + 8 + 4 + 2) & 0xFF);
    expected.push_back(0xAA);
    ASSERT_EQ(c.model.Requests().size(), 2U);
    EXPECT_EQ(c.model.Requests()[1].bytes, expected);

    // 24 bytes of 0x0B add up to 0x08.
    EXPECT_EQ(protocol.WriteConfig(ConfigBuffer(0x0B)), 'O');
    EXPECT_EQ(c.model.Requests().back().bytes, WriteRequest(0x0B, 0x08));
    sim::Px07Sim::Config written;
    written.fill(0x0B);
    EXPECT_EQ(c.model.Configuration(), written);
    EXPECT_EQ(c.model.Writes(), 2U);
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(ProtPX07Serial, ReadAnswersThatAreNotWhole) {
    struct Case {
        const char* what;
        sim::Px07Shape shape;
        int expected;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"three bytes of noise before the header", {.before = {0x01, 0x68, 0x1A}}, 32, true},
        {"more than the answer", {.before = {0x68, 0x68}}, 32, true},
        // An answer without its header is never taken for a configuration.
        {"no header", {.withoutHeader = true, .cutAfter = 20}, 0, false},
        {"32 bytes without header", {.withoutHeader = true}, 0, false},
        {"short", {.cutAfter = 20}, 20, false},
        {"short after noise", {.before = {0x00, 0x00}, .cutAfter = 30}, 28, false},
        {"silent", {.silent = true}, 0, false},
    };
    for (const auto& k : cases) {
        testsupport::MessageBoxRecorder boxes;
        SerialConcentrator c;
        ASSERT_EQ(c.opened, 0) << k.what;
        c.model.SetReadShape(k.shape);
        CProtPX07 protocol(kTexts);
        protocol.SetTransport(&c.link);
        Buffer buffer = Filled(0xEE);
        EXPECT_EQ(protocol.ReadConfig(buffer), k.expected) << k.what;
        if (k.copied) {
            EXPECT_EQ(First(buffer, 32), sim::Px07Sim::ReadAnswer(kConfig)) << k.what;
        } else {
            // A failed read leaves the configuration as it was.
            EXPECT_TRUE(Untouched(buffer)) << k.what;
        }
        EXPECT_EQ(boxes.Count(), 0U) << k.what;
    }

    // A link failure: its code and its box, the buffer as it was.
    testsupport::MessageBoxRecorder boxes;
    SerialConcentrator c;
    c.link.Close();
    CProtPX07 protocol(kTexts);
    protocol.SetTransport(&c.link);
    Buffer buffer = Filled(0xEE);
    EXPECT_EQ(protocol.ReadConfig(buffer), -2);
    EXPECT_TRUE(Untouched(buffer));
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Błąd czyszczenia bufora")});
}

TEST_F(ProtPX07Serial, WriteAnswers) {
    struct Case {
        const char* what;
        Bytes answer;
        bool silent;
        int expected;
    };
    const std::vector<Case> cases = {
        {"an 'O' among other bytes", {0x06, 'O', 'K'}, false, 'O'},
        {"a single 0x06", {0x06}, false, 0},
        {"no answer", {}, true, 0},
    };
    for (const auto& k : cases) {
        testsupport::MessageBoxRecorder boxes;
        SerialConcentrator c;
        ASSERT_EQ(c.opened, 0) << k.what;
        c.model.SetWriteAnswer(k.answer);
        c.model.SetWriteShape({.silent = k.silent});
        CProtPX07 protocol(kTexts);
        protocol.SetTransport(&c.link);
        // Configuration bytes of 'O' are in the request, never taken for the answer.
        EXPECT_EQ(protocol.WriteConfig(ConfigBuffer('O')), k.expected) << k.what;
        EXPECT_EQ(c.model.Writes(), 1U) << k.what;
        EXPECT_EQ(boxes.Count(), 0U) << k.what;
    }

    // A confirmed write, then an exchange that brings no byte: no confirmation from the
    // answer before.
    SerialConcentrator c;
    CProtPX07 protocol(kTexts);
    protocol.SetTransport(&c.link);
    ASSERT_EQ(protocol.WriteConfig(ConfigBuffer(1)), 'O');
    c.link.SetLink(SerialLinkSettings{}, nullptr, kLinkNone);
    EXPECT_EQ(protocol.WriteConfig(ConfigBuffer(1)), 0);
}

TEST(ProtPX07Bound, TheLongestAnswerOnTheLinePlusTheSilence) {
    struct Case {
        std::size_t longest;
        int baudIndex;
        int parityIndex;
        int silence;
        int expected;
    };
    const Case cases[] = {
        // 516 bytes of 11 bits at 2400 Bd take 2365 ms.
        {516, kBaud2400, kParityOdd, 1000, 3365},
        {516, kBaud2400, 2, 1000, 3150},    // no parity bit: 10 bits a byte
        {512, kBaud2400, 0, 1000, 3347},    // even parity
        {32, 5, kParityOdd, 0, 37},         // 9600 Bd, rounded up
        {516, 99, kParityOdd, 1000, 19920}, // a speed outside the table: 300 Bd
        {516, 7, 99, -5, 296},              // 19200 Bd, a parity outside the table counts a bit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CProtPX07::AnswerBoundMs(c.longest, c.baudIndex, c.parityIndex, c.silence),
                  c.expected)
            << c.longest << " " << c.baudIndex << " " << c.parityIndex;
    }
}

// Stray bytes 100 ms apart never let the line fall silent: the read and the write end once
// the longest answer's time on the line plus the silence has passed, the read as an
// incomplete answer, the write unconfirmed.
TEST_F(ProtPX07Serial, ATricklingDeviceHoldsTheExchangeNoLongerThanTheBound) {
    for (const bool write : {false, true}) {
        testsupport::MessageBoxRecorder boxes;
        SerialConcentrator c(kBaud2400, kSilence);
        ASSERT_EQ(c.opened, 0);
        c.model.SetReadShape(Trickle());
        c.model.SetWriteAnswer(Bytes(100, 0x06));
        c.model.SetWriteShape({.byteGap = kTrickleGap});
        CProtPX07 protocol(kTexts);
        protocol.SetTransport(&c.link);
        Buffer buffer = Filled(0xEE);
        const int bound =
            CProtPX07::AnswerBoundMs(write ? CProtPX07::kWriteAnswer : CProtPX07::kConfigBufferSize,
                                     kBaud2400, kParityOdd, kSilence);
        const auto start = Clock::now();
        EXPECT_EQ(write ? protocol.WriteConfig(ConfigBuffer(1)) : protocol.ReadConfig(buffer), 0)
            << write;
        EXPECT_GE(MsSince(start), bound - kTickGrain) << write;
        EXPECT_LT(MsSince(start), bound + kSlack.count()) << write;
        // A stray byte at once and then every 100 ms at most.
        EXPECT_GE(protocol.m_received, 3) << write;
        EXPECT_LE(protocol.m_received, bound / kTrickleGap.count() + 2) << write;
        EXPECT_TRUE(Untouched(buffer)) << write;
        EXPECT_EQ(boxes.Count(), 0U) << write;
    }
}

// A whole answer that comes slowly, within the bound, still reads.
TEST_F(ProtPX07Serial, ASlowWholeAnswerStillReads) {
    SerialConcentrator c(kBaud2400, kSilence);
    ASSERT_EQ(c.opened, 0);
    c.model.SetReadShape({.byteGap = 40ms});
    CProtPX07 protocol(kTexts);
    protocol.SetTransport(&c.link);
    Buffer buffer = Filled(0xEE);
    const auto start = Clock::now();
    ASSERT_EQ(protocol.ReadConfig(buffer), 32);
    EXPECT_GE(MsSince(start), 31 * 40 + kSilence - kTickGrain);
    EXPECT_EQ(First(buffer, 32), sim::Px07Sim::ReadAnswer(kConfig));
}

TEST_F(ProtPX07Tcp, ReadAndWrite) {
    testsupport::MessageBoxRecorder boxes;
    sim::Px07Sim model;
    model.SetConfiguration(kConfig);
    sim::TcpDevice device(model);
    {
        CProtPX07 protocol(kTexts);
        // The silence that ends an answer: 30 s, never waited for after a whole one.
        protocol.m_client.m_receiveTimeout = kLongTimeoutMs;
        Buffer buffer = Filled(0xEE);
        const auto start = Clock::now();
        ASSERT_EQ(protocol.ReadConfigTcp(buffer, kLoopback, device.Port(), TcpLine(10)), 32);
        // Five bytes with a pause of 10 ms each; no wait for silence after a whole answer.
        EXPECT_GE(MsSince(start), 5 * 10 - kTickGrain);
        EXPECT_LT(MsSince(start), kNoWait.count());
        EXPECT_EQ(First(buffer, 32), sim::Px07Sim::ReadAnswer(kConfig));
        EXPECT_EQ(protocol.m_client.m_socket, CGniazdo::kNoSocket);
        EXPECT_EQ(model.Requests().at(0).bytes, (Bytes{0x10, 0x02, 0xFE, 0x00, 0x16}));
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !device.IsConnected(); }, 2s));
    {
        CProtPX07 protocol(kTexts);
        protocol.m_client.m_receiveTimeout = kLongTimeoutMs;
        const auto start = Clock::now();
        EXPECT_EQ(protocol.WriteConfigTcp(ConfigBuffer(0x0B), kLoopback, device.Port(), TcpLine()),
                  'O');
        EXPECT_LT(MsSince(start), kNoWait.count());
        EXPECT_EQ(protocol.m_client.m_socket, CGniazdo::kNoSocket);
    }
    ASSERT_TRUE(model.WaitForRequests(2, 2s));
    EXPECT_EQ(model.Requests()[1].bytes, WriteRequest(0x0B, 0x08));
    EXPECT_EQ(device.Connections(), 2U);
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(ProtPX07Tcp, AnswersInPieces) {
    testsupport::MessageBoxRecorder boxes;
    sim::Px07Sim model;
    model.SetConfiguration(kConfig);
    // Noise and the header in the first piece, the rest in three more.
    model.SetReadShape({.before = {0x00, 0x16, 0x00}, .pieces = {6, 9, 10}, .pieceGap = 150ms});
    model.SetWriteAnswer({0x06, 0x06, 'O', 'K'});
    model.SetWriteShape({.pieces = {1, 1}, .pieceGap = 150ms});
    sim::TcpDevice device(model);
    // The silence that ends an answer: 30 s, never waited for after a whole one.
    CProtPX07 reader(kTexts);
    reader.m_client.m_receiveTimeout = kLongTimeoutMs;
    Buffer buffer = Filled(0xEE);
    auto start = Clock::now();
    ASSERT_EQ(reader.ReadConfigTcp(buffer, kLoopback, device.Port(), TcpLine()), 32);
    EXPECT_GE(MsSince(start), 3 * 150 - kTickGrain);
    EXPECT_LT(MsSince(start), 3 * 150 + kNoWait.count());
    EXPECT_EQ(First(buffer, 32), sim::Px07Sim::ReadAnswer(kConfig));

    CProtPX07 writer(kTexts);
    writer.m_client.m_receiveTimeout = kLongTimeoutMs;
    start = Clock::now();
    EXPECT_EQ(writer.WriteConfigTcp(ConfigBuffer(2), kLoopback, device.Port(), TcpLine()), 'O');
    EXPECT_GE(MsSince(start), 2 * 150 - kTickGrain);
    EXPECT_LT(MsSince(start), 2 * 150 + kNoWait.count());
    EXPECT_EQ(boxes.Count(), 0U);
}

// Over TCP the bound is the one of the serial line's speed (the gateway passes on the
// concentrator's line), with the socket's time-out as the silence.
TEST_F(ProtPX07Tcp, ATricklingDeviceHoldsTheExchangeNoLongerThanTheBound) {
    const SerialLinkSettings line{
        .baudIndex = kBaud2400, .parityIndex = kParityOdd, .answerTimeout = kAnswerTimeout};
    for (const bool write : {false, true}) {
        testsupport::MessageBoxRecorder boxes;
        sim::Px07Sim model;
        model.SetConfiguration(kConfig);
        model.SetReadShape(Trickle());
        model.SetWriteAnswer(Bytes(100, 0x06));
        model.SetWriteShape({.byteGap = kTrickleGap});
        sim::TcpDevice device(model);
        CProtPX07 protocol(kTexts);
        protocol.m_client.m_receiveTimeout = kSilence;
        Buffer buffer = Filled(0xEE);
        const int bound =
            CProtPX07::AnswerBoundMs(write ? CProtPX07::kWriteAnswer : CProtPX07::kConfigBufferSize,
                                     kBaud2400, kParityOdd, kSilence);
        const auto start = Clock::now();
        EXPECT_EQ(write ? protocol.WriteConfigTcp(ConfigBuffer(1), kLoopback, device.Port(), line)
                        : protocol.ReadConfigTcp(buffer, kLoopback, device.Port(), line),
                  0)
            << write;
        EXPECT_GE(MsSince(start), bound - kTickGrain) << write;
        EXPECT_LT(MsSince(start), bound + kSlack.count()) << write;
        EXPECT_TRUE(Untouched(buffer)) << write;
        EXPECT_EQ(protocol.m_client.m_socket, CGniazdo::kNoSocket) << write;
        // The read's few bytes are an incomplete answer; the write's are no confirmation.
        EXPECT_EQ(boxes.Texts(), write ? std::vector<QString>{} : std::vector<QString>{Text(45)})
            << write;
    }
}

TEST_F(ProtPX07Tcp, ReadFailures) {
    struct Case {
        const char* what;
        sim::Px07Shape shape;
        int expected;
        std::vector<QString> texts;
        unsigned type; // of the last box
    };
    using sim::After;
    const std::vector<Case> cases = {
        {"20 bytes", {.cutAfter = 20, .afterReply = After::Close}, 0, {Text(45)}, platform::mb::Ok},
        {"nothing, then closed",
         {.cutAfter = 0, .afterReply = After::Close},
         0,
         {Text(47)},
         platform::mb::Ok | platform::mb::IconWarning},
        {"no header",
         {.withoutHeader = true, .afterReply = After::Close},
         0,
         {Text(45)},
         platform::mb::Ok},
        {"the header late",
         {.before = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, .cutAfter = 40, .afterReply = After::Close},
         30,
         {},
         0},
        {"reset",
         {.cutAfter = 10, .afterReply = After::Reset},
         -1,
         {QStringLiteral("kod błędu: %1").arg(ECONNRESET)},
         platform::mb::Ok | platform::mb::IconWarning},
    };
    for (const auto& k : cases) {
        testsupport::MessageBoxRecorder boxes;
        sim::Px07Sim model;
        model.SetConfiguration(kConfig);
        model.SetReadShape(k.shape);
        sim::TcpDevice device(model);
        CProtPX07 protocol(kTexts);
        Buffer buffer = Filled(0xEE);
        EXPECT_EQ(protocol.ReadConfigTcp(buffer, kLoopback, device.Port(), TcpLine()), k.expected)
            << k.what;
        EXPECT_TRUE(Untouched(buffer)) << k.what;
        EXPECT_EQ(boxes.Texts(), k.texts) << k.what;
        if (!k.texts.empty()) {
            EXPECT_EQ(boxes.Calls().back().type, k.type) << k.what;
        }
        EXPECT_EQ(protocol.m_client.m_socket, CGniazdo::kNoSocket) << k.what;
    }
}

TEST_F(ProtPX07Tcp, SilenceConnectionAndSendFailures) {
    {
        // Silence: one receive bound by the socket's 1000 ms, not by the answer time-out.
        testsupport::MessageBoxRecorder boxes;
        sim::Px07Sim model;
        model.SetReadShape({.silent = true});
        model.SetWriteShape({.silent = true});
        sim::TcpDevice device(model);
        CProtPX07 reader(kTexts);
        Buffer buffer = Filled(0xEE);
        SerialLinkSettings shortTimeout = TcpLine();
        shortTimeout.answerTimeout = 150;
        const auto start = Clock::now();
        EXPECT_EQ(reader.ReadConfigTcp(buffer, kLoopback, device.Port(), shortTimeout), 0);
        EXPECT_GE(MsSince(start), 1000 - kTickGrain);
        EXPECT_LT(MsSince(start), 1000 + kSlack.count());
        EXPECT_TRUE(Untouched(buffer));
        CProtPX07 writer(kTexts);
        EXPECT_EQ(writer.WriteConfigTcp(ConfigBuffer('O'), kLoopback, device.Port(), TcpLine()), 0);
        EXPECT_EQ(boxes.Texts(), (std::vector<QString>{Text(47), Text(47)}));
        for (const auto& call : boxes.Calls()) {
            EXPECT_EQ(call.type, platform::mb::Ok | platform::mb::IconWarning);
        }
    }
    {
        testsupport::MessageBoxRecorder boxes;
        const sim::RefusingPort refused;
        CProtPX07 reader(kTexts);
        Buffer buffer = Filled(0xEE);
        EXPECT_EQ(reader.ReadConfigTcp(buffer, kLoopback, refused.Port(), TcpLine()), 0);
        EXPECT_TRUE(Untouched(buffer));
        CProtPX07 writer(kTexts);
        EXPECT_EQ(writer.WriteConfigTcp(ConfigBuffer(1), kLoopback, refused.Port(), TcpLine()), 0);
        EXPECT_EQ(boxes.Texts(), (std::vector<QString>{Text(43), Text(43)}));
        EXPECT_EQ(boxes.Calls().back().type, platform::mb::Ok | platform::mb::IconWarning);
    }
    {
        // The peer resets at the first byte: the rest of the request cannot go out.
        testsupport::MessageBoxRecorder boxes;
        ResettingDevice model;
        sim::TcpDevice device(model);
        CProtPX07 reader(kTexts);
        Buffer buffer = Filled(0xEE);
        EXPECT_EQ(reader.ReadConfigTcp(buffer, kLoopback, device.Port(), TcpLine(60)), 0);
        EXPECT_TRUE(Untouched(buffer));
        CProtPX07 writer(kTexts);
        EXPECT_EQ(writer.WriteConfigTcp(ConfigBuffer(1), kLoopback, device.Port(), TcpLine(60)), 0);
        EXPECT_EQ(boxes.Texts(), (std::vector<QString>{Text(44), Text(44)}));
        EXPECT_EQ(boxes.Calls().back().type, platform::mb::Ok | platform::mb::IconWarning);
    }
}

TEST_F(ProtPX07Tcp, WriteAnswerWithoutConfirmation) {
    testsupport::MessageBoxRecorder boxes;
    sim::Px07Sim model;
    model.SetWriteAnswer({0x06});
    model.SetWriteShape({.afterReply = sim::After::Close});
    sim::TcpDevice device(model);
    CProtPX07 writer(kTexts);
    EXPECT_EQ(writer.WriteConfigTcp(ConfigBuffer('O'), kLoopback, device.Port(), TcpLine()), 0);
    EXPECT_EQ(boxes.Count(), 0U);
    EXPECT_EQ(model.Writes(), 1U);
}
