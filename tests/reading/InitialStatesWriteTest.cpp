/*
 * Tests that write initial counter states to a simulated concentrator from the initial-states page
 * over a serial port, over TCP and through a modem link, and that pin the bytes of the request
 * frame. The fixture drives the page with Type and Click, then checks four things: the requests
 * the simulated model recorded, the message boxes caught by `boxes`, the history lines and the
 * write-status text. Frame turns the program's frame into a byte vector, so the frame tests can
 * compare it both with literal bytes and with the simulator's own builder. In all-inputs mode one
 * click writes every input from the entered one up to 16. Most tests call WaitForWrites before
 * asserting, because the writes finish off the click's call.
 */
#include "reading/InitialState.h"
#include "sim/TcpDevice.h"
#include "tests/reading/InitialStatesTestBench.h"

using namespace statestest;
using Bytes = std::vector<std::uint8_t>;
using Op = serialline::SerialLineRecorder::Op;

namespace {

// Fixture over StatesBench whose helpers read what the page showed and asked; every test calls
// Open first, with true where the link goes over TCP.
class InitialStatesWrite : public StatesBench {
protected:
    // Texts of every box recorded since the last Clear, in the order the page asked them.
    std::vector<QString> BoxTexts() const { return boxes.Texts(); }
    // The boxes asked after the all-inputs question.
    void ExpectQuestionFirst() const {
        // Asserted first so that Calls()[0] is never read from an empty record.
        ASSERT_GE(boxes.Count(), 1U);
        const auto question = boxes.Calls()[0];
        EXPECT_EQ(question.text, "Zapisać wszystkie?");
        EXPECT_EQ(question.title, "Wszystkie impulsatory");
        // A Yes/No box: AllInputsAnsweredNo depends on this question taking the recorder's IDNO
        // answer.
        EXPECT_EQ(question.type, platform::mb::YesNo | platform::mb::IconInformation);
    }
    // Each listed control must be enabled exactly when usable is true; the id streamed with a
    // failure names the control that differs. The write and clear buttons also swap between two
    // icon numbers.
    void ExpectInputsUsable(bool usable) const {
        for (const int id :
             {kAddress, kInput, kAllInputs, kValue, kWrite, kClear, 1108, 1109, 1110, 1141}) {
            EXPECT_EQ(Enabled(id), usable) << id;
        }
        EXPECT_EQ(IconOf(kWrite), usable ? 223 : 242);
        EXPECT_EQ(IconOf(kClear), usable ? 224 : 239);
    }
    // States the simulated concentrator stored, in write order, as address, input and value.
    std::vector<sim::Px07Sim::InitialState> Written() const { return model.InitialStates(); }
};

// Copies the built frame into a plain byte vector so EXPECT_EQ can compare it with literal bytes.
Bytes Frame(std::uint8_t address, int input, std::int32_t value) {
    const auto frame = ConcentratorInitialStateRequest::Build(address, input, value);
    return Bytes(frame.bytes.begin(), frame.bytes.end());
}

} // namespace

// The address text is parsed first and asserted, so a rejected address stops the case before any
// frame comparison. The cases cover a negative value and INT32_MAX. Both the program's builder and
// the simulator's own builder must give the same expected bytes.
TEST(InitialStateFrame, Bytes) {
    struct Case {
        QString address;
        int input;
        std::int32_t value;
        Bytes expected;
    };
    const Case cases[] = {
        {"01", 1, 1000, {0x10, 0x03, 0x01, 0x04, 0x16, 0x00, 0xE8, 0x03, 0x00, 0x00, 0xEB}},
        {"1F", 16, 4660, {0x10, 0x03, 0x1F, 0x22, 0x16, 0x0F, 0x34, 0x12, 0x00, 0x00, 0x55}},
        {"FF", 1, -2, {0x10, 0x03, 0xFF, 0x02, 0x16, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFB}},
        {"0", 3, INT32_MAX, {0x10, 0x03, 0x00, 0x03, 0x16, 0x02, 0xFF, 0xFF, 0xFF, 0x7F, 0x7E}},
    };
    for (const auto& c : cases) {
        const auto address = initialstate::AddressByte(c.address);
        ASSERT_TRUE(address.has_value()) << c.address.toStdString();
        EXPECT_EQ(Frame(*address, c.input, c.value), c.expected) << c.address.toStdString();
        // The simulator reads its own way what the program sends.
        EXPECT_EQ(sim::Px07Sim::InitialStateRequest(*address, c.input, c.value), c.expected);
    }
}

