// The exported meter operations: their course (open, settings, wake-up, gate, commands,
// close), codes and texts.

#include "LibTestSupport.h"
#include "libtervik/LibraryTexts.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

using namespace libtest;
using sim::Bytes;

namespace {

// Returns the command bytes of the requests the simulated meter received, in order; the tests
// compare them with the sequence each export should send.
std::vector<std::uint8_t> Commands(const sim::TerviLibSim& meter) {
    return meter.Commands();
}

} // namespace

// Every export that opens the port is called once with the port unopenable. Each must return its
// own code and leave its own text in the last error: the bare port text or that text after the
// operation's prefix. The codes differ between operations (-1, 1, 2, 64), so each case is listed
// with its own.
TEST(LibOperations, EveryOperationReportsAPortThatCannotBeOpened) {
    // Points the bench's COM number at a path that does not exist, so every open below fails.
    ScopedComPort missing(MeterBench::kComNumber, "/nonexistent/tty");
    libTerviPortSet(MeterBench::kComNumber, 9600, 'N', 0, 1, 1, 0, kTimeoutMs);
    const std::string port = W1250("Błąd otwarcia portu COM!");
    // Buffers sized for the exports that take them: 256 table entries, six clock fields, 14 start
    // values.
    std::array<int, 256> table{};
    int time[6] = {2024, 1, 1, 0, 0, 0};
    char bytes[8] = {};
    int value = 0;
    int values[14] = {};
    struct Case {
        const char* name;
        std::function<int()> call;
        int code;
        std::string text;
    };
    // Cases that need a buffer capture the locals above by reference. Cases that take a file name
    // get names that are never created, since the port open fails first.
    const Case cases[] = {
        {"SegmentSend", [&] { return libTerviSegmentSend(nullptr, nullptr, nullptr, true); }, -1,
         W1250("Zapis segmentu danych:\r\n") + port},
        {"CalibRecv", [] { return libTerviCalibRecv("t.txt"); }, -1, port},
        {"CalibRecvTab", [&] { return libTerviCalibRecvTab(table.data()); }, 2, port},
        {"CalibSend", [] { return libTerviCalibSend("t.txt"); }, -1, port},
        {"CalibSendTab", [&] { return libTerviCalibSendTab(table.data()); }, 2, port},
        {"DateTimeRecv", [&] { return libTerviDateTimeRecv(time); }, 2, port},
        {"DateTimeSend", [&] { return libTerviDateTimeSend(time, true); }, 2,
         W1250("Zapis daty i czasu: \r\n") + port},
        {"TimeSendAutoSetSummerWinter", [] { return libTerviTimeSendAutoSetSummerWinter(1, true); },
         1, W1250("Zapis konfiguracji automatycznej zmiany czasu letni/zimowy: ") + port},
        {"TimeRecvAutoSetSummerWinter", [&] { return libTerviTimeRecvAutoSetSummerWinter(bytes); },
         -1, port},
        {"VersionNrRecv", [&] { return libTerviVersionNrRecv(&bytes[0], &bytes[1]); }, 1,
         W1250("Odczyt wersji licznika: ") + port},
        {"NetworkNrRecv", [&] { return libTerviNetworkNrRecv(905, bytes); }, 2, port},
        {"NetworkNrSend", [] { return libTerviNetworkNrSend(905, 3); }, 2, port},
        {"ClientNrRecv", [&] { return libTerviClientNrRecv(905, bytes); }, -1, port},
        {"ClientNrSend", [&] { return libTerviClientNrSend(905, bytes); }, -1, port},
        {"StartValueSend", [&] { return libTerviStartValueSend(values); }, 64,
         W1250("Zapis wartości początkowych ") + port},
        {"WorkTimeZeroSend", [] { return libTerviWorkTimeZeroSend(); }, 1, port},
        {"GetRecvByteCount", [&] { return libTerviGetRecvByteCount(&value); }, 1, port},
        {"GetCRC", [&] { return libTerviGetCRC(bytes); }, 1, port},
        {"GetCewki", [&] { return libTerviGetCewki(bytes, &value); }, 1, port},
        {"RegSegmentRecv", [] { return libTerviRegSegmentRecv("r.txt"); }, -1, port},
        {"RegSegmentSend", [] { return libTerviRegSegmentSend("r.txt"); }, 1, port},
        {"RegStart", [] { return libTerviRegStart(); }, 1, port},
        {"RegStop", [] { return libTerviRegStop(); }, 1, port},
        {"RegTempAverStart", [] { return libTerviRegTempAverStart(); }, -1, port},
        {"RegTempAverRead", [&] { return libTerviRegTempAverRead(&value, &value); }, -1, port},
        {"TestCieplo", [] { return libTerviTestCieplo(); }, 1, port},
        {"TestCieploZobjetoscia", [] { return libTerviTestCieploZobjetoscia(5); }, -1, port},
        {"SerialNrRestore", [] { return libTerviSerialNrRestore(); }, -1, port},
        {"MbusInterfaceRecv",
         [&] { return libTerviMbusInterfaceRecv(&bytes[0], &bytes[1], &bytes[2], &value); }, 2,
         port},
        {"MbusInterfaceSend", [] { return libTerviMbusInterfaceSend(1, 2, 3, 4); }, 2, port},
    };
    for (const auto& c : cases) {
        // Set before each call so that an operation which left the last error alone would show
        // "before" instead of passing with an earlier case's text.
        tervik::g_lastError = "before";
        EXPECT_EQ(c.call(), c.code) << c.name;
        EXPECT_EQ(LastError(), c.text) << c.name;
    }
}

