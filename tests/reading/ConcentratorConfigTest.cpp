#include "reading/ConcentratorConfig.h"
#include "links/CProtPX07.h"
#include "reading/InitialState.h"
#include "sim/TcpDevice.h"
#include "tests/reading/InitialStatesTestBench.h"

#include <QPaintEvent>
#include <QValidator>
#include <QWidget>

#include <memory>
#include <thread>
#include <utility>

using namespace statestest;
using Bytes = std::vector<std::uint8_t>;
using Config = sim::Px07Sim::Config;

namespace {

// Inputs 1 to 8 with codes 1 to 8, inputs 9 to 16 with 1, address 0A, factory number
// 12345678, byte 25 zero, speed 4, parity 2.
constexpr Config kConfig = {1, 2, 3, 4, 5,    6,    7,    8,    1,    1, 1, 1,
                            1, 1, 1, 1, 0x0A, 0x12, 0x34, 0x56, 0x78, 0, 4, 2};

const QStringList kConstants = {"1 dm3/imp",   "2,5 dm3/imp", "10 dm3/imp",   "25 dm3/imp",
                                "100 dm3/imp", "250 dm3/imp", "1000 dm3/imp", "2500 dm3/imp"};

class ConcentratorConfig : public StatesBench {
protected:
    void SetUp() override {
        StatesBench::SetUp();
        model.SetConfiguration(kConfig);
    }
    QComboBox* List(int input) const {
        return Item<QComboBox>(concentrator::kConstantLists[static_cast<std::size_t>(input - 1)]);
    }
    int Selected(int id) const { return page->GetCurSel(id); }
    void ExpectConfigControlsUsable(bool usable) const {
        for (const int id : concentrator::kConstantLists) {
            EXPECT_EQ(Enabled(id), usable) << id;
        }
        for (const int id : {kSpeed, kParity, kFactoryNumber, kConfigAddress, kWriteConfig}) {
            EXPECT_EQ(Enabled(id), usable) << id;
        }
        EXPECT_EQ(IconOf(kWriteConfig), usable ? 223 : 242);
    }
    // The configuration bytes of the last write request the concentrator took.
    Bytes LastWrite() const {
        const auto requests = model.Requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->bytes.size() == sim::Px07Sim::kWriteRequestLength) {
                return Bytes(it->bytes.begin() + 5, it->bytes.begin() + 29);
            }
        }
        return {};
    }
    void ReadOk() {
        Click(kReadConfig);
        ASSERT_EQ(Text(kConfigStatus), "Konfiguracja odczytana");
    }
};

Bytes BytesOf(const Config& config) {
    return Bytes(config.begin(), config.end());
}

} // namespace

TEST(ConcentratorConfigValues, BufferAndControls) {
    ConcentratorConfigBuffer buffer{};
    buffer.fill(0xEE);
    std::copy(kConfig.begin(), kConfig.end(), buffer.begin() + 4);
    const concentrator::ConfigValues values = concentrator::ValuesOf(buffer);
    EXPECT_EQ(values.constants[0], 0);
    EXPECT_EQ(values.constants[7], 7);
    EXPECT_EQ(values.constants[15], 0);
    EXPECT_EQ(values.address, "0a");
    EXPECT_EQ(values.factoryNumber, "12345678");
    EXPECT_EQ(values.speed, 3);
    EXPECT_EQ(values.parity, 1);

    // The values go back as they came; what is no configuration byte of the controls stays.
    ConcentratorConfigBuffer written = buffer;
    std::fill_n(written.begin() + 4, 21, 0xEE);
    written[26] = 0xEE;
    written[27] = 0xEE;
    concentrator::Fill(written, values);
    EXPECT_EQ(written, buffer);

    // The factory number goes as hexadecimal digits; a list without a selection, and an
    // address or a factory number the write refuses, keep the bytes the buffer holds.
    concentrator::ConfigValues odd = values;
    odd.factoryNumber = "1a2B9c07";
    odd.constants[3] = -1;
    odd.constants[4] = 8;
    odd.speed = -1;
    odd.parity = 3;
    concentrator::Fill(written, odd);
    EXPECT_EQ(written[21], 0x1A);
    EXPECT_EQ(written[22], 0x2B);
    EXPECT_EQ(written[23], 0x9C);
    EXPECT_EQ(written[24], 0x07);
    EXPECT_EQ(written[7], buffer[7]);
    EXPECT_EQ(written[8], buffer[8]);
    EXPECT_EQ(written[26], buffer[26]);
    EXPECT_EQ(written[27], buffer[27]);
    const ConcentratorConfigBuffer before = written;
    odd.factoryNumber = "1234567g";
    odd.address = "0x";
    concentrator::Fill(written, odd);
    EXPECT_EQ(written, before);
}

