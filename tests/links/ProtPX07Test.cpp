#include "links/CProtPX07.h"
#include "shell/CMatrix.h"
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

constexpr int kAnswerTimeout = 150;

const char kLanguage[] = "[MSG_BOX]\n43=Brak połączenia z koncentratorem\n44=Zapytanie nie "
                         "zostało wysłane\n45=Niepełna odpowiedź\n47=Brak odpowiedzi\n";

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

// The language texts of the boxes, for every test of this file.
class ProtPX07Texts : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), kLanguage));
        previous = theMatrix.languagePath;
        theMatrix.languagePath = dir.FilePath("language.ini");
    }
    void TearDown() override { theMatrix.languagePath = previous; }

    static QString Text(int key) {
        switch (key) {
        case 43:
            return QStringLiteral("Brak połączenia z koncentratorem");
        case 44:
            return QStringLiteral("Zapytanie nie zostało wysłane");
        case 45:
            return QStringLiteral("Niepełna odpowiedź");
        default:
            return QStringLiteral("Brak odpowiedzi");
        }
    }

    testsupport::ScopedWorkDir dir;
    QString previous;
};

// The concentrator on a pseudo-terminal, the link open.
struct SerialConcentrator {
    SerialConcentrator() {
        link.SetLink(SerialLinkSettings{.portIndex = SerialBench::kPortIndex,
                                        .baudIndex = 5,
                                        .parityIndex = 3,
                                        .byteDelay = 0,
                                        .answerTimeout = kAnswerTimeout},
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

class ProtPX07Serial : public ProtPX07Texts {};
class ProtPX07Tcp : public ProtPX07Texts {};

} // namespace

TEST_F(ProtPX07Serial, ReadAndWrite) {
    testsupport::MessageBoxRecorder boxes;
    SerialConcentrator c;
    ASSERT_EQ(c.opened, 0);
    CProtPX07 protocol;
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
        CProtPX07 protocol;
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
    CProtPX07 protocol;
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
        CProtPX07 protocol;
        protocol.SetTransport(&c.link);
        // Configuration bytes of 'O' are in the request, never taken for the answer.
        EXPECT_EQ(protocol.WriteConfig(ConfigBuffer('O')), k.expected) << k.what;
        EXPECT_EQ(c.model.Writes(), 1U) << k.what;
        EXPECT_EQ(boxes.Count(), 0U) << k.what;
    }

    // A confirmed write, then an exchange that brings no byte: no confirmation from the
    // answer before.
    SerialConcentrator c;
    CProtPX07 protocol;
    protocol.SetTransport(&c.link);
    ASSERT_EQ(protocol.WriteConfig(ConfigBuffer(1)), 'O');
    c.link.SetLink(SerialLinkSettings{}, nullptr, kLinkNone);
    EXPECT_EQ(protocol.WriteConfig(ConfigBuffer(1)), 0);
}

TEST_F(ProtPX07Tcp, ReadAndWrite) {
    testsupport::MessageBoxRecorder boxes;
    sim::Px07Sim model;
    model.SetConfiguration(kConfig);
    sim::TcpDevice device(model);
    {
        CProtPX07 protocol;
        Buffer buffer = Filled(0xEE);
        const auto start = Clock::now();
        ASSERT_EQ(protocol.ReadConfigTcp(buffer, kLoopback, device.Port(), 10, kAnswerTimeout), 32);
        // Five bytes with a pause of 10 ms each; no wait for silence after a whole answer.
        EXPECT_GE(MsSince(start), 5 * 10 - kTickGrain);
        EXPECT_LT(MsSince(start), 900);
        EXPECT_EQ(First(buffer, 32), sim::Px07Sim::ReadAnswer(kConfig));
        EXPECT_EQ(protocol.m_client.m_socket, CGniazdo::kNoSocket);
        EXPECT_EQ(model.Requests().at(0).bytes, (Bytes{0x10, 0x02, 0xFE, 0x00, 0x16}));
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !device.IsConnected(); }, 2s));
    {
        CProtPX07 protocol;
        const auto start = Clock::now();
        EXPECT_EQ(protocol.WriteConfigTcp(ConfigBuffer(0x0B), kLoopback, device.Port(), 0,
                                          kAnswerTimeout),
                  'O');
        EXPECT_LT(MsSince(start), 900);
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
    CProtPX07 reader;
    Buffer buffer = Filled(0xEE);
    auto start = Clock::now();
    ASSERT_EQ(reader.ReadConfigTcp(buffer, kLoopback, device.Port(), 0, kAnswerTimeout), 32);
    EXPECT_GE(MsSince(start), 3 * 150 - kTickGrain);
    EXPECT_LT(MsSince(start), 3 * 150 + 900);
    EXPECT_EQ(First(buffer, 32), sim::Px07Sim::ReadAnswer(kConfig));

    CProtPX07 writer;
    start = Clock::now();
    EXPECT_EQ(writer.WriteConfigTcp(ConfigBuffer(2), kLoopback, device.Port(), 0, kAnswerTimeout),
              'O');
    EXPECT_GE(MsSince(start), 2 * 150 - kTickGrain);
    EXPECT_LT(MsSince(start), 2 * 150 + 900);
    EXPECT_EQ(boxes.Count(), 0U);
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
        CProtPX07 protocol;
        Buffer buffer = Filled(0xEE);
        EXPECT_EQ(protocol.ReadConfigTcp(buffer, kLoopback, device.Port(), 0, kAnswerTimeout),
                  k.expected)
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
        CProtPX07 reader;
        Buffer buffer = Filled(0xEE);
        const auto start = Clock::now();
        EXPECT_EQ(reader.ReadConfigTcp(buffer, kLoopback, device.Port(), 0, kAnswerTimeout), 0);
        EXPECT_GE(MsSince(start), 1000 - kTickGrain);
        EXPECT_LT(MsSince(start), 1000 + kSlack.count());
        EXPECT_TRUE(Untouched(buffer));
        CProtPX07 writer;
        EXPECT_EQ(
            writer.WriteConfigTcp(ConfigBuffer('O'), kLoopback, device.Port(), 0, kAnswerTimeout),
            0);
        EXPECT_EQ(boxes.Texts(), (std::vector<QString>{Text(47), Text(47)}));
        for (const auto& call : boxes.Calls()) {
            EXPECT_EQ(call.type, platform::mb::Ok | platform::mb::IconWarning);
        }
    }
    {
        testsupport::MessageBoxRecorder boxes;
        const std::uint16_t refused = sim::UnusedLoopbackPort();
        CProtPX07 reader;
        Buffer buffer = Filled(0xEE);
        EXPECT_EQ(reader.ReadConfigTcp(buffer, kLoopback, refused, 0, kAnswerTimeout), 0);
        EXPECT_TRUE(Untouched(buffer));
        CProtPX07 writer;
        EXPECT_EQ(writer.WriteConfigTcp(ConfigBuffer(1), kLoopback, refused, 0, kAnswerTimeout), 0);
        EXPECT_EQ(boxes.Texts(), (std::vector<QString>{Text(43), Text(43)}));
        EXPECT_EQ(boxes.Calls().back().type, platform::mb::Ok | platform::mb::IconWarning);
    }
    {
        // The peer resets at the first byte: the rest of the request cannot go out.
        testsupport::MessageBoxRecorder boxes;
        ResettingDevice model;
        sim::TcpDevice device(model);
        CProtPX07 reader;
        Buffer buffer = Filled(0xEE);
        EXPECT_EQ(reader.ReadConfigTcp(buffer, kLoopback, device.Port(), 60, kAnswerTimeout), 0);
        EXPECT_TRUE(Untouched(buffer));
        CProtPX07 writer;
        EXPECT_EQ(
            writer.WriteConfigTcp(ConfigBuffer(1), kLoopback, device.Port(), 60, kAnswerTimeout),
            0);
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
    CProtPX07 writer;
    EXPECT_EQ(writer.WriteConfigTcp(ConfigBuffer('O'), kLoopback, device.Port(), 0, kAnswerTimeout),
              0);
    EXPECT_EQ(boxes.Count(), 0U);
    EXPECT_EQ(model.Writes(), 1U);
}
