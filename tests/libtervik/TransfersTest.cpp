// The calibration table and the regulation segment: chunks, refusals, files.

#include "LibTestSupport.h"
#include "libtervik/LibraryState.h"
#include "libtervik/LibraryTexts.h"
#include "libtervik/WholeFile.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstring>
#include <filesystem>

using namespace libtest;
using sim::Bytes;
using tervik::CLicznik;

namespace {

// Each test opens a CLicznik's serial line against the bench's simulated meter and closes it in
// TearDown. Requests and pauses are then read back from the bench.
class LibTransfers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(meter.OpenSerial(), 0);
        tervik::CopySettings(meter);
    }
    void TearDown() override { meter.Close(); }

    // Members are built in declaration order and destroyed in reverse. The bench's device
    // therefore exists before OpenSerial and still exists when meter is destroyed.
    MeterBench bench;
    CLicznik meter;
};

// Gives count decimal numbers from first, each followed by CR LF, which is the table-file format
// read and written below. For example, Lines(3, 5) is "5\r\n6\r\n7\r\n".
std::string Lines(int count, int first = 0) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::to_string(first + i) + "\r\n";
    }
    return text;
}

} // namespace

// 256 entries arrive in 8 requests of 32 words each. Entry 64 holds 0x1234 in the simulator, and
// 4660 is that same value, which shows the bytes are joined in the right order.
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
    // Each chunk request carries only its chunk number, counted from 1 to 8.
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
    // Each reply plan is paired with the code and text it must give. A two-byte 00 01 reply gives
    // 1 and the jumper text. EF 02 and a 63-byte reply both give -6. A reply to a different
    // command gives -5.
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
    // A null table is refused with -2 and the parameter text, under the same prefix.
    EXPECT_EQ(meter.ReadCalibrationTable(nullptr), -2);
    EXPECT_EQ(LastError(), prefix + W1250("Błędny parametr!"));
}

// A write is one opening request with data 0, then 8 chunks of 65 bytes: the chunk number and 32
// words, each low byte first. Words are cut to 16 bits, so -1 is sent as FF FF and 70000 (0x11170)
// as 70 11.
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
    // Nine pauses of 5 ms: one after the opening and one after each chunk.
    EXPECT_EQ(bench.pauses.Durations(), std::vector<int>(9, 5));
    // -1 reads back as 65535: the verification fails at entry 1.
    EXPECT_EQ(meter.VerifyCalibrationTable(table.data()), -2);
    EXPECT_EQ(LastError(),
              W1250("Weryfikacja segmentu kalibarcyjnego:\r\nBłąd weryfikacji danych"));
    // Verification compares against the values as cut to 16 bits. The entries are given as 65535
    // and 70000 & 0xFFFF (4464), and the table then matches.
    table[1] = 65535;
    table[2] = 70000 & 0xFFFF;
    EXPECT_EQ(meter.VerifyCalibrationTable(table.data()), 0);
}

TEST_F(LibTransfers, JumperReplyToChunkFiveStopsTheWriteAfterFourChunks) {
    for (int i = 0; i < 5; ++i) {
        // Plans are used one per request, in order. Five default replies cover the opening and
        // chunks 1 to 4, so the refusal below answers chunk 5.
        bench.meter.Plan(0x26, {}); // the opening and chunks 1 to 4
    }
    // applyWrite false keeps the simulator from storing this chunk, and EF 01 gives result 1 with
    // the jumper text. No sixth chunk is sent.
    bench.meter.Plan(0x26, {.data = Bytes{0xEF, 0x01}, .applyWrite = false});
    std::array<int, 256> table{};
    table.fill(7);
    EXPECT_EQ(meter.WriteCalibrationTable(table.data()), 1);
    EXPECT_EQ(RequestsWith(bench.meter, 0x26).size(), 6u) << "opening and chunks 1 to 5";
    EXPECT_EQ(LastError(), W1250("Zapis danych kalibracyjnych dla wodomierza: Brak dostępu do "
                                 "licznika, dane zabezpieczone zworką!"));
    const auto memory = bench.meter.Memory();
    // Each chunk holds 32 entries, so chunk 4 ends at entry 127 and chunk 5 begins at 128.
    EXPECT_EQ(memory.calibration[127], 7) << "chunk 4 was written";
    EXPECT_EQ(memory.calibration[128], 0) << "chunk 5 was refused";
}