// Writing B1 alone first reads B2 (request data 2). It then writes with 0x2B and verifies by
// reading B1 (1) and B2 (2). The 5 ms pause comes before the first request, the 600 ms pause after
// the write.
TEST(LibOperations, WritingB1AloneWithVerificationProvesB2Unchanged) {
    MeterBench bench;
    // A non-zero value in B2, so the B2 read before the write returns real content.
    bench.meter.EditMemory([](sim::TerviLibMemory& m) { m.segmentB2[3] = 33; });
    std::array<int, 16> b1{};
    b1[0] = 123456;
    ASSERT_EQ(libTerviSegmentSend(nullptr, b1.data(), nullptr, true), 0);
    EXPECT_EQ(Commands(bench.meter), (std::vector<std::uint8_t>{0x2C, 0x2B, 0x2C, 0x2C}));
    const auto reads = RequestsWith(bench.meter, 0x2C);
    EXPECT_EQ(reads, (std::vector<Bytes>{{2}, {1}, {2}}));
    const auto pauses = bench.pauses.Pauses();
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].ms, 5);
    EXPECT_EQ(pauses[0].requestsBefore, 0u);
    EXPECT_EQ(pauses[1].ms, 600);
    EXPECT_EQ(pauses[1].requestsBefore, 2u) << "after the write, before the verification";
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(bench.meter.Memory().segmentB1[0], 123456);
}

// When the read of the other B segment gets no reply, the write is abandoned: -6 if B2 could not
// be read for a B1 write, -7 if B1 could not be read for a B2 write. No 0x2B request is ever sent,
// and the port is released afterwards.
TEST(LibOperations, FailedReadOfTheOtherBSegmentWritesNothing) {
    MeterBench bench(0, 1, 1, 0, kSilenceMs);
    // A silent plan applies to the next 0x2C request only, so it is planned again before the
    // second call.
    bench.meter.Plan(0x2C, {.silent = true});
    std::array<int, 16> b1{};
    EXPECT_EQ(libTerviSegmentSend(nullptr, b1.data(), nullptr, true), -6);
    EXPECT_EQ(LastError(), W1250("Pobranie segmentu: Błąd odebrania odpowiedzi!"));
    bench.meter.Plan(0x2C, {.silent = true});
    EXPECT_EQ(libTerviSegmentSend(nullptr, nullptr, b1.data(), true), -7);
    EXPECT_TRUE(RequestsWith(bench.meter, 0x2B).empty());
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
}

// Writes A (0x29) and both Bs (0x2B twice), then verifies A (0x2A) and the Bs (0x2C twice). There
// is a 5 ms pause before each B write, after 1 and 2 requests, and a 600 ms pause before each B
// check, after 4 and 5. A's check follows its write with no pause.
TEST(LibOperations, WritingAllSegmentsWithVerificationPausesBeforeEachBWriteAndCheck) {
    MeterBench bench;
    // a[7] is 1, which fits the byte that position is stored in (see the 300 in the verification
    // test below).
    std::array<int, 9> a = {1, 2, 3, 4, 5, 6, 7, 1, 9};
    std::array<int, 16> b1{};
    std::array<int, 16> b2{};
    b1[15] = 2;
    b2[14] = 10;
    ASSERT_EQ(libTerviSegmentSend(a.data(), b1.data(), b2.data(), true), 0);
    EXPECT_EQ(Commands(bench.meter),
              (std::vector<std::uint8_t>{0x29, 0x2B, 0x2B, 0x2A, 0x2C, 0x2C}));
    const auto pauses = bench.pauses.Pauses();
    ASSERT_EQ(pauses.size(), 4u);
    EXPECT_EQ(pauses[0].ms, 5);
    EXPECT_EQ(pauses[0].requestsBefore, 1u);
    EXPECT_EQ(pauses[1].ms, 5);
    EXPECT_EQ(pauses[1].requestsBefore, 2u);
    EXPECT_EQ(pauses[2].ms, 600);
    EXPECT_EQ(pauses[2].requestsBefore, 4u) << "none before the verification of A";
    EXPECT_EQ(pauses[3].ms, 600);
    EXPECT_EQ(pauses[3].requestsBefore, 5u);
    const auto memory = bench.meter.Memory();
    EXPECT_EQ(memory.segmentA, a);
    EXPECT_EQ(memory.segmentB2[14], 10);
}

