/*
 * Tests CPort and CWirtelPort against a simulated serial device. SerialBench ties kPort to that
 * device and records each line operation, so the tests check both the results and the order of
 * purge, configure, drain, break and close calls. Helpers map port indexes to device paths and
 * table indexes to baud rates, parity names and wake-up pauses. Timing cases bound elapsed time
 * with kTickGrain below and kSlack or kNoWait above, so they rely on scheduling staying within
 * those margins.
 */
#include "links/CPort.h"
#include "links/CWirtelPort.h"
#include "links/LinkSettings.h"
#include "tests/common/TestSupport.h"
#include "tests/links/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <thread>
#include <vector>

using namespace linktest;
using Op = serialline::SerialLineRecorder::Op;

namespace {

constexpr int kPort = SerialBench::kPortIndex;
// Index 2 of the parity table is NOPARITY and index 5 of the baud table is 9600, as PortTables
// shows.
constexpr int kNoParity = 2;
constexpr int kBaud9600 = 5;

sim::RequestDevice SilentDevice() {
    // A request length that no test reaches and an empty reply: the device takes bytes but never
    // answers.
    return sim::RequestDevice(sim::RequestDevice::LengthIs(1000000),
                              [](const sim::Bytes&) { return sim::Reply{}; });
}

} // namespace

TEST(PortName, PortIndexMapsToDevice) {
    struct Case {
        int portIndex;
        const char* expected;
    };
    // The rule of LibTervik's COM numbers: no number above COM1 is refused.
    const std::vector<Case> cases = {
        {0, "/dev/ttyS0"}, {4, "/dev/ttyS4"}, {255, "/dev/ttyS255"}, {256, "/dev/ttyS256"},
        {-1, ""},          {INT_MIN, ""},     {INT_MAX, ""}};
    // The HABITRA_COM<n+1> variable overrides the path of index n, so it is unset first. INT_MAX
    // is skipped because n + 1 would overflow, and negative indexes have no variable.
    for (const auto& c : cases) {
        if (c.portIndex >= 0 && c.portIndex < INT_MAX) {
            ::unsetenv(("HABITRA_COM" + std::to_string(c.portIndex + 1)).c_str());
        }
        EXPECT_EQ(PortDevicePath(c.portIndex), c.expected) << c.portIndex;
    }
    // ScopedComPort sets the override for index 0 only, so index 1 keeps its default path.
    ScopedComPort com(0, "/tmp/some-line");
    EXPECT_EQ(PortDevicePath(0), "/tmp/some-line");
    EXPECT_EQ(PortDevicePath(1), "/dev/ttyS1");
}

TEST(PortTables, BaudParityAndWakeUpPause) {
    const std::array<int, 8> rates = {300, 600, 1200, 2400, 4800, 9600, 14400, 19200};
    // 19200 pauses 41 ms like 2400, and an index outside the table also gets 41 ms.
    const std::array<std::uint32_t, 8> pauses = {333, 166, 83, 41, 21, 10, 5, 41};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(BaudRateOf(i), rates[i]);
        EXPECT_EQ(std::string(BaudTextOf(i)), std::to_string(rates[i]));
        EXPECT_EQ(WakeUpPauseMs(i), pauses[i]) << i;
    }
    for (int outside : {-1, 8, 100}) {
        EXPECT_EQ(BaudRateOf(outside), 0);
        EXPECT_STREQ(BaudTextOf(outside), "");
        EXPECT_EQ(WakeUpPauseMs(outside), 41U);
        EXPECT_STREQ(ParityNameOf(outside), "");
        EXPECT_FALSE(ParityOf(outside).has_value());
    }
    // Parity indexes follow these names in alphabetical order: 0 even, 1 mark, 2 none, 3 odd, 4
    // space.
    const std::array<const char*, 5> names = {"EVENPARITY", "MARKPARITY", "NOPARITY", "ODDPARITY",
                                              "SPACEPARITY"};
    const std::array<serialline::Parity, 5> parities = {
        serialline::Parity::Even, serialline::Parity::Mark, serialline::Parity::None,
        serialline::Parity::Odd, serialline::Parity::Space};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(ParityNameOf(i), names[i]);
        EXPECT_EQ(ParityOf(i), parities[i]);
    }
}

