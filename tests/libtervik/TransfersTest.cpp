// The calibration table and the regulation segment: chunks, refusals, files.

#include "LibTestSupport.h"
#include "libtervik/LibraryState.h"
#include "libtervik/LibraryTexts.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>

using namespace libtest;
using sim::Bytes;
using tervik::CLicznik;

namespace {

class LibTransfers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(meter.OpenSerial(), 0);
        tervik::CopySettings(meter);
    }
    void TearDown() override { meter.Close(); }

    MeterBench bench;
    CLicznik meter;
};

std::string Lines(int count, int first = 0) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::to_string(first + i) + "\r\n";
    }
    return text;
}

} // namespace

TEST_F(LibTransfers, CalibrationTableIsReadInEightChunksOfWordsLowByteFirst) {
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        for (int i = 0; i < 256; ++i) {
            m.calibration[static_cast<std::size_t>(i)] = 1000 + i;
        }
        m.calibration[64] = 0x1234;
    });
    std::array<int, 256> table{};
    ASSERT_EQ(meter.ReadCalibrationTable(table.data()), 0);
    EXPECT_EQ(table[0], 1000);
    EXPECT_EQ(table[64], 4660);
    EXPECT_EQ(table[255], 1255);
    const auto requests = RequestsWith(bench.meter, 0x27);
    ASSERT_EQ(requests.size(), 8u);
    for (std::uint8_t k = 1; k <= 8; ++k) {
        EXPECT_EQ(requests[k - 1u], Bytes{k});
    }
    EXPECT_EQ(bench.pauses.Durations(), std::vector<int>(8, 5)) << "5 ms after every chunk";
}

TEST_F(LibTransfers, CalibrationReadFailures) {
    struct Case {
        sim::TerviReplyPlan plan;
        int result;
        std::string text;
    };
    const std::string prefix = W1250("Odczyt danych kalibracyjnych: ");
    const Case cases[] = {
        {DataReply(Bytes{0x00, 0x01}), 1,
         prefix + W1250("Brak dostępu do licznika, dane zabezpieczone zworką!")},
        {DataReply(Bytes{0xEF, 0x02}), -6, prefix + W1250("Zła ramka odpowiedzi!")},
        {DataReply(Bytes(63, 0)), -6, prefix + W1250("Zła ramka odpowiedzi!")},
        {CommandReply(0x28), -5, prefix + W1250("Odebrano odpowiedz innego polecenia!")},
    };
    for (const auto& c : cases) {
        bench.meter.Plan(0x27, c.plan);
        std::array<int, 256> table{};
        EXPECT_EQ(meter.ReadCalibrationTable(table.data()), c.result);
        EXPECT_EQ(LastError(), c.text);
    }
    EXPECT_EQ(meter.ReadCalibrationTable(nullptr), -2);
    EXPECT_EQ(LastError(), prefix + W1250("Błędny parametr!"));
}

TEST_F(LibTransfers, CalibrationWriteOpensThenSendsEightChunks) {
    std::array<int, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[static_cast<std::size_t>(i)] = 2000 + i;
    }
    table[1] = -1;
    table[2] = 70000;
    ASSERT_EQ(meter.WriteCalibrationTable(table.data()), 0);
    const auto requests = RequestsWith(bench.meter, 0x26);
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_EQ(requests[0], Bytes{0});
    ASSERT_EQ(requests[1].size(), 65u);
    EXPECT_EQ(requests[1][0], 1);
    EXPECT_EQ(requests[1][1], 2000 & 0xFF);
    EXPECT_EQ(requests[1][2], 2000 >> 8);
    EXPECT_EQ(requests[1][3], 0xFF);
    EXPECT_EQ(requests[1][4], 0xFF);
    EXPECT_EQ(requests[1][5], 0x70);
    EXPECT_EQ(requests[1][6], 0x11);
    EXPECT_EQ(requests[8][0], 8);
    EXPECT_EQ(bench.pauses.Durations(), std::vector<int>(9, 5));
    // -1 reads back as 65535: the verification fails at entry 1.
    EXPECT_EQ(meter.VerifyCalibrationTable(table.data()), -2);
    EXPECT_EQ(LastError(),
              W1250("Weryfikacja segmentu kalibarcyjnego:\r\nBłąd weryfikacji danych"));
    table[1] = 65535;
    table[2] = 70000 & 0xFFFF;
    EXPECT_EQ(meter.VerifyCalibrationTable(table.data()), 0);
}