// The planned reply to 0x2B refuses the write and leaves memory untouched (applyWrite false). The
// export returns -4 with the jumper text, and the port is closed after the refusal.
TEST(LibOperations, SegmentWriteRefusedByTheJumper) {
    MeterBench bench;
    bench.meter.Plan(0x2B, {.data = Bytes{0xEF, 0x01}, .applyWrite = false});
    std::array<int, 16> b1{};
    EXPECT_EQ(libTerviSegmentSend(nullptr, b1.data(), nullptr, false), -4);
    EXPECT_EQ(LastError(), W1250("Zapis danych konfiguracyjnych: Brak dostępu do licznika, dane "
                                 "zabezpieczone zworką!Błąd zapisu"));
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
}

// 300 cannot be stored in A's byte at index 7, so the read-back differs from what was sent and the
// call returns 1 with the verification text.
TEST(LibOperations, SegmentWriteVerificationThatFails) {
    MeterBench bench;
    std::array<int, 9> a{};
    a[7] = 300; // does not fit its byte
    EXPECT_EQ(libTerviSegmentSend(a.data(), nullptr, nullptr, true), 1);
    EXPECT_EQ(LastError(),
              W1250("Weryfikacja danych zapisanych do segmentu A:\r\nBłąd weryfikacji danych"));
    // The wake-up at the start and before each write.
    bench.Configure(1);
    std::array<int, 16> b{};
    ASSERT_EQ(libTerviSegmentSend(nullptr, b.data(), b.data(), false), 0);
    // Three wake-ups: one at the start and one before each of the two B writes.
    EXPECT_EQ(bench.meter.BreakCount(), 3u);
    // Nothing to write: opened, woken, closed.
    ASSERT_EQ(libTerviSegmentSend(nullptr, nullptr, nullptr, true), 0);
    EXPECT_EQ(bench.meter.BreakCount(), 4u);
    EXPECT_EQ(LastError(), "");
}

// A verified clock write succeeds and reads back unchanged with no pause. Then each of the six
// fields in turn is made to differ by one in the planned 0x2D read-back, and every mismatch must
// give -2 with the verification text and a released port.
TEST(LibOperations, ClockWriteWithVerification) {
    MeterBench bench;
    const int time[6] = {2013, 5, 8, 14, 30, 0};
    ASSERT_EQ(libTerviDateTimeSend(time, true), 0);
    EXPECT_EQ(LastError(), "");
    int readBack[6] = {};
    ASSERT_EQ(libTerviDateTimeRecv(readBack), 0);
    EXPECT_EQ(std::vector<int>(readBack, readBack + 6), std::vector<int>(time, time + 6));
    EXPECT_TRUE(bench.pauses.Pauses().empty()) << "the read-back follows at once";

    for (int differing = 0; differing < 6; ++differing) {
        int other[6] = {2013, 5, 8, 14, 30, 0};
        other[differing] += 1;
        // The reply bytes run seconds, minutes, day, month, year % 100, year / 100, hour. For
        // example, with differing = 0 the year 2014 goes as 14 then 20.
        const Bytes clock = {
            static_cast<std::uint8_t>(other[5]),       static_cast<std::uint8_t>(other[4]),
            static_cast<std::uint8_t>(other[2]),       static_cast<std::uint8_t>(other[1]),
            static_cast<std::uint8_t>(other[0] % 100), static_cast<std::uint8_t>(other[0] / 100),
            static_cast<std::uint8_t>(other[3])};
        bench.meter.Plan(0x2D, {.data = clock});
        EXPECT_EQ(libTerviDateTimeSend(time, true), -2) << differing;
        EXPECT_EQ(LastError(),
                  W1250("Zapis daty i czasu: \r\nWeryfikacja zakończyła się niepowodzeniem."));
        EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
    }
}

