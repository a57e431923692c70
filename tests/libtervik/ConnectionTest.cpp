// The connection: serial port through the port rule, TCP client, wake-up and frame log.

#include "LibTestSupport.h"
#include "libtervik/CPolaczenie.h"
#include "libtervik/LibraryTexts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

using namespace libtest;
using tervik::CPolaczenie;
using tervik::LinkType;
using Op = SerialLineRecorder::Op;

namespace {

// Milliseconds since start on the test clock, used for the time bounds below.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Removing the log before each test lets every test compare the whole file against its own entries
// only.
class LibConnection : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove("_serial.log"); }
};

// A device that answers every request with the bytes a test sets.
struct RawDevice {
    // model is declared after mutex and reply, so both exist before its callback can run. The lock
    // lets a test change the answer while the device thread reads it. A byte 0x16 ends each
    // request.
    RawDevice()
        : model(sim::RequestDevice::EndsWith(0x16), [this](const sim::Bytes&) {
              std::lock_guard lock(mutex);
              return reply;
          }) {}
    void Answer(sim::Reply next) {
        std::lock_guard lock(mutex);
        reply = std::move(next);
    }
    std::mutex mutex;
    sim::Reply reply;
    sim::RequestDevice model;
};

} // namespace

// Each entry is the tag, the byte count in brackets and the bytes in hex. Under it comes an
// indented line of characters, where bytes 0x20 to 0x7E appear as themselves and all others as
// [XX]. So 0x7F, 0x00 and 0xFF are bracketed, and each line ends with CR LF.
TEST_F(LibConnection, LogEntryShowsBytesInHexAndAsCharacters) {
    CPolaczenie link;
    const std::uint8_t bytes[] = {0x41, 0x0D};
    link.LogBytes("serial.send", bytes);
    const std::uint8_t edge[] = {0x20, 0x7E, 0x7F, 0x00, 0xFF};
    link.LogBytes("serial.recv", edge);
    EXPECT_EQ(ReadFile("_serial.log"), " serial.send (2)  41 0D\r\n"
                                       "           A[0D]\r\n"
                                       " serial.recv (5)  20 7E 7F 00 FF\r\n"
                                       "            ~[7F][00][FF]\r\n");
}

TEST_F(LibConnection, LogThatIsNoRegularFileIsSkippedWithoutWaiting) {
    // A FIFO nobody reads would hold an append for ever.
    ASSERT_EQ(::mkfifo("_serial.log", 0600), 0);
    const auto start = Clock::now();
    // Running in a child process with a 10 s limit keeps a blocked append from hanging the test.
    // The call must finish within 5 s, and the FIFO must still be there afterwards.
    const auto result = RunInChild(
        [] {
            CPolaczenie link;
            const std::uint8_t bytes[] = {0x41};
            link.LogBytes("serial.send", bytes);
            return std::string("logged");
        },
        10s);
    EXPECT_EQ(result, std::optional<std::string>("logged"));
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_TRUE(std::filesystem::is_fifo("_serial.log"));
    std::filesystem::remove("_serial.log");
}

// The log link belongs to nobody in a sticky folder writable by all, so the first entry is not
// written through it and victim.txt stays unchanged. Once lchown makes the link the caller's own,
// the second entry is appended to victim.txt.
TEST_F(LibConnection, LogThroughALinkAnotherUserPlantedIsSkipped) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "links of another user are made by root only";
    }
    // The current folder sticky and writable by all, its log a link of another user.
    ASSERT_TRUE(SharedFolder("shared", 01777, ::geteuid()));
    WriteFile("victim.txt", "old\r\n");
    ASSERT_TRUE(PlantLink("../victim.txt", "shared/_serial.log", kNobody));
    const auto result = RunInChild([] {
        if (::chdir("shared") != 0) {
            return std::string("no folder");
        }
        CPolaczenie link;
        const std::uint8_t bytes[] = {0x41};
        link.LogBytes("serial.send", bytes);
        std::string seen = ReadFile("../victim.txt") + "|";
        // The caller's own link there is followed.
        if (::lchown("_serial.log", ::geteuid(), ::getegid()) != 0) {
            return std::string("no lchown");
        }
        link.LogBytes("serial.send", bytes);
        return seen + ReadFile("../victim.txt");
    });
    EXPECT_EQ(result, std::optional<std::string>(
                          "old\r\n|old\r\n serial.send (1)  41\r\n           A\r\n"));
    EXPECT_TRUE(std::filesystem::is_symlink("shared/_serial.log"));
    std::filesystem::remove_all("shared");
    std::filesystem::remove("victim.txt");
}