TEST(ConcentratorConfigValues, WhatTheWriteAccepts) {
    struct Case {
        const char* address;
        const char* factory;
        bool accepted;
    };
    const Case cases[] = {
        {"0a", "12345678", true},  {"fF", "00000000", true},  {"1", "12345678", false},
        {"g1", "12345678", false}, {" 1", "12345678", false}, {"+1", "12345678", false},
        {"01", "1234567", false},  {"01", "", false},         {"", "12345678", false},
        {"01", "1a2B3c4D", true},  {"01", "1234567g", false}, {"01", "1234 678", false},
        {"01", "+1234567", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(concentrator::IsWritable(c.address, c.factory), c.accepted)
            << c.address << " " << c.factory;
    }
}

TEST_F(ConcentratorConfig, ReadShowsTheConfigurationAndAWriteSendsItBack) {
    Open();
    theMatrix.settings.parityIndex = 3;
    Type(kFactoryNumber, "99999999");
    Click(kReadConfig);
    ASSERT_EQ(model.Requests().size(), 1U);
    EXPECT_EQ(model.Requests()[0].bytes, (Bytes{0x10, 0x02, 0xFE, 0x00, 0x16}));
    for (int input = 1; input <= 8; ++input) {
        EXPECT_EQ(List(input)->currentText(), kConstants[input - 1]) << input;
    }
    for (int input = 9; input <= 16; ++input) {
        EXPECT_EQ(List(input)->currentText(), "1 dm3/imp") << input;
    }
    EXPECT_EQ(Text(kConfigAddress), "0a");
    EXPECT_EQ(Text(kFactoryNumber), "12345678");
    EXPECT_EQ(Item<QComboBox>(kSpeed)->currentText(), "2400");
    EXPECT_EQ(Item<QComboBox>(kParity)->currentText(), "Even");
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja odczytana");
    ExpectConfigControlsUsable(true);
    EXPECT_EQ(boxes.Count(), 0U);

    model.SetConfiguration({});
    Click(kWriteConfig);
    EXPECT_EQ(LastWrite(), BytesOf(kConfig));
    EXPECT_EQ(model.Configuration(), kConfig);
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja zapisana");
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(ConcentratorConfig, EditedControlsReachTheConcentrator) {
    Open();
    ReadOk();
    List(4)->setCurrentIndex(7);
    List(5)->setCurrentIndex(6);
    List(16)->setCurrentIndex(2);
    Item<QComboBox>(kSpeed)->setCurrentIndex(5);
    Item<QComboBox>(kParity)->setCurrentIndex(2);
    Type(kConfigAddress, "fF");
    Type(kFactoryNumber, "87654321");
    Click(kWriteConfig);
    Config expected = kConfig;
    expected[3] = 8; // input 4 is list 1086
    expected[4] = 7;
    expected[15] = 3;
    expected[16] = 0xFF;
    expected[17] = 0x87;
    expected[18] = 0x65;
    expected[19] = 0x43;
    expected[20] = 0x21;
    expected[22] = 6;
    expected[23] = 3;
    EXPECT_EQ(model.Configuration(), expected);
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja zapisana");
    // The controls show what the members hold: the address as typed.
    EXPECT_EQ(Text(kConfigAddress), "fF");
}

TEST_F(ConcentratorConfig, CodesOutsideTheListsLeaveNoSelectionAndGoBackUnchanged) {
    Config config = kConfig;
    config[0] = 0;
    config[1] = 9;
    config[22] = 7;
    config[23] = 0;
    model.SetConfiguration(config);
    Open();
    ReadOk();
    EXPECT_EQ(List(1)->currentIndex(), -1);
    EXPECT_EQ(List(2)->currentIndex(), -1);
    EXPECT_EQ(Selected(kSpeed), -1);
    EXPECT_EQ(Selected(kParity), -1);
    // No code 0 goes out for a list the user left alone: the device keeps its line.
    Click(kWriteConfig);
    EXPECT_EQ(LastWrite(), BytesOf(config));
    EXPECT_EQ(model.Configuration(), config);
    // A choice made in such a list is sent.
    Item<QComboBox>(kSpeed)->setCurrentIndex(3);
    Click(kWriteConfig);
    config[22] = 4;
    EXPECT_EQ(model.Configuration(), config);
}

TEST_F(ConcentratorConfig, FactoryNumberIsHexadecimal) {
    Config config = kConfig;
    config[17] = 0x1A;
    config[20] = 0xFF;
    model.SetConfiguration(config);
    Open();
    ReadOk();
    EXPECT_EQ(Text(kFactoryNumber), "1a3456ff");
    model.SetConfiguration({});
    Click(kWriteConfig);
    EXPECT_EQ(model.Configuration(), config);
    Type(kFactoryNumber, "ABCDEF01");
    Click(kWriteConfig);
    EXPECT_EQ(model.Configuration()[17], 0xAB);
    EXPECT_EQ(model.Configuration()[20], 0x01);
    // The field takes hexadecimal digits only.
    auto* edit = Item<QLineEdit>(kFactoryNumber);
    ASSERT_NE(edit->validator(), nullptr);
    QString text = "12g4";
    int at = 0;
    EXPECT_EQ(edit->validator()->validate(text, at), QValidator::Invalid);
    text = "12aF";
    EXPECT_EQ(edit->validator()->validate(text, at), QValidator::Acceptable);
}

TEST_F(ConcentratorConfig, AnswersThatAreNotWhole) {
    struct Case {
        const char* what;
        sim::Px07Shape shape;
    };
    const std::vector<Case> cases = {
        {"31 bytes", {.cutAfter = 31}},
        {"33 bytes", {.trailing = {0x00}}},
        {"no header", {.withoutHeader = true}},
        {"silence", {.silent = true}},
    };
    Open();
    for (const auto& c : cases) {
        model.SetReadShape(c.shape);
        Type(kFactoryNumber, "11111111");
        Click(kReadConfig);
        EXPECT_EQ(Text(kConfigStatus), "Konfiguracja nieodczytana") << c.what;
        EXPECT_EQ(Text(kFactoryNumber), "") << c.what;
        ExpectConfigControlsUsable(false);
        EXPECT_EQ(boxes.Count(), 0U) << c.what;
    }
}

TEST_F(ConcentratorConfig, AFailedReadKeepsTheLastWholeOne) {
    Open();
    ReadOk();
    List(2)->setCurrentIndex(5);
    // The next answer is one byte too long and carries another byte 25.
    Config other = kConfig;
    other[21] = 0x77;
    model.SetConfiguration(other);
    model.SetReadShape({.trailing = {0x00}});
    Click(kReadConfig);
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja nieodczytana");
    EXPECT_EQ(List(2)->currentIndex(), 5);
    EXPECT_EQ(Text(kFactoryNumber), "");
    ExpectConfigControlsUsable(true);

    // Without a factory number nothing is sent; typed again, byte 25 is the good read's.
    Click(kWriteConfig);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Zły adres lub numer fabryczny"});
    EXPECT_EQ(model.Writes(), 0U);
    Type(kFactoryNumber, "12345678");
    Click(kWriteConfig);
    Config expected = kConfig;
    expected[1] = 6;
    EXPECT_EQ(model.Configuration(), expected);
}

TEST_F(ConcentratorConfig, MalformedAddressOrFactoryNumberSendsNothing) {
    Open();
    ReadOk();
    const std::size_t requests = model.Requests().size();
    const struct {
        const char* address;
        const char* factory;
    } cases[] = {{"1", "12345678"},
                 {"g1", "12345678"},
                 {"01", "1234567"},
                 {"01", "1234567g"},
                 {"01", "12 45678"}};
    for (const auto& c : cases) {
        boxes.Clear();
        Type(kConfigAddress, c.address);
        Type(kFactoryNumber, c.factory);
        Click(kWriteConfig);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Zły adres lub numer fabryczny"})
            << c.address;
        EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconInformation);
        EXPECT_EQ(Text(kConfigStatus), "Konfiguracja odczytana") << c.address;
    }
    EXPECT_EQ(model.Requests().size(), requests);
}

TEST_F(ConcentratorConfig, SerialReadNeedsOddParityTheWriteDoesNot) {
    Open();
    ReadOk();
    theMatrix.settings.parityIndex = 0;
    Click(kReadConfig);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Ustaw parzystość ODD"});
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconInformation);
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja nieodczytana");
    EXPECT_EQ(model.Requests().size(), 1U);
    Type(kFactoryNumber, "12345678");
    Click(kWriteConfig);
    EXPECT_EQ(model.Writes(), 1U);
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja zapisana");
}

