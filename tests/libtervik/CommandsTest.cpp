// The single meter commands of the meter object.

#include "LibTestSupport.h"
#include "libtervik/LibraryState.h"
#include "libtervik/LibraryTexts.h"

#include <gtest/gtest.h>

#include <array>

using namespace libtest;
using sim::Bytes;
using tervik::CLicznik;

namespace {

// Fixture that opens the library's serial link to a simulated meter before each test and closes it
// after. Tests reach the meter's memory, its planned replies and its logged requests through
// bench.meter.
class LibCommands : public ::testing::Test {
protected:
    void SetUp() override { Open(); }
    void TearDown() override { meter.Close(); }

    // Any open link is closed first, so a test may call Open again with another wake flag or reply
    // time-out. The ASSERT inside returns only from Open, so a failed open does not stop the test
    // by itself.
    void Open(int wake = 0, int timeoutMs = kTimeoutMs) {
        meter.Close();
        bench.Configure(wake, 1, 1, 0, timeoutMs);
        ASSERT_EQ(meter.OpenSerial(), 0);
        tervik::CopySettings(meter);
    }

    MeterBench bench;
    CLicznik meter;
};

} // namespace

// The two reply bytes are minor then major, each printed as two hex digits. So {0x0A, 0x01} gives
// "1.0A" and {0x00, 0x1F} gives "1F.00". The text is stored in the global g_meterVersion.
TEST_F(LibCommands, VersionText) {
    struct Case {
        std::array<std::uint8_t, 2> reply;
        const char* text;
    };
    const Case cases[] = {{{0x05, 0x01}, "1.05"},
                          {{0x10, 0x02}, "2.10"},
                          {{0x0A, 0x01}, "1.0A"},
                          {{0x00, 0x1F}, "1F.00"}};
    for (const auto& c : cases) {
        bench.meter.EditMemory([&](sim::TerviLibMemory& m) { m.version = c.reply; });
        ASSERT_EQ(meter.ReadVersionText(), 0);
        EXPECT_EQ(tervik::g_meterVersion, c.text);
    }
    // A three-byte reply makes ReadVersionText return 3 and set the error text checked below.
    bench.meter.Plan(0x21, {.data = Bytes{1, 2, 3}});
    EXPECT_EQ(meter.ReadVersionText(), 3);
    EXPECT_EQ(tervik::g_meterVersion, "1F.00") << "a failure leaves the version alone";
    EXPECT_EQ(LastError(), W1250("Odczyt wersji licznika: Zła ramka odpowiedzi!"));
}

// Here the numbers come out as plain values, not as hex text: the bytes {0x07, 0x02} give major 2
// and minor 7.
TEST_F(LibCommands, VersionNumbers) {
    bench.meter.EditMemory([](sim::TerviLibMemory& m) { m.version = {0x07, 0x02}; });
    char major = 0;
    char minor = 0;
    ASSERT_EQ(meter.ReadVersionNumbers(&major, &minor), 0);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 7);
    // A 300-byte reply yields 2, a code apart from the 3 that ReadVersionText returns for a short
    // reply.
    bench.meter.Plan(0x21, {.data = Bytes(300, 0x01)});
    EXPECT_EQ(meter.ReadVersionNumbers(&major, &minor), 2) << "a long reply is no version";
}

// The request holds seconds 0, minutes 30 (0x1E), day 8, month 5, then 13 (0x0D) and 20 (0x14) for
// the year 2013, with hour 14 (0x0E) last. The simulated meter keeps the time it was given, so the
// read returns the same six values.
TEST_F(LibCommands, ClockWriteAndReadBack) {
    const int time[6] = {2013, 5, 8, 14, 30, 0};
    ASSERT_EQ(meter.WriteDateTime(time), 0);
    EXPECT_EQ(RequestsWith(bench.meter, 0x28),
              (std::vector<Bytes>{{0x00, 0x1E, 0x08, 0x05, 0x0D, 0x14, 0x0E}}));
    // Seeding g_lastError shows that the successful read clears the text rather than leaving it as
    // it was.
    tervik::g_lastError = "before";
    int readBack[6] = {};
    ASSERT_EQ(meter.ReadDateTime(readBack), 0);
    EXPECT_EQ(std::vector<int>(readBack, readBack + 6), std::vector<int>(time, time + 6));
    EXPECT_EQ(LastError(), "") << "a clock read that succeeds empties the text";
}