// One or two hex digits in either case are accepted. Empty text, a non-hex character, a leading
// space or sign, a third digit and a "0x" prefix all give nullopt.
TEST(InitialStateFrame, AddressTexts) {
    struct Case {
        const char* text;
        std::optional<std::uint8_t> address;
    };
    const Case cases[] = {
        {"01", 0x01},         {"a", 0x0A},           {"fF", 0xFF},         {"00", 0x00},
        {"zz", std::nullopt}, {"", std::nullopt},    {"1z", std::nullopt}, {" 1", std::nullopt},
        {"+1", std::nullopt}, {"123", std::nullopt}, {"0x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(initialstate::AddressByte(c.text), c.address) << c.text;
    }
}

// Uses the page defaults, address "01" and input 1, as the history line "01|1|1000" shows. Exactly
// one request goes out, counter 0 becomes 1000, one OK box appears, and the new history line is
// selected.
TEST_F(InitialStatesWrite, OneInputOverTheSerialPort) {
    Open();
    Type(kValue, "1000");
    Click(kWrite);
    ASSERT_TRUE(WaitForWrites());
    ASSERT_EQ(model.Requests().size(), 1U);
    EXPECT_EQ(model.Requests()[0].bytes,
              (Bytes{0x10, 0x03, 0x01, 0x04, 0x16, 0x00, 0xE8, 0x03, 0x00, 0x00, 0xEB}));
    EXPECT_EQ(model.Counters()[0], 1000);
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_EQ(boxes.Calls()[0].text, "Zapisano impulsator 1");
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconInformation);
    EXPECT_EQ(History(), std::vector<QString>{"01|1|1000"});
    EXPECT_EQ(HistorySelection(), 0);
    EXPECT_EQ(Text(kWriteStatus), "Zapisano");
    ExpectInputsUsable(true);
    // The port is closed again: another opener gets it.
    EXPECT_FALSE(page->m_port.IsOpen());
    // Open returning 1 on the same port index shows that the page let go of the port after the
    // write.
    CWirtelPort other;
    EXPECT_EQ(other.Open(1, linktest::SerialBench::kPortIndex, 3, 5), 1);
    EXPECT_GE(bench.line->Count(Op::Purge), 1U);
}

// The second case shows that the value text is trimmed (" -1 " goes into history as "-1") while
// the address text keeps the case it was typed in ("a").
TEST_F(InitialStatesWrite, AddressAndValueTexts) {
    struct Case {
        const char* address;
        int input;
        const char* value;
        Bytes expected;
        const char* line;
    };
    const Case cases[] = {
        {"1F",
         16,
         "4660",
         {0x10, 0x03, 0x1F, 0x22, 0x16, 0x0F, 0x34, 0x12, 0x00, 0x00, 0x55},
         "1F|16|4660"},
        {"a",
         3,
         " -1 ",
         {0x10, 0x03, 0x0A, 0x0D, 0x16, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
         "a|3|-1"},
    };
    Open();
    for (const auto& c : cases) {
        // Counting the requests before each write proves that every write adds exactly one
        // request.
        const std::size_t before = model.Requests().size();
        WriteOne(c.address, c.input, c.value);
        ASSERT_EQ(model.Requests().size(), before + 1) << c.address;
        EXPECT_EQ(model.Requests().back().bytes, c.expected) << c.address;
        EXPECT_EQ(History().back(), c.line) << c.address;
    }
}

// In both single and all-inputs mode a bad address is refused before the all-inputs question: the
// only box is the address error. Nothing stays pending, the controls stay usable, and by the end
// no request has been sent.
TEST_F(InitialStatesWrite, AddressThatNamesNoConcentratorSendsNothing) {
    Open();
    for (const bool allInputs : {false, true}) {
        for (const char* address : {"zz", "", "g", "1z", " 1"}) {
            boxes.Clear();
            page->SetCheck(kAllInputs, allInputs ? 1 : 0);
            Type(kAddress, address);
            Click(kWrite);
            EXPECT_FALSE(page->WritesPending()) << address;
            EXPECT_EQ(BoxTexts(), std::vector<QString>{"Zły adres lub numer fabryczny"}) << address;
            EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconInformation);
            ExpectInputsUsable(true);
        }
    }
    EXPECT_TRUE(model.Requests().empty());
}