// The codes depend on which step fails. A silent read-back (0x2D) during verification gives -1. A
// silent 0x28 without verification gives 4 with the write text. A null time also gives 4 but with
// the parameter text, so only the last error tells the two apart.
TEST(LibOperations, ClockReadBackWithoutReply) {
    MeterBench bench(0, 1, 1, 0, kSilenceMs);
    bench.meter.Plan(0x2D, {.silent = true});
    const int time[6] = {2013, 5, 8, 14, 30, 0};
    EXPECT_EQ(libTerviDateTimeSend(time, true), -1);
    EXPECT_EQ(LastError(), W1250("Zapis daty i czasu: \r\nOdczyt daty i czasu Błąd odebrania "
                                 "odpowiedzi!"));
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
    bench.meter.Plan(0x28, {.silent = true});
    EXPECT_EQ(libTerviDateTimeSend(time, false), 4);
    EXPECT_EQ(LastError(), W1250("Zapis daty i czasu: \r\nBłąd zapisu"));
    EXPECT_EQ(libTerviDateTimeSend(nullptr, false), 4);
    EXPECT_EQ(LastError(), W1250("Zapis daty i czasu: \r\nBłędny parametr!"));
}

TEST(LibOperations, SummerWinterSwitch) {
    MeterBench bench;
    ASSERT_EQ(libTerviTimeSendAutoSetSummerWinter(1, true), 0);
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(bench.meter.Memory().summerWinter, 1);
    // Plans for one command are used in order: the first 0x3B answers the write, the second
    // answers the read-back with 0 instead of 1, which fails verification.
    bench.meter.Plan(0x3B, {});
    bench.meter.Plan(0x3B, {.data = Bytes{0}});
    EXPECT_EQ(libTerviTimeSendAutoSetSummerWinter(1, true), -1);
    EXPECT_EQ(LastError(), W1250("Zapis konfiguracji automatycznej zmiany czasu letni/zimowy: "
                                 "Weryfikacja zakończyła się niepowodzeniem."));
    // Without verification, the planned refusal of the write gives code 2.
    bench.meter.Plan(0x3B, {.data = Bytes{0xEF, 0x02}});
    EXPECT_EQ(libTerviTimeSendAutoSetSummerWinter(1, false), 2);

    // Version bytes go minor first: {0x02, 0x01} is 1.02, the lowest version the summer/winter
    // read accepts; {0x01, 0x01} (1.01) is refused with -10.
    bench.meter.EditMemory([](sim::TerviLibMemory& m) { m.version = {0x02, 0x01}; });
    char mode = 0;
    ASSERT_EQ(libTerviTimeRecvAutoSetSummerWinter(&mode), 0);
    EXPECT_EQ(mode, 1);
    bench.meter.EditMemory([](sim::TerviLibMemory& m) { m.version = {0x01, 0x01}; });
    EXPECT_EQ(libTerviTimeRecvAutoSetSummerWinter(&mode), -10);
    EXPECT_EQ(LastError(),
              W1250("Odczyt konfiguracji automatycznej zmiany czasu letni/zimowy: Licznik nie "
                    "obsługuje tej funkcji! Wymagana jest wersja 1.02 lub nowsza, a Tervi ma "
                    "1.01."));
    // Wake-up at the start.
    bench.Configure(1);
    const std::size_t breaks = bench.meter.BreakCount();
    // Version 2.00 passes the 1.02 gate, and the read still wakes the meter once.
    bench.meter.EditMemory([](sim::TerviLibMemory& m) { m.version = {0x00, 0x02}; });
    ASSERT_EQ(libTerviTimeRecvAutoSetSummerWinter(&mode), 0);
    EXPECT_EQ(bench.meter.BreakCount(), breaks + 1);
}

