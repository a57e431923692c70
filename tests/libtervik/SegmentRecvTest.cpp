// The segment read, the model of every exported operation: over the serial port and TCP.

#include "LibTestSupport.h"

#include <gtest/gtest.h>

#include "libtervik/LibraryTexts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>

using namespace libtest;
using Op = SerialLineRecorder::Op;

namespace {

// A fresh copy is built on each call. It serves both as the meter's memory and as the expected
// result, and it includes a negative field and a value wider than 16 bits.
sim::TerviLibMemory SampleMemory() {
    sim::TerviLibMemory memory;
    memory.segmentA = {1, 2, -3, 0x1234, 0x00012345, 7, 8, 1, 9};
    for (int i = 0; i < 16; ++i) {
        // The first twelve B1 entries are multiples of 1000, and the last four alternate between 2
        // and 0. For example, i = 3 gives 3000, i = 12 gives 2 and i = 13 gives 0.
        memory.segmentB1[static_cast<std::size_t>(i)] = i < 12 ? 1000 * i : (i % 2 == 0 ? 2 : 0);
        memory.segmentB2[static_cast<std::size_t>(i)] = i + 1;
    }
    return memory;
}

} // namespace

TEST(LibSegmentRecv, ReadsAllThreeSegmentsOverTheSerialPort) {
    MeterBench bench;
    bench.meter.SetMemory(SampleMemory());
    std::array<int, 9> a{};
    std::array<int, 16> b1{};
    std::array<int, 16> b2{};
    ASSERT_EQ(libTerviSegmentRecv(a.data(), b1.data(), b2.data()), 0);
    EXPECT_EQ(a, SampleMemory().segmentA);
    EXPECT_EQ(b1, SampleMemory().segmentB1);
    EXPECT_EQ(b2, SampleMemory().segmentB2);
    EXPECT_EQ(LastError(), "");
    // One A read is followed by two B reads.
    EXPECT_EQ(bench.meter.Commands(), (std::vector<std::uint8_t>{0x2A, 0x2C, 0x2C}));
    // The two B requests carry the data byte 1 and then 2, so B1 is read before B2.
    EXPECT_EQ(RequestsWith(bench.meter, 0x2C), (std::vector<sim::Bytes>{{1}, {2}}));
    // A 5 ms pause before each B segment, none before A.
    const auto pauses = bench.pauses.Pauses();
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].ms, 5);
    // requestsBefore counts the requests the meter had received when the pause ran. A value of 1
    // places the first pause after the A request and before B1; a value of 2 places the second
    // after B1.
    EXPECT_EQ(pauses[0].requestsBefore, 1u);
    EXPECT_EQ(pauses[1].requestsBefore, 2u);
    // The port was set up as asked: 9600 baud, no parity, DTR and RTS on.
    const auto entries = bench.line->Entries();
    ASSERT_FALSE(entries.empty());
    // Configure is the first call on the line, made before anything is sent.
    EXPECT_EQ(entries[0].op, Op::Configure);
    EXPECT_EQ(entries[0].settings.baudRate, 9600);
    EXPECT_EQ(entries[0].settings.parity, serialline::Parity::None);
    EXPECT_EQ(bench.line->Count(Op::RaiseModemLines), 1u);
    // The default bench sends no break, unlike MeterBench(1) in the next test.
    EXPECT_EQ(bench.line->Count(Op::BreakOn), 0u);
}