TEST_F(LibTransfers, JumperReplyToChunkFiveStopsTheWriteAfterFourChunks) {
    for (int i = 0; i < 5; ++i) {
        bench.meter.Plan(0x26, {}); // the opening and chunks 1 to 4
    }
    bench.meter.Plan(0x26, {.data = Bytes{0xEF, 0x01}, .applyWrite = false});
    std::array<int, 256> table{};
    table.fill(7);
    EXPECT_EQ(meter.WriteCalibrationTable(table.data()), 1);
    EXPECT_EQ(RequestsWith(bench.meter, 0x26).size(), 6u) << "opening and chunks 1 to 5";
    EXPECT_EQ(LastError(), W1250("Zapis danych kalibracyjnych dla wodomierza: Brak dostępu do "
                                 "licznika, dane zabezpieczone zworką!"));
    const auto memory = bench.meter.Memory();
    EXPECT_EQ(memory.calibration[127], 7) << "chunk 4 was written";
    EXPECT_EQ(memory.calibration[128], 0) << "chunk 5 was refused";
}

TEST_F(LibTransfers, CalibrationWriteOpeningRefusals) {
    std::array<int, 256> table{};
    bench.meter.Plan(0x26, {.command = 0x27});
    EXPECT_EQ(meter.WriteCalibrationTable(table.data()), -4);
    EXPECT_EQ(LastError(), W1250("Zapis danych kalibracyjnych dla wodomierza: Odebrano odpowiedz "
                                 "innego polecenia!"));
    bench.meter.Plan(0x26, {.data = Bytes{0xEF, 0x02}});
    EXPECT_EQ(meter.WriteCalibrationTable(table.data()), 2);
    EXPECT_EQ(LastError(),
              W1250("Zapis danych kalibracyjnych dla wodomierza: Błąd zapisu do Flash!"));
    EXPECT_EQ(RequestsWith(bench.meter, 0x26).size(), 2u) << "no chunk after a refused opening";
    tervik::g_lastError = "kept";
    EXPECT_EQ(meter.WriteCalibrationTable(nullptr), -1);
    EXPECT_EQ(LastError(), "kept");
}

TEST_F(LibTransfers, CalibrationFileIsReadStrictly) {
    struct Case {
        const char* name;
        std::string content;
        int result;
    };
    std::string oneLine;
    for (int i = 0; i < 256; ++i) {
        oneLine += std::to_string(i) + (i % 3 == 0 ? "\t" : " ");
    }
    const Case cases[] = {
        {"256 and a word", Lines(256) + "koniec\r\n", 0},
        {"on one line", oneLine, 0},
        {"257", Lines(257), 3},
        {"255", Lines(255), 2},
        {"empty", "", 1},
        {"a word first", "abc 1 2 3", 1},
        {"signs", "+5\r\n-1\r\n" + Lines(254), 0},
        {"the smallest int", "-2147483648 " + Lines(255), 0},
        {"256 and one beyond the int range", Lines(256) + "2147483648\r\n", 0},
        {"ends at one beyond the int range", Lines(10) + "2147483648\r\n" + Lines(246), 2},
        {"ends at one below it", Lines(10) + "-2147483649\r\n" + Lines(246), 2},
        {"ends at a long number", "99999999999999999999999 " + Lines(256), 1},
        {"a sign alone", Lines(100) + "- 5", 2},
        {"NUL bytes", std::string(4096, '\0'), 1},
    };
    for (const auto& c : cases) {
        WriteFile("table.txt", c.content);
        const std::size_t before = RequestsWith(bench.meter, 0x26).size();
        EXPECT_EQ(meter.WriteCalibrationTableFromFile("table.txt"), c.result) << c.name;
        const std::size_t sent = RequestsWith(bench.meter, 0x26).size() - before;
        EXPECT_EQ(sent, c.result == 0 ? 9u : 0u) << c.name;
    }
    EXPECT_EQ(bench.meter.Memory().calibration[0], 0) << "the last file accepted";
    WriteFile("table.txt", "+5\r\n-1\r\n" + Lines(254));
    ASSERT_EQ(meter.WriteCalibrationTableFromFile("table.txt"), 0);
    EXPECT_EQ(bench.meter.Memory().calibration[0], 5);
    EXPECT_EQ(bench.meter.Memory().calibration[1], 65535);
    EXPECT_EQ(meter.WriteCalibrationTableFromFile("missing.txt"), 1);
    EXPECT_EQ(meter.WriteCalibrationTableFromFile(nullptr), 1);
    bench.meter.Plan(0x26, {.data = Bytes{0xEF, 0x01}});
    WriteFile("table.txt", Lines(256));
    EXPECT_EQ(meter.WriteCalibrationTableFromFile("table.txt"), 4);
}

