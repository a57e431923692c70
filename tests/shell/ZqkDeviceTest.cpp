/*
 * Drives the configuration tab's device-command panel through a test bench against simulated ZQK
 * devices: one on a pseudo-terminal serial line and one behind a loopback TCP port. Each test sets
 * the panel's command, mode, parameter and address and presses send. It then checks the frames
 * each device recorded, the status line, the device's settings, the message boxes raised, the time
 * taken, or whether another window was painted during the waits. The fixture writes the ini files
 * before the bench is made and sets the two timings that later sends read; tests may change those
 * timings before sending. The last test exercises the TCP simulator alone through the socket
 * client class.
 */
#include "links/CGniazdo.h"
#include "platform/IpAddressEdit.h"
#include "sim/TcpDevice.h"
#include "sim/ZqkSim.h"
#include "tests/links/LinkTestSupport.h"
#include "tests/shell/KonfigTestBench.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

using namespace linktest;
using konfigtest::TabBench;
using konfigtest::Utf16Crlf;
using testsupport::MessageBoxRecorder;
using testsupport::ScopedWorkDir;

namespace {

// Identifiers of the panel controls that the bench clicks, types into, chooses in and reads.
constexpr int kIp = 1052;
constexpr int kTcpPort = 1179;
constexpr int kAdvanced = 1002;
constexpr int kAddress = 1033;
constexpr int kCommand = 1036;
constexpr int kReadSettings = 1074;
constexpr int kParameter = 1037;
constexpr int kStatus = 1040;
constexpr int kEthernet = 1198;
constexpr int kSend = 1024;

// Milliseconds put into the settings by SetUp: the pause after each byte and the time given for an
// answer.
constexpr int kByteDelay = 5;
constexpr int kAnswerTimeout = 100;

enum class Link { Serial, Tcp };

const char* NameOf(Link link) {
    return link == Link::Serial ? "serial" : "TCP";
}

// One command as the user sets it up on the panel.
struct Command {
    // Index into the command list as the cases use it: 0 for settings and version, 1 for the
    // time-out, 2 for the delay.
    int entry = 0;
    // Matches the read-settings box. The parameter counts as hexadecimal when reading and as a
    // decimal value when writing.
    bool readMode = true;
    QString parameter = QStringLiteral("7b");
    // Scanned as hexadecimal by the panel.
    QString address = QStringLiteral("01");
};

// The configuration tab with its device-command panel open, a ZQK device on a
// pseudo-terminal as COM8 and another behind a loopback TCP port.
class ZqkDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The three ini files are written before the bench exists. The config sets COM to the
        // serial bench's port index plus one and PORT to the loopback device's port.
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), konfigtest::kLanguage));
        ASSERT_TRUE(testsupport::WriteUtf16File(dir.FilePath("dialup.ini"), konfigtest::kDialups));
        ASSERT_TRUE(testsupport::WriteBytes(
            dir.FilePath("config.ini"),
            Utf16Crlf(QStringLiteral("COM=%1\nPARITY=1\nSPEED=6\nIP=127.0.0.1\nPORT=%2\n"
                                     "ZQK_CONF=TRUE\n")
                          .arg(SerialBench::kPortIndex + 1)
                          .arg(tcp.Port()))));
        bench = std::make_unique<TabBench>();
        theMatrix.settings.delayBetweenBytes = kByteDelay;
        theMatrix.settings.answerTimeout = kAnswerTimeout;
        // Opens the advanced panel that holds the device commands; SetUp stops if it did not show.
        bench->Click(kAdvanced);
        ASSERT_EQ(Page().advancedShown, 1);
    }

    CKonfigDlg& Page() const { return bench->Konfig(); }

    void UseLink(Link link) {
        // Click toggles the box, so it is clicked only when its state differs from the wanted
        // link.
        if ((Page().GetCheck(kEthernet) != 0) != (link == Link::Tcp)) {
            bench->Click(kEthernet);
        }
    }

    // Sets the panel up and presses the send button; the time the command took.
    long long Send(Link link, const Command& command) {
        UseLink(link);
        bench->Choose(kCommand, command.entry);
        // Same toggle rule as for the link box.
        if ((Page().GetCheck(kReadSettings) != 0) != command.readMode) {
            bench->Click(kReadSettings);
        }
        bench->Type(kParameter, command.parameter);
        bench->Type(kAddress, command.address);
        // Timing starts after the panel is set up, so only the send itself is measured.
        const auto start = Clock::now();
        bench->Click(kSend);
        return MsSince(start);
    }

    QString Status() const { return Page().ItemText(kStatus); }

    sim::ZqkDevice& Device(Link link) { return link == Link::Serial ? serialDevice : tcpDevice; }

    static sim::Bytes Frame(std::uint8_t command, std::uint8_t parameter, std::uint8_t address) {
        return sim::ZqkDevice::CommandFrame(command, parameter, address);
    }

    // The work directory comes before the store that reads its language file. Each device is
    // constructed before the bench that serves it and therefore destroyed after it.
    ScopedWorkDir dir;
    konfigtest::ScopedStore store{dir.FilePath("language.ini")};
    MessageBoxRecorder boxes;
    sim::ZqkDevice serialDevice;
    sim::ZqkDevice tcpDevice;
    SerialBench serial{serialDevice};
    sim::TcpDevice tcp{tcpDevice};
    std::unique_ptr<TabBench> bench;
};