TEST(PortOpen, SetsTheLineAndTimeouts) {
    auto model = SilentDevice();
    SerialBench bench(model);
    CPort port;
    EXPECT_FALSE(port.IsOpen());
    ASSERT_EQ(port.Open(kPort, kNoParity, kBaud9600), 1);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.m_handle.Timeouts(), CPort::kOpenTimeouts);
    // Exactly three line operations, in this order: a purge, a configure at 9600 without parity
    // and with unsupported speeds refused, then raising the modem lines.
    const auto entries = bench.line->Entries();
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].op, Op::Purge);
    EXPECT_EQ(entries[1].op, Op::Configure);
    EXPECT_EQ(entries[1].settings.baudRate, 9600);
    EXPECT_EQ(entries[1].settings.parity, serialline::Parity::None);
    EXPECT_EQ(entries[1].settings.noSpeed, serialline::NoSpeed::Refused);
    EXPECT_EQ(entries[2].op, Op::RaiseModemLines);

    CWirtelPort wirtel;
    // The CPort must close first, because a held port refuses any second open.
    port.Close();
    // Kind 1, parity 0 and baud 7 give EVENPARITY at 19200, which are stored as texts.
    ASSERT_EQ(wirtel.Open(1, kPort, 0, 7), 1);
    EXPECT_EQ(wirtel.m_handle.Timeouts(), CWirtelPort::kOpenTimeouts);
    EXPECT_EQ(wirtel.m_parityName, "EVENPARITY");
    EXPECT_EQ(wirtel.m_baudText, "19200");
}

TEST(PortOpen, EverySpeedAndParityReachesTheLine) {
    auto model = SilentDevice();
    SerialBench bench(model);
    CWirtelPort port;
    for (int baud = 0; baud < kBaudCount; ++baud) {
        for (int parity = 0; parity < kParityCount; ++parity) {
            // Cleared each round so that the recorded entries belong to this open only.
            bench.line->Clear();
            // 14400 baud has no B constant; the device still takes it.
            ASSERT_EQ(port.Open(1, kPort, parity, baud), 1) << baud << "/" << parity;
            const auto entries = bench.line->Entries();
            ASSERT_GE(entries.size(), 2U);
            // The reopen purged and closed the port first.
            const auto configure = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
                return e.op == Op::Configure;
            });
            ASSERT_NE(configure, entries.end());
            EXPECT_EQ(configure->settings.baudRate, BaudRateOf(baud));
            // ParityOf is dereferenced without a check, since every parity index in this loop is
            // in range.
            EXPECT_EQ(configure->settings.parity, *ParityOf(parity));
        }
    }
}

TEST(PortOpen, RefusesWhatCannotBeAPort) {
    auto model = SilentDevice();
    SerialBench bench(model);
    struct Case {
        const char* what;
        int port, parity, baud;
    };
    // Each case has one argument just outside its range, and both classes must return 0 and stay
    // closed.
    const std::vector<Case> cases = {{"port -1", -1, 2, 5},
                                     {"parity 5", kPort, 5, 5},
                                     {"parity -1", kPort, -1, 5},
                                     {"baud 8", kPort, 2, 8},
                                     {"baud -1", kPort, 2, -1}};
    for (const auto& c : cases) {
        CPort port;
        EXPECT_EQ(port.Open(c.port, c.parity, c.baud), 0) << c.what;
        EXPECT_FALSE(port.IsOpen()) << c.what;
        CWirtelPort wirtel;
        EXPECT_EQ(wirtel.Open(1, c.port, c.parity, c.baud), 0) << c.what;
        EXPECT_FALSE(wirtel.IsOpen()) << c.what;
    }
    // Only device kind 1 is a port here; the texts change even when the open fails.
    CWirtelPort wirtel;
    for (int kind : {0, 2, 3}) {
        EXPECT_EQ(wirtel.Open(kind, kPort, 3, 6), 0) << kind;
        EXPECT_FALSE(wirtel.IsOpen());
    }
    EXPECT_EQ(wirtel.m_parityName, "ODDPARITY");
    EXPECT_EQ(wirtel.m_baudText, "14400");
    // An out-of-range parity 9 and baud 9 clear both texts to empty strings.
    EXPECT_EQ(wirtel.Open(1, kPort, 9, 9), 0);
    EXPECT_EQ(wirtel.m_parityName, "");
    EXPECT_EQ(wirtel.m_baudText, "");
}