TEST(LibSegmentRecv, WithoutSegmentsOpensWakesAndClosesThePort) {
    MeterBench bench(1);
    libTerviGetLastError(nullptr);
    // With all three pointers null nothing is read, yet the port is still opened, woken by a break
    // and closed.
    ASSERT_EQ(libTerviSegmentRecv(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(bench.meter.BreakCount(), 1u);
    EXPECT_TRUE(bench.meter.Received().empty());
    EXPECT_TRUE(bench.pauses.Pauses().empty());
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
    const auto entries = bench.line->Entries();
    ASSERT_GE(entries.size(), 2u);
    // The break is cleared just before the close, as the last two recorded calls.
    EXPECT_EQ(entries[entries.size() - 2].op, Op::BreakOff);
    EXPECT_EQ(entries.back().op, Op::Close);
}

TEST(LibSegmentRecv, PortThatCannotBeOpened) {
    // COM number 9 is mapped to a path that does not exist, so the open itself fails.
    ScopedComPort missing(9, "/nonexistent/tty");
    libTerviPortSet(9, 9600, 'E', 0, 1, 1, 0, kTimeoutMs);
    std::array<int, 9> a{};
    // Code -1 stands for the open failure. Its text is the operation's title, then CRLF, then the
    // cause.
    EXPECT_EQ(libTerviSegmentRecv(a.data(), nullptr, nullptr), -1);
    EXPECT_EQ(LastError(), W1250("Odczyt segmentu danych:\r\nBłąd otwarcia portu COM!"));
}

TEST(LibSegmentRecv, DeviceThatIsNoTerminalIsRefusedAndClosed) {
    WriteFile("not-a-tty", "");
    // Both paths can be opened but neither one is a terminal, and both get the same open-failure
    // code.
    for (const char* path : {"not-a-tty", "/dev/null"}) {
        ScopedComPort com(9, path);
        libTerviPortSet(9, 9600, 'N', 0, 1, 1, 0, kTimeoutMs);
        EXPECT_EQ(libTerviSegmentRecv(nullptr, nullptr, nullptr), -1) << path;
        EXPECT_EQ(LastError(), W1250("Odczyt segmentu danych:\r\nBłąd otwarcia portu COM!"));
    }
    // The regular file's descriptor was released after the refusal.
    EXPECT_TRUE(PortIsFree("not-a-tty")) << "the device was closed";
}

TEST(LibSegmentRecv, RefusedLineSettingFailsTheOpenAndClosesThePort) {
    MeterBench bench;
    for (const auto refused : {Op::Configure, Op::RaiseModemLines}) {
        // The system's line, with one call refused.
        auto line = std::make_shared<SerialLineRecorder>();
        line->SetRefused(refused, true);
        ScopedSerialLine installed(line);
        std::array<int, 9> a{};
        EXPECT_EQ(libTerviSegmentRecv(a.data(), nullptr, nullptr), -1);
        EXPECT_EQ(LastError(), W1250("Odczyt segmentu danych:\r\nBłąd otwarcia portu COM!"));
        // Even a failed set-up releases the device.
        EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
    }
    EXPECT_TRUE(bench.meter.Received().empty());
}

TEST(LibSegmentRecv, SpeedZeroStillSetsRawModeAndParity) {
    MeterBench bench;
    bench.meter.SetMemory(SampleMemory());
    // The terminal as a fresh one is: canonical, with echo and CR to LF, at 4800 baud.
    const int fd = ::open(bench.device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    // Canonical mode, echo and signals are switched on so that clearing them by the library can be
    // seen.
    settings.c_lflag |= ICANON | ECHO | ISIG;
    settings.c_iflag |= ICRNL;
    ::cfsetspeed(&settings, B4800);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &settings), 0);
    // A speed of 0 is given together with parity 'O'.
    libTerviPortSet(MeterBench::kComNumber, 0, 'O', 0, 1, 1, 0, kTimeoutMs);
    std::array<int, 9> a{};
    ASSERT_EQ(libTerviSegmentRecv(a.data(), nullptr, nullptr), 0);
    EXPECT_EQ(a, SampleMemory().segmentA);
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_iflag & ICRNL, 0u);
    // The 4800 baud set above survives, because speed 0 keeps the line's own speed.
    EXPECT_EQ(::cfgetospeed(&settings), B4800);
    ::close(fd);
    const auto entries = bench.line->Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].op, Op::Configure);
    EXPECT_EQ(entries[0].settings.baudRate, 0);
    EXPECT_EQ(entries[0].settings.parity, serialline::Parity::Odd)
        << "the parity is set all the same";
    EXPECT_EQ(entries[0].settings.noSpeed, serialline::NoSpeed::LineSpeedKept);
}