TEST(LibOperations, VersionGates) {
    MeterBench bench;
    char client[5] = {};
    struct Case {
        std::array<std::uint8_t, 2> version;
        int result;
    };
    // The client-number read needs 1.01. For example, 1.00 is refused, while 1.10 ({0x0A, 0x01})
    // and 2.00 ({0x00, 0x02}) pass, so major then minor are compared.
    const Case cases[] = {
        {{0x00, 0x01}, -10}, {{0x01, 0x01}, 0}, {{0x0A, 0x01}, 0}, {{0x00, 0x02}, 0}};
    for (const auto& c : cases) {
        bench.meter.EditMemory([&](sim::TerviLibMemory& m) { m.version = c.version; });
        EXPECT_EQ(libTerviClientNrRecv(905, client), c.result);
    }
    bench.meter.EditMemory([](sim::TerviLibMemory& m) { m.version = {0x00, 0x01}; });
    EXPECT_EQ(libTerviClientNrRecv(905, client), -10);
    EXPECT_EQ(LastError(), W1250("Licznik nie obsługuje tej funkcji! Wymagana jest wersja 1.01 "
                                 "lub nowsza, a Tervi ma 1.00."));
    // The last request is the version read (0x21), so the refusal came before any client-number
    // command was sent.
    EXPECT_EQ(Commands(bench.meter).back(), 0x21) << "refused before the command";
    // A one-byte version reply makes SerialNrRestore fail at its version read with -3 and the
    // bad-frame text. VersionNrRecv, given the same reply further down, returns 2 with the
    // no-reply text instead.
    bench.meter.Plan(0x21, {.data = Bytes{1}});
    EXPECT_EQ(libTerviSerialNrRestore(), -3);
    EXPECT_EQ(LastError(), W1250("Odczyt wersji licznika: Zła ramka odpowiedzi!"));
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
}

TEST(LibOperations, NumbersThroughTheExports) {
    MeterBench bench;
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        // The stored number is written in hex while the calls below pass decimal 12345 with the
        // same digits; that pair is accepted, and 54321 is answered with code 3.
        m.factoryNumber = 0x12345;
        m.networkNumber = 7;
        m.clientNumber = {4, 3, 2, 1};
    });
    char network = 0;
    ASSERT_EQ(libTerviNetworkNrRecv(12345, &network), 0);
    EXPECT_EQ(network, 7);
    ASSERT_EQ(libTerviNetworkNrSend(12345, 9), 0);
    EXPECT_EQ(bench.meter.Memory().networkNumber, 9);
    char client[5] = {};
    ASSERT_EQ(libTerviClientNrRecv(12345, client), 0);
    // The four stored client bytes {4, 3, 2, 1} come back reversed, followed by a fifth byte of 9.
    EXPECT_EQ(Bytes(client, client + 5), (Bytes{1, 2, 3, 4, 9}));
    ASSERT_EQ(libTerviClientNrSend(12345, "WXYZ"), 0);
    EXPECT_EQ(bench.meter.Memory().clientNumber, (std::array<std::uint8_t, 4>{'W', 'X', 'Y', 'Z'}));
    // A null client number is rejected with -4.
    EXPECT_EQ(libTerviClientNrSend(12345, nullptr), -4);

    bench.Configure(0, 1, 1, 0, kSilenceMs);
    EXPECT_EQ(libTerviNetworkNrRecv(54321, &network), 3) << "another meter's number";
}

// Only groups with at least one non-negative value are sent. values[0] goes by 0x31, and values[3]
// = 5 by one 0x32 request. That request carries its group whole: 5 appears as 5, 0, 0, 0 and the
// -1 members as 0xFF bytes. The single 5 ms pause falls between the two requests.
TEST(LibOperations, StartValuesPartByPart) {
    MeterBench bench(0, 1, 1, 0, kSilenceMs);
    int values[14];
    std::fill(std::begin(values), std::end(values), -1);
    values[0] = 100;
    values[3] = 5;
    ASSERT_EQ(libTerviStartValueSend(values), 0);
    EXPECT_EQ(Commands(bench.meter), (std::vector<std::uint8_t>{0x31, 0x32}));
    EXPECT_EQ(RequestsWith(bench.meter, 0x32).back(),
              (Bytes{1, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0, 0xFF}))
        << "a group goes whole, negative members as they are";
    const auto pauses = bench.pauses.Pauses();
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].ms, 5);
    EXPECT_EQ(pauses[0].requestsBefore, 1u);

    bench.meter.Plan(0x32, {.silent = true});
    // With the 0x32 request unanswered the call returns 4 and the volume-write text.
    EXPECT_EQ(libTerviStartValueSend(values), 4);
    EXPECT_EQ(LastError(), W1250("Zapis wartości objętości: Błąd odebrania odpowiedzi!"));

    // Every part, the heat refused: the others still go.
    for (int& v : values) {
        v = 1;
    }
    bench.meter.Plan(0x31, {.data = Bytes{0xEF, 0x01}});
    bench.meter.Plan(0x32, {});
    bench.meter.Plan(0x32, {});
    bench.meter.Plan(0x32, {.silent = true});
    // The expected code 1 | 8 combines bits, so no failure stops the call. The five 0x32 requests
    // of this call still go out after the refused 0x31 and the silent third 0x32.
    EXPECT_EQ(libTerviStartValueSend(values), 1 | 8);
    EXPECT_EQ(RequestsWith(bench.meter, 0x32).size(), 2u + 5u);

    std::fill(std::begin(values), std::end(values), -1);
    bench.Configure(1);
    const std::size_t before = bench.meter.Received().size();
    EXPECT_EQ(libTerviStartValueSend(values), 0);
    // With every value negative nothing is sent, though the meter is still woken once.
    EXPECT_EQ(bench.meter.Received().size(), before);
    EXPECT_EQ(bench.meter.BreakCount(), 1u) << "woken at the start all the same";
}

