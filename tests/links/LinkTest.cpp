/*
 * Tests CKomunikacja over a simulated meter reached two ways: on a pseudo-terminal through
 * SerialBench, which records every line operation, and over loopback TCP through sim::TcpDevice.
 * Each test sets the link with SetLink, opens it with Open and calls Exchange with a request and
 * an answer buffer. Exchange returns the count of answer bytes, 0 when nothing arrived in time, or
 * a negative code on failure. MessageBoxRecorder captures any failure texts. The tests also read
 * the link's members (m_kind, m_serial, m_tcp, m_client, m_port) directly to check the state that
 * SetLink, Open and Close leave behind.
 */
#include "links/CKomunikacja.h"
#include "sim/TcpDevice.h"
#include "tests/common/TestSupport.h"
#include "tests/links/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

using namespace linktest;
using Op = serialline::SerialLineRecorder::Op;

namespace {

// This is an index into the link's baud choices, not a rate; the optical test passes index 7,
// which its own comment ties to 19200 baud.
constexpr int kBaud9600 = 5;
// Far above the time a loaded machine takes for a simulator to answer.
constexpr int kAnswerTimeout = 1000;
// MeterDevice tells a request apart only by this length of five, so the byte values themselves are
// not what triggers the answer.
const std::vector<std::uint8_t> kRequest = {0x10, 0x5B, 0xFE, 0x59, 0x16};
// Its size, 10, is the count that every complete Exchange against MeterDevice must return.
const sim::Bytes kAnswer = {0x68, 0x04, 0x04, 0x68, 0x08, 0x01, 0x72, 0x00, 0x7B, 0x16};

using Answer = std::array<std::uint8_t, CKomunikacja::kMaxAnswer>;

// Targets the bench's port with parity index 0 and a fixed 500 ms next-query delay. SetLink copies
// answerTimeout into the client's receive time-out and byteDelay into its send time-out, as
// SetLinkKeepsTheAddressWithoutATcpRecord checks.
SerialLinkSettings Serial(int wakeUpMode, int answerTimeout = kAnswerTimeout, int byteDelay = 0,
                          int baudIndex = kBaud9600) {
    return SerialLinkSettings{.portIndex = SerialBench::kPortIndex,
                              .baudIndex = baudIndex,
                              .parityIndex = 0,
                              .byteDelay = byteDelay,
                              .answerTimeout = answerTimeout,
                              .nextQueryDelay = 500,
                              .wakeUpMode = wakeUpMode};
}

TcpLinkSettings Loopback(std::uint16_t port) {
    return TcpLinkSettings{.octets = {127, 0, 0, 1}, .port = port};
}

// The device of most link tests: answers the five-byte request, skipping wake-up bytes.
struct MeterDevice : sim::RequestDevice {
    // Every request of five bytes gets the same reply. SkipLeading(0x55) makes the device pass
    // over the 0x55 bytes of an optical wake-up, so they are counted as skipped instead of being
    // taken as the request.
    explicit MeterDevice(sim::Reply reply = sim::Reply{.bytes = kAnswer})
        : RequestDevice(LengthIs(kRequest.size()), [reply](const sim::Bytes&) { return reply; }) {
        SkipLeading(0x55);
    }
};

// count must not exceed the Answer size; the first count bytes are copied so they can be compared
// with an expected byte vector.
sim::Bytes FirstBytes(const Answer& answer, int count) {
    return sim::Bytes(answer.begin(), answer.begin() + count);
}

} // namespace

// With no link kind, and with the unknown kind 103, Exchange returns 1 and no box appears; a new
// link starts with a 1000 ms receive time-out.
TEST(LinkState, NewLinkSendsNothing) {
    testsupport::MessageBoxRecorder boxes;
    CKomunikacja link;
    EXPECT_EQ(link.m_kind, kLinkNone);
    EXPECT_EQ(link.m_client.m_receiveTimeout, 1000);
    Answer answer{};
    // No SetLink has run yet, so m_kind is still kLinkNone here.
    EXPECT_EQ(link.Exchange(kRequest, answer), 1);
    link.SetLink(Serial(0), nullptr, static_cast<LinkKind>(103));
    EXPECT_EQ(link.Exchange(kRequest, answer), 1);
    link.Close();
    EXPECT_EQ(boxes.Count(), 0U);
}

