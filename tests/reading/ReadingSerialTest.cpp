// Reading runs over the serial port, against a simulated bus on a pseudo-terminal.

#include "sim/MbusMeterSim.h"
#include "tests/links/LinkTestSupport.h"
#include "tests/reading/ReadingTestBench.h"

namespace {

using namespace readingtest;
using linktest::SerialBench;

class ReadingSerialTest : public ReadingBench {
protected:
    void SerialSite(const QString& kind, int count) {
        QStringList addresses;
        for (int i = 1; i <= count; ++i) {
            addresses << AddressLine("01", QStringLiteral("0%1").arg(i), kind);
        }
        Site({NetworkLine("01", 1, 250, 0, "Kotłownia")}, addresses);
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
        purges += entry.op == SerialLineRecorder::Op::Purge ? 1 : 0;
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

TEST_F(ReadingSerialTest, APortThatCannotBeOpenedEndsTheRunEarly) {
    linktest::ScopedComPort missing(SerialBench::kPortIndex, "/nonexistent/tty");
    SerialSite("RS", 2);
    Prepare();
    Click(kSelectAll);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Status(), "Nie można otworzyć portu");
    EXPECT_TRUE(StartOn());
    EXPECT_TRUE(StopOn()) << "an early end leaves the stop button";
    EXPECT_TRUE(Enabled(kAddressList));
    EXPECT_TRUE(DataFiles().isEmpty()) << "no run end, no report";
    EXPECT_EQ(theMatrix.resultCount, 0);
    EXPECT_EQ(page->m_busy, 0);
    EXPECT_EQ(page->m_runLock.IsLocked(), 0);
    EXPECT_EQ(boxes.Count(), 0U);
    // The stop button then only puts itself off.
    Click(kStop);
    EXPECT_FALSE(StopOn());
}

TEST_F(ReadingSerialTest, AHungUpModemLineEndsTheRunEarly) {
    sim::MbusBus bus;
    bus.AddCalculator(0x01);
    bus.SetShape(0x01, {.after = sim::After::Close});
    bus.AddCalculator(0x02);
    SerialBench serial(bus);
    SerialSite("MO", 2);
    Prepare();
    Click(kSelectAll);
    // Started as the command line starts a modem network: the port is opened by the run.
    page->OnBnClickedStart();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(), "Błąd bajtu 0");
    EXPECT_TRUE(Enabled(kModemHangUp)) << "the modem line can still be hung up";
    EXPECT_TRUE(StartOn());
    EXPECT_EQ(ListTexts(kReadingList).size(), 1);
    EXPECT_EQ(theMatrix.resultCount, 0);
    EXPECT_EQ(page->m_rawLog, "") << "nothing of the ended series is kept";
    EXPECT_EQ(page->m_gotCalculator, 0);
    EXPECT_EQ(page->m_busy, 0);
}

} // namespace