// Neither answer holds the confirmation. Each is logged as a failed write in history, selected as
// the last line, with "Błąd zapisu" as status. Unlike a success, it shows no box.
TEST_F(InitialStatesWrite, AnswersWithoutConfirmation) {
    struct Case {
        const char* what;
        sim::Px07Shape shape;
        Bytes answer;
    };
    const std::vector<Case> cases = {
        {"20 bytes without O", {}, Bytes(20, 0x06)},
        {"silence", {.silent = true}, {'O', 'K'}},
    };
    Open();
    for (const auto& c : cases) {
        boxes.Clear();
        // Shape and answer are set again on every pass, so the silent case replaces the 20-byte
        // answer before its write.
        model.SetInitialStateShape(c.shape);
        model.SetInitialStateAnswer(c.answer);
        WriteOne("01", 5, "9");
        EXPECT_EQ(History().back(), "Nieudany zapis 5") << c.what;
        EXPECT_EQ(HistorySelection(), static_cast<int>(History().size()) - 1) << c.what;
        EXPECT_EQ(Text(kWriteStatus), "Błąd zapisu") << c.what;
        EXPECT_EQ(boxes.Count(), 0U) << c.what;
        ExpectInputsUsable(true);
    }
}

// An input of 0, 17 or 255 is refused with a box and nothing is sent. In all-inputs mode the
// question comes before the error, so the input check runs after the question has been answered.
TEST_F(InitialStatesWrite, InputNumberOutsideOneToSixteen) {
    Open();
    for (const bool allInputs : {false, true}) {
        for (const char* input : {"0", "17", "255"}) {
            boxes.Clear();
            page->SetCheck(kAllInputs, allInputs ? 1 : 0);
            Type(kInput, input);
            Click(kWrite);
            EXPECT_FALSE(page->WritesPending());
            const std::vector<QString> expected =
                allInputs ? std::vector<QString>{"Zapisać wszystkie?", "Zły numer impulsatora"}
                          : std::vector<QString>{"Zły numer impulsatora"};
            EXPECT_EQ(BoxTexts(), expected) << input;
            EXPECT_EQ(boxes.Calls().back().type, platform::mb::Ok | platform::mb::IconInformation);
        }
    }
    // Beyond a byte the exchange refuses the number and stops there.
    boxes.Clear();
    page->SetCheck(kAllInputs, 0);
    Type(kInput, "300");
    Click(kWrite);
    // 300 does not fit a byte, so the dialog's data exchange refuses it with its own warning
    // before the page checks the range.
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Please enter an integer between 0 and 255."});
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconWarning);
    Type(kInput, "1");
    // Empty text, trailing letters, and two numbers just outside the 32-bit signed range; each
    // fails the value field's data exchange.
    for (const char* value : {"", "12x", "4294967296", "-2147483649"}) {
        boxes.Clear();
        Type(kValue, value);
        Click(kWrite);
        EXPECT_EQ(BoxTexts(), std::vector<QString>{"Please enter an integer."}) << value;
    }
    EXPECT_FALSE(page->WritesPending());
    EXPECT_TRUE(model.Requests().empty());
}