// A null TCP record leaves the address and port from the earlier call in place, while the kind and
// serial settings are replaced.
TEST(LinkState, SetLinkKeepsTheAddressWithoutATcpRecord) {
    CKomunikacja link;
    const TcpLinkSettings tcp{.octets = {192, 168, 7, 21}, .port = 4001};
    link.SetLink(Serial(2, 700, 15), &tcp, kLinkTcp);
    link.SetLink(Serial(1, 900, 25), nullptr, kLinkSerial);
    EXPECT_EQ(link.m_tcp.octets[0], 192);
    EXPECT_EQ(link.m_tcp.octets[3], 21);
    EXPECT_EQ(link.m_tcp.port, 4001);
    EXPECT_EQ(link.m_kind, kLinkSerial);
    // The archive reader reads these back.
    EXPECT_EQ(link.m_serial.answerTimeout, 900);
    EXPECT_EQ(link.m_serial.wakeUpMode, 1);
    EXPECT_EQ(link.m_serial.nextQueryDelay, 500);
    EXPECT_EQ(link.m_client.m_receiveTimeout, 900);
    EXPECT_EQ(link.m_client.m_sendTimeout, 25);
}

// Opens the link, checks a single exchange with a 30 ms byte delay, then checks that a second
// exchange works on the same open link.
TEST(LinkSerial, OneExchange) {
    testsupport::MessageBoxRecorder boxes;
    MeterDevice model;
    SerialBench bench(model);
    CKomunikacja link;
    link.SetLink(Serial(0, kAnswerTimeout, 30), nullptr, kLinkSerial);
    ASSERT_EQ(link.Open(), 0);
    // Discards the operations recorded during Open, so Ops().front() below is the first operation
    // of Exchange.
    bench.line->Clear();
    Answer answer{};
    const auto start = Clock::now();
    ASSERT_EQ(link.Exchange(kRequest, answer), static_cast<int>(kAnswer.size()));
    // Five byte pauses of 30 ms, then the answer time-out after the last answer byte.
    EXPECT_GE(MsSince(start), 5 * 30 + kAnswerTimeout - kTickGrain);
    EXPECT_EQ(FirstBytes(answer, static_cast<int>(kAnswer.size())), kAnswer);
    EXPECT_EQ(model.Requests().at(0).bytes, kRequest);
    EXPECT_EQ(bench.line->Ops().front(), Op::Purge); // the port was purged before the request
    EXPECT_EQ(boxes.Count(), 0U);
    // Another exchange on the open link.
    ASSERT_EQ(link.Exchange(kRequest, answer), static_cast<int>(kAnswer.size()));
    EXPECT_EQ(model.Requests().size(), 2U);
}