TEST_F(LibTransfers, CalibrationWriteOpeningRefusals) {
    std::array<int, 256> table{};
    // A refused opening gives -4 for a reply to another command and 2 for EF 02. In neither case
    // is a chunk sent, so only the two openings are counted.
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
    // A null table returns -1 without touching the last error text, which the test sets beforehand
    // to see that it stays.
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
    // The file must hold 256 numbers, separated by any whitespace. Text after the 256th is
    // ignored, whether a word or an out-of-range number. Fewer than 256 gives 2 and more gives 3.
    // No number at the start gives 1, including an empty file and NUL bytes. A number out of int
    // range, or a lone sign, ends the reading, so the numbers before it count as the whole file.
    // Only code 0 sends anything, and then all nine requests.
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
    // -1 from the file is cut to 16 bits like a table entry and is stored as 65535.
    EXPECT_EQ(bench.meter.Memory().calibration[1], 65535);
    // A missing file and a null name both give 1.
    EXPECT_EQ(meter.WriteCalibrationTableFromFile("missing.txt"), 1);
    EXPECT_EQ(meter.WriteCalibrationTableFromFile(nullptr), 1);
    // A jumper reply to the opening gives 4 from the file variant, where the table variant gives 1
    // for a jumper reply.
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
    // The 10000 x bytes are longer than the 256 lines written, so a write in place would leave a
    // tail behind. The exact comparison shows the whole content is replaced.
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
::testing::AssertionResult OnlyFiles(std::vector<std::string> expected,
                                     const std::filesystem::path& folder = ".") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // _serial.log is left out of the comparison, so it may be there or not. Both lists are
        // sorted, so order does not matter.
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

// Empties the working directory between tests. Owner permissions are added first so that read-only
// files and folders from earlier cases can be removed. Links are skipped because permissions would
// follow them and change their targets.
void ClearFolder() {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (!entry.is_symlink()) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add);
        }
        std::filesystem::remove_all(entry.path());
    }
}

TEST_F(LibTransfers, FileThatCannotBeWrittenIsReportedAndNothingHalfWrittenStays) {
    ClearFolder();
    // Writing a calibration table to a file fails with -7, and a regulation segment with -6. The
    // reason names the file and the error.
    EXPECT_EQ(meter.ReadCalibrationTableToFile("no-such-folder/out.txt"), -7);
    EXPECT_EQ(LastError(), W1250("Odczyt danych kalibracyjnych: Błąd zapisu pliku "
                                 "\"no-such-folder/out.txt\": nie ma takiego pliku ani folderu"));
    EXPECT_EQ(meter.ReadRegulationSegmentToFile("no-such-folder/out.txt"), -6);
    EXPECT_EQ(LastError(), W1250("Odczyt danych z segm. regulacyjnego: Błąd zapisu pliku "
                                 "\"no-such-folder/out.txt\": nie ma takiego pliku ani folderu"));
    // A null or empty name fails as a plain write error, and the meter is not asked at all. The
    // request count does not change.
    const std::size_t requests = bench.meter.Received().size();
    EXPECT_EQ(meter.ReadCalibrationTableToFile(nullptr), -7);
    EXPECT_EQ(LastError(), W1250("Odczyt danych kalibracyjnych: Błąd zapisu"));
    EXPECT_EQ(meter.ReadCalibrationTableToFile(""), -7);
    EXPECT_EQ(bench.meter.Received().size(), requests) << "no name: the meter is not asked";
    EXPECT_TRUE(OnlyFiles({}));
}

// The target has no owner write bit. It is refused by that bit alone, even for root, and it keeps
// its old content with nothing made beside it.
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