TEST_F(LibConnection, SerialReadThatGetsNothingStillLogsAnEntry) {
    RawDevice raw;
    sim::PtyDevice device(raw.model);
    ScopedComPort com(4, device.SlavePath());
    CPolaczenie link;
    ASSERT_EQ(link.Open("COM4", LinkType::Serial), 0);
    EXPECT_EQ(link.Type(), LinkType::Serial);
    link.SetReadTimeouts({.interval = 50, .perByte = 10, .constant = 100});
    std::uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(link.Read(&byte, 1), 0);
    const auto elapsed = MsSince(start);
    EXPECT_GE(elapsed, 108); // the library time-out plus 10 ms for the one byte
    // The 1500 ms above the 110 ms time-out leaves room for a slow machine.
    EXPECT_LT(elapsed, 110 + 1500);
    // An empty read is logged with count 0 and an empty character line.
    EXPECT_EQ(ReadFile("_serial.log"), " serial.recv (0) \r\n           \r\n");
}

// ScopedComPort maps a name such as COM4 to a device path. COM4 is held exclusively while open,
// and a mapping to a missing path fails. COM0, LPT4 and COM4x are refused as names.
TEST_F(LibConnection, SerialPortIsOpenedExclusivelyThroughThePortRule) {
    RawDevice raw;
    sim::PtyDevice device(raw.model);
    ScopedComPort com(4, device.SlavePath());
    CPolaczenie first;
    ASSERT_EQ(first.Open("COM4", LinkType::Serial), 0);
    CPolaczenie second;
    EXPECT_EQ(second.Open("COM4", LinkType::Serial), 1) << "held by the first connection";
    first.ClosePort();
    EXPECT_FALSE(first.IsPortOpen());
    EXPECT_EQ(second.Open("COM4", LinkType::Serial), 0);

    ScopedComPort missing(5, "/nonexistent/tty");
    EXPECT_EQ(CPolaczenie().Open("COM5", LinkType::Serial), 1);
    EXPECT_EQ(CPolaczenie().Open("COM0", LinkType::Serial), 1);
    EXPECT_EQ(CPolaczenie().Open("LPT4", LinkType::Serial), 1);
    EXPECT_EQ(CPolaczenie().Open("COM4x", LinkType::Serial), 1);
}

// The recorder sees exactly two line operations for one write: a purge before the bytes and a
// drain after them. The bytes are logged under serial.send.
TEST_F(LibConnection, SerialWriteClearsThePortFirstWaitsUntilTheBytesLeftAndLogsThem) {
    RawDevice raw;
    sim::PtyDevice device(raw.model);
    ScopedComPort com(4, device.SlavePath());
    auto line = std::make_shared<SerialLineRecorder>();
    ScopedSerialLine installed(line);
    CPolaczenie link;
    ASSERT_EQ(link.Open("COM4", LinkType::Serial), 0);
    const std::uint8_t bytes[] = {0x4D, 0x01, 0x16};
    EXPECT_EQ(link.Write(bytes, 3), 0);
    ASSERT_TRUE(device.WaitForReceived(3, 2000ms));
    EXPECT_EQ(device.Received(), (sim::Bytes{0x4D, 0x01, 0x16}));
    ASSERT_EQ(line->Entries().size(), 2u);
    EXPECT_EQ(line->Entries()[0].op, Op::Purge);
    EXPECT_EQ(line->Entries()[1].op, Op::Drain);
    EXPECT_EQ(ReadFile("_serial.log"), " serial.send (3)  4D 01 16\r\n           M[01][16]\r\n");
    // Far more than any request of the library: refused.
    const std::vector<std::uint8_t> huge(CPolaczenie::kMaxSerialWrite + 1, 0x55);
    EXPECT_EQ(link.Write(huge.data(), static_cast<int>(huge.size())), 1);
}