// Checks that Open on an already open port closes it and configures it again, and that Close
// leaves the port closed.
TEST(LinkSerial, OpenReopensAndCloseClosesThePort) {
    MeterDevice model;
    SerialBench bench(model);
    CKomunikacja link;
    link.SetLink(Serial(0), nullptr, kLinkSerial);
    ASSERT_EQ(link.Open(), 0);
    ASSERT_EQ(link.Open(), 0); // closes, then opens again
    // One Configure for each Open shows that the second Open really reopened the port.
    EXPECT_EQ(bench.line->Count(Op::Configure), 2U);
    EXPECT_TRUE(link.m_port.IsOpen());
    link.Close();
    EXPECT_FALSE(link.m_port.IsOpen());

    // A missing device fails silently.
    testsupport::MessageBoxRecorder boxes;
    // Repoints COM8 at a path that does not exist for the rest of the test, so the Open after
    // Close fails with -1 and shows no box.
    ScopedComPort missing(SerialBench::kPortIndex, "/nonexistent/tty");
    EXPECT_EQ(link.Open(), -1);
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST(LinkSerial, OpticalWakeUpBeforeEveryExchange) {
    testsupport::MessageBoxRecorder boxes;
    MeterDevice model;
    SerialBench bench(model);
    CKomunikacja link;
    // Optical wake-up at baud index 7; the 41 ms pause expected below belongs to this rate.
    link.SetLink(Serial(kWakeUpOptical, kAnswerTimeout, 0, 7), nullptr, kLinkSerial);
    ASSERT_EQ(link.Open(), 0);
    Answer answer{};
    const auto start = Clock::now();
    ASSERT_EQ(link.Exchange(kRequest, answer), static_cast<int>(kAnswer.size()));
    ASSERT_EQ(model.Requests().size(), 1U);
    // 2200 ms of 0x55, then the 41 ms pause of 19200 baud, then the request.
    const auto requestAfter = MsBetween(start, model.Requests()[0].firstByte);
    // The window is 2241 ms, minus the tick grain below and plus kSlack above.
    EXPECT_GE(requestAfter, 2200 + 41 - kTickGrain);
    EXPECT_LT(requestAfter, 2200 + 41 + kSlack.count());
    EXPECT_GE(model.SkippedBytes(), 10U) << "a burst, fewer bytes on a loaded machine";
    EXPECT_EQ(model.Requests()[0].bytes, kRequest);
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST(LinkSerial, BreakWakeUpAnsweredByAWakeByte) {
    testsupport::MessageBoxRecorder boxes;
    MeterDevice model;
    // The device answers the break with one zero byte after 30 ms. The bench's onBreak hook passes
    // only the start of the break to the device, so it sees exactly one break.
    model.AnswerBreakWith(sim::Reply{.bytes = {0x00}, .delay = 30ms});
    SerialBench bench(model);
    CKomunikacja link;
    link.SetLink(Serial(kWakeUpBreak), nullptr, kLinkSerial);
    ASSERT_EQ(link.Open(), 0);
    // Clears the operations recorded by Open, so entries start with the exchange.
    bench.line->Clear();
    Answer answer{};
    ASSERT_EQ(link.Exchange(kRequest, answer), static_cast<int>(kAnswer.size()));
    EXPECT_EQ(FirstBytes(answer, static_cast<int>(kAnswer.size())), kAnswer);
    const auto entries = bench.line->Entries();
    ASSERT_GE(entries.size(), 4U);
    std::vector<Op> ops;
    for (const auto& entry : entries) {
        ops.push_back(entry.op);
    }
    // The exchange must begin with a purge, the break on and off, and a second purge before the
    // request goes out.
    EXPECT_EQ((std::vector<Op>(ops.begin(), ops.begin() + 4)),
              (std::vector<Op>{Op::Purge, Op::BreakOn, Op::BreakOff, Op::Purge}));
    // The wake byte, 30 ms after the break, ends the break's wait of 2 s.
    ASSERT_EQ(model.Requests().size(), 1U);
    // entries[1] is BreakOn, the moment the break started.
    EXPECT_LT(MsBetween(entries[1].at, model.Requests()[0].firstByte), 1000);
    // The port has its own time-outs back after the break.
    EXPECT_EQ(link.m_port.m_handle.Timeouts(), CPort::kOpenTimeouts);
    EXPECT_EQ(model.Breaks(), 1U);
    EXPECT_EQ(boxes.Count(), 0U);
}

// Checks the case where nothing answers the break: Exchange waits about 2 s, returns 0, never
// sends the request and still restores the port's time-outs.
TEST(LinkSerial, BreakWithoutAWakeByteSendsNothing) {
    testsupport::MessageBoxRecorder boxes;
    MeterDevice model;
    SerialBench bench(model);
    CKomunikacja link;
    link.SetLink(Serial(kWakeUpBreak), nullptr, kLinkSerial);
    ASSERT_EQ(link.Open(), 0);
    Answer answer{};
    const auto start = Clock::now();
    EXPECT_EQ(link.Exchange(kRequest, answer), 0);
    EXPECT_GE(MsSince(start), 2000 - kTickGrain);
    EXPECT_LT(MsSince(start), 2000 + kSlack.count());
    // bench.device received nothing, so the request was held back and not sent without a wake
    // byte.
    EXPECT_TRUE(bench.device.Received().empty());
    EXPECT_EQ(link.m_port.m_handle.Timeouts(), CPort::kOpenTimeouts);
    EXPECT_EQ(boxes.Count(), 0U);
}

// Checks a device that answers nothing: Exchange sends the request once, waits at least the answer
// time-out, returns 0 and shows no box.
TEST(LinkSerial, SilentDeviceTimesOut) {
    testsupport::MessageBoxRecorder boxes;
    MeterDevice model(sim::Reply{});
    SerialBench bench(model);
    CKomunikacja link;
    link.SetLink(Serial(0), nullptr, kLinkSerial);
    ASSERT_EQ(link.Open(), 0);
    Answer answer{};
    const auto start = Clock::now();
    EXPECT_EQ(link.Exchange(kRequest, answer), 0);
    EXPECT_GE(MsSince(start), kAnswerTimeout - kTickGrain);
    // The upper bound allows 310 ms past the answer time-out, plus kSlack.
    EXPECT_LT(MsSince(start), kAnswerTimeout + 310 + kSlack.count());
    EXPECT_EQ(model.Requests().size(), 1U);
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST(LinkSerial, CutAndLateAnswers) {
    // expected is both the value Exchange must return and how many leading bytes of kAnswer must
    // be in the buffer.
    struct Case {
        const char* what;
        sim::Reply reply;
        int expected;
        int answerTimeout = kAnswerTimeout;
    };
    const std::vector<Case> cases = {
        {"cut after 4 bytes", sim::Reply{.bytes = kAnswer, .cutAfter = 4}, 4},
        {"first byte later than the time-out",
         sim::Reply{.bytes = kAnswer, .delay = std::chrono::milliseconds(2 * kAnswerTimeout)}, 0},
        // Each gap far within the time-out, the answer longer than it.
        {"slow bytes within the time-out", sim::Reply{.bytes = kAnswer, .byteGap = 250ms}, 10,
         2000},
    };
    // Each case gets a new device, bench and link, so no case's state reaches the next.
    for (const auto& c : cases) {
        MeterDevice model(c.reply);
        SerialBench bench(model);
        CKomunikacja link;
        // The time-out is the gap allowed between bytes. In the slow case, nine 250 ms gaps take
        // about 2250 ms, more than the 2000 ms time-out, yet all ten bytes arrive.
        link.SetLink(Serial(0, c.answerTimeout), nullptr, kLinkSerial);
        ASSERT_EQ(link.Open(), 0) << c.what;
        Answer answer{};
        EXPECT_EQ(link.Exchange(kRequest, answer), c.expected) << c.what;
        EXPECT_EQ(FirstBytes(answer, c.expected),
                  sim::Bytes(kAnswer.begin(), kAnswer.begin() + c.expected))
            << c.what;
    }
}

TEST(LinkSerial, LongAnswerIsCutAt1024AndTheRestPurged) {
    sim::Bytes longAnswer(1500);
    for (std::size_t i = 0; i < longAnswer.size(); ++i) {
        // Positions times 7, wrapped by the cast, so a misplaced byte shows up in the comparison.
        longAnswer[i] = static_cast<std::uint8_t>(i * 7);
    }
    int asked = 0;
    // The first request gets 1500 bytes and every later one gets kAnswer. The second Exchange
    // therefore shows that the 476 bytes past 1024 were purged instead of being read as its
    // answer.
    auto model =
        sim::RequestDevice(sim::RequestDevice::LengthIs(kRequest.size()), [&](const sim::Bytes&) {
            return ++asked == 1 ? sim::Reply{.bytes = longAnswer} : sim::Reply{.bytes = kAnswer};
        });
    SerialBench bench(model);
    CKomunikacja link;
    link.SetLink(Serial(0), nullptr, kLinkSerial);
    ASSERT_EQ(link.Open(), 0);
    Answer answer{};
    // Exchange stops at kMaxAnswer bytes and returns that count instead of the 1500 that were
    // sent.
    ASSERT_EQ(link.Exchange(kRequest, answer), CKomunikacja::kMaxAnswer);
    EXPECT_EQ(FirstBytes(answer, CKomunikacja::kMaxAnswer),
              sim::Bytes(longAnswer.begin(), longAnswer.begin() + CKomunikacja::kMaxAnswer));
    ASSERT_EQ(link.Exchange(kRequest, answer), static_cast<int>(kAnswer.size()));
    EXPECT_EQ(FirstBytes(answer, static_cast<int>(kAnswer.size())), kAnswer);
    // A smaller buffer is never overrun.
    std::array<std::uint8_t, 4> small{};
    // The count returned is capped by the size of the buffer passed in, here 4.
    EXPECT_EQ(link.Exchange(kRequest, small), 4);
}

TEST(LinkSerial, DeviceThatHangsUp) {
    testsupport::MessageBoxRecorder boxes;
    // The device sends only three answer bytes, then closes its end of the line.
    MeterDevice model(sim::Reply{.bytes = kAnswer, .cutAfter = 3, .after = sim::After::Close});
    SerialBench bench(model);
    CKomunikacja link;
    link.SetLink(Serial(0), nullptr, kLinkSerial);
    ASSERT_EQ(link.Open(), 0);
    Answer answer{};
    EXPECT_EQ(link.Exchange(kRequest, answer), 3);
    // Waits until the hang-up is visible before the next exchange, so the failure below cannot
    // race with it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return bench.device.IsHungUp(); }, 2s));
    EXPECT_EQ(boxes.Count(), 0U);
    const auto start = Clock::now();
    // On a hung-up line, Exchange fails at once with -3 and shows one box with the send-error text
    // ending in 2.
    EXPECT_EQ(link.Exchange(kRequest, answer), -3);
    EXPECT_LT(MsSince(start), kNoWait.count());
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Błąd wysłania bajtów 2")});
}

TEST(LinkSerial, FailureTextsAndCodes) {
    struct Case {
        const char* what;
        int wakeUpMode;
        // Closes the port at the moment the case is about; runs inside a line operation.
        std::function<void(SerialBench&, CKomunikacja&)> arrange;
        int expected;
        std::vector<QString> texts;
    };
    const std::vector<Case> cases = {
        {"closed port",
         kWakeUpNone,
         [](SerialBench&, CKomunikacja& link) { link.m_port.Close(); },
         -2,
         {QStringLiteral("Błąd czyszczenia bufora")}},
        {"closed port, optical wake-up",
         kWakeUpOptical,
         [](SerialBench&, CKomunikacja& link) { link.m_port.Close(); },
         -2,
         {}},
        {"closed port, break wake-up",
         kWakeUpBreak,
         [](SerialBench&, CKomunikacja& link) { link.m_port.Close(); },
         -2,
         {}},
        {"port lost during the purge",
         kWakeUpNone,
         [](SerialBench& bench, CKomunikacja& link) {
             // The hook removes itself before closing the port, so it acts only on the first
             // purge. Because arrange runs after Open, that purge is the one made by Exchange.
             bench.line->SetHooks({.onPurge = [&bench, &link] {
                 bench.line->SetHooks({});
                 link.m_port.Close();
             }});
         },
         -3,
         {QStringLiteral("Błąd wysłania bajtów 1")}},
        {"port lost while the last byte went out",
         kWakeUpNone,
         [](SerialBench& bench, CKomunikacja& link) {
             // The counter is in a shared_ptr so it lives on in the copied hook after arrange
             // returns. The port closes after the kRequest.size()th drain, once the last request
             // byte is out, so the following read fails with -4.
             auto drained = std::make_shared<std::size_t>(0);
             bench.line->SetHooks({.onDrain = [&bench, &link, drained] {
                 if (++*drained == kRequest.size()) {
                     bench.line->SetHooks({});
                     link.m_port.Close();
                 }
             }});
         },
         -4,
         {QStringLiteral("Błąd czytania")}},
    };
    for (const auto& c : cases) {
        testsupport::MessageBoxRecorder boxes;
        MeterDevice model;
        SerialBench bench(model);
        CKomunikacja link;
        link.SetLink(Serial(c.wakeUpMode), nullptr, kLinkSerial);
        ASSERT_EQ(link.Open(), 0) << c.what;
        // arrange runs after Open, so the closing or the hooks affect only Exchange.
        c.arrange(bench, link);
        Answer answer{};
        EXPECT_EQ(link.Exchange(kRequest, answer), c.expected) << c.what;
        EXPECT_EQ(boxes.Texts(), c.texts) << c.what;
        // Every box shown must carry only the OK button.
        for (const auto& call : boxes.Calls()) {
            EXPECT_EQ(call.type & platform::mb::ButtonMask, platform::mb::Ok);
        }
    }
}

// The link is never opened, so Exchange on a worker thread fails at the purge with -2. The single
// box must be recorded as called from outside the GUI thread.
TEST(LinkSerial, FailureBoxFromAWorkerThread) {
    testsupport::MessageBoxRecorder boxes;
    CKomunikacja link;
    link.SetLink(Serial(0), nullptr, kLinkSerial);
    int result = 0;
    std::thread worker([&] {
        Answer answer{};
        result = link.Exchange(kRequest, answer);
    });
    // Waits for the box before joining, so the box is seen while the worker is running or just
    // after it has finished.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return boxes.Count() == 1; }, 5s));
    worker.join();
    EXPECT_EQ(result, -2);
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_EQ(boxes.Calls()[0].text, QStringLiteral("Błąd czyszczenia bufora"));
    EXPECT_FALSE(boxes.Calls()[0].fromGuiThread);
}

TEST(LinkTcp, OneExchange) {
    testsupport::MessageBoxRecorder boxes;
    MeterDevice model;
    sim::TcpDevice device(model);
    CKomunikacja link;
    const auto tcp = Loopback(device.Port());
    // The wake-up mode does not apply to TCP.
    link.SetLink(Serial(kWakeUpOptical, kAnswerTimeout, 20), &tcp, kLinkTcp);
    ASSERT_EQ(link.Open(), 0);
    Answer answer{};
    const auto start = Clock::now();
    ASSERT_EQ(link.Exchange(kRequest, answer), static_cast<int>(kAnswer.size()));
    // The byte delay applies over TCP as well: five request bytes at 20 ms, then the answer
    // time-out.
    EXPECT_GE(MsSince(start), 5 * 20 + kAnswerTimeout - kTickGrain);
    EXPECT_LT(MsSince(start), 5 * 20 + kAnswerTimeout + kSlack.count());
    EXPECT_EQ(FirstBytes(answer, static_cast<int>(kAnswer.size())), kAnswer);
    EXPECT_EQ(model.Requests().at(0).bytes, kRequest);
    // A standing connection stays.
    EXPECT_EQ(link.Open(), 0);
    ASSERT_EQ(link.Exchange(kRequest, answer), static_cast<int>(kAnswer.size()));
    // A single accepted connection shows that the second Open kept the standing socket.
    EXPECT_EQ(device.Connections(), 1U);
    EXPECT_EQ(boxes.Count(), 0U);
    link.Close();
    EXPECT_EQ(link.m_client.m_socket, CGniazdo::kNoSocket);
    // After Close, the device must see the peer go away within 2 s.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !device.IsConnected(); }, 2s));
}

// A refused connection makes Open return -1 silently; the Exchange that follows returns -3 with
// the connection-closed text.
TEST(LinkTcp, FailedOpenAndEmptyRequest) {
    testsupport::MessageBoxRecorder boxes;
    CKomunikacja link;
    const sim::RefusingPort nobody;
    const auto refused = Loopback(nobody.Port());
    link.SetLink(Serial(0), &refused, kLinkTcp);
    EXPECT_EQ(link.Open(), -1);
    EXPECT_EQ(boxes.Count(), 0U);
    Answer answer{};
    EXPECT_EQ(link.Exchange(kRequest, answer), -3);
    EXPECT_EQ(boxes.Texts(),
              std::vector<QString>{QStringLiteral("Błąd: Połączenie zamknięte (ethernet).")});

    boxes.Clear();
    MeterDevice model;
    sim::TcpDevice device(model);
    const auto tcp = Loopback(device.Port());
    link.SetLink(Serial(0), &tcp, kLinkTcp);
    ASSERT_EQ(link.Open(), 0);
    // An empty request on an open connection also returns -3, with the send-query text instead of
    // the closed-connection one.
    EXPECT_EQ(link.Exchange({}, answer), -3);
    EXPECT_EQ(boxes.Texts(),
              std::vector<QString>{QStringLiteral("Błąd przy wysyłaniu zapytania (ethernet).")});
}

TEST(LinkTcp, SilentPeerTimesOut) {
    testsupport::MessageBoxRecorder boxes;
    MeterDevice model(sim::Reply{});
    sim::TcpDevice device(model);
    CKomunikacja link;
    const auto tcp = Loopback(device.Port());
    link.SetLink(Serial(0), &tcp, kLinkTcp);
    ASSERT_EQ(link.Open(), 0);
    Answer answer{};
    const auto start = Clock::now();
    EXPECT_EQ(link.Exchange(kRequest, answer), 0);
    EXPECT_GE(MsSince(start), kAnswerTimeout - kTickGrain);
    // The time-out plus at most one receive under the socket's time-out (the same).
    EXPECT_LT(MsSince(start), 2 * kAnswerTimeout + kSlack.count());
    // A time-out alone leaves the socket open for the next exchange.
    EXPECT_NE(link.m_client.m_socket, CGniazdo::kNoSocket);
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST(LinkTcp, PeerThatClosesMidAnswer) {
    testsupport::MessageBoxRecorder boxes;
    MeterDevice model(sim::Reply{.bytes = kAnswer, .cutAfter = 4, .after = sim::After::Close});
    sim::TcpDevice device(model);
    CKomunikacja link;
    const auto tcp = Loopback(device.Port());
    // A 10 ms byte delay over TCP; the device sends four answer bytes, then closes.
    link.SetLink(Serial(0, kAnswerTimeout, 10), &tcp, kLinkTcp);
    ASSERT_EQ(link.Open(), 0);
    Answer answer{};
    // A clean close after four bytes still yields those bytes as the result.
    EXPECT_EQ(link.Exchange(kRequest, answer), 4);
    EXPECT_EQ(FirstBytes(answer, 4), sim::Bytes(kAnswer.begin(), kAnswer.begin() + 4));
    EXPECT_EQ(boxes.Count(), 0U);
    // The next request cannot go out (no SIGPIPE), and then the link is closed.
    EXPECT_EQ(link.Exchange(kRequest, answer), -3);
    // The second -3 comes with the closed-connection text, which shows that the failed send closed
    // the link.
    EXPECT_EQ(link.Exchange(kRequest, answer), -3);
    EXPECT_EQ(boxes.Texts(),
              (std::vector<QString>{QStringLiteral("Błąd przy wysyłaniu zapytania (ethernet)."),
                                    QStringLiteral("Błąd: Połączenie zamknięte (ethernet).")}));
}

TEST(LinkTcp, ResetDuringTheAnswer) {
    testsupport::MessageBoxRecorder boxes;
    // The device resets the connection after five bytes. Exchange returns -1 instead of a byte
    // count and shows two boxes: the ECONNRESET code and the receive-error text.
    MeterDevice model(sim::Reply{.bytes = kAnswer, .cutAfter = 5, .after = sim::After::Reset});
    sim::TcpDevice device(model);
    CKomunikacja link;
    const auto tcp = Loopback(device.Port());
    link.SetLink(Serial(0, 1000), &tcp, kLinkTcp);
    ASSERT_EQ(link.Open(), 0);
    Answer answer{};
    EXPECT_EQ(link.Exchange(kRequest, answer), -1);
    EXPECT_EQ(boxes.Texts(),
              (std::vector<QString>{QStringLiteral("kod błędu: %1").arg(ECONNRESET),
                                    QStringLiteral("Bład przy odbieraniu danych (ethernet)")}));
    // A reset closes the socket, unlike a time-out.
    EXPECT_EQ(link.m_client.m_socket, CGniazdo::kNoSocket);
    // Open connects again.
    ASSERT_EQ(link.Open(), 0);
    // The new Open must reach the device as a second connection.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return device.Connections() == 2; }, 2s));
}

TEST(LinkTcp, CloseByKind) {
    MeterDevice model;
    sim::TcpDevice device(model);
    // The serial bench and the TCP device share one model.
    SerialBench bench(model);
    CKomunikacja link;
    const auto tcp = Loopback(device.Port());
    // Kind serial opens the port. Switching to TCP and opening again connects the socket while the
    // port stays open, which Close then shows.
    link.SetLink(Serial(0), &tcp, kLinkSerial);
    ASSERT_EQ(link.Open(), 0);
    link.SetLink(Serial(0), &tcp, kLinkTcp);
    ASSERT_EQ(link.Open(), 0);
    // The TCP kind closes only the socket.
    link.Close();
    EXPECT_EQ(link.m_client.m_socket, CGniazdo::kNoSocket);
    EXPECT_TRUE(link.m_port.IsOpen());
}