// A replaced file keeps its earlier mode. A new file gets 0666 minus the umask: with 027 that is
// 0640, owner read-write and group read. The bench's regulation segment is all zeros, so the new
// file is 38 lines of 0.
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
    ClearFolder();
    const std::string old(2000, 'x');
    WriteFile("limited.txt", old);
    // The child's file size limit of 100 bytes is far below 256 lines. The old 2000-byte file
    // surviving intact, with no other file left, shows the table is written beside it and swapped
    // in only after a complete write.
    const auto outcome = RunInChild(
        [] {
            MeterBench bench;
            const int code = libTerviCalibRecv("limited.txt");
            return std::to_string(code) + "\n" + LastError();
        },
        60s, 100);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "-7\n" + W1250("Odczyt danych kalibracyjnych: Błąd zapisu pliku "
                                       "\"limited.txt\": plik jest za duży"));
    EXPECT_EQ(ReadFile("limited.txt"), old) << "the old file byte for byte";
    EXPECT_TRUE(OnlyFiles({"limited.txt"})) << "no temporary file left";
}

namespace {

namespace fs = std::filesystem;

// The text of a failed table write to `file`.
std::string NotWritten(const std::string& file, const std::string& reason) {
    return W1250("Odczyt danych kalibracyjnych: Błąd zapisu pliku \"") + file + "\": " + reason;
}

// The bench's calibration table set to 3000, 3001, ...; its file text.
std::string DistinctTable(MeterBench& bench) {
    // Values from 3000 up differ from a fresh table and from each other, so a target that was not
    // written, or was written wrongly, cannot pass.
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        for (int i = 0; i < 256; ++i) {
            m.calibration[static_cast<std::size_t>(i)] = 3000 + i;
        }
    });
    return Lines(256, 3000);
}