// Starting at 14, the batch writes inputs 14, 15 and 16 with the same address and value, and only
// the question box appears. Afterwards the check and m_allInputs are cleared. m_input holds the
// last input written, 16, while the input field still shows 14.
TEST_F(InitialStatesWrite, AllInputsFromFourteen) {
    Open();
    Type(kInput, "14");
    Type(kValue, "321");
    Type(kAddress, "2b");
    Click(kAllInputs);
    Click(kWrite);
    ASSERT_TRUE(WaitForWrites());
    ExpectQuestionFirst();
    EXPECT_EQ(boxes.Count(), 1U); // no box per input
    const std::vector<sim::Px07Sim::InitialState> expected = {
        {0x2B, 14, 321}, {0x2B, 15, 321}, {0x2B, 16, 321}};
    EXPECT_EQ(Written(), expected);
    EXPECT_EQ(History(), (std::vector<QString>{"2b|14|321", "2b|15|321", "2b|16|321"}));
    EXPECT_EQ(Text(kWriteStatus), "Zapisano");
    ExpectInputsUsable(true);
    EXPECT_EQ(page->GetCheck(kAllInputs), 0);
    EXPECT_EQ(page->m_allInputs, 0);
    EXPECT_EQ(page->m_input, 16);
    EXPECT_EQ(Text(kInput), "14");
}

// From 16 the batch holds a single write, with the default address 0x01 and value 0.
TEST_F(InitialStatesWrite, AllInputsFromSixteenIsOneWrite) {
    Open();
    Type(kInput, "16");
    Click(kAllInputs);
    Click(kWrite);
    ASSERT_TRUE(WaitForWrites());
    EXPECT_EQ(Written(), (std::vector<sim::Px07Sim::InitialState>{{0x01, 16, 0}}));
    EXPECT_EQ(page->GetCheck(kAllInputs), 0);
    ExpectInputsUsable(true);
}

TEST_F(InitialStatesWrite, AllInputsAnsweredNo) {
    Open();
    // A local recorder that answers No; the click must then stop after its one question and leave
    // the all-inputs check set.
    testsupport::MessageBoxRecorder no(
        [](const platform::MessageBoxCall&) { return platform::IDNO; });
    Click(kAllInputs);
    Click(kWrite);
    EXPECT_FALSE(page->WritesPending());
    EXPECT_EQ(no.Count(), 1U);
    EXPECT_TRUE(model.Requests().empty());
    EXPECT_EQ(page->GetCheck(kAllInputs), 1);
}

TEST_F(InitialStatesWrite, ControlsStayClosedBetweenTheInputsOfABatch) {
    // Each write waits this long after its answer: time to look between the two writes.
    theMatrix.settings.answerTimeout = 600;
    Open();
    Type(kInput, "15");
    Click(kAllInputs);
    Click(kWrite);
    // The writes wait for the GUI thread: wait with its events going.
    ASSERT_TRUE(testsupport::WaitUntil([this] { return !model.Requests().empty(); }, 5s));
    // Once the first history line exists, the first write is done and the second is still waiting.
    // So the batch is pending, the controls are disabled and the check stays set.
    ASSERT_TRUE(testsupport::WaitUntil([this] { return History().size() == 1; }));
    EXPECT_TRUE(page->WritesPending());
    ExpectInputsUsable(false);
    EXPECT_EQ(page->GetCheck(kAllInputs), 1);
    // The configuration part's exchange leaves the batch's values alone.
    page->UpdateData(true);
    // Expected afterwards: writes {1,15,0} and {1,16,0}, the values the batch began with.
    page->UpdateData(false);
    ASSERT_TRUE(WaitForWrites());
    EXPECT_EQ(Written(), (std::vector<sim::Px07Sim::InitialState>{{1, 15, 0}, {1, 16, 0}}));
    ExpectInputsUsable(true);
}