TEST(PortOpen, MissingDeviceFails) {
    testsupport::ScopedWorkDir dir;
    const QString missing = dir.FilePath("no-such-tty");
    ScopedComPort com(kPort, missing.toStdString());
    CPort port;
    // The override points at a path inside a fresh work directory that does not exist, and both
    // classes must return 0.
    EXPECT_EQ(port.Open(kPort, kNoParity, kBaud9600), 0);
    CWirtelPort wirtel;
    EXPECT_EQ(wirtel.Open(1, kPort, kNoParity, kBaud9600), 0);
    EXPECT_FALSE(QFile::exists(missing)); // never created
}

TEST(PortOpen, NonTerminalFails) {
    testsupport::ScopedWorkDir dir;
    const QString plain = dir.FilePath("plain-file");
    ASSERT_TRUE(testsupport::WriteBytes(plain, "x"));
    // Both paths exist but are not terminals, and the open must still fail.
    for (const std::string& path : {plain.toStdString(), std::string("/dev/null")}) {
        ScopedComPort com(kPort, path);
        CPort port;
        EXPECT_EQ(port.Open(kPort, kNoParity, kBaud9600), 0) << path;
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST(PortOpen, RefusedLineSettingFails) {
    auto model = SilentDevice();
    SerialBench bench(model);
    // Modem lines that the device refuses to raise (not a line without them) count as well.
    for (const Op refused : {Op::Configure, Op::RaiseModemLines}) {
        // The refusal is lifted again at the end of each round, so the next round starts from a
        // working line.
        bench.line->SetRefused(refused, true);
        CPort port;
        EXPECT_EQ(port.Open(kPort, kNoParity, kBaud9600), 0);
        EXPECT_FALSE(port.IsOpen());
        CWirtelPort wirtel;
        EXPECT_EQ(wirtel.Open(1, kPort, kNoParity, kBaud9600), 0);
        bench.line->SetRefused(refused, false);
        EXPECT_EQ(wirtel.Open(1, kPort, kNoParity, kBaud9600), 1) << "the failed opens let go";
    }
}

TEST(PortOpen, HeldPortFailsUntilReleased) {
    // The device answers 0x42 after one request byte, which lets the test show that the first
    // holder still works after the refused opens.
    auto model = AnsweringDevice(1, sim::Reply{.bytes = {0x42}});
    SerialBench bench(model);
    CPort first;
    ASSERT_EQ(first.Open(kPort, kNoParity, kBaud9600), 1);
    CWirtelPort second;
    EXPECT_EQ(second.Open(1, kPort, kNoParity, kBaud9600), 0);
    CPort third;
    EXPECT_EQ(third.Open(kPort, kNoParity, kBaud9600), 0);
    // The holder is unharmed.
    const std::uint8_t query = 0x01;
    ASSERT_EQ(first.Write({&query, 1}), 1);
    std::array<std::uint8_t, 1> answer{};
    EXPECT_EQ(first.ReadTimed(answer, kLongTimeoutMs), 1);
    EXPECT_EQ(answer[0], 0x42);
    first.Close();
    // Closing the holder frees the device for the next open.
    EXPECT_EQ(second.Open(1, kPort, kNoParity, kBaud9600), 1);
}

TEST(PortOpen, FailedReopenLeavesThePortClosed) {
    auto model = SilentDevice();
    SerialBench bench(model);
    CWirtelPort port;
    ASSERT_EQ(port.Open(1, kPort, kNoParity, kBaud9600), 1);
    // An open on an already open port closes it first. The invalid baud 8 then leaves it closed,
    // and Close on a closed port reports -1.
    ASSERT_EQ(port.Open(1, kPort, kNoParity, kBaud9600), 1); // closes, then opens again
    EXPECT_EQ(port.Open(1, kPort, kNoParity, 8), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Close(), -1);
}

TEST(PortClose, ResultsAndPurge) {
    auto model = SilentDevice();
    SerialBench bench(model);
    CWirtelPort wirtel;
    // Close on a never-opened port gives -1 and Purge gives 0; on an open CWirtelPort both give
    // nonzero.
    EXPECT_EQ(wirtel.Close(), -1);
    EXPECT_EQ(wirtel.Purge(), 0);
    ASSERT_EQ(wirtel.Open(1, kPort, kNoParity, kBaud9600), 1);
    EXPECT_NE(wirtel.Purge(), 0);
    bench.line->Clear();
    EXPECT_NE(wirtel.Close(), 0);
    EXPECT_EQ(bench.line->Ops(), (std::vector<Op>{Op::Purge, Op::Close})); // purged, then closed
    EXPECT_EQ(wirtel.Close(), -1);
    EXPECT_EQ(wirtel.m_handle.Descriptor(), -1);

    CPort port;
    ASSERT_EQ(port.Open(kPort, kNoParity, kBaud9600), 1);
    // CPort's Purge returns 0 even on an open port, unlike CWirtelPort's.
    EXPECT_EQ(port.Purge(), 0);
    port.Close();
    port.Close(); // closing twice is harmless
    EXPECT_FALSE(port.IsOpen());
}

// A USB adapter whose device stopped taking bytes: its driver keeps them queued whatever is
// discarded, and the kernel's close would wait its closing time for them. The close goes on
// aside; meanwhile the port is busy and every open of it fails at once, in both classes.
TEST(PortClose, AStuckAdapterIsClosedAsideAndBusyMeanwhile) {
    // The close and both refused opens must return within kNoWait, well before the 30 s kernel
    // wait set below.
    auto model = SilentDevice();
    SerialBench bench(model);
    CWirtelPort wirtel;
    ASSERT_EQ(wirtel.Open(1, kPort, kNoParity, kBaud9600), 1);
    // The kernel's close waits its closing time for the queue.
    bench.line->SetOutputStuck({.bytes = 64,
                                .discard = serialline::SerialLineRecorder::Discard::Leaves,
                                .kernelWait = 30s});
    auto start = Clock::now();
    EXPECT_NE(wirtel.Close(), 0);
    EXPECT_LT(MsSince(start), kNoWait.count()) << "the close did not wait for the kernel";
    EXPECT_FALSE(wirtel.IsOpen());
    start = Clock::now();
    CWirtelPort second;
    EXPECT_EQ(second.Open(1, kPort, kNoParity, kBaud9600), 0);
    CPort third;
    EXPECT_EQ(third.Open(kPort, kNoParity, kBaud9600), 0);
    EXPECT_LT(MsSince(start), kNoWait.count()) << "refused at once, not inside the kernel";
    // The adapter takes its bytes again: the close ends.
    bench.line->SetOutputStuck(0);
    // Allows up to 10 s for the set-aside close to reach the device once output flows again; only
    // then does the port open.
    ASSERT_TRUE(bench.line->WaitForClose(bench.device.SlavePath(), 10s));
    EXPECT_EQ(second.Open(1, kPort, kNoParity, kBaud9600), 1) << "free once closed";
}

TEST(PortReadTimed, CountOrTimeoutZeroReadsNothing) {
    auto model = AnsweringDevice(1, sim::Reply{.bytes = {0x11, 0x22}});
    SerialBench bench(model);
    CPort port;
    ASSERT_EQ(port.Open(kPort, kNoParity, kBaud9600), 1);
    const std::uint8_t query = 0x01;
    ASSERT_EQ(port.Write({&query, 1}), 1);
    // The answer waits on the line.
    ASSERT_TRUE(WaitForInput(port.m_handle.Descriptor(), 2, 10s));
    std::array<std::uint8_t, 4> answer{};
    const auto start = Clock::now();
    EXPECT_EQ(port.ReadTimed(std::span<std::uint8_t>(answer).first(0), kLongTimeoutMs), 0);
    EXPECT_EQ(port.ReadTimed(answer, 0), 0);
    EXPECT_LT(MsSince(start), kNoWait.count());
    // Nothing was taken from the line.
    EXPECT_EQ(port.ReadTimed(answer, 300), 2);
    EXPECT_EQ(answer[0], 0x11);
    EXPECT_EQ(answer[1], 0x22);
}

TEST(PortReadTimed, TimeoutRestartsWithEveryByte) {
    // Six bytes 500 ms apart take longer than the 2000 ms time-out, which restarts each time;
    // each gap is far within it.
    auto model = AnsweringDevice(1, sim::Reply{.bytes = {1, 2, 3, 4, 5, 6}, .byteGap = 500ms});
    SerialBench bench(model);
    CWirtelPort port;
    ASSERT_EQ(port.Open(1, kPort, kNoParity, kBaud9600), 1);
    const std::uint8_t query = 0x01;
    const auto start = Clock::now();
    ASSERT_EQ(port.Write({&query, 1}), 1);
    std::array<std::uint8_t, 6> answer{};
    EXPECT_EQ(port.ReadTimed(answer, 2000), 6);
    // Five gaps of 500 ms lie between the first and the sixth byte. The read therefore lasts at
    // least 2500 ms, beyond its 2000 ms time-out, yet still returns all six.
    EXPECT_GE(MsSince(start), 5 * 500 - kTickGrain);
    EXPECT_EQ(answer, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
}

TEST(PortReadTimed, SilenceAndFullBuffer) {
    std::vector<std::uint8_t> twenty(20);
    for (std::size_t i = 0; i < twenty.size(); ++i) {
        twenty[i] = static_cast<std::uint8_t>(i);
    }
    auto model = AnsweringDevice(1, sim::Reply{.bytes = twenty});
    SerialBench bench(model);
    CPort port;
    ASSERT_EQ(port.Open(kPort, kNoParity, kBaud9600), 1);
    std::array<std::uint8_t, 8> answer{};

    auto start = Clock::now();
    // No request has been written yet, so the device stays silent and the read returns 0 close to
    // its 300 ms.
    EXPECT_EQ(port.ReadTimed(answer, 300), 0);
    EXPECT_GE(MsSince(start), 300 - kTickGrain);
    EXPECT_LT(MsSince(start), 300 + kSlack.count());

    const std::uint8_t query = 0x01;
    ASSERT_EQ(port.Write({&query, 1}), 1);
    start = Clock::now();
    // The 20-byte answer fills the 8-byte buffer, and the remaining 12 bytes, starting at value 8,
    // stay queued for the next read.
    EXPECT_EQ(port.ReadTimed(answer, kLongTimeoutMs), 8);
    EXPECT_LT(MsSince(start), kNoWait.count()); // stopped at the count, not at the time-out
    EXPECT_EQ(answer[7], 7);
    std::array<std::uint8_t, 32> rest{};
    EXPECT_EQ(port.ReadTimed(rest, 300), 12);
    EXPECT_EQ(rest[0], 8);
}

// On a worker the exit ends a long answer wait at once.
TEST(PortReadTimed, TheExitEndsTheWaitOnAWorker) {
    auto device = SilentDevice();
    SerialBench serial(device);
    // received starts at -1, which tells a read that never ran apart from one that returned 0.
    std::atomic<int> received{-1};
    std::atomic<bool> reading{false};
    auto worker = platform::StartWorker([&] {
        CWirtelPort port;
        if (port.Open(1, kPort, kNoParity, kBaud9600) == 1) {
            reading = true;
            std::array<std::uint8_t, 16> buffer{};
            received = port.ReadTimed(buffer, kLongTimeoutMs);
        }
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return reading.load(); }, 5s));
    // reading is set just before ReadTimed, so the short sleep lets the worker enter the wait
    // before ExitMs is measured.
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(ExitMs(1), kNoWait.count());
    EXPECT_EQ(received.load(), 0);
}

TEST(PortReadTimed, TheLastSilenceIsTheTimeout) {
    // A read call under these time-outs lasts 30 s in silence; the timed read waits for a
    // next byte only as long as its time-out has left.
    auto model = AnsweringDevice(1, sim::Reply{.bytes = {0x68, 0x16}});
    SerialBench bench(model);
    CWirtelPort port;
    ASSERT_EQ(port.Open(1, kPort, kNoParity, kBaud9600), 1);
    // The read time-outs are far longer than the test's bounds, so a return within kNoWait can
    // only come from ReadTimed's own remaining time.
    port.m_handle.SetTimeouts({300, 0, kLongTimeoutMs, 1000, 1000});
    for (const unsigned timeout : {20U, 60U}) {
        const std::uint8_t query = 0x01;
        ASSERT_EQ(port.Write({&query, 1}), 1);
        ASSERT_TRUE(WaitForInput(port.m_handle.Descriptor(), 2, 10s));
        std::array<std::uint8_t, 8> answer{};
        const auto start = Clock::now();
        // Two bytes wait but eight are asked for. After the second byte the read idles for the
        // rest of its time-out and returns 2, no sooner than the time-out.
        EXPECT_EQ(port.ReadTimed(answer, timeout), 2);
        EXPECT_GE(MsSince(start), timeout - kTickGrain);
        EXPECT_LT(MsSince(start), kNoWait.count()) << "the read waited on past its time-out";
    }
}

TEST(PortWriteTimed, WritesEveryByteAndWaitsForTheLine) {
    auto model = SilentDevice();
    SerialBench bench(model);
    CWirtelPort port;
    // An empty write succeeds with 1 even on a closed port, while any bytes on a closed port give
    // 0.
    EXPECT_EQ(port.WriteTimed({}, 100), 1); // nothing to write
    const std::vector<std::uint8_t> bytes = {0x10, 0x5B, 0xFE, 0x59, 0x16};
    EXPECT_EQ(port.WriteTimed(bytes, 100), 0); // closed: no byte taken
    ASSERT_EQ(port.Open(1, kPort, kNoParity, kBaud9600), 1);
    bench.line->Clear();
    EXPECT_EQ(port.WriteTimed({}, 100), 1);
    EXPECT_TRUE(bench.device.Received().empty());
    EXPECT_EQ(port.WriteTimed(bytes, 1000), 1);
    ASSERT_TRUE(bench.device.WaitForReceived(bytes.size(), 2s));
    EXPECT_EQ(bench.device.Received(), bytes);
    // Each one-byte write waited until its byte had left the line.
    EXPECT_EQ(bench.line->Count(Op::Drain), bytes.size());
}

TEST(PortWriteTimed, SlowLineDoesNotCountAgainstTheTimeout) {
    auto model = SilentDevice();
    SerialBench bench(model);
    CWirtelPort port;
    ASSERT_EQ(port.Open(1, kPort, kNoParity, 0), 1);
    // Each byte's drain takes 400 ms more, longer than these time-outs.
    bench.line->SetHooks({.onDrain = [] { std::this_thread::sleep_for(400ms); }});
    port.m_handle.SetTimeouts(CWirtelPort::kAfterBreakTimeouts); // 1 ms per byte + 10 ms
    const std::uint8_t byte = 0x55;
    EXPECT_EQ(port.Write({&byte, 1}), 1);
    const std::vector<std::uint8_t> bytes = {0x10, 0x40, 0x01, 0x41, 0x16};
    const auto start = Clock::now();
    // Five drains of 400 ms take 2000 ms against a 300 ms time-out, yet the write reports 1, so
    // time spent draining is not counted.
    EXPECT_EQ(port.WriteTimed(bytes, 300), 1);
    EXPECT_GE(MsSince(start), 5 * 400 - kTickGrain);
    // Six bytes arrive: the single 0x55 written before plus the five of the timed write.
    ASSERT_TRUE(bench.device.WaitForReceived(6, 2s));
}

// A line that hung up (an adapter pulled out) refuses every byte at once: a timed write ends
// at once instead of offering the bytes again until its time is up.
TEST(PortWriteTimed, AHungUpLineEndsTheWriteAtOnce) {
    // The port opens the slave side of a fresh pseudo-terminal, and closing the master hangs that
    // line up.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ScopedComPort com(kPort, ::ptsname(master));
    CWirtelPort port;
    ASSERT_EQ(port.Open(1, kPort, kNoParity, kBaud9600), 1);
    ::close(master);
    const std::vector<std::uint8_t> bytes = {0x41, 0x54, 0x0D};
    for (const bool line : {false, true}) {
        SCOPED_TRACE(line ? "the modem's command line" : "a timed write");
        rusage before{};
        ::getrusage(RUSAGE_THREAD, &before);
        const auto start = Clock::now();
        EXPECT_EQ(line ? port.WriteLine(QStringLiteral("ATD123"), kLongTimeoutMs)
                       : port.WriteTimed(bytes, kLongTimeoutMs),
                  0);
        EXPECT_LT(MsSince(start), kNoWait.count());
        rusage after{};
        ::getrusage(RUSAGE_THREAD, &after);
        // User plus system CPU time of this thread, in microseconds. Seconds and microseconds are
        // differenced separately, which still sums correctly when a microsecond difference is
        // negative.
        const long long cpuUs = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1'000'000LL +
                                (after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                                (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1'000'000LL +
                                (after.ru_stime.tv_usec - before.ru_stime.tv_usec);
        EXPECT_LT(cpuUs, 100'000) << "no spinning on the refusal";
    }
}

TEST(PortWakeUp, BurstThenPauseByBaud) {
    auto model = SilentDevice();
    SerialBench bench(model);
    CWirtelPort port;
    ASSERT_EQ(port.Open(1, kPort, kNoParity, 0), 1);
    const auto start = Clock::now();
    EXPECT_EQ(port.WakeUp(0), 1); // 300 baud: 333 ms after the burst
    // The elapsed time is the 2200 ms burst plus the 333 ms pause, within kTickGrain below and
    // kSlack above.
    const auto elapsed = MsSince(start);
    EXPECT_GE(elapsed, 2200 + 333 - kTickGrain);
    EXPECT_LT(elapsed, 2200 + 333 + kSlack.count());
    // The last byte went out before the pause: nothing was written during it.
    const auto entries = bench.line->Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().op, Op::Drain);
    EXPECT_GE(MsBetween(entries.back().at, Clock::now()), 333 - kTickGrain);
    // Byte after byte for the whole burst, each one drained: 66 at most at 300 baud, fewer
    // on a loaded machine.
    const std::size_t drains = bench.line->Count(Op::Drain);
    EXPECT_GE(drains, 10U);
    ASSERT_TRUE(bench.device.WaitForReceived(drains, 10s));
    const auto received = bench.device.Received();
    EXPECT_EQ(received.size(), drains);
    EXPECT_EQ(std::count(received.begin(), received.end(), 0x55),
              static_cast<std::ptrdiff_t>(received.size()));
}

TEST(PortWakeUp, ClosedPortFailsAtOnce) {
    CWirtelPort port;
    const auto start = Clock::now();
    // A closed port fails before any burst is sent.
    EXPECT_EQ(port.WakeUp(5), 0);
    EXPECT_LT(MsSince(start), 1000) << "not the burst of 2.2 s";
}

TEST(PortBreakPulse, WakeByteEndsTheBreak) {
    auto model = SilentDevice();
    // The device answers a break with 0x00 after 50 ms, and that byte ends the pulse well under
    // the 2 s that a silent device costs.
    model.AnswerBreakWith(sim::Reply{.bytes = {0x00}, .delay = 50ms});
    SerialBench bench(model);
    CWirtelPort port;
    ASSERT_EQ(port.Open(1, kPort, kNoParity, kBaud9600), 1);
    bench.line->Clear();
    const auto start = Clock::now();
    EXPECT_EQ(port.BreakPulse(), 1);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(bench.line->Ops(), (std::vector<Op>{Op::BreakOn, Op::BreakOff}));
    EXPECT_EQ(model.Breaks(), 1U);
    // A pulse switches the handle to kAfterBreakTimeouts, which stay until the next open.
    EXPECT_EQ(port.m_handle.Timeouts(), CWirtelPort::kAfterBreakTimeouts);
}

TEST(PortBreakPulse, SilentDeviceEndsAfterTwoSeconds) {
    auto model = SilentDevice();
    SerialBench bench(model);
    CWirtelPort port;
    ASSERT_EQ(port.Open(1, kPort, kNoParity, kBaud9600), 1);
    auto start = Clock::now();
    EXPECT_EQ(port.BreakPulse(), 0);
    EXPECT_GE(MsSince(start), 2000 - kTickGrain);
    EXPECT_LT(MsSince(start), 2000 + kSlack.count());
    // Even without an answer, the break is released exactly once.
    EXPECT_EQ(bench.line->Count(Op::BreakOff), 1U);
    // The shorter time-outs stay: a one-byte read gives up after 1 + 300 ms, not 310 ms.
    std::uint8_t byte = 0;
    start = Clock::now();
    EXPECT_EQ(port.Read({&byte, 1}), 0);
    EXPECT_GE(MsSince(start), 301 - kTickGrain);
    EXPECT_LT(MsSince(start), 301 + kSlack.count());
    // Opening again brings back the time-outs of opening.
    ASSERT_EQ(port.Open(1, kPort, kNoParity, kBaud9600), 1);
    EXPECT_EQ(port.m_handle.Timeouts(), CWirtelPort::kOpenTimeouts);
}

TEST(PortWriteLine, SendsTheCommandWithCr) {
    auto model = sim::RequestDevice(sim::RequestDevice::EndsWith('\r'),
                                    [](const sim::Bytes&) { return sim::Reply{}; });
    SerialBench bench(model);
    CWirtelPort port;
    ASSERT_EQ(port.Open(1, kPort, kNoParity, kBaud9600), 1);
    bench.line->Clear();
    // WriteLine appends the carriage return itself, and the device collects bytes until '\r' and
    // records the whole command.
    EXPECT_EQ(port.WriteLine(QStringLiteral("atd0221234567"), 2000), 1);
    ASSERT_TRUE(model.WaitForRequests(1, 2s));
    const std::string sent = "atd0221234567\r";
    EXPECT_EQ(model.Requests()[0].bytes, sim::Bytes(sent.begin(), sent.end()));
    // The first recorded operation is a purge, made before any byte is sent.
    EXPECT_EQ(bench.line->Ops().front(), Op::Purge);
}

TEST(PortWriteLine, RefusesExtraCommands) {
    auto model = SilentDevice();
    SerialBench bench(model);
    CWirtelPort port;
    ASSERT_EQ(port.Open(1, kPort, kNoParity, kBaud9600), 1);
    for (const QString& command :
         {QStringLiteral("atd123\rath"), QStringLiteral("atd123\n"), QStringLiteral("\r")}) {
        // A command holding a CR or LF anywhere, even a lone CR, is refused with 0.
        EXPECT_EQ(port.WriteLine(command, 2000), 0);
    }
    // The pause gives any stray byte time to reach the device before the test checks that none
    // came.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(bench.device.Received().empty());
}