TEST_F(ConcentratorConfig, WriteAnswerWithoutConfirmation) {
    Open();
    ReadOk();
    model.SetWriteAnswer({0x06});
    Click(kWriteConfig);
    EXPECT_EQ(model.Writes(), 1U);
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja niezapisana");
}

TEST_F(ConcentratorConfig, SerialPortThatDoesNotOpen) {
    Open();
    ReadOk();
    bench.line->SetRefused(serialline::SerialLineRecorder::Op::Configure, true);
    Click(kReadConfig);
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja nieodczytana");
    Type(kFactoryNumber, "12345678");
    Click(kWriteConfig);
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja niezapisana");
    EXPECT_EQ(model.Writes(), 0U);
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(ConcentratorConfig, OverTcp) {
    sim::TcpDevice device(model);
    theMatrix.settings.port = device.Port();
    // The parity setting matters only on the serial link.
    theMatrix.settings.parityIndex = 0;
    Open(true);
    ReadOk();
    EXPECT_EQ(Text(kFactoryNumber), "12345678");
    model.SetConfiguration({});
    Click(kWriteConfig);
    EXPECT_EQ(model.Configuration(), kConfig);
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja zapisana");
    EXPECT_EQ(bench.line->Count(serialline::SerialLineRecorder::Op::Configure), 0U);
    EXPECT_EQ(boxes.Count(), 0U);

    struct Case {
        const char* ip;
        int port; // -1: the simulator's
        const char* box;
        const char* readStatus;
        const char* writeStatus; // after a write that follows a good read
    };
    const Case cases[] = {
        {"0.0.0", 1, "Niepełny adres IP", "Konfiguracja nieodczytana", "Konfiguracja odczytana"},
        // 383 would wrap to 127, where the simulator listens.
        {"383.0.0.1", -1, "Niepełny adres IP", "Konfiguracja nieodczytana",
         "Konfiguracja odczytana"},
        // Each number is digits alone, and nothing follows the fourth: none of these is
        // 127.0.0.1, where the simulator listens.
        {"127.0.0. 1", -1, "Niepełny adres IP", "Konfiguracja nieodczytana",
         "Konfiguracja odczytana"},
        {"+127.0.0.1", -1, "Niepełny adres IP", "Konfiguracja nieodczytana",
         "Konfiguracja odczytana"},
        {"127.0.0.+1", -1, "Niepełny adres IP", "Konfiguracja nieodczytana",
         "Konfiguracja odczytana"},
        {"127.0.0.1x", -1, "Niepełny adres IP", "Konfiguracja nieodczytana",
         "Konfiguracja odczytana"},
        {"127.0.0.1", 0, "Zły port", "Konfiguracja nieodczytana", "Konfiguracja niezapisana"},
    };
    const std::size_t writes = model.Writes();
    for (const auto& c : cases) {
        const int port = c.port == -1 ? device.Port() : c.port;
        boxes.Clear();
        const std::size_t requests = model.Requests().size();
        theMatrix.settings.ipText = QString::fromUtf8(c.ip);
        theMatrix.settings.port = port;
        Click(kReadConfig);
        EXPECT_EQ(model.Requests().size(), requests) << c.ip;
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QString::fromUtf8(c.box)}) << c.ip;
        EXPECT_EQ(Text(kConfigStatus), QString::fromUtf8(c.readStatus)) << c.ip;

        theMatrix.settings.ipText = QStringLiteral("127.0.0.1");
        theMatrix.settings.port = device.Port();
        ReadOk();
        boxes.Clear();
        theMatrix.settings.ipText = QString::fromUtf8(c.ip);
        theMatrix.settings.port = port;
        Click(kWriteConfig);
        EXPECT_EQ(model.Writes(), writes) << c.ip;
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QString::fromUtf8(c.box)}) << c.ip;
        EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok | platform::mb::IconInformation);
        EXPECT_EQ(Text(kConfigStatus), QString::fromUtf8(c.writeStatus)) << c.ip;
        theMatrix.settings.ipText = QStringLiteral("127.0.0.1");
        theMatrix.settings.port = device.Port();
    }
}

