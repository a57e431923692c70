// Reading runs over the serial port, against a simulated bus on a pseudo-terminal.

#include "links/CWirtelPort.h"
#include "sim/MbusMeterSim.h"
#include "tests/links/LinkTestSupport.h"
#include "tests/reading/ReadingTestBench.h"

#include "platform/GuiThread.h"

#include <mutex>

namespace {

using namespace readingtest;
using linktest::SerialBench;

class ReadingSerialTest : public ReadingBench {
protected:
    // `pauseMs` before each next query.
    void SerialSite(const QString& kind, int count, int pauseMs = 0) {
        QStringList addresses;
        for (int i = 1; i <= count; ++i) {
            addresses << AddressLine("01", QStringLiteral("0%1").arg(i), kind);
        }
        Site({NetworkLine("01", 1, 250, pauseMs, "Kotłownia")}, addresses);
    }

    void Prepare(int opticalMode = 0) {
        Create();
        SettingsBlock& settings = theMatrix.settings;
        settings.comIndex = SerialBench::kPortIndex;
        settings.parityIndex = 2;
        settings.baudIndex = 5;
        settings.opticalMode = opticalMode;
        settings.repeat = 1;
        settings.recurrence = 1;
    }

    // After a run that ended early or was stopped: start and the selection usable, stop off,
    // no schedule, the serial port closed, the lock free.
    void ExpectPageUsable(int cyclic) {
        EXPECT_TRUE(StartOn()) << cyclic;
        EXPECT_FALSE(Enabled(kStop)) << cyclic;
        EXPECT_EQ(IconOf(kStop), kIconStopOff) << cyclic;
        // The whole network was chosen: its check box is usable, and unchecking it frees
        // the choice of another network.
        for (const int id : {kSelectAll, kCyclic, kAddressList}) {
            EXPECT_TRUE(Enabled(id)) << id << " " << cyclic;
        }
        EXPECT_EQ(Enabled(kInterval), cyclic == 1);
        EXPECT_EQ(theMatrix.settings.cyclicActive, 0) << cyclic;
        EXPECT_FALSE(page->m_port.IsOpen()) << cyclic;
        EXPECT_EQ(page->m_busy, 0) << cyclic;
        EXPECT_EQ(page->m_runLock.IsLocked(), 0) << cyclic;
    }
};

TEST_F(ReadingSerialTest, MetersOnTheSerialPort) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.AddCalculator(0x02);
    SerialBench serial(bus);
    SerialSite("RS", 2);
    Prepare();
    Click(kSelectAll);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(bus.Requests().size(), 2U);
    ASSERT_EQ(theMatrix.resultCount, 2);
    EXPECT_EQ(ResultRow(1)[3], "02");
    EXPECT_EQ(ResultRow(1)[4], "87654321");
    EXPECT_EQ(Status(), "Odczyt zakończony");
    EXPECT_FALSE(page->m_port.IsOpen()) << "a run ending on an RS entry closes the port";
    EXPECT_EQ(page->m_socketOpen, 0);
    // The port was purged before each request and after each entry.
    std::size_t purges = 0;
    for (const auto& entry : serial.line->Entries()) {
        purges += entry.op == serialline::SerialLineRecorder::Op::Purge ? 1 : 0;
    }
    EXPECT_GE(purges, 4U);
}

TEST_F(ReadingSerialTest, BreakWakeUp) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.AnswerBreaks(true);
    SerialBench serial(bus);
    SerialSite("RS", 1);
    Prepare(2);
    Click(kSelectAll);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(bus.Breaks(), 1U);
    ASSERT_EQ(theMatrix.resultCount, 1);
    EXPECT_EQ(ResultRow(0)[4], "87654321");
}