// Bytes of Windows-1250 text: none of the five bytes it leaves unused, and no UTF-8
// sequence of two or more bytes (what a message of a UTF-8 locale would bring).
::testing::AssertionResult Windows1250Text(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0x81 || byte == 0x83 || byte == 0x88 || byte == 0x90 || byte == 0x98) {
            return ::testing::AssertionFailure() << "no Windows-1250 byte at " << i;
        }
        // The expected length comes from the lead byte in UTF-8's ranges. Any other byte counts as
        // a single byte.
        const std::size_t length = byte >= 0xC2 && byte <= 0xDF   ? 2
                                   : byte >= 0xE0 && byte <= 0xEF ? 3
                                   : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                                  : 1;
        // It counts as a sequence only when the whole of it fits in the text and every following
        // byte has the form 10xxxxxx. For example, C5 82 (UTF-8 for ł) fails, while B3 (the same
        // letter in Windows-1250) passes.
        bool sequence = length > 1 && i + length <= text.size();
        for (std::size_t k = 1; sequence && k < length; ++k) {
            sequence = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (sequence) {
            return ::testing::AssertionFailure() << "a UTF-8 sequence at " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// Each name is tried in a child process with a 30 s limit, so an open that blocks, such as on a
// FIFO without a writer, ends the child and not the suite.
TEST(LibTableFile, TableFileThatIsNoRegularFileIsRefusedAtOnceAndFreesThePort) {
    ClearFolder();
    ASSERT_EQ(::mkfifo("pipe.txt", 0644), 0);
    fs::create_directory("folder");
    // A FIFO without a writer, a folder and a terminal (the meter's own line) answer as a
    // missing file does, at once: nothing is sent and the port is free again.
    for (const std::string file : {"missing.txt", "pipe.txt", "folder", "terminal"}) {
        const auto outcome = RunInChild(
            [&] {
                MeterBench bench;
                const std::string name = file == "terminal" ? bench.device.SlavePath() : file;
                tervik::g_lastError = "kept";
                const auto start = Clock::now();
                const int calibration = libTerviCalibSend(name.c_str());
                const std::string calibrationText = LastError();
                const int regulation = libTerviRegSegmentSend(name.c_str());
                const bool inTime = Clock::now() - start < 5s;
                std::string seen =
                    std::to_string(calibration) + " " + calibrationText + ", " +
                    std::to_string(regulation) + " " + LastError() + ", sent " +
                    std::to_string(bench.meter.Received().size()) +
                    (PortIsFree(bench.device.SlavePath()) ? ", port free" : ", port held") +
                    (inTime ? ", in time" : ", late");
                // A port that cannot be opened still gives its own code.
                ScopedComPort missing(MeterBench::kComNumber, "/nonexistent/tty");
                // With no port to open, the codes are -1 and 1 whatever the file, so the port is
                // opened before the file is judged. Otherwise the file gives 5 and 2, leaves the
                // last error text untouched, sends nothing and frees the port.
                seen += ", without port " + std::to_string(libTerviCalibSend(name.c_str()));
                seen += " " + std::to_string(libTerviRegSegmentSend(name.c_str()));
                return seen;
            },
            30s);
        ASSERT_TRUE(outcome) << file << ": the call did not end";
        EXPECT_EQ(*outcome, "5 kept, 2 kept, sent 0, port free, in time, without port -1 1")
            << file;
    }
    EXPECT_EQ(fs::status("pipe.txt").type(), fs::file_type::fifo);
}

// The target is reset to "old" before each name. A direct link, a link relative to its own folder,
// and a chain of two must all write the target, stay links and keep the target's mode.
TEST(LibTableFile, ReadingToAFileWritesThroughSymbolicLinks) {
    ClearFolder();
    MeterBench bench;
    const std::string table = DistinctTable(bench);
    fs::create_directory("sub");
    WriteFile("sub/target.txt", "old");
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions("sub/target.txt", mode);
    fs::create_symlink("sub/target.txt", "link.txt");
    fs::create_symlink("target.txt", "sub/near.txt"); // relative to its own folder
    fs::create_symlink("link.txt", "chain.txt");
    for (const char* name : {"link.txt", "sub/near.txt", "chain.txt"}) {
        WriteFile("sub/target.txt", "old");
        ASSERT_EQ(libTerviCalibRecv(name), 0) << name;
        EXPECT_TRUE(fs::is_symlink(name)) << name << " stays a link";
        EXPECT_EQ(ReadFile("sub/target.txt"), table) << name;
        EXPECT_EQ(fs::status("sub/target.txt").permissions(), mode) << name;
    }
    // A dangling link: its target is made, as the program's own writer does.
    fs::create_symlink("made.txt", "dangling.txt");
    ASSERT_EQ(libTerviCalibRecv("dangling.txt"), 0);
    EXPECT_TRUE(fs::is_symlink("dangling.txt"));
    EXPECT_EQ(fs::symlink_status("made.txt").type(), fs::file_type::regular);
    EXPECT_EQ(ReadFile("made.txt"), table);
    // One into a missing folder, and a loop.
    fs::create_symlink("nowhere/made.txt", "lost.txt");
    EXPECT_EQ(libTerviCalibRecv("lost.txt"), -7);
    EXPECT_EQ(LastError(), NotWritten("lost.txt", W1250("nie ma takiego pliku ani folderu")));
    fs::create_symlink("loop-b", "loop-a");
    fs::create_symlink("loop-a", "loop-b");
    EXPECT_EQ(libTerviCalibRecv("loop-a"), -7);
    EXPECT_EQ(LastError(), NotWritten("loop-a", W1250("za dużo dowiązań symbolicznych")));
    EXPECT_TRUE(fs::is_symlink("lost.txt"));
    EXPECT_TRUE(fs::is_symlink("loop-a"));
    EXPECT_TRUE(OnlyFiles({"sub", "link.txt", "chain.txt", "dangling.txt", "made.txt", "lost.txt",
                           "loop-a", "loop-b"}));
    EXPECT_TRUE(OnlyFiles({"target.txt", "near.txt"}, "sub")) << "no temporary file left";
}

// A link in a folder that is sticky and writable by all is followed only when it belongs to
// the caller or to the folder's owner, as the kernel's protected_symlinks rule has it.
TEST(LibTableFile, LinksInSharedFoldersAreFollowedAsTheKernelWould) {
    // PlantLink makes links owned by kNobody, which needs root, so this runs only as root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "links of another user are made by root only";
    }
    ClearFolder();
    MeterBench bench;
    const std::string table = DistinctTable(bench);
    const uid_t self = ::geteuid();
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"planted in a sticky folder writable by all", 01777, self, kNobody, false},
        {"the caller's own there, in a folder of another", 01777, kNobody, self, true},
        {"the folder owner's there", 01777, kNobody, kNobody, true},
        {"planted in a folder writable by all without sticky bit", 0777, self, kNobody, true},
        {"planted in a sticky folder not writable by all", 01775, self, kNobody, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("target.txt", "old");
        ASSERT_TRUE(SharedFolder("shared", c.folderMode, c.folderOwner));
        ASSERT_TRUE(PlantLink("../target.txt", "shared/cal.txt", c.linkOwner));
        if (c.followed) {
            ASSERT_EQ(libTerviCalibRecv("shared/cal.txt"), 0);
            EXPECT_EQ(ReadFile("target.txt"), table);
        } else {
            EXPECT_EQ(libTerviCalibRecv("shared/cal.txt"), -7);
            EXPECT_EQ(LastError(), NotWritten("shared/cal.txt", W1250("brak uprawnień")));
            // The regulation segment file is judged by the same rule and gives -6 with the same
            // reason.
            EXPECT_EQ(libTerviRegSegmentRecv("shared/cal.txt"), -6);
            EXPECT_EQ(LastError(), W1250("Odczyt danych z segm. regulacyjnego: Błąd zapisu "
                                         "pliku \"shared/cal.txt\": brak uprawnień"));
            EXPECT_EQ(ReadFile("target.txt"), "old") << "the target byte for byte";
        }
        EXPECT_TRUE(fs::is_symlink("shared/cal.txt"));
        EXPECT_TRUE(OnlyFiles({"cal.txt"}, "shared")) << "no temporary file left";
        EXPECT_TRUE(OnlyFiles({"shared", "target.txt"}));
    }
}