TEST_F(ConcentratorConfig, EachPartExchangesOnlyItsOwnControls) {
    Open();
    Type(kAddress, "zz");
    Type(kInput, "300");
    Type(kValue, "123");
    ReadOk();
    // The read leaves the initial-state fields as typed.
    EXPECT_EQ(Text(kAddress), "zz");
    EXPECT_EQ(Text(kInput), "300");
    EXPECT_EQ(Text(kValue), "123");
    // An input the initial-state part would refuse does not stop the configuration write.
    model.SetConfiguration({});
    Click(kWriteConfig);
    EXPECT_EQ(boxes.Count(), 0U);
    EXPECT_EQ(model.Configuration(), kConfig);
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja zapisana");
    EXPECT_EQ(Text(kInput), "300");
    EXPECT_EQ(page->m_input, 1);

    // The initial-state write takes none of the configuration fields: a factory number the
    // configuration write refuses is left alone.
    Type(kAddress, "01");
    Type(kInput, "2");
    Type(kFactoryNumber, "1234567g");
    Type(kConfigAddress, "q");
    Click(kWrite);
    ASSERT_TRUE(WaitForWrites());
    EXPECT_EQ(model.InitialStates(), (std::vector<sim::Px07Sim::InitialState>{{1, 2, 123}}));
    EXPECT_EQ(Text(kFactoryNumber), "1234567g");
    EXPECT_EQ(Text(kConfigAddress), "q");
    EXPECT_EQ(page->m_factoryNumber, "12345678");
}

