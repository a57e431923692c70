// Dialling a simulated Hayes modem on a pseudo-terminal and reading the meters behind it.

#include "sim/MbusMeterSim.h"
#include "sim/ModemSim.h"
#include "tests/links/LinkTestSupport.h"
#include "tests/reading/ReadingTestBench.h"

#include "platform/GuiThread.h"
#include "platform/Workers.h"

#include <QTimer>

#include <termios.h>

#include <thread>

namespace {

using namespace readingtest;
using linktest::SerialBench;
using sim::ModemAnswer;

// Fixture with a remote M-Bus of two calculators, 0x01 and 0x02, behind a simulated modem on a
// pseudo-terminal. The site has one network "03" that lists both addresses. The members are
// declared in construction order: modem takes remote and serial takes modem.
class ModemDialTest : public ReadingBench {
protected:
    void SetUp() override {
        ReadingBench::SetUp();
        remote.AddCalculator(0x01);
        remote.AddCalculator(0x02);
        Site({NetworkLine("03", 1, 250, 0, "Osiedle (modem)")},
             {AddressLine("03", "01", "MO"), AddressLine("03", "02", "MO")});
        Create();
        SettingsBlock& settings = theMatrix.settings;
        settings.comIndex = SerialBench::kPortIndex;
        settings.parityIndex = 0;
        settings.baudIndex = 5;
        settings.dialupNumber = "0221234567";
        settings.repeat = 1;
        settings.recurrence = 1;
        // Bounds the wait for the modem's answer to 1500 ms, so the no-answer cases end quickly.
        page->m_dialLimitMs = 1500;
        // Selects the whole network, so a run reads both meters.
        Click(kSelectAll);
    }

    void TearDown() override {
        ReadingBench::TearDown();
        page.reset();
    }

    // The behaviour is set before the click, so the modem answers this dial that way. The tests
    // assert right after Click, because the dial has finished when Click returns.
    void Dial(sim::ModemBehaviour behaviour) {
        modem.SetBehaviour(behaviour);
        Click(kModemDial);
    }

    // True while any of the four selection controls is enabled.
    bool SelectionControlsEnabled() const {
        return Enabled(kNetworkCombo) || Enabled(kSelectAll) || Enabled(kAllNetworks) ||
               Enabled(kCyclic);
    }