TEST_F(ZqkDeviceTest, CommandsOverBothLinks) {
    struct Case {
        const char* what;
        Command command;
        sim::Bytes frame;
        QString status;
        int timeoutAfter; // the device's settings after the command
        int delayAfter;
    };
    // The cases run in order against one device per link, and later cases see what earlier writes
    // left. The device starts at 25 tenths and 10 ms; "4,5" writes 45 tenths and "255" writes 255
    // ms. Entry 0 sends parameter 0 whatever was typed.
    const Case cases[] = {
        {"settings and version",
         {0, true, "7b", "01"},
         Frame(0x0B, 0x00, 0x01),
         "\r\nver 2.1",
         25,
         10},
        {"read the time-out",
         {1, true, "7b", "01"},
         Frame(0x1B, 0x7B, 0x01),
         "TimeOut : 2.5 s",
         25,
         10},
        {"write the time-out",
         {1, false, "4,5", "01"},
         Frame(0x1B, 45, 0x01),
         "TimeOut : 4.5 s",
         45,
         10},
        {"read the delay", {2, true, "7b", "01"}, Frame(0x2B, 0x7B, 0x01), "DELQ : 10 ms", 45, 10},
        {"write the delay",
         {2, false, "255", "01"},
         Frame(0x2B, 0xFF, 0x01),
         "DELQ : 255 ms",
         45,
         255},
        {"settings after the writes",
         {0, false, "00", "01"},
         Frame(0x0B, 0x00, 0x01),
         "\r\nver 2.1",
         45,
         255},
    };
    // Each link has its own device, so the TCP pass replays the same sequence from the starting
    // settings.
    for (const Link link : {Link::Serial, Link::Tcp}) {
        for (const auto& c : cases) {
            sim::ZqkDevice& model = Device(link);
            // Counting against the number before requires exactly one new frame per send.
            const std::size_t framesBefore = model.Frames().size();
            boxes.Clear();
            Send(link, c.command);
            const auto frames = model.Frames();
            ASSERT_EQ(frames.size(), framesBefore + 1) << NameOf(link) << ": " << c.what;
            EXPECT_EQ(frames.back().bytes, c.frame) << NameOf(link) << ": " << c.what;
            EXPECT_EQ(Status(), c.status) << NameOf(link) << ": " << c.what;
            EXPECT_EQ(model.TimeoutTenths(), c.timeoutAfter) << NameOf(link) << ": " << c.what;
            EXPECT_EQ(model.DelayMs(), c.delayAfter) << NameOf(link) << ": " << c.what;
            EXPECT_EQ(boxes.Count(), 0U) << NameOf(link) << ": " << c.what;
        }
    }
    // After all sends the serial port is closed, and the settings hold the loopback address and
    // port that were used.
    EXPECT_FALSE(Page().port.IsOpen());
    EXPECT_EQ(theMatrix.settings.ipText, "127.0.0.1");
    EXPECT_EQ(theMatrix.settings.port, tcp.Port());
}