namespace {

// The pause between the stray bytes of a trickling device: well inside the second of
// silence that would end an answer, however late the simulator's thread runs.
constexpr auto kTrickleGap = 100ms;

// A device that answers with one stray byte every 100 ms for 30 s and never with a whole
// answer.
sim::Px07Shape Trickle() {
    return {.before = Bytes(300, 0x00), .cutAfter = 300, .byteGap = kTrickleGap};
}

constexpr int kBaud2400 = 3;
constexpr int kParityOdd = 3;

class TricklingConcentrator : public ConcentratorConfig {
protected:
    void SetUp() override {
        ConcentratorConfig::SetUp();
        theMatrix.settings.baudIndex = kBaud2400;
        theMatrix.settings.parityIndex = kParityOdd;
        // The serial silence; over TCP the socket's own second.
        theMatrix.settings.answerTimeout = 1000;
    }
};

} // namespace

// The read against a device that trickles stray bytes ends once the longest answer's time on
// the line at 2400 Bd plus the second of silence has passed, as a failed read; the windows
// are painted meanwhile.
TEST_F(TricklingConcentrator, TheReadEndsWithinTheBoundAndTheWindowsArePainted) {
    sim::TcpDevice device(model);
    theMatrix.settings.port = device.Port();
    model.SetReadShape(Trickle());
    const int bound =
        CProtPX07::AnswerBoundMs(CProtPX07::kConfigBufferSize, kBaud2400, kParityOdd, 1000);
    for (const bool tcp : {false, true}) {
        boxes.Clear();
        Open(tcp);
        testsupport::PaintProbe other;
        // Repaints asked for during the read, each painted before the read ends.
        const auto start = other.AskRepaintsAt({500ms, 1500ms, 2500ms});
        Click(kReadConfig);
        const auto end = linktest::Clock::now();
        const long long took = linktest::MsBetween(start, end);
        EXPECT_GE(took, bound - linktest::kTickGrain) << tcp;
        EXPECT_LT(took, bound + linktest::kSlack.count()) << tcp;
        EXPECT_EQ(Text(kConfigStatus), "Konfiguracja nieodczytana") << tcp;
        ExpectConfigControlsUsable(false);
        EXPECT_EQ(boxes.Texts(),
                  tcp ? std::vector<QString>{"Niepełna odpowiedź"} : std::vector<QString>{})
            << tcp;
        // Each update is painted before the next is asked for, while the read waits.
        for (const std::size_t ask : {0U, 1U, 2U}) {
            EXPECT_TRUE(other.PaintedAfterAsk(ask, end)) << tcp << " " << ask;
        }
    }
}