// The default averages are 1200 and 1100. The special values 0xFFFD and 0 (and 0xFFFE for both)
// are still handed out but give code 1 with one remark line per input. Null output pointers are
// accepted. A reply under command 0x41 instead of 0x40 gives -6.
TEST(LibOperations, AveragedRegulationRemarks) {
    MeterBench bench;
    int supply = 0;
    int returnValue = 0;
    ASSERT_EQ(libTerviRegTempAverRead(&supply, &returnValue), 0);
    EXPECT_EQ(supply, 1200);
    EXPECT_EQ(returnValue, 1100);
    EXPECT_EQ(LastError(), "");
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        m.supplyAverage = 0xFFFD;
        m.returnAverage = 0;
    });
    EXPECT_EQ(libTerviRegTempAverRead(&supply, &returnValue), 1);
    EXPECT_EQ(supply, 0xFFFD);
    EXPECT_EQ(returnValue, 0);
    EXPECT_EQ(LastError(),
              W1250("Rozwarcie wejścia czujnika zasilania w co najmniej jednym pomiarze.\n"
                    "Nie zakończono trybu regulacji. Wszystkie pomiary regulacyjne nie zostały "
                    "wykonane i wartość średnia z przetwornika powrotu nie jest dostępna.\n"));
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        m.supplyAverage = 0xFFFE;
        m.returnAverage = 0xFFFE;
    });
    EXPECT_EQ(libTerviRegTempAverRead(nullptr, nullptr), 1);
    EXPECT_EQ(LastError(),
              W1250("Zwarcie wejścia czujnika zasilania w co najmniej jednym pomiarze.\nZwarcie "
                    "wejścia czujnika powrotu w co najmniej jednym pomiarze.\n"));
    bench.meter.Plan(0x40, {.command = 0x41});
    EXPECT_EQ(libTerviRegTempAverRead(&supply, &returnValue), -6);
    EXPECT_EQ(LastError(), W1250("Odczyt uśrednionej wartości współczynników regulacji: Odebrano "
                                 "odpowiedz innego polecenia!"));
}

TEST(LibOperations, AveragedRegulationStartFailureHasItsOwnText) {
    MeterBench bench;
    ASSERT_EQ(libTerviRegTempAverStart(), 0);
    // The start's reply comes under another command (0x3A), and the failure gets its own text
    // instead of a prefixed one.
    bench.meter.Plan(0x39, {.command = 0x3A});
    EXPECT_EQ(libTerviRegTempAverStart(), -6);
    EXPECT_EQ(LastError(), W1250("Błąd wprowadzenia do trybu regulacji temperatury z "
                                 "uśrednieniem! Problem z komunikacją. Sprawdź zworkę."));
}