TEST_F(InitialStatesWrite, SerialPortThatDoesNotOpen) {
    Open();
    // Refusing Configure makes the serial open fail. The box is a plain Ok with no icon and no
    // history line is added.
    bench.line->SetRefused(Op::Configure, true);
    Click(kWrite);
    ASSERT_TRUE(WaitForWrites());
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Port się nie otwiera"});
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok);
    EXPECT_EQ(Text(kWriteStatus), "Port się nie otwiera");
    EXPECT_TRUE(History().empty());
    ExpectInputsUsable(true);

    // In all-inputs mode the first failure ends the batch: one box, the writes after it do
    // not begin, the controls come back and the mode ends.
    boxes.Clear();
    Type(kInput, "14");
    Click(kAllInputs);
    Click(kWrite);
    ASSERT_TRUE(WaitForWrites());
    ExpectQuestionFirst();
    EXPECT_EQ(BoxTexts(), (std::vector<QString>{"Zapisać wszystkie?", "Port się nie otwiera"}));
    EXPECT_EQ(bench.line->Count(Op::Configure), 2U) << "one open for each of the two clicks";
    // m_input stays at 14 because the first write failed and no later one began.
    EXPECT_EQ(page->m_input, 14);
    EXPECT_EQ(page->m_allInputs, 0);
    EXPECT_EQ(page->GetCheck(kAllInputs), 0);
    ExpectInputsUsable(true);
    EXPECT_TRUE(model.Requests().empty());
}

TEST_F(InitialStatesWrite, BatchAgainstAClosedPortShowsOneBox) {
    // The link settings point at this refusing port, so the TCP connection fails.
    const sim::RefusingPort refused;
    theMatrix.settings.port = refused.Port();
    Open(true);
    Click(kAllInputs);
    Click(kWrite);
    ASSERT_TRUE(WaitForWrites());
    ExpectQuestionFirst();
    // A failed connection in a batch gives one "Brak połączenia" box after the question. m_input
    // stays at 1 and the mode ends.
    EXPECT_EQ(BoxTexts(), (std::vector<QString>{"Zapisać wszystkie?", "Brak połączenia"}));
    EXPECT_EQ(Text(kWriteStatus), "Brak połączenia");
    EXPECT_TRUE(History().empty());
    EXPECT_EQ(page->m_input, 1);
    EXPECT_EQ(page->m_allInputs, 0);
    EXPECT_EQ(page->GetCheck(kAllInputs), 0);
    ExpectInputsUsable(true);

    // The next click starts a batch of its own.
    sim::TcpDevice device(model);
    theMatrix.settings.port = device.Port();
    Type(kInput, "15");
    Click(kAllInputs);
    Click(kWrite);
    ASSERT_TRUE(WaitForWrites());
    EXPECT_EQ(Written(), (std::vector<sim::Px07Sim::InitialState>{{1, 15, 0}, {1, 16, 0}}));
}

// The port and the link kind change while the batch runs. All three writes still reach the first
// device: the other device sees no connection and the serial line is never configured.
TEST_F(InitialStatesWrite, SettingsChangedDuringABatchMoveNoneOfItsWrites) {
    sim::TcpDevice device(model);
    sim::Px07Sim other;
    sim::TcpDevice otherDevice(other);
    theMatrix.settings.port = device.Port();
    // Each write waits this long after its answer: time to change the settings.
    theMatrix.settings.answerTimeout = 300;
    Open(true);
    Type(kInput, "14");
    Type(kValue, "5");
    Click(kAllInputs);
    Click(kWrite);
    ASSERT_TRUE(testsupport::WaitUntil([this] { return !model.Requests().empty(); }, 5s));
    // The configuration tab changes the port, then the link kind to the serial port.
    theMatrix.settings.port = otherDevice.Port();
    theMatrix.settings.koncentrator = 0;
    ASSERT_TRUE(WaitForWrites());
    EXPECT_EQ(Written(),
              (std::vector<sim::Px07Sim::InitialState>{{1, 14, 5}, {1, 15, 5}, {1, 16, 5}}));
    EXPECT_TRUE(other.Requests().empty());
    EXPECT_EQ(otherDevice.Connections(), 0U);
    EXPECT_EQ(bench.line->Count(Op::Configure), 0U);
}