// The configuration write against a trickling device ends within its bound, unconfirmed.
TEST_F(TricklingConcentrator, TheWriteEndsWithinTheBound) {
    sim::TcpDevice device(model);
    theMatrix.settings.port = device.Port();
    const int bound =
        CProtPX07::AnswerBoundMs(CProtPX07::kWriteAnswer, kBaud2400, kParityOdd, 1000);
    for (const bool tcp : {false, true}) {
        Open(tcp);
        ReadOk();
        model.SetWriteAnswer(Bytes(300, 0x06));
        model.SetWriteShape({.byteGap = kTrickleGap});
        const auto start = linktest::Clock::now();
        Click(kWriteConfig);
        const long long took = linktest::MsSince(start);
        EXPECT_GE(took, bound - linktest::kTickGrain) << tcp;
        EXPECT_LT(took, bound + linktest::kSlack.count()) << tcp;
        EXPECT_EQ(Text(kConfigStatus), "Konfiguracja niezapisana") << tcp;
        model.SetWriteShape({});
        model.SetWriteAnswer({'O', 'K'});
    }
}

// The initial-state write thread is bound the same way: a trickling answer holds it, and the
// write lock, no longer than the bound (over TCP the pause of the answer time-out follows).
TEST_F(TricklingConcentrator, TheInitialStateWriteEndsWithinTheBound) {
    sim::TcpDevice device(model);
    theMatrix.settings.port = device.Port();
    model.SetInitialStateAnswer(Bytes(300, 0x06));
    model.SetInitialStateShape({.byteGap = kTrickleGap});
    const int bound =
        CProtPX07::AnswerBoundMs(initialstate::kMaxAnswer, kBaud2400, kParityOdd, 1000);
    for (const bool tcp : {false, true}) {
        Open(tcp);
        const auto start = linktest::Clock::now();
        WriteOne("01", 1, "5");
        const long long took = linktest::MsSince(start);
        const int pause = tcp ? 1000 : 0; // the answer time-out
        EXPECT_GE(took, bound + pause - linktest::kTickGrain) << tcp;
        EXPECT_LT(took, bound + pause + linktest::kSlack.count()) << tcp;
        EXPECT_EQ(History().back(), "Nieudany zapis 1") << tcp;
    }
}