    sim::MbusBus remote;
    sim::ModemSim modem{remote};
    SerialBench serial{modem};
};

TEST_F(ModemDialTest, ConnectsReadsAndHangsUp) {
    EXPECT_TRUE(Enabled(kModemDial));
    EXPECT_FALSE(Enabled(kStart));
    // The modem answers CONNECT 9600 after 300 ms. The dial command is "atd" followed by the
    // configured number, and the status takes its speed from that answer.
    Dial({.answer = ModemAnswer::Connect9600, .answerDelay = 300ms});
    EXPECT_EQ(modem.Commands(), std::vector<std::string>({"atd0221234567"}));
    EXPECT_EQ(Status(), "Modem 9600,E,1");
    EXPECT_TRUE(StartOn());
    EXPECT_TRUE(Enabled(kModemHangUp));
    EXPECT_FALSE(Enabled(kModemDial));
    EXPECT_EQ(theMatrix.settings.modemLinkState, 1);
    EXPECT_TRUE(page->m_port.IsOpen());
    EXPECT_FALSE(SelectionControlsEnabled()) << "until a run's end puts the page back";
    EXPECT_EQ(boxes.Count(), 0U);

    // The run goes over the open line.
    ASSERT_TRUE(RunToEnd());
    // One request per meter and two result rows. Row 1, column 3 holds the second address, "02".
    EXPECT_EQ(remote.Requests().size(), 2U);
    ASSERT_EQ(theMatrix.resultCount, 2);
    EXPECT_EQ(ResultRow(1)[3], "02");
    EXPECT_TRUE(page->m_port.IsOpen()) << "the modem line stays up after the run";
    EXPECT_TRUE(Enabled(kModemHangUp));
    EXPECT_EQ(Status(), "Odczyt zakończony");

    // Dialling again while the line is up only says so.
    page->OnBnClickedModemDial();
    EXPECT_EQ(boxes.Texts(), std::vector<QString>({"Port otwarty"}));
    EXPECT_EQ(modem.Commands().size(), 1U);

    // Hanging up closes the port, sets modemLinkState to 2, turns Start off with its off icon, and
    // brings Dial back.
    Click(kModemHangUp);
    EXPECT_FALSE(page->m_port.IsOpen());
    EXPECT_EQ(theMatrix.settings.modemLinkState, 2);
    EXPECT_FALSE(Enabled(kStart));
    EXPECT_EQ(IconOf(kStart), kIconStartOff);
    EXPECT_TRUE(Enabled(kModemDial));
    EXPECT_FALSE(Enabled(kModemHangUp));
}

// A lower-case answer and a missing echo still connect. With two CONNECT answers the status shows
// the later speed, 2400. Busy and no carrier fail with an error box, and so does silence.
TEST_F(ModemDialTest, AnswersOfTheModem) {
    struct Case {
        sim::ModemBehaviour behaviour;
        const char* status; // nullptr: no connection
        const char* box;
    };
    const Case cases[] = {
        {{.answer = ModemAnswer::Connect2400, .lowerCase = true}, "Modem 2400,E,1", nullptr},
        {{.answer = ModemAnswer::Connect9600Then2400}, "Modem 2400,E,1", nullptr},
        {{.answer = ModemAnswer::Connect9600, .echo = false}, "Modem 9600,E,1", nullptr},
        {{.answer = ModemAnswer::Busy}, nullptr, "Zajęte"},
        {{.answer = ModemAnswer::NoCarrier}, nullptr, "Modem nie odpowiada"},
        {{.answer = ModemAnswer::Silent}, nullptr, "Modem nie odpowiada"},
    };
    page->m_dialLimitMs = 1000;
    for (const auto& c : cases) {
        boxes.Clear();
        // Each case starts from an idle modem and, if the last case connected, a hung-up page.
        modem.HangUp();
        if (page->m_port.IsOpen()) {
            Click(kModemHangUp);
        }
        const auto start = linktest::Clock::now();
        Dial(c.behaviour);
        const std::string what = c.status != nullptr ? c.status : c.box;
        if (c.status != nullptr) {
            EXPECT_EQ(Status(), c.status) << what;
            EXPECT_TRUE(page->m_port.IsOpen()) << what;
            EXPECT_EQ(theMatrix.settings.modemLinkState, 1) << what;
            EXPECT_EQ(boxes.Count(), 0U) << what;
            continue;
        }
        EXPECT_FALSE(page->m_port.IsOpen()) << what;
        EXPECT_EQ(theMatrix.settings.modemLinkState, 2) << what;
        EXPECT_EQ(boxes.Texts(), std::vector<QString>({c.box})) << what;
        EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconError);
        EXPECT_TRUE(Enabled(kCyclic)) << what;
        EXPECT_TRUE(Enabled(kSelectAll)) << "a whole network was chosen";
        EXPECT_FALSE(Enabled(kNetworkCombo));
        EXPECT_FALSE(Enabled(kStart));
        // A case ending in "Modem nie odpowiada" must have waited at least the 1000 ms dial limit.
        if (std::string(c.box) == "Modem nie odpowiada") {
            EXPECT_GE(linktest::MsSince(start), 1000 - linktest::kTickGrain) << what;
        }
    }
}

TEST_F(ModemDialTest, APortThatCannotBeOpened) {
    // For this scope the test port index names a device path that does not exist.
    linktest::ScopedComPort missing(SerialBench::kPortIndex, "/nonexistent/tty");
    Click(kModemDial);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>({"Nie można otworzyć portu"}));
    EXPECT_FALSE(page->m_port.IsOpen());
    EXPECT_TRUE(Enabled(kModemDial)) << "the controls are left as they were";
}

// A number that would carry further modem commands is not dialled.
TEST_F(ModemDialTest, ANumberWithCommandsIsNotSent) {
    // A semicolon, a CR LF followed by another command, and an ampersand each stop the dial before
    // the port is opened.
    for (const char* number : {"0221234567;H0", "022\r\nATZ", "123&F"}) {
        boxes.Clear();
        theMatrix.settings.dialupNumber = number;
        Click(kModemDial);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>({"Nie wysłano do modemu"})) << number;
        EXPECT_FALSE(page->m_port.IsOpen());
    }
    // After Settle the modem must have received no bytes and the serial line must show no
    // Configure, so the port was never opened.
    Settle();
    EXPECT_TRUE(serial.device.Received().empty());
    EXPECT_EQ(serial.line->Count(serialline::SerialLineRecorder::Op::Configure), 0U)
        << "nothing opened";
    // Letters, commas, spaces, a dash and '#' pass the check, and the number is dialled exactly as
    // typed.
    theMatrix.settings.dialupNumber = "W0,022 123-45#";
    modem.SetBehaviour({.answer = ModemAnswer::Connect9600});
    Click(kModemDial);
    EXPECT_EQ(modem.DialledNumbers(), std::vector<std::string>({"W0,022 123-45#"}));
    EXPECT_EQ(theMatrix.settings.modemLinkState, 1);
}