// kSilenceMs is the reply time-out here. With wake flag 0 a silent meter gets one request and no
// break, and the read returns 4.
TEST_F(LibCommands, ClockReadWithoutReplyAndWithoutWakeFlagGivesUpAtOnce) {
    Open(0, kSilenceMs);
    bench.meter.PlanAlways(0x2D, {.silent = true});
    int time[6] = {};
    EXPECT_EQ(meter.ReadDateTime(time), 4);
    EXPECT_EQ(RequestsWith(bench.meter, 0x2D).size(), 1u);
    EXPECT_EQ(bench.meter.BreakCount(), 0u);
    EXPECT_EQ(LastError(), W1250("Odczyt daty i czasu Błąd odebrania odpowiedzi!"));
}

// Plan makes only the first request silent. With the wake flag set, the library sends a break and
// repeats the request, which the meter answers, so the read succeeds after two requests.
TEST_F(LibCommands, ClockReadWithWakeFlagWakesAndAsksAgain) {
    Open(1, kSilenceMs);
    bench.meter.Plan(0x2D, {.silent = true});
    int time[6] = {};
    EXPECT_EQ(meter.ReadDateTime(time), 0);
    EXPECT_EQ(RequestsWith(bench.meter, 0x2D).size(), 2u);
    EXPECT_EQ(bench.meter.BreakCount(), 1u);

    // When every request is silent, the wake-and-retry path still fails. It returns 3 rather than
    // the 4 of the path without the flag.
    bench.meter.PlanAlways(0x2D, {.silent = true});
    EXPECT_EQ(meter.ReadDateTime(time), 3);
    EXPECT_EQ(LastError(), W1250("Odczyt daty i czasu Błąd odebrania odpowiedzi!"));
}