// Over TCP the request bytes equal those of the serial case and the serial line is never
// configured; the device sees the connection end within 2 s.
TEST_F(InitialStatesWrite, OverTcp) {
    sim::TcpDevice device(model);
    theMatrix.settings.port = device.Port();
    Open(true);
    Type(kValue, "1000");
    Click(kWrite);
    ASSERT_TRUE(WaitForWrites());
    ASSERT_EQ(model.Requests().size(), 1U);
    EXPECT_EQ(model.Requests()[0].bytes,
              (Bytes{0x10, 0x03, 0x01, 0x04, 0x16, 0x00, 0xE8, 0x03, 0x00, 0x00, 0xEB}));
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Zapisano impulsator 1"});
    EXPECT_EQ(History(), std::vector<QString>{"01|1|1000"});
    EXPECT_EQ(bench.line->Count(Op::Configure), 0U);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !device.IsConnected(); }, 2s));

    // Silence: the receive gives up after the client's own second.
    model.SetInitialStateShape({.silent = true});
    boxes.Clear();
    const auto start = linktest::Clock::now();
    WriteOne("01", 2, "5");
    // A silent device makes the write take at least 1000 ms, less the clock's tick grain.
    EXPECT_GE(linktest::MsSince(start), 1000 - linktest::kTickGrain);
    EXPECT_EQ(History().back(), "Nieudany zapis 2");
    EXPECT_EQ(Text(kWriteStatus), "Błąd zapisu");
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(InitialStatesWrite, TcpAnswerInTwoPieces) {
    sim::TcpDevice device(model);
    theMatrix.settings.port = device.Port();
    // "06", then the confirmation 200 ms later in a segment of its own, then stray bytes in
    // segments 200 ms apart for six seconds. An answer collected on past its confirmation
    // would wait for all of them and the second of silence after them; at 300 Bd its bound
    // lies beyond.
    model.SetInitialStateAnswer({0x06, 'O'});
    model.SetInitialStateShape(
        {.pieces = std::vector<std::size_t>(31, 1), .pieceGap = 200ms, .trailing = Bytes(30, 0)});
    // Index 0 selects the 300 Bd rate that the comment above refers to.
    theMatrix.settings.baudIndex = 0;
    Open(true);
    const auto start = linktest::Clock::now();
    WriteOne("01", 3, "77");
    // At least 200 ms, because the confirmation comes in the second piece.
    EXPECT_GE(linktest::MsSince(start), 200 - linktest::kTickGrain);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Zapisano impulsator 3"});
    EXPECT_EQ(History(), std::vector<QString>{"01|3|77"});
    EXPECT_EQ(Text(kWriteStatus), "Zapisano");
    // Collected up to the confirmation.
    EXPECT_LT(linktest::MsSince(start), linktest::kNoWait.count());
}

// The page opens on the serial link, but with modemLinkState 1 the write reaches `remote` over the
// TCP device. The local model receives nothing, the serial line is never configured and the page's
// port stays closed.
TEST_F(InitialStatesWrite, SerialChosenWhileAModemConnectionIsUp) {
    sim::Px07Sim remote;
    sim::TcpDevice device(remote);
    theMatrix.settings.port = device.Port();
    Open();
    theMatrix.settings.modemLinkState = 1;
    WriteOne("01", 4, "44");
    EXPECT_EQ(remote.InitialStates(), (std::vector<sim::Px07Sim::InitialState>{{1, 4, 44}}));
    EXPECT_TRUE(model.Requests().empty());
    EXPECT_EQ(bench.line->Count(Op::Configure), 0U);
    EXPECT_FALSE(page->m_port.IsOpen());
}