TEST_F(LibTransfers, ReadingToAFileReplacesItsWholeContent) {
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        for (int i = 0; i < 256; ++i) {
            m.calibration[static_cast<std::size_t>(i)] = 65535 - i;
        }
    });
    WriteFile("out.txt", std::string(10000, 'x'));
    ASSERT_EQ(meter.ReadCalibrationTableToFile("out.txt"), 0);
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        expected += std::to_string(65535 - i) + "\r\n";
    }
    EXPECT_EQ(ReadFile("out.txt"), expected);
    // A failed read leaves the file alone.
    bench.meter.Plan(0x27, {.data = Bytes{0x00, 0x01}});
    EXPECT_EQ(meter.ReadCalibrationTableToFile("out.txt"), 1);
    EXPECT_EQ(ReadFile("out.txt"), expected);
}

// True when the folder holds no file but these.
::testing::AssertionResult OnlyFiles(std::vector<std::string> expected) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (entry.path().filename() != "_serial.log") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    if (names == expected) {
        return ::testing::AssertionSuccess();
    }
    std::string listed;
    for (const auto& name : names) {
        listed += " " + name;
    }
    return ::testing::AssertionFailure() << "files:" << listed;
}

void ClearFolder() {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        std::filesystem::remove_all(entry.path());
    }
}

TEST_F(LibTransfers, FileThatCannotBeWrittenIsReportedAndNothingHalfWrittenStays) {
    ClearFolder();
    EXPECT_EQ(meter.ReadCalibrationTableToFile("no-such-folder/out.txt"), -7);
    EXPECT_EQ(LastError(), W1250("Odczyt danych kalibracyjnych: Błąd zapisu pliku "
                                 "\"no-such-folder/out.txt\": No such file or directory"));
    EXPECT_EQ(meter.ReadRegulationSegmentToFile("no-such-folder/out.txt"), -6);
    EXPECT_EQ(LastError(), W1250("Odczyt danych z segm. regulacyjnego: Błąd zapisu pliku "
                                 "\"no-such-folder/out.txt\": No such file or directory"));
    const std::size_t requests = bench.meter.Received().size();
    EXPECT_EQ(meter.ReadCalibrationTableToFile(nullptr), -7);
    EXPECT_EQ(LastError(), W1250("Odczyt danych kalibracyjnych: Błąd zapisu"));
    EXPECT_EQ(meter.ReadCalibrationTableToFile(""), -7);
    EXPECT_EQ(bench.meter.Received().size(), requests) << "no name: the meter is not asked";
    EXPECT_TRUE(OnlyFiles({}));
}

TEST(LibTableFile, ReadOnlyTargetIsRefusedByItsModeBitsAndKept) {
    ClearFolder();
    MeterBench bench;
    WriteFile("table.txt", "old content\r\n");
    std::filesystem::permissions("table.txt", std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::group_read);
    // Checked by the mode bits: root would be let through by the kernel.
    EXPECT_EQ(libTerviCalibRecv("table.txt"), -7);
    EXPECT_EQ(LastError(), W1250("Odczyt danych kalibracyjnych: Błąd zapisu pliku "
                                 "\"table.txt\": plik tylko do odczytu"));
    EXPECT_EQ(libTerviRegSegmentRecv("table.txt"), -6);
    EXPECT_EQ(LastError(), W1250("Odczyt danych z segm. regulacyjnego: Błąd zapisu pliku "
                                 "\"table.txt\": plik tylko do odczytu"));
    EXPECT_EQ(ReadFile("table.txt"), "old content\r\n");
    EXPECT_TRUE(OnlyFiles({"table.txt"}));
}