// A three-byte reply counts as no reply and returns 4, and the caller's array keeps its earlier
// contents.
TEST_F(LibCommands, ShortClockReplyIsNoClock) {
    Open(0, kSilenceMs);
    bench.meter.Plan(0x2D, {.data = Bytes{1, 2, 3}});
    int time[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(meter.ReadDateTime(time), 4);
    EXPECT_EQ(time[0], 9) << "nothing handed out";
}

// Without the flag the write gives up after one request and returns 4. After SetWakeFlag(1) it
// sends one break and two more requests, and returns 3.
TEST_F(LibCommands, ClockWriteWithoutReplyRepeatsOnlyWithTheWakeFlag) {
    Open(0, kSilenceMs);
    bench.meter.PlanAlways(0x28, {.silent = true});
    const int time[6] = {2024, 1, 2, 3, 4, 5};
    EXPECT_EQ(meter.WriteDateTime(time), 4);
    EXPECT_EQ(RequestsWith(bench.meter, 0x28).size(), 1u);
    meter.SetWakeFlag(1);
    EXPECT_EQ(meter.WriteDateTime(time), 3);
    EXPECT_EQ(RequestsWith(bench.meter, 0x28).size(), 3u);
    EXPECT_EQ(bench.meter.BreakCount(), 1u);
}

TEST_F(LibCommands, SummerWinterWriteReplies) {
    const std::string prefix =
        W1250("Zapis konfiguracji automatycznej zmiany czasu letni/zimowy: ");
    struct Case {
        sim::TerviReplyPlan plan;
        int result;
        std::string text;
    };
    // The default plan succeeds, {0xEF, 0x02} gives -6 with the flash text, {0xEF, 0x01} succeeds,
    // and a reply carrying command 0x3A gives -7. Each success leaves the seeded "before" in
    // place.
    const Case cases[] = {
        {{}, 0, "before"},
        {DataReply(Bytes{0xEF, 0x02}), -6, prefix + W1250("Błąd zapisu do Flash!")},
        {DataReply(Bytes{0xEF, 0x01}), 0, "before"},
        {CommandReply(0x3A), -7, prefix + W1250("Odebrano odpowiedz innego polecenia!")},
    };
    for (const auto& c : cases) {
        tervik::g_lastError = "before";
        bench.meter.Plan(0x3B, c.plan);
        EXPECT_EQ(meter.WriteSummerWinterMode(1), c.result);
        EXPECT_EQ(LastError(), c.text);
    }
    // The write request carries 1 followed by the mode that was passed in.
    EXPECT_EQ(RequestsWith(bench.meter, 0x3B).back(), (Bytes{1, 1}));
}

// The read request carries the single byte 0, unlike the leading 1 of the write. A two-byte reply
// gives 1, and a reply from another command gives -6.
TEST_F(LibCommands, SummerWinterRead) {
    bench.meter.EditMemory([](sim::TerviLibMemory& m) { m.summerWinter = 1; });
    char mode = 0;
    ASSERT_EQ(meter.ReadSummerWinterMode(&mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(RequestsWith(bench.meter, 0x3B).back(), Bytes{0});
    bench.meter.Plan(0x3B, {.data = Bytes{1, 2}});
    EXPECT_EQ(meter.ReadSummerWinterMode(&mode), 1);
    EXPECT_EQ(LastError(), W1250("Odczyt konfiguracji automatycznej zmiany czasu letni/zimowy: "
                                 "Zła ramka odpowiedzi!"));
    bench.meter.Plan(0x3B, {.command = 0x3C});
    EXPECT_EQ(meter.ReadSummerWinterMode(&mode), -6);
}

// The factory number goes out as four bytes, lowest first, each holding two decimal digits written
// as hex. So 905 is sent as 0x05, 0x09, 0x00, 0x00, which matches 0x905 in memory.
TEST_F(LibCommands, NumbersAddressedByFactoryNumber) {
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        m.factoryNumber = 0x905;
        m.networkNumber = 0x2F;
        m.clientNumber = {0x44, 0x33, 0x22, 0x11};
    });
    char network = 0;
    ASSERT_EQ(meter.ReadNetworkNumber(905, &network), 0);
    EXPECT_EQ(network, 0x2F);
    EXPECT_EQ(RequestsWith(bench.meter, 0x0E).back(), (Bytes{0x05, 0x09, 0x00, 0x00, 0x00}));
    // The value 0x130 goes out as the bytes 0x01, 0x30 after the factory number, and the meter
    // keeps only 0x30.
    ASSERT_EQ(meter.WriteNetworkNumber(905, 0x130), 0);
    EXPECT_EQ(RequestsWith(bench.meter, 0x0E).back(), (Bytes{0x05, 0x09, 0x00, 0x00, 0x01, 0x30}));
    EXPECT_EQ(bench.meter.Memory().networkNumber, 0x30);

    // Memory {0x44, 0x33, 0x22, 0x11} comes back reversed, followed by a fifth byte. The write
    // sends the factory number, a 0x01 byte, then the four characters as given.
    char client[5] = {};
    ASSERT_EQ(meter.ReadClientNumber(905, client), 0);
    EXPECT_EQ(Bytes(client, client + 5), (Bytes{0x11, 0x22, 0x33, 0x44, 0x30}));
    const char number[4] = {'A', 'B', 'C', 'D'};
    ASSERT_EQ(meter.WriteClientNumber(905, number), 0);
    EXPECT_EQ(RequestsWith(bench.meter, 0x37).back(),
              (Bytes{0x05, 0x09, 0x00, 0x00, 0x01, 'A', 'B', 'C', 'D'}));
}

// The simulated meter gives no reply for factory number 906. The network read returns 2, and the
// client read returns -5 with its error text.
TEST_F(LibCommands, NumbersOfAnotherFactoryNumberGetNoReply) {
    Open(0, kSilenceMs);
    char network = 0;
    EXPECT_EQ(meter.ReadNetworkNumber(906, &network), 2);
    char client[5] = {};
    EXPECT_EQ(meter.ReadClientNumber(906, client), -5);
    EXPECT_EQ(LastError(),
              W1250("Odczyt nr klienta na podstawie nr fabrycznego: Błąd odebrania odpowiedzi!"));
    // A reply without the four bytes of the number is none either.
    bench.meter.Plan(0x37, {.data = Bytes{1, 2}});
    // Filling the buffer with 'x' shows that the failed read writes nothing into it.
    std::fill(std::begin(client), std::end(client), 'x');
    EXPECT_EQ(meter.ReadClientNumber(905, client), -5);
    EXPECT_EQ(client[0], 'x');
}

// Values go out lowest byte first. The volume write starts with the count, and count 0 still sends
// the first value. Count 3 adds the second value as four bytes and only the low byte of the third,
// so 0x1FF becomes 0xFF.
TEST_F(LibCommands, StartValues) {
    ASSERT_EQ(meter.WriteHeatStartValue(0x01020304), 0);
    EXPECT_EQ(RequestsWith(bench.meter, 0x31).back(), (Bytes{0x04, 0x03, 0x02, 0x01}));
    const int volume[3] = {100, 0x0A0B0C0D, 0x1FF};
    ASSERT_EQ(meter.WriteVolumeStartValue(volume, 0), 0);
    EXPECT_EQ(RequestsWith(bench.meter, 0x32).back(), (Bytes{0, 100, 0, 0, 0}));
    ASSERT_EQ(meter.WriteVolumeStartValue(volume, 3), 0);
    EXPECT_EQ(RequestsWith(bench.meter, 0x32).back(),
              (Bytes{3, 100, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0xFF}));
}

// A two-byte {0, 0} reply gives 1 with no text, and {0xEF, 0x01} gives 1 with the jumper text. A
// reply from another command gives -5, and a 600-byte reply still succeeds.
TEST_F(LibCommands, HeatStartValueReplies) {
    tervik::g_lastError = "before";
    bench.meter.Plan(0x31, {.data = Bytes{0x00, 0x00}});
    EXPECT_EQ(meter.WriteHeatStartValue(5), 1);
    EXPECT_EQ(LastError(), "before") << "a 2-byte reply other than the jumper sets no text";
    bench.meter.Plan(0x31, {.data = Bytes{0xEF, 0x01}});
    EXPECT_EQ(meter.WriteHeatStartValue(5), 1);
    EXPECT_EQ(LastError(),
              W1250("Zapis wartości ciepła: Brak dostępu do licznika, dane zabezpieczone zworką!"));
    bench.meter.Plan(0x31, {.command = 0x32});
    EXPECT_EQ(meter.WriteHeatStartValue(5), -5);
    // A long reply only fills the acknowledgement area.
    bench.meter.Plan(0x31, {.data = Bytes(600, 0xAB)});
    EXPECT_EQ(meter.WriteHeatStartValue(5), 0);
}

// Multi-byte values are read lowest byte first. The coils {0x01, 0x00, 0x34, 0x12} give flags 1
// and 0 and the value 0x1234, which is 4660.
TEST_F(LibCommands, CountersAndCoils) {
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        m.receiveCounter = 0x01020304;
        m.crc = 0xC3;
        m.coils = {0x01, 0x00, 0x34, 0x12};
    });
    int count = 0;
    ASSERT_EQ(meter.ReadReceiveCounter(&count), 0);
    EXPECT_EQ(count, 0x01020304);
    char crc = 0;
    ASSERT_EQ(meter.ReadCrc(&crc), 0);
    EXPECT_EQ(static_cast<std::uint8_t>(crc), 0xC3);
    char first = 9;
    char second = 9;
    int value = 0;
    ASSERT_EQ(meter.ReadCoils(&first, &second, &value), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(value, 4660);
    // Null output pointers are accepted, and the read still returns 0.
    EXPECT_EQ(meter.ReadCoils(nullptr, nullptr, nullptr), 0);
    // A reply of the wrong length makes each of the three reads return 3.
    bench.meter.Plan(0x35, {.data = Bytes{1, 2, 3}});
    EXPECT_EQ(meter.ReadCoils(&first, &second, &value), 3);
    bench.meter.Plan(0x34, {.data = Bytes{1}});
    EXPECT_EQ(meter.ReadReceiveCounter(&count), 3);
    bench.meter.Plan(0x36, {.data = Bytes{1, 2}});
    EXPECT_EQ(meter.ReadCrc(&crc), 3);
}