// The device answers the break with 0x00 after 5 ms. WakeUp sets the break, waits for that byte,
// clears the break and logs the byte as received.
TEST_F(LibConnection, WakeUpHoldsTheBreakUntilAByteComes) {
    RawDevice raw;
    raw.model.AnswerBreakWith(sim::Reply{.bytes = {0x00}, .delay = 5ms});
    sim::PtyDevice device(raw.model);
    ScopedComPort com(4, device.SlavePath());
    auto line = BreakingLine(device);
    ScopedSerialLine installed(line);
    CPolaczenie link;
    ASSERT_EQ(link.Open("COM4", LinkType::Serial), 0);
    link.SetReadTimeouts({.interval = 50, .perByte = 10, .constant = kTimeoutMs});
    EXPECT_EQ(link.WakeUp(), 0);
    const auto entries = line->Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].op, Op::BreakOn);
    EXPECT_EQ(entries[1].op, Op::BreakOff);
    EXPECT_EQ(ReadFile("_serial.log"), " serial.recv (1)  00\r\n           [00]\r\n");
}

// With kSilenceMs as the time-out no byte comes, so WakeUp returns 1.
TEST_F(LibConnection, WakeUpWithoutAnswerFails) {
    RawDevice raw;
    sim::PtyDevice device(raw.model);
    ScopedComPort com(4, device.SlavePath());
    auto line = std::make_shared<SerialLineRecorder>();
    ScopedSerialLine installed(line);
    CPolaczenie link;
    ASSERT_EQ(link.Open("COM4", LinkType::Serial), 0);
    link.SetReadTimeouts({.interval = 50, .perByte = 10, .constant = kSilenceMs});
    EXPECT_EQ(link.WakeUp(), 1);
    EXPECT_EQ(line->Count(Op::BreakOff), 1u) << "the break is cleared also without answer";
}

// Each malformed address returns 1. RefusingPort supplies a port where the connect is refused,
// which also returns 1.
TEST_F(LibConnection, TcpAddressNeedsExactlyOneColon) {
    EXPECT_EQ(CPolaczenie().Open("127.0.0.1", LinkType::Tcp), 1);
    EXPECT_EQ(CPolaczenie().Open("127.0.0.1:502:1", LinkType::Tcp), 1);
    EXPECT_EQ(CPolaczenie().Open("", LinkType::Tcp), 1);
    EXPECT_EQ(CPolaczenie().Open("localhost:502", LinkType::Tcp), 1) << "not dotted numbers";
    // A port text that is no number names no port.
    EXPECT_EQ(CPolaczenie().Open("127.0.0.1:x1", LinkType::Tcp), 1);
    const sim::RefusingPort nobody;
    const std::string refused = "127.0.0.1:" + std::to_string(nobody.Port());
    EXPECT_EQ(CPolaczenie().Open(refused, LinkType::Tcp), 1);
}

// accept takes each connection the link made. A recv of 0 means end of stream, so the second Open
// closed the first socket and CloseSocket closed the second.
TEST_F(LibConnection, TcpOpenConnectsAndASecondOpenClosesTheFirstSocket) {
    const LoopbackListener server;
    const int listener = server.Fd();
    const std::string text = server.Address();

    CPolaczenie link;
    ASSERT_EQ(link.Open(text, LinkType::Tcp), 0);
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(link.Type(), LinkType::Tcp);
    const int first = ::accept(listener, nullptr, nullptr);
    ASSERT_EQ(link.Open(text, LinkType::Tcp), 0);
    const int second = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    char byte = 0;
    EXPECT_EQ(::recv(first, &byte, 1, 0), 0) << "the old connection was closed";
    EXPECT_EQ(link.CloseSocket(), 0);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(::recv(second, &byte, 1, 0), 0);
    EXPECT_EQ(link.CloseSocket(), 0) << "nothing left to close";
    ::close(first);
    ::close(second);
}

// The device sends three bytes and then closes. Read returns the three it got out of the ten
// asked, well inside the TCP wait of kLongTimeoutMs / 1000 seconds.
TEST_F(LibConnection, TcpReadReturnsWhatCameBeforeThePeerClosed) {
    RawDevice raw;
    raw.Answer(sim::Reply{.bytes = {0x53, 0x01, 0x02}, .after = sim::After::Close});
    sim::TcpDevice device(raw.model);
    CPolaczenie link;
    ASSERT_EQ(link.Open("127.0.0.1:" + std::to_string(device.Port()), LinkType::Tcp), 0);
    link.SetTcpWait(kLongTimeoutMs / 1000, 0);
    const std::uint8_t request[] = {0x16};
    ASSERT_EQ(link.Write(request, 1), 0);
    std::uint8_t buffer[10] = {};
    const auto start = Clock::now();
    // Once the peer is gone the passes run out at once.
    const int got = link.Read(buffer, 10);
    EXPECT_EQ(got, 3);
    EXPECT_LT(Clock::now() - start, kNoWait);
    EXPECT_EQ(buffer[0], 0x53);
    EXPECT_FALSE(std::filesystem::exists("_serial.log")) << "TCP transfers are not logged";
}