TEST_F(ZqkDeviceTest, BytesGoOutWithTheirPausesAndTheAnswerTimeIsAwaited) {
    theMatrix.settings.delayBetweenBytes = 40;
    theMatrix.settings.answerTimeout = 150;
    // Clearing the recorder leaves only this test's serial entries, so the drains below belong to
    // its one serial frame.
    serial.line->Clear();
    for (const Link link : {Link::Serial, Link::Tcp}) {
        const long long took = Send(link, Command{});
        ASSERT_EQ(Device(link).Frames().size(), 1U) << NameOf(link);
        // A pause after each of the six bytes, then the answer time.
        EXPECT_GE(took, 6 * 40 + 150 - kTickGrain) << NameOf(link);
        EXPECT_EQ(Status(), "\r\nver 2.1") << NameOf(link);
    }
    // Each serial byte went out on its own, the pause after it.
    std::vector<Clock::time_point> written;
    // Each drain's time is taken as the moment that byte finished going out.
    for (const auto& entry : serial.line->Entries()) {
        if (entry.op == serialline::SerialLineRecorder::Op::Drain) {
            written.push_back(entry.at);
        }
    }
    ASSERT_EQ(written.size(), 6U);
    for (std::size_t i = 1; i < written.size(); ++i) {
        // Consecutive drains must be at least one pause apart, less the tick grain.
        EXPECT_GE(MsBetween(written[i - 1], written[i]), 40 - kTickGrain) << i;
    }
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(ZqkDeviceTest, NegativeTimingsPauseNothing) {
    // As a "timeout.ini" with negative numbers leaves them.
    theMatrix.settings.delayBetweenBytes = -5;
    theMatrix.settings.answerTimeout = -1;
    for (const Link link : {Link::Serial, Link::Tcp}) {
        const long long took = Send(link, Command{1, true, "7b", "01"});
        // The six-second bound shows the negative values led to no long wait.
        EXPECT_LT(took, 6000) << NameOf(link);
        EXPECT_EQ(Status(), "TimeOut : 2.5 s") << NameOf(link);
        // Clearing the status makes the second link's check depend on its own answer.
        Page().SetItemText(kStatus, "");
    }
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(ZqkDeviceTest, ParameterOutsideItsRangeSendsNothing) {
    struct Case {
        Command command;
        QString text;
        bool ownedByPage;
    };
    // Write-mode values out of range: 10 and -1 for the time-out, 256 for the delay. The box owner
    // is checked only in the delay case.
    const Case cases[] = {
        {{1, false, "10", "01"}, "Zły czas", false},
        {{1, false, "-1", "01"}, "Zły czas", false},
        {{2, false, "256", "01"}, "Złe opóźnienie", true},
    };
    for (const Link link : {Link::Serial, Link::Tcp}) {
        for (const auto& c : cases) {
            boxes.Clear();
            Send(link, c.command);
            ASSERT_EQ(boxes.Count(), 1U)
                << NameOf(link) << " " << c.command.parameter.toStdString();
            const auto call = boxes.Calls()[0];
            EXPECT_EQ(call.text, c.text);
            EXPECT_EQ(call.type, platform::mb::Ok | platform::mb::IconError);
            if (c.ownedByPage) {
                EXPECT_EQ(call.owner, &Page());
            }
        }
    }
    // The range check comes before any link is opened, so the serial device got no byte and the
    // TCP device no connection.
    EXPECT_TRUE(serial.device.Received().empty());
    EXPECT_EQ(tcp.Connections(), 0U);
}

TEST_F(ZqkDeviceTest, AddressIsReadAsHexadecimal) {
    // "zz" has no hexadecimal digit and goes out as address 0.
    for (const auto& [text, address] : {std::pair{"1f", 0x1F}, std::pair{"zz", 0x00}}) {
        // A device of that address only; another would stay silent.
        sim::ZqkDevice device(static_cast<std::uint8_t>(address));
        // Each address gets its own device and server, and the panel's port field is pointed at
        // that server.
        sim::TcpDevice server(device);
        bench->Type(kTcpPort, QString::number(server.Port()));
        // Set first, so a status left from the previous round cannot pass the check.
        Page().SetItemText(kStatus, "przed");
        Send(Link::Tcp, Command{1, true, "7b", text});
        ASSERT_EQ(device.Frames().size(), 1U) << text;
        EXPECT_EQ(device.Frames()[0].bytes, Frame(0x1B, 0x7B, static_cast<std::uint8_t>(address)));
        EXPECT_EQ(Status(), "TimeOut : 2.5 s") << text;
    }
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(ZqkDeviceTest, SerialPortThatDoesNotOpenIsReportedOnce) {
    Page().SetItemText(kStatus, "przed");
    {
        // For this scope the serial bench's port index names a path that does not exist, so
        // opening fails.
        ScopedComPort missing(SerialBench::kPortIndex, "/nonexistent/tty");
        Send(Link::Serial, Command{});
    }
    // A port index that chose nothing in the list opens nothing either.
    theMatrix.settings.comIndex = -1;
    Send(Link::Serial, Command{});
    // The language text is only a format: what it asks beyond the index stays as written.
    EXPECT_EQ(boxes.Texts(), (std::vector<QString>{"Błąd bajtu 0 %s %n", "Błąd bajtu 0 %s %n"}));
    for (const auto& call : boxes.Calls()) {
        EXPECT_EQ(call.type, platform::mb::Ok | platform::mb::IconError);
    }
    EXPECT_TRUE(serial.device.Received().empty());
    // Nothing reached the device, and the status keeps its earlier text.
    EXPECT_EQ(Status(), "przed");
}

TEST_F(ZqkDeviceTest, SerialByteThatFailsEndsTheCommand) {
    // A long answer time, so a send that still waited for the answer would show in the time taken.
    theMatrix.settings.answerTimeout = kLongTimeoutMs;
    auto drained = std::make_shared<int>(0);
    // The device hangs up on the third drained byte, so the fourth byte fails and the box names
    // byte 3.
    serial.line->SetHooks({.onDrain = [this, drained] {
        if (++*drained == 3) {
            serial.device.HangUp();
        }
    }});
    const long long took = Send(Link::Serial, Command{});
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Błąd bajtu 3 %s %n"});
    EXPECT_FALSE(Page().port.IsOpen());
    EXPECT_LT(took, kNoWait.count()) << "no answer is awaited";
    // At most three bytes arrived, an incomplete frame, so the device recorded no frame.
    EXPECT_LE(serial.device.Received().size(), 3U);
    EXPECT_TRUE(serialDevice.Frames().empty());
}

TEST_F(ZqkDeviceTest, SilentDevice) {
    for (const Link link : {Link::Serial, Link::Tcp}) {
        boxes.Clear();
        // The silent variant records the frame but answers nothing. The panel raises one box and
        // leaves the status alone.
        Device(link).SetVariant(sim::ZqkDevice::Variant::Silent);
        Page().SetItemText(kStatus, "przed");
        Send(link, Command{});
        EXPECT_EQ(Device(link).Frames().size(), 1U) << NameOf(link);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Brak odpowiedzi"}) << NameOf(link);
        EXPECT_EQ(Status(), "przed") << NameOf(link);
    }
}

TEST_F(ZqkDeviceTest, CutAndClosingAnswers) {
    for (const Link link : {Link::Serial, Link::Tcp}) {
        sim::ZqkDevice& device = Device(link);
        // "TO UART1:0" of "TO UART1:019": the value stops where the answer stops.
        device.SetVariant(sim::ZqkDevice::Variant::Cut, 10);
        Send(link, Command{1, true, "7b", "01"});
        EXPECT_EQ(Status(), "TimeOut : 0.0 s") << NameOf(link);
        // Four bytes of "DELQ:00A" leave "DELQ" without its colon. No marker is found, so the
        // status keeps "TimeOut : 0.0 s".
        device.SetVariant(sim::ZqkDevice::Variant::Cut, 4);
        Send(link, Command{2, true, "7b", "01"});
        EXPECT_EQ(Status(), "TimeOut : 0.0 s") << NameOf(link) << ": \"DELQ:\" never came";
        // Five bytes give "DELQ:" with no digits, which reads as 0 ms.
        device.SetVariant(sim::ZqkDevice::Variant::Cut, 5);
        Send(link, Command{2, true, "7b", "01"});
        EXPECT_EQ(Status(), "DELQ : 0 ms") << NameOf(link);
        // The device ends the connection after its answer (the serial line hangs up).
        device.SetVariant(sim::ZqkDevice::Variant::CloseAfterAnswer);
        Send(link, Command{2, true, "7b", "01"});
        EXPECT_EQ(Status(), "DELQ : 10 ms") << NameOf(link);
    }
    EXPECT_EQ(boxes.Count(), 0U);
    // Closing answers leave the serial port closed as well.
    EXPECT_FALSE(Page().port.IsOpen());
}

TEST_F(ZqkDeviceTest, TcpFailureBoxes) {
    // The address control; the first case clears its fourth field.
    auto* address = bench->Item<platform::IpAddressEdit>(kIp);
    ASSERT_NE(address, nullptr);
    // Held for the whole test so that its port stays refused.
    const sim::RefusingPort refused;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString text;
        unsigned icon;
    };
    const Case cases[] = {
        {"incomplete address", [&] { address->SetField(3, -1); }, "Niepełny adres",
         platform::mb::IconInformation},
        {"empty port", [&] { bench->Type(kTcpPort, ""); }, "Zły port",
         platform::mb::IconInformation},
        {"port 0", [&] { bench->Type(kTcpPort, "0"); }, "Zły port", platform::mb::IconInformation},
        {"nothing listens", [&] { bench->Type(kTcpPort, QString::number(refused.Port())); },
         "Brak połączenia", platform::mb::IconWarning},
        {"connection dropped at the first byte",
         [&] {
             // Combines a 100 ms byte pause with a device that drops the connection at its first
             // byte. The send fails with the not-sent box.
             theMatrix.settings.delayBetweenBytes = 100;
             tcpDevice.SetVariant(sim::ZqkDevice::Variant::DropAtFirstByte);
         },
         "Nie wysłano", platform::mb::IconWarning},
    };
    for (const auto& c : cases) {
        // Each case starts from a good address and port, so only its own arrangement spoils the
        // send.
        address->SetAddress(127, 0, 0, 1);
        bench->Type(kTcpPort, QString::number(tcp.Port()));
        Page().SetItemText(kStatus, "przed");
        boxes.Clear();
        c.arrange();
        Send(Link::Tcp, Command{});
        ASSERT_EQ(boxes.Count(), 1U) << c.what;
        EXPECT_EQ(boxes.Calls()[0].text, c.text) << c.what;
        EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | c.icon) << c.what;
        EXPECT_EQ(Status(), "przed") << c.what;
    }
    EXPECT_TRUE(tcpDevice.Frames().empty());
    // Only the dropped case got a connection; every other case failed before connecting.
    EXPECT_EQ(tcp.Connections(), 1U) << "only the dropped connection reached the device";
    EXPECT_EQ(theMatrix.settings.port, tcp.Port());
}

// Every wait of a command is painted, over both links: the pauses after the bytes, the
// answer time and the wait for the answer.
TEST_F(ZqkDeviceTest, EveryWaitOfACommandIsPainted) {
    // Pauses well inside the device's frame gap.
    theMatrix.settings.delayBetweenBytes = 100; // six bytes: 600 ms
    // Per link, the pauses end at 0.6 s, the answer time ends at 1.6 s and the answer arrives at
    // 2.1 s. Repaints are asked at 250 ms, 900 ms and 1650 ms, one inside each wait.
    theMatrix.settings.answerTimeout = 1000;
    for (const Link link : {Link::Serial, Link::Tcp}) {
        // The answer comes 1.6 s after the frame's last byte (sent at 0.5 s): halfway through
        // the command's read, which begins after the answer time (at 1.6 s) and waits a
        // second over TCP.
        Device(link).SetAnswerDelay(1600ms);
        testsupport::PaintProbe other;
        // Another window asks for repaints at those moments. Each check needs a paint after the
        // ask and before the send returned.
        other.AskRepaintsAt({250ms, 900ms, 1650ms});
        // Unlike Send, this leaves the mode, parameter and address as the panel holds them and
        // measures no time.
        bench->Choose(kCommand, 0);
        UseLink(link);
        bench->Click(kSend);
        const auto end = Clock::now();
        EXPECT_EQ(Status(), "\r\nver 2.1") << NameOf(link);
        EXPECT_TRUE(other.PaintedAfterAsk(0, end)) << NameOf(link) << " byte pauses";
        EXPECT_TRUE(other.PaintedAfterAsk(1, end)) << NameOf(link) << " answer time";
        EXPECT_TRUE(other.PaintedAfterAsk(2, end)) << NameOf(link) << " the answer";
        Page().SetItemText(kStatus, "");
    }
    EXPECT_EQ(boxes.Count(), 0U);
}

// A connection to a host that drops connection requests is painted until it fails.
TEST_F(ZqkDeviceTest, AConnectToAHostThatDropsConnectionRequestsIsPainted) {
    // A listener that takes no connection requests, so the connect attempt keeps waiting; its port
    // goes into the panel.
    auto silent = std::make_unique<sim::SilentListener>();
    bench->Type(kTcpPort, QString::number(silent->Port()));
    testsupport::PaintProbe other;
    // The returned start is the reference both for the repaint asks and for the closer thread.
    const auto start = other.AskRepaintsAt({300ms, 1300ms});
    // The host goes away; the connection attempt's next try is refused.
    std::thread closer([&] {
        // At 2.3 s the listener is destroyed, so the next connection try is refused and the send
        // ends with the no-connection box.
        std::this_thread::sleep_until(start + 2300ms);
        silent.reset();
    });
    UseLink(Link::Tcp);
    bench->Click(kSend);
    const auto end = Clock::now();
    // Joined before the checks so that the thread does not outlive the listener it resets.
    closer.join();
    EXPECT_GE(MsBetween(start, end), 2300 - kTickGrain);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Brak połączenia"});
    for (const std::size_t ask : {0U, 1U}) {
        EXPECT_TRUE(other.PaintedAfterAsk(ask, end)) << ask;
    }
}

TEST(ZqkSimulator, AnswersOnlyWholeValidFrames) {
    sim::ZqkDevice device;
    sim::TcpDevice server(device);
    CGniazdo client;
    client.SetTimeouts(50, 0);
    // Connect returns 1 on success.
    ASSERT_EQ(client.Connect(127, 0, 0, 1, server.Port()), 1);
    std::array<std::uint8_t, 64> answer{};
    std::size_t sent = 0;
    // Sends the bytes and, once the device has taken them, receives until `wait` passes
    // without a byte or `expected` bytes have come; the count received.
    const auto exchange = [&](const sim::Bytes& bytes, std::size_t expected = 0,
                              unsigned wait = 150) {
        EXPECT_EQ(client.SendBytes(bytes), static_cast<int>(bytes.size()));
        sent += bytes.size();
        // Waiting until the device has taken every byte sent so far means a zero count is no
        // answer rather than a late one.
        EXPECT_TRUE(server.WaitForReceived(sent, 5s));
        // With an expected count the span is cut to that size, so receiving stops as soon as the
        // whole answer is in.
        return client.ReceiveCount(std::span(answer).first(expected > 0 ? expected : answer.size()),
                                   wait);
    };
    sim::Bytes badCheck = sim::ZqkDevice::CommandFrame(0x1B, 0x7B, 0x01);
    // Flips the low bit of the check byte.
    badCheck[4] ^= 0x01;
    EXPECT_EQ(exchange(badCheck), 0);
    sim::Bytes badEnd = sim::ZqkDevice::CommandFrame(0x1B, 0x7B, 0x01);
    // 0x17 in place of the closing 0x16.
    badEnd[5] = 0x17;
    EXPECT_EQ(exchange(badEnd), 0);
    EXPECT_EQ(exchange(sim::ZqkDevice::CommandFrame(0x1B, 0x7B, 0x02)), 0) << "another address";
    // A frame broken off is dropped after a pause; the next whole frame is answered.
    EXPECT_EQ(exchange({0x10, 0x1B, 0x7B}), 0);
    // Two frame gaps let the device drop the three broken-off bytes before the next frame starts.
    std::this_thread::sleep_for(2 * sim::ZqkDevice::kFrameGap);
    const std::string expected = "TO UART1:019\r\n";
    const int count =
        exchange(sim::ZqkDevice::CommandFrame(0x1B, 0x7B, 0x01), expected.size(), 5000);
    EXPECT_EQ(std::string(answer.begin(), answer.begin() + std::max(count, 0)), expected);
    EXPECT_EQ(client.ReceiveCount(answer, 150), 0) << "nothing more";
    const auto frames = device.Frames();
    // Four frames are recorded: the two broken ones are invalid, the other-address frame is valid
    // but unanswered, and the last is answered. The broken-off bytes left no frame.
    ASSERT_EQ(frames.size(), 4U);
    EXPECT_FALSE(frames[0].valid);
    EXPECT_FALSE(frames[1].valid);
    EXPECT_TRUE(frames[2].valid);
    EXPECT_TRUE(frames[3].valid);
    EXPECT_EQ(device.TimeoutTenths(), 25) << "asking changes nothing";
}

} // namespace