// A box that the initial-state write's worker asks for while the configuration read waits
// opens after the read, behind the read's own box.
TEST_F(TricklingConcentrator, AWorkersBoxDuringTheReadOpensAfterIt) {
    sim::TcpDevice device(model);
    theMatrix.settings.port = device.Port();
    model.SetReadShape(Trickle());
    Open(true);
    std::vector<std::pair<QString, linktest::Clock::time_point>> asked;
    testsupport::MessageBoxRecorder timed([&](const platform::MessageBoxCall& call) {
        asked.emplace_back(call.text, linktest::Clock::now());
        return platform::IDOK;
    });
    // The write's job takes no address: its worker fails at once with a box.
    theMatrix.settings.ipText.clear();
    Type(kAddress, "01");
    Type(kInput, "1");
    Type(kValue, "5");
    Click(kWrite);
    theMatrix.settings.ipText = QStringLiteral("127.0.0.1");
    Click(kReadConfig);
    const auto readEnd = linktest::Clock::now();
    ASSERT_TRUE(WaitForWrites());
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_EQ(asked[0].first, "Niepełna odpowiedź");
    EXPECT_EQ(asked[1].first, "Niepełny adres IP");
    EXPECT_GE(asked[1].second, readEnd);
    EXPECT_EQ(History(), std::vector<QString>{});
}

// Over TCP the connection and the request's byte pauses are painted as well: a host that
// drops connection requests holds the read until it refuses, and a slow request goes out
// with the windows painted.
TEST_F(ConcentratorConfig, TheConnectAndTheRequestOfATcpReadArePainted) {
    {
        auto silent = std::make_unique<sim::SilentListener>();
        theMatrix.settings.port = silent->Port();
        Open(true);
        testsupport::PaintProbe other;
        const auto start = other.AskRepaintsAt({300ms, 1300ms});
        // The host goes away; the connection attempt's next try is refused.
        std::thread closer([&] {
            std::this_thread::sleep_until(start + 2300ms);
            silent.reset();
        });
        Click(kReadConfig);
        const auto end = linktest::Clock::now();
        closer.join();
        EXPECT_GE(linktest::MsBetween(start, end), 2300 - linktest::kTickGrain);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Brak połączenia"});
        for (const std::size_t ask : {0U, 1U}) {
            EXPECT_TRUE(other.PaintedAfterAsk(ask, end)) << "connect " << ask;
        }
    }
    boxes.Clear();
    sim::TcpDevice device(model);
    theMatrix.settings.port = device.Port();
    theMatrix.settings.delayBetweenBytes = 400; // five request bytes: 2 s
    Open(true);
    testsupport::PaintProbe other;
    const auto start = other.AskRepaintsAt({300ms, 1100ms});
    Click(kReadConfig);
    const auto end = linktest::Clock::now();
    EXPECT_GE(linktest::MsBetween(start, end), 5 * 400 - linktest::kTickGrain);
    EXPECT_EQ(Text(kConfigStatus), "Konfiguracja odczytana");
    for (const std::size_t ask : {0U, 1U}) {
        EXPECT_TRUE(other.PaintedAfterAsk(ask, end)) << "request " << ask;
    }
    EXPECT_TRUE(boxes.Texts().empty());
}