TEST(LibSegmentRecv, PortHeldByAnotherProgram) {
    MeterBench bench;
    // The holder takes an exclusive, non-blocking flock on the same device.
    const int holder = ::open(bench.device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // While the lock is held, the library fails with the open-failure code.
    EXPECT_EQ(libTerviSegmentRecv(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(LastError(), W1250("Odczyt segmentu danych:\r\nBłąd otwarcia portu COM!"));
    ::close(holder);
    // Closing the holder drops the lock, and the same call then succeeds.
    EXPECT_EQ(libTerviSegmentRecv(nullptr, nullptr, nullptr), 0);
}

TEST(LibSegmentRecv, RefusedTcpConnection) {
    const sim::RefusingPort refused;
    const std::string address = "127.0.0.1:" + std::to_string(refused.Port());
    libTerviTcpipSet(address.c_str(), 1, 1, 0, 0, kTimeoutMs);
    // A refused connect gives code -1 with the TCP/IP open text.
    EXPECT_EQ(libTerviSegmentRecv(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(LastError(), W1250("Odczyt segmentu danych:\r\nBłąd otwarcia połączenia TCP/IP"));
    libTerviTcpipSet(nullptr, 1, 1, 0, 0, kTimeoutMs);
    EXPECT_EQ(libTerviSegmentRecv(nullptr, nullptr, nullptr), -1) << "no address at all";
}

TEST(LibSegmentRecv, AddressOfThisNetworkIsRefusedWithoutConnecting) {
    // Linux takes 0.0.0.0/8 for the local host: a listener there must hear nothing.
    const LoopbackListener listener;
    const std::string port = std::to_string(listener.Port());
    for (const std::string host : {"0.0.0.0", "0.1.2.3", "000.255.255.255"}) {
        const std::string text = host + ":" + port;
        libTerviTcpipSet(text.c_str(), 1, 1, 0, 0, kSilenceMs);
        std::array<int, 9> a{};
        EXPECT_EQ(libTerviSegmentRecv(a.data(), nullptr, nullptr), -1) << text;
        EXPECT_EQ(LastError(), W1250("Odczyt segmentu danych:\r\nBłąd otwarcia połączenia TCP/IP"));
        // A poll with a zero timeout reports at once whether a connection is waiting on the
        // listener.
        pollfd entry{listener.Fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, 0), 0) << text << " reached the listener";
    }
}

TEST(LibSegmentRecv, PortTextThatNamesNoPortIsRefusedWithoutConnecting) {
    const LoopbackListener listener;
    const std::string port = std::to_string(listener.Port());
    // The first three once reached the listener's port by their leading digits.
    const std::string texts[] = {
        "127.0.0.1:" + port + "x",
        "127.0.0.1:" + port + " x",
        "127.0.0.1:" + port + ".0",
        "127.0.0.1:+" + port,
        "127.0.0.1:",
        "127.0.0.1: ",
        "127.0.0.1:0",
        "127.0.0.1:abc",
        "127.0.0.1:65536",
    };
    for (const std::string& text : texts) {
        libTerviTcpipSet(text.c_str(), 1, 1, 0, 0, kSilenceMs);
        EXPECT_EQ(libTerviSegmentRecv(nullptr, nullptr, nullptr), -1) << text;
        EXPECT_EQ(LastError(), W1250("Odczyt segmentu danych:\r\nBłąd otwarcia połączenia TCP/IP"))
            << text;
        pollfd entry{listener.Fd(), POLLIN, 0};
        // A connection that got through is accepted and closed, so it cannot make the next round's
        // poll fire.
        if (::poll(&entry, 1, 0) != 0) {
            ADD_FAILURE() << text << " reached the listener";
            ::close(::accept(listener.Fd(), nullptr, nullptr));
        }
    }
    // Blanks around the digits are allowed: this one connects.
    const std::string padded = "127.0.0.1: " + port + " ";
    libTerviTcpipSet(padded.c_str(), 1, 1, 0, 0, kSilenceMs);
    EXPECT_EQ(libTerviSegmentRecv(nullptr, nullptr, nullptr), 0);
    pollfd entry{listener.Fd(), POLLIN, 0};
    // The poll may wait up to 5 s; a result of 1 shows that the padded form really connected.
    EXPECT_EQ(::poll(&entry, 1, 5000), 1);
}

TEST(LibSegmentRecv, ReplyToB1ThatNeverComes) {
    MeterBench bench(0, 1, 1, 0, kSilenceMs);
    bench.meter.SetMemory(SampleMemory());
    // The meter stays silent on every B read, while the A read is still answered.
    bench.meter.Plan(0x2C, {.silent = true});
    std::array<int, 9> a{};
    std::array<int, 16> b1{};
    std::array<int, 16> b2{};
    // Code -4 marks a failure at B1. An A failure gives -3 and a B2 failure gives -5, as
    // FailuresOfEachSegment shows.
    EXPECT_EQ(libTerviSegmentRecv(a.data(), b1.data(), b2.data()), -4);
    EXPECT_EQ(LastError(), W1250("Pobranie segmentu: Błąd odebrania odpowiedzi!"));
    // Segment A was already filled in before B1 failed.
    EXPECT_EQ(a, SampleMemory().segmentA);
    // After B1 fails, no request for B2 is sent.
    EXPECT_EQ(bench.meter.Commands(), (std::vector<std::uint8_t>{0x2A, 0x2C}));
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
}

// A line whose far end stopped reading keeps every request in the driver's queue: the call
// gives the request up once the drain's bound has passed, the break of the next call does not
// wait for the queue, and neither does the close (the kernel's would, 30 s by default).
TEST(LibSegmentRecv, ALineThatNeverDrainsEndsEachCallInItsOwnTime) {
    for (const int wake : {0, 1}) {
        SCOPED_TRACE(wake == 1 ? "with the break wake-up" : "without a wake-up");
        MeterBench bench(wake);
        // Sixteen bytes stay stuck in the driver's output queue.
        bench.line->SetOutputStuck(16, kClosingTime);
        std::array<int, 9> a{};
        const auto start = Clock::now();
        // Code -3 here comes from the A request, which could not be sent.
        EXPECT_EQ(libTerviSegmentRecv(a.data(), nullptr, nullptr), -3);
        const auto took = Clock::now() - start;
        EXPECT_EQ(LastError(), W1250("Pobranie segmentu: Błąd wysłania polecenia!"));
        // The drain's bound, and no wait for the queue at the break or the close.
        EXPECT_LT(took, std::chrono::milliseconds(serialline::LineTimeMs(16, 9600)) + kNoWait);
        EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
        const auto ops = bench.line->Ops();
        ASSERT_GE(ops.size(), 2u);
        // The queue is discarded just before the close, so the close has nothing left to wait for.
        EXPECT_EQ(ops[ops.size() - 2], Op::DiscardOutput);
        EXPECT_EQ(ops.back(), Op::Close);
        if (wake == 1) {
            const auto on = std::find(ops.begin(), ops.end(), Op::BreakOn);
            ASSERT_NE(on, ops.end());
            // With the wake-up on, the discard also comes before the break, so the break does not
            // wait behind the queue.
            EXPECT_EQ(*(on - 1), Op::DiscardOutput);
        }
    }
}

// A USB adapter whose device stopped taking bytes keeps the requests in its driver's queue,
// and no discard empties it: the call sets no break (the kernel would wait for the queue
// without end), does not wait for the line, and closes the port aside, since the kernel's
// close would wait its closing time. Meanwhile the port is busy: the next call fails to open
// it at once. Once the close has ended the port is free again.
TEST(LibSegmentRecv, ALineWhoseQueueStaysAfterADiscardWaitsForNeitherBreakNorClose) {
    using Discard = SerialLineRecorder::Discard;
    for (const int wake : {0, 1}) {
        SCOPED_TRACE(wake == 1 ? "with the break wake-up" : "without a wake-up");
        MeterBench bench(wake);
        bench.line->SetOutputStuck(
            {.bytes = 16, .discard = Discard::Leaves, .kernelWait = kClosingTime});
        std::array<int, 9> a{};
        auto start = Clock::now();
        // Any failure code will do here; the test only checks that the call returns quickly.
        EXPECT_NE(libTerviSegmentRecv(a.data(), nullptr, nullptr), 0);
        EXPECT_LT(Clock::now() - start, kNoWait);
        EXPECT_EQ(bench.line->Count(Op::Drain), 0u) << "the kept queue was not waited for";
        EXPECT_EQ(bench.line->Count(Op::BreakOn), 0u);
        EXPECT_EQ(bench.meter.BreakCount(), 0u) << "the meter was never woken";

        start = Clock::now();
        // The port is still being closed aside, so this open fails at once.
        EXPECT_EQ(libTerviSegmentRecv(a.data(), nullptr, nullptr), -1);
        EXPECT_EQ(LastError(), W1250("Odczyt segmentu danych:\r\nBłąd otwarcia portu COM!"));
        EXPECT_LT(Clock::now() - start, kNoWait) << "the busy port is refused at once";

        // The device takes the queue at last: the close aside ends.
        EXPECT_EQ(bench.line->Count(Op::Close), 0u) << "still closing aside";
        // Clearing the stuck queue lets the close aside finish.
        bench.line->SetOutputStuck(0);
        // The wait is bounded at 5 s, so a close that never ends fails the test instead of hanging
        // it.
        ASSERT_TRUE(bench.line->WaitForClose(bench.device.SlavePath(), 5s)) << "closed aside";
        EXPECT_EQ(bench.line->Count(Op::Close), 1u);
        EXPECT_EQ(libTerviSegmentRecv(a.data(), nullptr, nullptr), 0) << "free once closed";
    }
}

TEST(LibSegmentRecv, FailuresOfEachSegment) {
    MeterBench bench;
    std::array<int, 9> a{};
    std::array<int, 16> b{};
    // Thirteen bytes are not a valid length for A, so the reply frame is refused.
    bench.meter.Plan(0x2A, {.data = sim::Bytes(13, 1)});
    EXPECT_EQ(libTerviSegmentRecv(a.data(), b.data(), b.data()), -3);
    EXPECT_EQ(LastError(), W1250("Pobranie segmentu: Zła ramka odpowiedzi!"));
    // The first planned B reply is an ordinary one for B1. The second, of 27 bytes, fails B2 and
    // gives -5.
    bench.meter.Plan(0x2C, {});
    bench.meter.Plan(0x2C, {.data = sim::Bytes(27, 1)});
    // With A null, only the two B segments are read.
    EXPECT_EQ(libTerviSegmentRecv(nullptr, b.data(), b.data()), -5);
    // A short A reply is a success with the first four fields -1.
    bench.meter.Plan(0x2A, {.data = sim::Bytes(10, 1)});
    ASSERT_EQ(libTerviSegmentRecv(a.data(), nullptr, nullptr), 0);
    EXPECT_EQ(a[0], -1);
    EXPECT_EQ(a[3], -1);
    // The four bytes of value 1 make up field 4 in big-endian order.
    EXPECT_EQ(a[4], 0x01010101);
}

TEST(LibSegmentRecv, OverTcpWithoutBreak) {
    sim::TerviLibSim meter;
    meter.SetMemory(SampleMemory());
    sim::TcpDevice device(meter);
    auto line = std::make_shared<SerialLineRecorder>();
    ScopedSerialLine installed(line);
    // Each pause is recorded together with the number of requests the meter had seen.
    PauseRecorder pauses([&] { return meter.Received().size(); });
    const std::string address = "127.0.0.1:" + std::to_string(device.Port());
    libTerviTcpipSet(address.c_str(), 5, 1, 1, 0, kTimeoutMs);
    std::array<int, 9> a{};
    std::array<int, 16> b1{};
    ASSERT_EQ(libTerviSegmentRecv(a.data(), b1.data(), nullptr), 0);
    EXPECT_EQ(a, SampleMemory().segmentA);
    EXPECT_EQ(b1, SampleMemory().segmentB1);
    // No break was sent and the serial line recorder holds no entries, so the serial line was
    // never used.
    EXPECT_EQ(meter.BreakCount(), 0u);
    EXPECT_TRUE(line->Entries().empty());
    ASSERT_EQ(meter.Received().size(), 2u);
    // The frame address is the second argument of libTerviTcpipSet.
    EXPECT_EQ(meter.Received()[0].frame.address, 5);
    // Over TCP there is one 5 ms pause, before B1.
    EXPECT_EQ(pauses.Durations(), std::vector<int>{5});
}

TEST(LibSegmentRecv, LastSettingsCallDecidesTransportAndFlags) {
    MeterBench bench;
    libTerviTcpipSet("127.0.0.1:1", 5, 1, 1, 0, 100);
    // The later port setting wins, so the TCP address set just before it is never tried.
    libTerviPortSet(MeterBench::kComNumber, 2400, 'E', 0, 9, 0, 1, kTimeoutMs);
    bench.meter.SetScramble(false);
    std::array<int, 9> a{};
    ASSERT_EQ(libTerviSegmentRecv(a.data(), nullptr, nullptr), 0);
    const auto received = bench.meter.Received();
    ASSERT_EQ(received.size(), 1u);
    // Address 9 comes from libTerviPortSet, not the 5 given to libTerviTcpipSet.
    EXPECT_EQ(received[0].frame.address, 9);
    EXPECT_TRUE(received[0].headerOverAddressOne);
    EXPECT_EQ(bench.meter.BreakCount(), 0u);
    EXPECT_EQ(bench.line->Entries()[0].settings.baudRate, 2400);
    EXPECT_EQ(bench.line->Entries()[0].settings.parity, serialline::Parity::Even);
}

TEST(LibSegmentRecv, ParityLettersOtherThanEvenAndOddOpenWithoutParity) {
    MeterBench bench;
    struct Case {
        char letter;
        serialline::Parity parity;
    };
    const Case cases[] = {{'E', serialline::Parity::Even}, {'O', serialline::Parity::Odd},
                          {'N', serialline::Parity::None}, {'M', serialline::Parity::None},
                          {'S', serialline::Parity::None}, {'e', serialline::Parity::None}};
    for (const auto& c : cases) {
        libTerviPortSet(MeterBench::kComNumber, 14400, c.letter, 0, 1, 1, 0, kTimeoutMs);
        ASSERT_EQ(libTerviSegmentRecv(nullptr, nullptr, nullptr), 0) << c.letter;
        const auto entries = bench.line->Entries();
        // The recorder keeps entries from all rounds, so the search runs from the end to find this
        // round's Configure.
        const auto configure =
            std::find_if(entries.rbegin(), entries.rend(),
                         [](const SerialLineRecorder::Entry& e) { return e.op == Op::Configure; });
        ASSERT_NE(configure, entries.rend());
        EXPECT_EQ(configure->settings.parity, c.parity) << c.letter;
        EXPECT_EQ(configure->settings.baudRate, 14400);
    }
}

TEST(LibTextsHandedOut, LastErrorIsCutToItsBuffer) {
    tervik::g_lastError.assign(400, 'x');
    char* text = nullptr;
    ASSERT_EQ(libTerviGetLastError(&text), 0);
    ASSERT_NE(text, nullptr);
    // The 400 characters are cut to 355, with a terminating zero at index 355.
    EXPECT_EQ(std::string(text), std::string(355, 'x'));
    EXPECT_EQ(text[355], '\0');
    EXPECT_EQ(libTerviGetLastError(nullptr), 1);
    // The pointer from the earlier call still refers to the same buffer, which the null call
    // emptied.
    EXPECT_EQ(text[0], '\0') << "a null argument still empties the buffer";
    char* version = nullptr;
    ASSERT_EQ(libTerviGetVersion(&version), 0);
    EXPECT_STREQ(version, "LibTervik 0.1.5");
    // The other text functions always return 0.
    EXPECT_EQ(libTerviGetVersion(nullptr), 0);
    EXPECT_EQ(libTerviGetLastFrameSent(nullptr), 0);
    EXPECT_EQ(libTerviGetLastFrameReceived(nullptr), 0);
}

TEST(LibTextsHandedOut, FrameTextsStayAtTheirAddress) {
    MeterBench bench;
    char* sent = nullptr;
    char* received = nullptr;
    // The pointers are taken before the operation runs, so the check below sees the later frames
    // through the same addresses.
    ASSERT_EQ(libTerviGetLastFrameSent(&sent), 0);
    ASSERT_EQ(libTerviGetLastFrameReceived(&received), 0);
    std::array<int, 16> b2{};
    ASSERT_EQ(libTerviSegmentRecv(nullptr, nullptr, b2.data()), 0);
    EXPECT_EQ(std::string(sent), "4d 1 2C 1 0 64 2 BC 16") << "the text changed in place";
    EXPECT_EQ(std::string(received).substr(0, 11), "53 1 2C 1A ") << "26 data bytes";
    char* again = nullptr;
    libTerviGetLastFrameSent(&again);
    // A second request hands out the same address as the first.
    EXPECT_EQ(again, sent);
}