// A line whose far end stopped reading keeps every query in the driver's queue: each try
// waits for it once, not once for each of its bytes, and the break wake-up of the next try
// does not wait for it (the kernel's break would, without end). The run ends in its own time.
TEST_F(ReadingSerialTest, ALineThatNeverDrainsHoldsNeitherTheQueryNorTheBreak) {
    using Op = serialline::SerialLineRecorder::Op;
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.AnswerBreaks(true);
    bus.QueueModes(0x01, {sim::MbusMode::WrongChecksum, sim::MbusMode::Normal});
    SerialBench serial(bus);
    constexpr int kStuck = 16;
    serial.line->SetOutputStuck(kStuck);
    SerialSite("RS", 1);
    Prepare(2);
    theMatrix.settings.repeat = 2;
    Click(kSelectAll);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunToEnd());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(bus.Breaks(), 2U);
    ASSERT_EQ(theMatrix.resultCount, 1) << "the second try was read";
    EXPECT_EQ(ResultRow(0)[4], "87654321");
    const std::vector<Op> ops = serial.line->Ops();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::Drain), 2) << "one drain a try";
    // The first break follows the open's purge; the second the first try's query.
    const auto first = std::find(ops.begin(), ops.end(), Op::BreakOn);
    ASSERT_NE(first, ops.end());
    const auto second = std::find(first + 1, ops.end(), Op::BreakOn);
    ASSERT_NE(second, ops.end());
    EXPECT_EQ(*(second - 1), Op::DiscardOutput) << "what the line could not send went first";
    // Two drains given up, two answers and two break wake-ups, with room for a loaded machine.
    const auto drainMs = std::chrono::milliseconds(serialline::LineTimeMs(kStuck, 9600));
    EXPECT_LT(took, 2 * drainMs + 3s);
}

// From the end of the first drain on, the line stands for a USB adapter whose device stopped
// taking bytes: its driver's queue keeps them and has no discard that empties it, and the
// kernel's break and close wait for it (the close its closing time of 30 s). The break still
// reaches the simulated bus, and every drain's length is kept.
struct StuckAdapter {
    static constexpr std::chrono::milliseconds kClosingTime{30000};

    explicit StuckAdapter(SerialBench& serial) {
        auto* line = serial.line.get();
        auto* device = &serial.device;
        serial.line->SetHooks(
            {.onBreak =
                 [device](bool on) {
                     if (on) {
                         device->Break();
                     }
                 },
             .onDrain =
                 [this, line] {
                     const auto entries = line->Entries();
                     const auto drain =
                         std::find_if(entries.rbegin(), entries.rend(), [](const auto& entry) {
                             return entry.op == serialline::SerialLineRecorder::Op::Drain;
                         });
                     std::lock_guard lock(mutex);
                     drains.push_back(std::chrono::steady_clock::now() - drain->at);
                     if (drains.size() == 1) {
                         line->SetOutputStuck(
                             {.bytes = 16,
                              .discard = serialline::SerialLineRecorder::Discard::Leaves,
                              .kernelWait = kClosingTime});
                     }
                 }});
    }

    // The drains that waited for the line, as long as a drain's bound.
    std::size_t LongDrains() {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(drains.begin(), drains.end(), [](auto d) {
            return d > std::chrono::milliseconds(500);
        }));
    }

    std::mutex mutex;
    std::vector<std::chrono::steady_clock::duration> drains;
};

// Waits up to `limit` for a close of the serial line to have been made and ended.
bool WaitForClose(SerialBench& serial, std::chrono::milliseconds limit) {
    return serial.line->WaitForClose(serial.device.SlavePath(), limit);
}

// The break wake-up after a query on such an adapter: the kernel would set the break only once
// the queue is empty, without end. It is not set; the meter counts as one that did not wake,
// and the run ends in its own time. Its close goes on aside: the port is busy meanwhile, and
// another open of it fails at once.
TEST_F(ReadingSerialTest, AnAdapterThatStopsTakingBytesGetsNoBreakAfterAQuery) {
    using Op = serialline::SerialLineRecorder::Op;
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.AddCalculator(0x02);
    bus.AnswerBreaks(true);
    SerialBench serial(bus);
    StuckAdapter adapter(serial);
    SerialSite("RS", 2);
    Prepare(2);
    Click(kSelectAll);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunToEnd());
    EXPECT_LT(std::chrono::steady_clock::now() - start, StuckAdapter::kClosingTime / 3)
        << "nothing waited for the queue";
    EXPECT_EQ(serial.line->Count(Op::BreakOn), 1U) << "no break after the query";
    EXPECT_EQ(bus.Breaks(), 1U);
    ASSERT_EQ(theMatrix.resultCount, 1) << "the first meter was read";
    EXPECT_EQ(ResultRow(0)[3], "01");
    EXPECT_EQ(bus.RequestsTo(0x02), 0U) << "the second did not wake";
    EXPECT_EQ(Status(), "Odczyt zakończony");
    EXPECT_FALSE(page->m_port.IsOpen());

    const auto opening = std::chrono::steady_clock::now();
    CWirtelPort other;
    EXPECT_EQ(other.Open(1, SerialBench::kPortIndex, 2, 5), 0) << "busy while it closes";
    EXPECT_LT(linktest::MsSince(opening), linktest::kNoWait.count());
    EXPECT_EQ(serial.line->Count(Op::Close), 0U) << "still closing aside";
    // The device takes the queue at last: the close aside ends.
    serial.line->SetOutputStuck(0);
    ASSERT_TRUE(WaitForClose(serial, 5s));
    EXPECT_EQ(other.Open(1, SerialBench::kPortIndex, 2, 5), 1) << "free once closed";
}