// CalibSend needs exactly 256 lines: 255 gives 6 and sends nothing, 257 gives 7, and a missing
// file gives 5. A refusal of the third 0x26 request gives 8. The table exports give 3 for the 0x02
// refusal, unlike the 2 of a failed open, and 1 for the 0x01 refusal.
TEST(LibOperations, CalibrationTableExports) {
    MeterBench bench;
    std::string file;
    for (int i = 0; i < 255; ++i) {
        file += std::to_string(i) + "\r\n";
    }
    WriteFile("cal.txt", file);
    EXPECT_EQ(libTerviCalibSend("cal.txt"), 6);
    EXPECT_TRUE(bench.meter.Received().empty()) << "nothing sent";
    WriteFile("cal.txt", file + "255\r\n");
    ASSERT_EQ(libTerviCalibSend("cal.txt"), 0);
    EXPECT_EQ(bench.meter.Memory().calibration[255], 255);
    EXPECT_EQ(libTerviCalibSend("missing.txt"), 5);
    WriteFile("cal.txt", file + "255\r\n256\r\n");
    EXPECT_EQ(libTerviCalibSend("cal.txt"), 7);
    WriteFile("cal.txt", file + "255\r\n");
    bench.meter.Plan(0x26, {});
    bench.meter.Plan(0x26, {});
    bench.meter.Plan(0x26, {.data = Bytes{0xEF, 0x02}});
    EXPECT_EQ(libTerviCalibSend("cal.txt"), 8);

    // Read back into a file, the table comes out as the 256 lines that were sent.
    ASSERT_EQ(libTerviCalibRecv("back.txt"), 0);
    EXPECT_EQ(ReadFile("back.txt"), file + "255\r\n");
    std::array<int, 256> table{};
    ASSERT_EQ(libTerviCalibRecvTab(table.data()), 0);
    EXPECT_EQ(table[200], 200);
    EXPECT_EQ(libTerviCalibRecvTab(nullptr), -2);
    table.fill(3);
    ASSERT_EQ(libTerviCalibSendTab(table.data()), 0);
    bench.meter.Plan(0x26, {.data = Bytes{0xEF, 0x02}});
    EXPECT_EQ(libTerviCalibSendTab(table.data()), 3) << "not the code of a failed open";
    bench.meter.Plan(0x26, {.data = Bytes{0xEF, 0x01}});
    EXPECT_EQ(libTerviCalibSendTab(table.data()), 1);
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
}

// A 38-line segment makes a round trip through the file exports. A file with too few values gives
// 2. A two-byte 0x25 reply gives 1 and leaves the existing output file as it was.
TEST(LibOperations, RegulationSegmentExports) {
    MeterBench bench;
    std::string file;
    for (int i = 0; i < 38; ++i) {
        file += std::to_string(10 * i) + "\r\n";
    }
    WriteFile("reg.txt", file);
    ASSERT_EQ(libTerviRegSegmentSend("reg.txt"), 0);
    ASSERT_EQ(libTerviRegSegmentRecv("reg-back.txt"), 0);
    EXPECT_EQ(ReadFile("reg-back.txt"), file);
    WriteFile("reg.txt", "1 2 3");
    EXPECT_EQ(libTerviRegSegmentSend("reg.txt"), 2);
    bench.meter.Plan(0x25, {.data = Bytes{0, 1}});
    EXPECT_EQ(libTerviRegSegmentRecv("reg-back.txt"), 1);
    EXPECT_EQ(ReadFile("reg-back.txt"), file) << "left alone after a failed read";
}

TEST(LibOperations, SingleCommandsThroughTheExports) {
    MeterBench bench;
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        m.receiveCounter = 77;
        m.crc = 0x5A;
        // The last two coil bytes form the value low byte first: 0x34, 0x12 gives 0x1234 = 4660.
        m.coils = {1, 0, 0x34, 0x12};
        m.version = {0x03, 0x01};
    });
    int count = 0;
    ASSERT_EQ(libTerviGetRecvByteCount(&count), 0);
    EXPECT_EQ(count, 77);
    char crc = 0;
    ASSERT_EQ(libTerviGetCRC(&crc), 0);
    EXPECT_EQ(crc, 0x5A);
    char coils[2] = {};
    int value = 0;
    ASSERT_EQ(libTerviGetCewki(coils, &value), 0);
    EXPECT_EQ(coils[0], 1);
    EXPECT_EQ(coils[1], 0);
    EXPECT_EQ(value, 4660);
    EXPECT_EQ(libTerviWorkTimeZeroSend(), 0);
    EXPECT_EQ(libTerviRegStart(), 0);
    EXPECT_EQ(libTerviRegStop(), 0);
    EXPECT_EQ(libTerviTestCieplo(), 0);
    EXPECT_EQ(libTerviTestCieploZobjetoscia(0x123), 0);
    EXPECT_EQ(libTerviSerialNrRestore(), 0);
    char major = 0;
    char minor = 0;
    ASSERT_EQ(libTerviVersionNrRecv(&major, &minor), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 3);
    // A successful version read leaves its prefix in the last error instead of clearing it.
    EXPECT_EQ(LastError(), W1250("Odczyt wersji licznika: ")) << "the prefix stays after success";
    bench.meter.Plan(0x21, {.data = Bytes{1}});
    EXPECT_EQ(libTerviVersionNrRecv(&major, &minor), 2);
    EXPECT_EQ(LastError(), W1250("Odczyt wersji licznika: Błąd odebrania odpowiedzi!"));
    bench.meter.Plan(0x35, {.data = Bytes{1}});
    EXPECT_EQ(libTerviGetCewki(coils, &value), 2);
    // A reply under command 0x21 to RegStart's 0x22 request is counted as a failure with code 2.
    bench.meter.Plan(0x22, {.command = 0x21});
    EXPECT_EQ(libTerviRegStart(), 2);
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
}