// An incomplete address or a port of 0 or below is refused with an information box before any
// connection. A port where nothing listens gives the warning "Brak połączenia".
TEST_F(InitialStatesWrite, TcpSettingsAndConnection) {
    struct Case {
        const char* ip;
        int port; // -1: a port where nothing listens
        const char* text;
        unsigned type;
    };
    const Case cases[] = {
        {"0.0.0", 10001, "Niepełny adres IP", platform::mb::IconInformation},
        {"", 10001, "Niepełny adres IP", platform::mb::IconInformation},
        {"127.0.0.1", 0, "Zły port", platform::mb::IconInformation},
        {"127.0.0.1", -5, "Zły port", platform::mb::IconInformation},
        {"127.0.0.1", -1, "Brak połączenia", platform::mb::IconWarning},
    };
    const sim::RefusingPort refused;
    Open(true);
    for (const auto& c : cases) {
        boxes.Clear();
        theMatrix.settings.ipText = QString::fromUtf8(c.ip);
        // -1 selects the refusing port's number instead of a literal port.
        theMatrix.settings.port = c.port == -1 ? refused.Port() : c.port;
        Click(kWrite);
        ASSERT_TRUE(WaitForWrites());
        EXPECT_EQ(BoxTexts(), std::vector<QString>{QString::fromUtf8(c.text)}) << c.ip;
        EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | c.type) << c.ip;
        EXPECT_EQ(Text(kWriteStatus), QString::fromUtf8(c.text)) << c.ip;
        EXPECT_TRUE(History().empty()) << c.ip;
        ExpectInputsUsable(true);
    }
}

TEST_F(InitialStatesWrite, AddressBeyondABytesReachesNoHost) {
    // 383 would wrap to 127: the simulator listens on this machine to catch it.
    sim::TcpDevice device(model);
    theMatrix.settings.port = device.Port();
    Open(true);
    // Each address has an octet above 255 or below 0. All are refused as incomplete and the device
    // never gets a connection.
    for (const char* ip : {"383.0.0.1", "127.0.0.257", "127.0.-1.1"}) {
        boxes.Clear();
        theMatrix.settings.ipText = QString::fromLatin1(ip);
        Click(kWrite);
        ASSERT_TRUE(WaitForWrites());
        EXPECT_EQ(BoxTexts(), std::vector<QString>{"Niepełny adres IP"}) << ip;
        EXPECT_EQ(Text(kWriteStatus), "Niepełny adres IP") << ip;
    }
    EXPECT_TRUE(model.Requests().empty());
    EXPECT_EQ(device.Connections(), 0U);
}

namespace {

// Resets the connection at the first byte of a request.
struct ResettingDevice : sim::DeviceModel {
    // Every received chunk, whatever its bytes, is answered by resetting the connection.
    sim::Replies OnBytes(std::span<const std::uint8_t>) override {
        return {sim::Reply{.after = sim::After::Reset}};
    }
};

} // namespace

TEST_F(InitialStatesWrite, TcpRequestCutOff) {
    ResettingDevice resetting;
    sim::TcpDevice device(resetting);
    theMatrix.settings.port = device.Port();
    // With 30 ms between bytes the request goes out byte by byte, so the reset after its first
    // byte cuts it off before it is complete.
    theMatrix.settings.delayBetweenBytes = 30;
    theMatrix.settings.answerTimeout = 400;
    Open(true);
    Click(kWrite);
    // The status tells of the request first, then of the failed write.
    ASSERT_TRUE(testsupport::WaitUntil([this] { return Text(kWriteStatus) == "Nie wysłano"; }, 5s));
    ASSERT_TRUE(WaitForWrites());
    EXPECT_EQ(Text(kWriteStatus), "Błąd zapisu");
    EXPECT_EQ(History(), std::vector<QString>{"Nieudany zapis 1"});
    EXPECT_EQ(boxes.Count(), 0U);
}

// With a silent device the first write waits for an answer. Destroying the page must return within
// 3 s, and no request beyond the first may go out.
TEST_F(InitialStatesWrite, PageClosedWhileABatchRuns) {
    Open();
    model.SetInitialStateShape({.silent = true});
    Click(kAllInputs);
    Click(kWrite);
    ASSERT_TRUE(testsupport::WaitUntil([this] { return !model.Requests().empty(); }, 5s));
    const auto start = linktest::Clock::now();
    page.reset();
    // The write under way ends; the fifteen waiting ones do not begin.
    EXPECT_LT(linktest::MsSince(start), 3000);
    EXPECT_EQ(model.Requests().size(), 1U);
}