// Without a wake-up, the first query that the adapter keeps is waited for once; the purge
// before each later query discards nothing, and those queries are not waited for.
TEST_F(ReadingSerialTest, AnAdapterThatStopsTakingBytesHoldsOneQueryOnly) {
    sim::MbusBus bus;
    for (std::uint8_t address = 0x01; address <= 0x03; ++address) {
        bus.AddCalculator(address);
    }
    SerialBench serial(bus);
    StuckAdapter adapter(serial);
    SerialSite("RS", 3);
    Prepare();
    Click(kSelectAll);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(bus.Requests().size(), 3U);
    EXPECT_EQ(adapter.LongDrains(), 1U) << "one drain gave up; no later one waited";
    EXPECT_EQ(theMatrix.resultCount, 3) << "the pseudo-terminal still carried the queries";
}

// The system's serial line, reporting a speed of 10 Bd: the drain of a five-byte query is
// bounded by 12 s.
class SlowLine final : public serialline::SerialLine {
public:
    static constexpr int kBaud = 10;

    bool Configure(int fd, const serialline::LineSettings& settings) override {
        return system_->Configure(fd, settings);
    }
    bool RaiseModemLines(int fd) override { return system_->RaiseModemLines(fd); }
    bool Purge(int fd) override { return system_->Purge(fd); }
    int OutputQueued(int fd) override { return system_->OutputQueued(fd); }
    bool DiscardOutput(int fd) override { return system_->DiscardOutput(fd); }
    bool SetBreak(int fd, bool on) override { return system_->SetBreak(fd, on); }
    bool CloseDevice(int fd) override { return system_->CloseDevice(fd); }
    serialline::LineTiming Timing(int) override { return {.baudRate = kBaud}; }

private:
    std::shared_ptr<serialline::SerialLine> system_ = serialline::SystemSerialLine();
};

// A query's drain is a wait of the run: Stop, and the exit, end it at once.
TEST_F(ReadingSerialTest, StopAndTheExitEndAQuerysDrainAtOnce) {
    using Op = serialline::SerialLineRecorder::Op;
    const auto drainBound = std::chrono::milliseconds(serialline::LineTimeMs(5, SlowLine::kBaud));
    for (const bool exit : {false, true}) {
        SCOPED_TRACE(exit ? "the exit" : "Stop");
        sim::MbusBus bus;
        bus.AddCalculator(0x01);
        SerialBench serial(bus);
        auto line = std::make_shared<serialline::SerialLineRecorder>(std::make_shared<SlowLine>());
        const serialline::ScopedSerialLine installed(line);
        // Every query stays in the queue until its drain gives up.
        line->SetOutputStuck(16);
        SerialSite("RS", 1);
        Prepare();
        theMatrix.settings.repeat = 0; // tried until stopped
        Click(kSelectAll);
        Click(kStart);
        ASSERT_TRUE(testsupport::WaitUntil([&line] { return line->Count(Op::Drain) > 0; }, 5s));
        testsupport::WaitUntil([] { return false; }, 300ms);
        const auto stop = std::chrono::steady_clock::now();
        if (exit) {
            platform::StopAllWorkers();
        } else {
            Click(kStop);
        }
        ASSERT_TRUE(WaitIdle());
        EXPECT_LT(linktest::MsSince(stop), linktest::kNoWait.count())
            << "the drain had most of its " << drainBound.count() << " ms to go";
        EXPECT_EQ(line->Count(Op::Drain), 1U);
        EXPECT_FALSE(page->m_port.IsOpen());
        page.reset();
        platform::ResetShutdownForTests();
    }
}