// The close of the port drops the line: the modem hangs up and takes the next dial as a
// command again.
TEST_F(ModemDialTest, DialHangUpAndDialAgain) {
    for (int dial = 1; dial <= 2; ++dial) {
        Dial({.answer = ModemAnswer::Connect9600});
        ASSERT_EQ(theMatrix.settings.modemLinkState, 1) << dial;
        EXPECT_TRUE(modem.Connected()) << dial;
        termios line{};
        // HUPCL on the open descriptor makes the close drop DTR, which is what hangs up the
        // simulated modem.
        ASSERT_EQ(::tcgetattr(page->m_port.m_handle.Descriptor(), &line), 0);
        EXPECT_NE(line.c_cflag & HUPCL, 0U) << "the close drops DTR";
        Click(kModemHangUp);
        // The modem needs a moment to see the line drop before the second dial.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return !modem.Connected(); }, 2s)) << dial;
    }
    EXPECT_EQ(modem.DialledNumbers(), std::vector<std::string>({"0221234567", "0221234567"}));
    EXPECT_EQ(boxes.Count(), 0U);
}

// The program's closing marked during the wait (from another thread: the wait itself runs
// nothing else): the dial ends at once, without a box, and the port is closed.
TEST_F(ModemDialTest, TheDialEndsWhenTheProgramCloses) {
    page->m_dialLimitMs = 60000;
    modem.SetBehaviour({.answer = ModemAnswer::Silent});
    linktest::Clock::time_point closing{};
    // The closer polls for up to 5 s until the modem has the dial command, records the time, then
    // begins the shutdown.
    std::thread closer([&] {
        // Once the modem has the dial command, the dial waits for its answer.
        const auto limit = linktest::Clock::now() + 5s;
        while (modem.Commands().empty() && linktest::Clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        closing = linktest::Clock::now();
        platform::BeginShutdown();
    });
    Click(kModemDial);
    const auto end = linktest::Clock::now();
    closer.join();
    EXPECT_TRUE(platform::IsClosing());
    EXPECT_GE(end, closing) << "the dial waited until the closing";
    // The dial must end within kNoWait of the closing, not at the 60 s limit.
    EXPECT_LT(linktest::MsBetween(closing, end), linktest::kNoWait.count());
    EXPECT_FALSE(page->m_port.IsOpen());
    EXPECT_EQ(theMatrix.settings.modemLinkState, 2);
    EXPECT_FALSE(StartOn());
    EXPECT_EQ(boxes.Count(), 0U);
    EXPECT_EQ(modem.Commands(), std::vector<std::string>({"atd0221234567"}));
}

// A window is repainted while the dial waits for the modem; a timer's tick that falls due
// meanwhile comes after the dial.
TEST_F(ModemDialTest, TheWindowsArePaintedDuringTheDial) {
    testsupport::PaintProbe other;
    page->m_dialLimitMs = 60000;
    modem.SetBehaviour({.answer = ModemAnswer::Connect9600, .answerDelay = 2500ms});
    QTimer timer;
    timer.setSingleShot(true);
    std::vector<linktest::Clock::time_point> ticks;
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(linktest::Clock::now()); });
    // The tick falls due at 200 ms. Repaints are asked at 300 ms and 1300 ms, all before the modem
    // answers at 2500 ms.
    timer.start(200ms);
    other.AskRepaintsAt({300ms, 1300ms});
    Item<QAbstractButton>(kModemDial)->click();
    const auto end = linktest::Clock::now();
    EXPECT_EQ(Status(), "Modem 9600,E,1");
    for (const std::size_t ask : {0U, 1U}) {
        EXPECT_TRUE(other.PaintedAfterAsk(ask, end)) << ask;
    }
    EXPECT_TRUE(ticks.empty());
    // Runs the event loop for 300 ms so that the tick held back during the dial is delivered.
    testsupport::WaitUntil([] { return false; }, 300ms);
    ASSERT_EQ(ticks.size(), 1U) << "the tick that fell due during the dial comes after it";
    EXPECT_GE(ticks.front(), end);
}

} // namespace