TEST(LibTableFile, EveryLinkOfAChainIsJudgedInItsOwnFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "links of another user are made by root only";
    }
    ClearFolder();
    MeterBench bench;
    const std::string table = DistinctTable(bench);
    WriteFile("target.txt", "old");
    ASSERT_TRUE(SharedFolder("shared", 01777, ::geteuid()));
    // The caller's own link leads to one planted in the shared folder...
    ASSERT_TRUE(PlantLink("../target.txt", "shared/planted.txt", kNobody));
    ASSERT_TRUE(PlantLink("shared/planted.txt", "first.txt", ::geteuid()));
    // ...and one of another user in an ordinary folder to the caller's own there.
    ASSERT_TRUE(PlantLink("../target.txt", "shared/own.txt", ::geteuid()));
    ASSERT_TRUE(PlantLink("shared/own.txt", "other.txt", kNobody));
    EXPECT_EQ(libTerviCalibRecv("first.txt"), -7);
    EXPECT_EQ(LastError(), NotWritten("first.txt", W1250("brak uprawnień")));
    EXPECT_EQ(ReadFile("target.txt"), "old");
    ASSERT_EQ(libTerviCalibRecv("other.txt"), 0);
    EXPECT_EQ(ReadFile("target.txt"), table);
    EXPECT_TRUE(OnlyFiles({"planted.txt", "own.txt"}, "shared"));
    EXPECT_TRUE(OnlyFiles({"shared", "first.txt", "other.txt", "target.txt"}));
}