TEST_F(ReadingSerialTest, AMeterThatDoesNotWakeIsPassedOver) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    SerialBench serial(bus);
    SerialSite("RS", 1);
    Prepare(2);
    Click(kSelectAll);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(bus.Requests().size(), 0U);
    EXPECT_TRUE(ListTexts(kReadingList).isEmpty()) << "no list line";
    EXPECT_EQ(theMatrix.resultCount, 0) << "no row";
    EXPECT_EQ(Status(), "Brak odpowiedzi");
}

// An early end puts the page back as the run end does, in single and in cyclic reading: the
// next run can be started or another network chosen at once.
TEST_F(ReadingSerialTest, APortThatCannotBeOpenedEndsTheRunEarly) {
    for (const int cyclic : {0, 1}) {
        linktest::ScopedComPort missing(SerialBench::kPortIndex, "/nonexistent/tty");
        SerialSite("RS", 2);
        Prepare();
        Click(kSelectAll);
        if (cyclic == 1) {
            Click(kCyclic);
        }
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(Status(), "Nie można otworzyć portu") << cyclic;
        ExpectPageUsable(cyclic);
        EXPECT_TRUE(DataFiles().isEmpty()) << "no run end, no report";
        EXPECT_EQ(theMatrix.resultCount, 0);
        EXPECT_EQ(boxes.Count(), 0U);
        EXPECT_FALSE(page->m_cyclicTimer.isActive()) << "no next run";
        Click(kSelectAll);
        EXPECT_TRUE(Enabled(kNetworkCombo));
        EXPECT_TRUE(Enabled(kAllNetworks));
        page.reset();
    }
}

// The serial line goes away during the run: the port is closed and the page put back.
TEST_F(ReadingSerialTest, ALineThatGoesAwayEndsTheRunEarly) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.SetShape(0x01, {.after = sim::After::Close});
    bus.AddCalculator(0x02);
    SerialBench serial(bus);
    // The pause before the next query leaves the device time to hang up after its answer.
    SerialSite("RS", 2, 1000);
    Prepare();
    Click(kSelectAll);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Status(), "Błąd bajtu 0");
    ExpectPageUsable(0);
    EXPECT_FALSE(page->m_port.IsOpen()) << "an RS port is closed";
}

// A stop during the first entry's tries ends the walk at position 0: the run end puts the
// page back and closes the port all the same.
TEST_F(ReadingSerialTest, AStopDuringTheFirstEntryPutsThePageBack) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.SetMode(0x01, sim::MbusMode::Silent);
    bus.AddCalculator(0x02);
    SerialBench serial(bus);
    SerialSite("RS", 2);
    Prepare();
    theMatrix.settings.repeat = 0; // tried until stopped
    Click(kSelectAll);
    Click(kStart);
    ASSERT_TRUE(bus.WaitForRequests(2, 5s));
    Click(kStop);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(bus.RequestsTo(0x02), 0U);
    ExpectPageUsable(0);
    EXPECT_FALSE(page->m_port.IsOpen());
    // The other tabs can open the port now.
    CWirtelPort other;
    EXPECT_EQ(other.Open(1, SerialBench::kPortIndex, 2, 5), 1);
}

TEST_F(ReadingSerialTest, AHungUpModemLineEndsTheRunEarly) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.SetShape(0x01, {.after = sim::After::Close});
    bus.AddCalculator(0x02);
    SerialBench serial(bus);
    // The pause before the next query leaves the device time to hang up after its answer.
    SerialSite("MO", 2, 1000);
    Prepare();
    Click(kSelectAll);
    // Started as the command line starts a modem network: the port is opened by the run.
    page->OnBnClickedStart();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(), "Błąd bajtu 0");
    EXPECT_TRUE(Enabled(kModemHangUp)) << "the modem line can still be hung up";
    EXPECT_FALSE(StopOn());
    EXPECT_TRUE(Enabled(kSelectAll));
    EXPECT_TRUE(Enabled(kCyclic));
    EXPECT_TRUE(StartOn());
    EXPECT_EQ(ListTexts(kReadingList).size(), 1);
    EXPECT_EQ(theMatrix.resultCount, 0);
    EXPECT_EQ(page->m_rawLog, "") << "nothing of the ended series is kept";
    EXPECT_EQ(page->m_gotCalculator, 0);
    EXPECT_EQ(page->m_busy, 0);
}

} // namespace