TEST(LibTableFile, WrittenFileKeepsItsPermissionsAndANewOneGetsTheUmasks) {
    ClearFolder();
    MeterBench bench;
    WriteFile("kept.txt", "old");
    const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::others_read;
    std::filesystem::permissions("kept.txt", mode);
    ASSERT_EQ(libTerviCalibRecv("kept.txt"), 0);
    EXPECT_EQ(std::filesystem::status("kept.txt").permissions(), mode);
    const mode_t previous = ::umask(027);
    ASSERT_EQ(libTerviRegSegmentRecv("new.txt"), 0);
    ::umask(previous);
    EXPECT_EQ(std::filesystem::status("new.txt").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    std::string zeros;
    for (int i = 0; i < 38; ++i) {
        zeros += "0\r\n";
    }
    EXPECT_EQ(ReadFile("new.txt"), zeros);
    EXPECT_TRUE(OnlyFiles({"kept.txt", "new.txt"}));
}

TEST(LibTableFile, WriteThatFailsKeepsTheOldFileAndReportsIt) {
    // The write fails with EFBIG in a child process limited to 100 bytes per file, so that
    // it fails also where the kernel would let root fill the disk.
    const std::string old(2000, 'x');
    WriteFile("limited.txt", old);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        const rlimit limit{100, 100};
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int code = 99;
        {
            MeterBench bench;
            code = libTerviCalibRecv("limited.txt");
        }
        const std::string text = std::to_string(code) + "\n" + LastError();
        [[maybe_unused]] const auto written = ::write(report[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(text, "-7\n" + W1250("Odczyt danych kalibracyjnych: Błąd zapisu pliku "
                                   "\"limited.txt\": File too large"));
    EXPECT_EQ(ReadFile("limited.txt"), old) << "the old file byte for byte";
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        EXPECT_EQ(entry.path().filename().string().rfind("limited.txt.", 0), std::string::npos)
            << "no temporary file left: " << entry.path();
    }
    std::filesystem::remove("limited.txt");
}

TEST_F(LibTransfers, RegulationSegmentIs38WordsInOneFrame) {
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        for (int i = 0; i < 38; ++i) {
            m.regulation[static_cast<std::size_t>(i)] = 100 + i;
        }
        m.regulation[37] = 1;
    });
    std::array<int, 38> values{};
    ASSERT_EQ(meter.ReadRegulationSegment(values.data()), 0);
    EXPECT_EQ(values[0], 100);
    EXPECT_EQ(values[37], 1);
    EXPECT_EQ(RequestsWith(bench.meter, 0x25), (std::vector<Bytes>{Bytes{}}));

    values[0] = 0x0102;
    ASSERT_EQ(meter.WriteRegulationSegment(values.data()), 0);
    const auto writes = RequestsWith(bench.meter, 0x24);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].size(), 76u);
    EXPECT_EQ(writes[0][0], 0x02);
    EXPECT_EQ(writes[0][1], 0x01);
    EXPECT_EQ(writes[0][74], 0x01);
    EXPECT_EQ(writes[0][75], 0x00);
}

TEST_F(LibTransfers, RegulationRepliesOfTheMeter) {
    std::array<int, 38> values{};
    const std::string readPrefix = W1250("Odczyt danych z segm. regulacyjnego: ");
    const std::string writePrefix = W1250("Zapis danych w seg. regulacyjnym: ");
    bench.meter.Plan(0x25, {.data = Bytes{0x55, 0x01}});
    EXPECT_EQ(meter.ReadRegulationSegment(values.data()), 1);
    EXPECT_EQ(LastError(),
              readPrefix + W1250("Brak dostępu do licznika, dane zabezpieczone zworką!"));
    bench.meter.Plan(0x25, {.data = Bytes(74, 0)});
    EXPECT_EQ(meter.ReadRegulationSegment(values.data()), -5);
    EXPECT_EQ(LastError(), readPrefix + W1250("Zła ramka odpowiedzi!"));
    bench.meter.Plan(0x24, {.command = 0x25});
    EXPECT_EQ(meter.WriteRegulationSegment(values.data()), -4);
    EXPECT_EQ(LastError(), writePrefix + W1250("Odebrano odpowiedz innego polecenia!"));
    bench.meter.Plan(0x24, {.data = Bytes{0xEF, 0x02}});
    EXPECT_EQ(meter.WriteRegulationSegment(values.data()), 2);
    EXPECT_EQ(LastError(), writePrefix + W1250("Błąd zapisu do Flash!"));
    bench.meter.Plan(0x24, {.data = Bytes{0x00, 0x01}});
    EXPECT_EQ(meter.WriteRegulationSegment(values.data()), 0) << "a write examines both bytes";
}

TEST_F(LibTransfers, RegulationFiles) {
    WriteFile("reg.txt", Lines(38, 500));
    ASSERT_EQ(meter.WriteRegulationSegmentFromFile("reg.txt"), 0);
    EXPECT_EQ(bench.meter.Memory().regulation[37], 537);
    WriteFile("reg.txt", Lines(39));
    EXPECT_EQ(meter.WriteRegulationSegmentFromFile("reg.txt"), 3);
    WriteFile("reg.txt", Lines(37));
    EXPECT_EQ(meter.WriteRegulationSegmentFromFile("reg.txt"), 2);
    ASSERT_EQ(meter.ReadRegulationSegmentToFile("reg-out.txt"), 0);
    EXPECT_EQ(ReadFile("reg-out.txt"), Lines(38, 500));
}

TEST_F(LibTransfers, TransfersWakeTheMeterOnceWhenAsked) {
    meter.SetWakeFlag(1);
    std::array<int, 256> table{};
    ASSERT_EQ(meter.ReadCalibrationTable(table.data()), 0);
    ASSERT_EQ(meter.WriteCalibrationTable(table.data()), 0);
    std::array<int, 38> values{};
    ASSERT_EQ(meter.ReadRegulationSegment(values.data()), 0);
    ASSERT_EQ(meter.WriteRegulationSegment(values.data()), 0);
    EXPECT_EQ(bench.meter.BreakCount(), 4u);
}