TEST(LibTableFile, TargetThatIsNoRegularFileIsRefusedAndStays) {
    ClearFolder();
    MeterBench bench;
    fs::create_directory("folder");
    ASSERT_EQ(::mkfifo("pipe", 0666), 0);
    fs::create_symlink("pipe", "link-to-pipe");
    // Binding gives "socket" a socket file in the folder; the listener is closed only after the
    // checks.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "socket");
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::vector<std::string> names = {"folder", "pipe", "link-to-pipe", "socket"};
    // A device node of its own (that of /dev/null) where it may be made.
    if (::mknod("device", S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        names.push_back("device");
    } else {
        std::printf("no device node made here (%s): that case is left out\n", std::strerror(errno));
    }
    for (const auto& name : names) {
        // fs::status follows links, so link-to-pipe counts as a FIFO and gets the
        // not-a-regular-file reason. Only a folder gets the folder reason.
        const fs::file_type type = fs::status(name).type();
        const std::string reason = type == fs::file_type::directory
                                       ? W1250("to jest folder")
                                       : W1250("to nie jest zwykły plik");
        EXPECT_EQ(libTerviCalibRecv(name.c_str()), -7) << name;
        EXPECT_EQ(LastError(), NotWritten(name, reason));
        EXPECT_EQ(libTerviRegSegmentRecv(name.c_str()), -6) << name;
        EXPECT_EQ(fs::status(name).type(), type) << name << " stays what it was";
    }
    ::close(listener);
    EXPECT_TRUE(fs::is_symlink("link-to-pipe"));
    EXPECT_TRUE(fs::is_empty("folder"));
    EXPECT_TRUE(OnlyFiles(names)) << "no temporary file left";
}

TEST(LibTableFile, DevNullIsRefusedAndStaysADevice) {
    // In a child that cannot grow a file beyond one byte: should the refusal ever fail, the
    // temporary file cannot be written either, and /dev/null is not replaced.
    const auto outcome = RunInChild(
        [] {
            MeterBench bench;
            const int code = libTerviCalibRecv("/dev/null");
            return std::to_string(code) + "\n" + LastError();
        },
        60s, 1);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "-7\n" + NotWritten("/dev/null", W1250("to nie jest zwykły plik")));
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(LibTableFile, LongestFileNamesAreWritten) {
    ClearFolder();
    MeterBench bench;
    const std::string table = DistinctTable(bench);
    // NAME_MAX is 255: the temporary name beside them must stay within it too.
    const std::string longer = std::string(250, 'n') + ".txt";
    // 251 n's plus ".txt" is 255 bytes, NAME_MAX. Each name is written twice, so replacing an
    // existing file of that length is tried as well.
    const std::string longest = std::string(251, 'n') + ".txt";
    for (const auto& name : {longer, longest}) {
        ASSERT_EQ(libTerviCalibRecv(name.c_str()), 0) << name.size();
        EXPECT_EQ(ReadFile(name), table);
        ASSERT_EQ(libTerviCalibRecv(name.c_str()), 0) << "over the old one: " << name.size();
    }
    EXPECT_TRUE(OnlyFiles({longer, longest}));
}

TEST(LibTableFile, ReasonsAreWindows1250TextsWhateverTheLocale) {
    ClearFolder();
    MeterBench bench;
    WriteFile("plain.txt", "x");
    fs::create_symlink("loop-b", "loop-a");
    fs::create_symlink("loop-a", "loop-b");
    // The texts come from three failing writes (ENOENT, ENOTDIR, ELOOP) and from FileErrorReason
    // for each error number from 1 to 133.
    const auto reasons = [] {
        std::vector<std::string> texts;
        for (const char* file : {"no-such-folder/out.txt", "plain.txt/out.txt", "loop-a"}) {
            EXPECT_EQ(libTerviCalibRecv(file), -7) << file;
            texts.push_back(LastError());
        }
        for (int error = 1; error < 134; ++error) {
            texts.push_back(tervik::FileErrorReason(error));
        }
        return texts;
    };
    const auto inC = reasons();
    for (const auto& text : inC) {
        EXPECT_TRUE(Windows1250Text(text)) << text;
    }
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "pl_PL.UTF-8") == nullptr) {
        GTEST_SKIP() << "no Polish locale here";
    }
    const auto inPolish = reasons();
    std::setlocale(LC_ALL, previous.c_str());
    // The test expects the same bytes in both locales, which a text taken from the locale would
    // not give.
    EXPECT_EQ(inPolish, inC) << "the same bytes in a Polish UTF-8 locale";
}

// A read is one request with empty data. A write is one 76-byte request: 38 words, each low byte
// first. values[0] = 0x0102 is sent as 02 01, and values[37] = 1 as 01 00.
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
    // For a read, the reply 55 01 already counts as the jumper refusal and gives 1, and a 74-byte
    // reply is a bad frame (-5). For a write, 00 01 is accepted, as the message on the last line
    // states.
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
    // Regulation files follow the same format as table files, with 38 numbers: 39 gives 3 and 37
    // gives 2. The 37-line file sends nothing, so reading back gives the 500 to 537 written first.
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
    // With the flag set, each of the four transfers sends one break, however many requests it
    // makes: 8 for the read and 9 for the write. That gives a count of 4.
    meter.SetWakeFlag(1);
    std::array<int, 256> table{};
    ASSERT_EQ(meter.ReadCalibrationTable(table.data()), 0);
    ASSERT_EQ(meter.WriteCalibrationTable(table.data()), 0);
    std::array<int, 38> values{};
    ASSERT_EQ(meter.ReadRegulationSegment(values.data()), 0);
    ASSERT_EQ(meter.WriteRegulationSegment(values.data()), 0);
    EXPECT_EQ(bench.meter.BreakCount(), 4u);
}