// Only StartHeatTestWithVolume carries a payload here, and its 0x1FE goes out as the low byte 0xFE
// alone. A reply from another command gives 3 for the first two commands, and -6 with a text for
// RestoreFactoryNumber.
TEST_F(LibCommands, ModeCommands) {
    EXPECT_EQ(meter.StartRegulationMode(), 0);
    EXPECT_EQ(meter.StartHeatTest(), 0);
    EXPECT_EQ(meter.StartAveragedRegulation(), 0);
    EXPECT_EQ(meter.RestoreFactoryNumber(), 0);
    EXPECT_EQ(meter.StartHeatTestWithVolume(0x1FE), 0);
    EXPECT_EQ(RequestsWith(bench.meter, 0x38).back(), Bytes{0xFE});
    EXPECT_EQ(meter.ZeroWorkTime(), 0);
    bench.meter.Plan(0x22, {.command = 0x23});
    EXPECT_EQ(meter.StartRegulationMode(), 3);
    bench.meter.Plan(0x33, {.command = 0x22});
    EXPECT_EQ(meter.StartHeatTest(), 3);
    bench.meter.Plan(0x3A, {.command = 0x39});
    EXPECT_EQ(meter.RestoreFactoryNumber(), -6);
    EXPECT_EQ(LastError(), W1250("Przywrócenie domyślnego nr fabrycznego: Odebrano odpowiedz "
                                 "innego polecenia!"));
}