// The default wait is 30 s. SetTcpWait(0, 200000) gives 200 ms, as the 195 ms lower bound shows,
// and a Read with no data returns 0 after about that long.
TEST_F(LibConnection, TcpReadWaitsTheTcpWaitPerPass) {
    RawDevice raw;
    sim::TcpDevice device(raw.model);
    CPolaczenie link;
    EXPECT_EQ(link.TcpWaitSeconds(), 30);
    ASSERT_EQ(link.Open("127.0.0.1:" + std::to_string(device.Port()), LinkType::Tcp), 0);
    link.SetTcpWait(0, 200000);
    std::uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(link.Read(&byte, 1), 0);
    EXPECT_GE(MsSince(start), 195);
    EXPECT_LT(MsSince(start), 200 + 1500);
}

TEST_F(LibConnection, ReplyTimeOutStartsOnceTheRequestHasLeftTheLine) {
    // The request needs 900 ms on the line and the reply comes 500 ms after the request
    // arrived: a time-out of 300 ms catches it only when counted from the end of the drain.
    RawDevice raw;
    raw.Answer(sim::Reply{.bytes = {0x53, 0x16}, .delay = 500ms});
    sim::PtyDevice device(raw.model);
    ScopedComPort com(4, device.SlavePath());
    // A line whose output takes its time to leave, as at a few hundred baud.
    auto line = std::make_shared<SerialLineRecorder>();
    line->SetHooks({.onDrain = [] { std::this_thread::sleep_for(900ms); }});
    ScopedSerialLine installed(line);
    CPolaczenie link;
    ASSERT_EQ(link.Open("COM4", LinkType::Serial), 0);
    link.SetReadTimeouts({.interval = 50, .perByte = 10, .constant = 300});
    const std::uint8_t request[] = {0x4D, 0x16};
    const auto start = Clock::now();
    ASSERT_EQ(link.Write(request, 2), 0);
    EXPECT_GE(MsSince(start), 890) << "the write returns once the bytes have left";
    std::uint8_t reply[2] = {};
    EXPECT_EQ(link.Read(reply, 2), 2);
    EXPECT_EQ(reply[0], 0x53);
}

// A leading zero is allowed up to five digits, so "0" + port passes only for a port of fewer than
// five digits. Port + 65536 is refused rather than cut to 16 bits, which would name the listening
// port. An address needs exactly four plain decimal parts up to 255, with no sign, blank or hex
// prefix.
TEST_F(LibConnection, TcpPortBeyondSixteenBitsOrFiveDigitsIsRefusedBeforeConnecting) {
    RawDevice raw;
    sim::TcpDevice device(raw.model);
    const std::string port = std::to_string(device.Port());
    struct Case {
        std::string address;
        int result;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, 0},
        {"127.000.000.001:" + port, 0}, // every number read as decimal
        {"127.0.0.1:0" + port, port.size() < 5 ? 0 : 1},
        {"127.0.0.1:" + std::to_string(device.Port() + 65536), 1}, // once port + 65536
        {"127.0.0.1:65536", 1},
        {"127.0.0.1:000080", 1},
        {"127.0.0.1:99999999999", 1},
        {"127.0.0.256:" + port, 1},
        {"127.0.1:" + port, 1},
        {"127.0.0.1.1:" + port, 1},
        {"127..0.1:" + port, 1},
        {"127.0.0.-1:" + port, 1},
        {" 127.0.0.1:" + port, 1},
        {"+127.0.0.1:" + port, 1},
        {"127.0.0.-0:" + port, 1},
        {"127.0.0.+1:" + port, 1},
        {"127.0.0. 1:" + port, 1},
        {"127.0.0.1 :" + port, 1},
        {"0x7f.0.0.1:" + port, 1},
        {"0.0.0.0:" + port, 1}, // this network, no host: never the local one
        {"0.0.0.1:" + port, 1},
    };
    for (const auto& c : cases) {
        CPolaczenie link;
        EXPECT_EQ(link.Open(c.address, LinkType::Tcp), c.result) << c.address;
    }
    in_addr address{};
    ASSERT_TRUE(tervik::ParseDottedAddress("010.001.000.255", address));
    EXPECT_EQ(ntohl(address.s_addr), 0x0A0100FFu) << "leading zeros are not octal";
}