// The interface read and writes reach the meter at address 255, while the next operation
// (RegStart) goes to address 1. A write succeeds when its third argument is 0x55, the echo set in
// memory, and gives 3 with 0x56.
TEST(LibOperations, MbusInterfaceUsesAddress255AndTheNextOperationTheSettings) {
    MeterBench bench;
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        m.mbusInterface = {1, 2, 3, 0x10, 0, 0, 0};
        m.mbusEcho = 0x55;
    });
    char b[3] = {};
    int value = 0;
    ASSERT_EQ(libTerviMbusInterfaceRecv(&b[0], &b[1], &b[2], &value), 0);
    EXPECT_EQ(value, 0x10);
    EXPECT_EQ(LastError(), W1250("Odczyt konfiguracji interfejsu "));
    EXPECT_EQ(libTerviMbusInterfaceSend(0x21, 9600, 0x55, 3), 0);
    EXPECT_EQ(LastError(), W1250("Zapis konfiguracji interfejsu "));
    EXPECT_EQ(libTerviMbusInterfaceSend(0x21, 9600, 0x56, 3), 3);
    // The 0xF1 request data is the last argument (3), then 0x21, then 9600 low byte first (0x80,
    // 0x25), then two zeros; the 0x56 itself is not in it.
    EXPECT_EQ(RequestsWith(bench.meter, 0xF1).back(), (Bytes{3, 0x21, 0x80, 0x25, 0, 0}));
    ASSERT_EQ(libTerviRegStart(), 0);
    const auto received = bench.meter.Received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].frame.address, 255);
    EXPECT_EQ(received[1].frame.address, 255);
    EXPECT_EQ(received[3].frame.address, 1);
}

TEST(LibOperations, TcpTransportStillUsesTheSerialPort) {
    MeterBench bench;
    // After a TCP setting, the next commands (0x22 and 0x36) still reach the simulated meter on
    // its serial port.
    libTerviTcpipSet("127.0.0.1:1", 1, 1, 0, 0, kTimeoutMs);
    EXPECT_EQ(libTerviRegStart(), 0);
    char crc = 0;
    EXPECT_EQ(libTerviGetCRC(&crc), 0);
    EXPECT_EQ(Commands(bench.meter), (std::vector<std::uint8_t>{0x22, 0x36}));
}

// Each reply is one data byte shorter than its values need. Each export treats it as no reply,
// with that export's code and prefixed text, and the 9s left in every output show that nothing was
// written out.
TEST(LibOperations, RepliesTooShortForTheirValuesCountAsNone) {
    MeterBench bench;
    int time[6] = {9, 9, 9, 9, 9, 9};
    int supply = 9;
    char bytes[5] = {9, 9, 9, 9, 9};
    int value = 9;
    struct Case {
        const char* name;
        std::uint8_t command;
        std::size_t length; // one data byte fewer than the values need
        std::function<int()> call;
        int code;
        std::string text;
    };
    const std::string none = W1250("Błąd odebrania odpowiedzi!");
    const Case cases[] = {
        {"DateTimeRecv", 0x2D, 6, [&] { return libTerviDateTimeRecv(time); }, 4,
         W1250("Odczyt daty i czasu ") + none},
        {"RegTempAverRead", 0x40, 3, [&] { return libTerviRegTempAverRead(&supply, &supply); }, -5,
         W1250("Odczyt uśrednionej wartości współczynników regulacji: ") + none},
        {"MbusInterfaceRecv", 0xF0, 6,
         [&] { return libTerviMbusInterfaceRecv(&bytes[0], &bytes[1], &bytes[2], &value); }, 3,
         W1250("Odczyt konfiguracji interfejsu ") + none},
        {"ClientNrRecv", 0x37, 3, [&] { return libTerviClientNrRecv(905, bytes); }, -5,
         W1250("Odczyt nr klienta na podstawie nr fabrycznego: ") + none},
    };
    for (const auto& c : cases) {
        bench.meter.Plan(c.command, DataReply(Bytes(c.length, 1)));
        EXPECT_EQ(c.call(), c.code) << c.name;
        EXPECT_EQ(LastError(), c.text) << c.name;
    }
    EXPECT_EQ(time[0], 9);
    EXPECT_EQ(supply, 9);
    EXPECT_EQ(bytes[0], 9);
    EXPECT_EQ(value, 9) << "nothing is handed out";
}