// kLongTimeoutMs would show up if the call waited for a reply. Instead it returns within kNoWait,
// and the meter still receives the one command 0x23.
TEST_F(LibCommands, StopRegulationAwaitsNoReply) {
    Open(0, kLongTimeoutMs);
    const auto start = Clock::now();
    EXPECT_EQ(meter.StopRegulationMode(), 0);
    EXPECT_LT(Clock::now() - start, kNoWait);
    EXPECT_TRUE(bench.meter.WaitForReceived(1, 2000ms));
    EXPECT_EQ(bench.meter.Commands(), (std::vector<std::uint8_t>{0x23}));
}

// 0xFFFD comes back as 65533, not as a negative number, so the averages are read unsigned.
TEST_F(LibCommands, AveragedRegulationValues) {
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        m.supplyAverage = 0xFFFD;
        m.returnAverage = 1100;
    });
    int supply = 0;
    int returnValue = 0;
    ASSERT_EQ(meter.ReadAveragedRegulation(&supply, &returnValue), 0);
    EXPECT_EQ(supply, 0xFFFD);
    EXPECT_EQ(returnValue, 1100);
    // Reopening with kSilenceMs keeps the failing read short.
    Open(0, kSilenceMs);
    bench.meter.Plan(0x40, {.data = Bytes{1, 2}});
    EXPECT_EQ(meter.ReadAveragedRegulation(&supply, &returnValue), -5);
    EXPECT_EQ(supply, 0xFFFD) << "a short reply hands out nothing";
}

// After a success the error text holds only the message prefix.
TEST_F(LibCommands, MbusInterface) {
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        m.mbusInterface = {0x01, 0x02, 0x03, 0x04, 0x03, 0x02, 0x01};
        m.mbusEcho = 0x4B;
    });
    char b[3] = {};
    int value = 0;
    ASSERT_EQ(meter.ReadMbusInterface(&b[0], &b[1], &b[2], &value), 0);
    EXPECT_EQ(Bytes(b, b + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(value, 0x01020304);
    EXPECT_EQ(LastError(), W1250("Odczyt konfiguracji interfejsu ")) << "the prefix stays";

    // The request is the third argument, then the first, then the value lowest byte first. The
    // second argument is not sent; it is expected as the first echo byte and matches mbusEcho in
    // memory.
    ASSERT_EQ(meter.WriteMbusInterface(0x21, 0x4B, 0x07, 0x11223344), 0);
    EXPECT_EQ(RequestsWith(bench.meter, 0xF1).back(), (Bytes{0x07, 0x21, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(LastError(), W1250("Zapis konfiguracji interfejsu "));
    struct Case {
        Bytes echo;
        int result;
    };
    // Each echo breaks one check: -1 for the first byte, -2 for the echoed first argument, -3 for
    // the '=' byte and -4 for the value, a short echo included. Every one of them sets the
    // verification text.
    const Case cases[] = {
        {{0x4C, 0x21, '=', 0x44, 0x33, 0x22, 0x11}, -1},
        {{0x4B, 0x22, '=', 0x44, 0x33, 0x22, 0x11}, -2},
        {{0x4B, 0x21, 0x3A, 0x44, 0x33, 0x22, 0x11}, -3},
        {{0x4B, 0x21, '=', 0x44, 0x33, 0x22, 0x12}, -4},
        {{0x4B, 0x21, '=', 0x44}, -4}, // the missing bytes differ
    };
    for (const auto& c : cases) {
        bench.meter.Plan(0xF1, {.data = c.echo});
        EXPECT_EQ(meter.WriteMbusInterface(0x21, 0x4B, 0x07, 0x11223344), c.result);
        EXPECT_EQ(LastError(), W1250("Zapis konfiguracji interfejsu Błąd weryfikacji danych"));
    }
}

// With wake flag 1 and a meter that answers, only ReadReceiveCounter, ReadCrc and ZeroWorkTime
// send a break, one each, three in all.
TEST_F(LibCommands, CommandsThatTestTheWakeFlag) {
    Open(1);
    int count = 0;
    char byte = 0;
    ASSERT_EQ(meter.ReadReceiveCounter(&count), 0);
    ASSERT_EQ(meter.ReadCrc(&byte), 0);
    ASSERT_EQ(meter.ZeroWorkTime(), 0);
    EXPECT_EQ(bench.meter.BreakCount(), 3u);
    ASSERT_EQ(meter.ReadVersionText(), 0);
    ASSERT_EQ(meter.StartAveragedRegulation(), 0);
    ASSERT_EQ(meter.WriteHeatStartValue(1), 0);
    ASSERT_EQ(meter.ReadSummerWinterMode(&byte), 0);
    EXPECT_EQ(bench.meter.BreakCount(), 3u) << "these commands never wake the meter";
}