// Space, tab, CR and LF around the digits are allowed. One to five digits giving 1 to 65535 pass.
// On refusal parsed keeps its 7, so the output is written only on success.
TEST_F(LibConnection, PortTextIsDigitsOfAPortWithBlanksAroundAndNothingElse) {
    struct Case {
        std::string_view text;
        int port; // 0: refused
    };
    const Case cases[] = {
        {"4001", 4001},   {" 4001 ", 4001}, {"\t4001\r\n", 4001},
        {"65535", 65535}, {"1", 1},         {"04001", 4001},
        {"", 0},          {"   ", 0},       {"0", 0},
        {"00000", 0},     {"65536", 0},     {"65537", 0},
        {"123456", 0},    {"004001", 0}, // more than five digits
        {"abc", 0},       {"18437x", 0},    {"x1", 0},
        {"40 01", 0},     {"-1", 0},        {"+80", 0},
        {"0x10", 0},
    };
    for (const Case& c : cases) {
        std::uint16_t parsed = 7;
        EXPECT_EQ(tervik::ParsePort(c.text, parsed), c.port != 0) << '"' << c.text << '"';
        EXPECT_EQ(parsed, c.port != 0 ? c.port : 7) << '"' << c.text << '"';
    }
}

// getsockopt on the link's socket shows that Open turned TCP_NODELAY on.
TEST_F(LibConnection, TcpSocketSendsWithoutDelay) {
    RawDevice raw;
    sim::TcpDevice device(raw.model);
    CPolaczenie link;
    ASSERT_EQ(link.Open("127.0.0.1:" + std::to_string(device.Port()), LinkType::Tcp), 0);
    int noDelay = 0;
    socklen_t length = sizeof(noDelay);
    ASSERT_EQ(::getsockopt(link.Socket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
}

// Open gives up after about the 300 ms set here rather than the 21000 ms default. It returns 1 and
// leaves the socket at -1.
TEST_F(LibConnection, UnansweredTcpConnectGivesUp) {
    EXPECT_EQ(CPolaczenie::kConnectTimeoutMs, 21000);
    sim::SilentListener silent;
    CPolaczenie link;
    link.SetConnectTimeout(300);
    const auto start = Clock::now();
    EXPECT_EQ(link.Open("127.0.0.1:" + std::to_string(silent.Port()), LinkType::Tcp), 1);
    EXPECT_GE(MsSince(start), 290);
    EXPECT_LT(MsSince(start), 300 + 3000);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(link.Socket(), -1);
}

// SetLine fails while no port is open, and accepts each listed speed from 300 to 19200.
TEST_F(LibConnection, SerialLineTakesEverySpeedAndLeavesTheSpeedForZero) {
    RawDevice raw;
    sim::PtyDevice device(raw.model);
    ScopedComPort com(4, device.SlavePath());
    CPolaczenie link;
    EXPECT_FALSE(link.SetLine(9600, serialline::Parity::None)) << "no port open";
    ASSERT_EQ(link.Open("COM4", LinkType::Serial), 0);
    for (const int baud : {300, 600, 1200, 2400, 4800, 9600, 14400, 19200}) {
        EXPECT_TRUE(link.SetLine(baud, serialline::Parity::Even)) << baud;
    }
    EXPECT_TRUE(link.SetLine(2400, serialline::Parity::Odd));
    EXPECT_TRUE(link.SetLine(4800, serialline::Parity::None));
    // A line in canonical mode with echo, as a fresh terminal is: 0 sets all but the speed.
    const int fd = ::open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    settings.c_lflag |= ICANON | ECHO;
    settings.c_iflag |= ICRNL;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &settings), 0);
    EXPECT_TRUE(link.SetLine(0, serialline::Parity::None)) << "B0 would hang up the line";
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(settings.c_iflag & ICRNL, 0u);
    EXPECT_EQ(::cfgetospeed(&settings), B4800) << "the speed stays";
    // A negative speed is handled like 0: the settings are applied and the line keeps 4800.
    EXPECT_TRUE(link.SetLine(-5, serialline::Parity::None));
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), B4800);
    ::close(fd);
    // The write purges first and waits until the bytes have left the line.
    const std::uint8_t bytes[] = {0x4D, 0x16};
    EXPECT_EQ(link.Write(bytes, 2), 0);
    link.ClosePort();

    // A device that is no terminal is no port.
    ScopedComPort null(4, "/dev/null");
    EXPECT_EQ(link.Open("COM4", LinkType::Serial), 1);
    EXPECT_FALSE(link.IsPortOpen());
}
