// The calibration station: points, the computed table, the report and the steps.

#include "libtervik/CalibrationStation.h"
#include "LibTestSupport.h"
#include "libtervik/LibraryTexts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>

using namespace libtest;
using sim::Bytes;

namespace {

// Each test starts from a fresh library state and an empty Logi folder, because the report of the
// calibration mode is written to Logi/_log5.txt and earlier runs would leave text there.
class LibCalibrationStation : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the points of every station, which SamePointTwiceKeepsTheSecondError checks
        // through g_stationPoints.
        libTerviNew();
        // Default pulse settings; mode 1 writes the first of the three, mode 2 the second (so the
        // calibration step below reports value 1), mode 3 the third.
        libTerviSetImp(0, 1, 10);
        std::filesystem::remove_all("Logi");
        std::filesystem::create_directory("Logi");
    }
};

// Reads the report as lines and checks that every line, blank ones included, ends in CR LF before
// stripping the CR, so later comparisons see plain text.
std::vector<std::string> ReportLines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile("Logi/_log5.txt"));
    std::string line;
    while (std::getline(in, line)) {
        // A blank report line must still arrive as "\r", so an empty string here means a bare LF.
        EXPECT_FALSE(line.empty() || line.back() != '\r') << "lines end with CR LF";
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace

// Points map flow to correction and are joined by straight lines: 1.5 lies halfway from (1,0) to
// (2,1), giving 0.5; 3.0 lies halfway from (2,1) to (4,0), also 0.5.
TEST_F(LibCalibrationStation, InterpolationBetweenAndBeyondThePoints) {
    using tervik::InterpolateCorrection;
    // With no points the correction is zero; with one point it is that point's value at any flow.
    EXPECT_EQ(InterpolateCorrection({}, 1.0), 0.0);
    EXPECT_EQ(InterpolateCorrection({{2.0, 0.5}}, 100.0), 0.5);
    const std::map<double, double> points = {{1.0, 0.0}, {2.0, 1.0}, {4.0, 0.0}};
    EXPECT_DOUBLE_EQ(InterpolateCorrection(points, 1.5), 0.5);
    EXPECT_DOUBLE_EQ(InterpolateCorrection(points, 3.0), 0.5);
    // Outside the points the end segments are extended: the first has slope 1, so at 0.0 it gives
    // 0 - 1 = -1; the last has slope -0.5, so at 6.0 it gives 0 - 0.5 * 2 = -1.
    EXPECT_DOUBLE_EQ(InterpolateCorrection(points, 0.0), -1.0) << "the first line extended";
    EXPECT_DOUBLE_EQ(InterpolateCorrection(points, 6.0), -1.0) << "the last line extended";
    EXPECT_DOUBLE_EQ(InterpolateCorrection(points, 2.0), 1.0);
}

// An error of 2 % at flow 0.5 is stored as 0.02, and its correction is keyed by the flow the meter
// shows, 0.5 * 1.02 = 0.51, with value 1/1.02 - 1.
TEST_F(LibCalibrationStation, TableFromOnePoint) {
    ASSERT_EQ(libTerviSetPoint(0, 0.5, 2.0), 0);
    const auto& points = tervik::g_stationPoints.at(0);
    ASSERT_EQ(points.errors.size(), 1u);
    EXPECT_DOUBLE_EQ(points.errors.at(0.5), 0.02);
    ASSERT_EQ(points.corrections.size(), 1u);
    EXPECT_DOUBLE_EQ(points.corrections.begin()->first, 0.51);
    EXPECT_DOUBLE_EQ(points.corrections.begin()->second, 1.0 / 1.02 - 1.0);
    std::array<int, 256> table{};
    // With one point every entry is the base value scaled by 1 + correction, 1000 / 1.02 = 980.39,
    // so 980; entries 0 to 3 and 224 keep the plain base value.
    tervik::BuildCalibrationTable(points.corrections, 1000, table.data(), nullptr);
    for (int i = 0; i < 256; ++i) {
        const bool plain = i < 4 || i == 224;
        EXPECT_EQ(table[static_cast<std::size_t>(i)], plain ? 1000 : 980) << i;
    }
}

// Errors are keyed by reference flow, so the second call replaces 2 % with 4 %; corrections are
// keyed by shown flow, 1.5 * 1.02 = 1.53 and 1.5 * 1.04 = 1.56, so both stay.
TEST_F(LibCalibrationStation, SamePointTwiceKeepsTheSecondError) {
    libTerviSetPoint(2, 1.5, 2.0);
    libTerviSetPoint(2, 1.5, 4.0);
    const auto& points = tervik::g_stationPoints.at(2);
    EXPECT_DOUBLE_EQ(points.errors.at(1.5), 0.04);
    EXPECT_EQ(points.corrections.size(), 2u) << "1.53 and 1.56";
    libTerviNew();
    EXPECT_TRUE(tervik::g_stationPoints.empty());
}

TEST_F(LibCalibrationStation, PointsThatAreNoNumbersAreRefused) {
    EXPECT_EQ(libTerviSetPoint(0, NAN, 2.0), 1);
    EXPECT_EQ(libTerviSetPoint(0, 1.0, INFINITY), 1);
    // An error of -100 % means the meter shows zero flow, and 1 / 0 gives no correction factor.
    EXPECT_EQ(libTerviSetPoint(0, 1.0, -100.0), 1) << "an error of -100 % has no correction";
    EXPECT_EQ(LastError(), W1250("Błąd parametrów."));
    EXPECT_TRUE(tervik::g_stationPoints.empty());
    // Extreme points still give a table of ints.
    ASSERT_EQ(libTerviSetPoint(0, 1e-300, 1e300), 0);
    ASSERT_EQ(libTerviSetPoint(0, 1.0, 1.0), 0);
    std::array<int, 256> table{};
    tervik::BuildCalibrationTable(tervik::g_stationPoints.at(0).corrections, 1000, table.data(),
                                  nullptr);
    EXPECT_EQ(table[0], 1000);
}

// Mode 0 reads segment A with command 0x2A and formats byte 4 as a seven-digit number, 0x42 giving
// "0000042".
TEST_F(LibCalibrationStation, FactoryNumberStep) {
    MeterBench bench;
    bench.meter.EditMemory([](sim::TerviLibMemory& m) { m.segmentA[4] = 0x42; });
    char* text = nullptr;
    ASSERT_EQ(libTerviDoCalibration(0, &text, nullptr, 1000, 0, nullptr, false), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "0000042");
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(bench.meter.Commands(), (std::vector<std::uint8_t>{0x2A}));
    // The next call clears the text first.
    ASSERT_EQ(libTerviDoCalibration(0, &text, nullptr, 1000, 5, nullptr, false), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(bench.meter.Commands().size(), 1u) << "mode 5 sends nothing";
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
    // A reply without field 4 carries no factory number.
    bench.meter.Plan(0x2A, {.data = Bytes(12, 1)});
    EXPECT_EQ(libTerviDoCalibration(0, &text, nullptr, 1000, 0, nullptr, false), 4);
    EXPECT_EQ(LastError(), W1250("Błąd odczytu segmentu A."));
}

TEST_F(LibCalibrationStation, PulseSettingSteps) {
    MeterBench bench;
    libTerviSetImp(3, 4, 50);
    char* text = nullptr;
    int value = 0;
    // Mode 1 writes the first pulse setting, 3, into byte 14 of segment B2 and records the base
    // value 900 for station 1; the last argument true adds a read-back check.
    ASSERT_EQ(libTerviDoCalibration(1, &text, &value, 900, 1, nullptr, true), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(bench.meter.Memory().segmentB2[14], 3);
    EXPECT_EQ(tervik::g_stationValue.at(1), 900);
    ASSERT_EQ(libTerviDoCalibration(1, &text, &value, 900, 3, nullptr, false), 0);
    EXPECT_EQ(value, 50);
    EXPECT_EQ(bench.meter.Memory().segmentB2[14], 50);
    EXPECT_FALSE(std::filesystem::exists("Logi/_log5.txt")) << "no report outside mode 2";
    const auto pauses = bench.pauses.Durations();
    // The one pause comes from the first call, the only one with the check; the second call, with
    // false, waits for nothing.
    EXPECT_EQ(pauses, std::vector<int>{600}) << "600 ms before the verification";
}

TEST_F(LibCalibrationStation, MissingPointersAndMissingPort) {
    MeterBench bench(1);
    // Without the text pointer the call fails before the port is opened, so no break is sent.
    EXPECT_EQ(libTerviDoCalibration(0, nullptr, nullptr, 1000, 1, nullptr, false), 1);
    EXPECT_EQ(LastError(), W1250("Błąd parametrów."));
    EXPECT_EQ(bench.meter.BreakCount(), 0u);
    char* text = nullptr;
    // With a text pointer but no value pointer, mode 1 opens the port and wakes the meter before
    // failing with 1, and still releases the port.
    EXPECT_EQ(libTerviDoCalibration(0, &text, nullptr, 1000, 1, nullptr, false), 1);
    EXPECT_EQ(bench.meter.BreakCount(), 1u) << "the port was opened and the meter woken";
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
    {
        // Pointing the COM number at a path that does not exist makes opening fail with 2.
        ScopedComPort missing(MeterBench::kComNumber, "/nonexistent/tty");
        EXPECT_EQ(libTerviDoCalibration(0, &text, nullptr, 1000, 0, nullptr, false), 2);
        EXPECT_EQ(LastError(), W1250("Błąd otwarcia portu."));
    }
    // A meter that ignores the break makes waking fail with 3, and the port is freed again.
    bench.meter.SetAnswerBreak(false);
    bench.Configure(1, 1, 1, 0, kSilenceMs);
    EXPECT_EQ(libTerviDoCalibration(0, &text, nullptr, 1000, 0, nullptr, false), 3);
    EXPECT_EQ(LastError(), W1250("Błąd budzenia."));
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
}

TEST_F(LibCalibrationStation, CalibrationStepWritesReportTableAndPulseSetting) {
    MeterBench bench;
    libTerviSetPoint(0, 0.5, 2.0);
    libTerviSetPoint(0, 0.02, -1.0);
    char* text = nullptr;
    int value = 0;
    // Mode 2 uses the station's points, writes the report with the line name "L1", writes the
    // table and the second pulse setting, and checks both.
    ASSERT_EQ(libTerviDoCalibration(0, &text, &value, 1000, 2, "L1", true), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(LastError(), "");
    const auto memory = bench.meter.Memory();
    EXPECT_EQ(memory.segmentB2[14], 1);
    EXPECT_EQ(memory.calibration[0], 1000);
    EXPECT_EQ(memory.calibration[224], 1000);
    EXPECT_EQ(bench.meter.Commands().front(), 0x2C) << "B2 read first";
    EXPECT_EQ(bench.meter.BreakCount(), 0u);

    const auto lines = ReportLines();
    // Five header lines, two point lines, a separator and four lines per point, the separator
    // before the legend, four legend lines, a separator, the column header and one row per table
    // entry: 278 lines.
    ASSERT_EQ(lines.size(), 5u + 2u + 2u * 4u + 1u + 4u + 1u + 1u + 256u);
    EXPECT_EQ(lines[0], "---------------- ");
    EXPECT_EQ(lines[1], "Stanowisko 1  L1 0");
    EXPECT_EQ(lines[2], "---------------- ");
    EXPECT_EQ(lines[3].substr(0, 6), "Data: ");
    EXPECT_EQ(lines[3].size(), 6u + 19u);
    EXPECT_EQ(lines[4], "----------------");
    EXPECT_EQ(lines[5], "0.020000\t-1.000000%");
    EXPECT_EQ(lines[6], "0.500000\t2.000000%");
    EXPECT_EQ(lines[7], "----------------");
    // The -1 % point at 0.02: the meter shows 0.02 * 0.99 = 0.0198, which needs 1/0.99 - 1 =
    // 1.010101 % to get back to 0.02.
    EXPECT_EQ(lines[8], "Przeplyw zmierzony przez Tervia to: 0.019800");
    EXPECT_EQ(lines[9], "Powyzsze trzeba skorygowac o:     1.010101%");
    EXPECT_EQ(lines[10], "Aby uzyskac przeplyw wzorcowy:    0.020000");
    EXPECT_EQ(lines[12], "Przeplyw zmierzony przez Tervia to: 0.510000");
    EXPECT_EQ(lines[15], "----------------");
    EXPECT_EQ(lines[16], "A: indeks w tablicy kalibracji");
    EXPECT_EQ(lines[19], "D: 1000*(100%+C)");
    EXPECT_EQ(lines[20], "----------------");
    EXPECT_EQ(lines[21], "A   \tB        \tC          \tD");
    EXPECT_EQ(lines[22], "000\t0.000000\t0.000000%\t1000");
    EXPECT_EQ(lines[22 + 100].substr(0, 13), "100\t0.001475\t");
    EXPECT_EQ(lines.back().substr(0, 4), "255\t");
    // The table in the meter is the one in the report.
    for (int i = 0; i < 256; ++i) {
        const std::string& row = lines[22 + static_cast<std::size_t>(i)];
        EXPECT_EQ(row.substr(row.rfind('\t') + 1),
                  std::to_string(memory.calibration[static_cast<std::size_t>(i)]))
            << i;
    }
}

TEST_F(LibCalibrationStation, StationWithoutPointsGivesAPlainTable) {
    MeterBench bench;
    char* text = nullptr;
    int value = 0;
    // Station index 4 is printed as "Stanowisko 5"; with no points the correction is zero
    // everywhere, so every entry equals the base value 777.
    ASSERT_EQ(libTerviDoCalibration(4, &text, &value, 777, 2, nullptr, false), 0);
    const auto memory = bench.meter.Memory();
    for (const int entry : memory.calibration) {
        EXPECT_EQ(entry, 777);
    }
    const auto lines = ReportLines();
    EXPECT_EQ(lines[1], "Stanowisko 5  0");
    EXPECT_EQ(lines[5], "----------------") << "empty point sections";
    // Without the Logi folder the table is built and written all the same.
    std::filesystem::remove_all("Logi");
    ASSERT_EQ(libTerviDoCalibration(4, &text, &value, 778, 2, nullptr, false), 0);
    EXPECT_EQ(bench.meter.Memory().calibration[10], 778);
}

TEST_F(LibCalibrationStation, ReportThatIsNoRegularFileIsSkipped) {
    // A FIFO without a reader, and a folder: the report is left out and the step goes on.
    const std::string report = "Logi/_log5.txt";
    // Opening a FIFO with no reader could block, so the step runs in a child process with a 30 s
    // limit; the path must keep its type, showing nothing replaced it.
    for (const auto type :
         {std::filesystem::file_type::fifo, std::filesystem::file_type::directory}) {
        std::filesystem::remove_all(report);
        if (type == std::filesystem::file_type::fifo) {
            ASSERT_EQ(::mkfifo(report.c_str(), 0644), 0);
        } else {
            std::filesystem::create_directory(report);
        }
        const auto outcome = RunInChild(
            [] {
                MeterBench bench;
                char* text = nullptr;
                int value = 0;
                const int code = libTerviDoCalibration(0, &text, &value, 1000, 2, nullptr, false);
                return std::to_string(code) + " " +
                       std::to_string(bench.meter.Memory().calibration[0]);
            },
            30s);
        ASSERT_TRUE(outcome) << "the step did not end";
        EXPECT_EQ(*outcome, "0 1000") << "the table written all the same";
        EXPECT_EQ(std::filesystem::status(report).type(), type);
    }
}

// Needs root, as only root can create a link owned by another user.
TEST_F(LibCalibrationStation, ReportThroughALinkAnotherUserPlantedIsSkipped) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "links of another user are made by root only";
    }
    // Logi sticky and writable by all, its report a link of another user.
    ASSERT_TRUE(SharedFolder("Logi", 01777, ::geteuid()));
    WriteFile("victim.txt", "old");
    // A link owned by nobody inside a sticky, world-writable Logi must not be followed; the victim
    // file keeps its text while the table is still written.
    ASSERT_TRUE(PlantLink("../victim.txt", "Logi/_log5.txt", kNobody));
    MeterBench bench;
    char* text = nullptr;
    int value = 0;
    ASSERT_EQ(libTerviDoCalibration(0, &text, &value, 1000, 2, nullptr, false), 0);
    EXPECT_EQ(bench.meter.Memory().calibration[0], 1000) << "the table written all the same";
    EXPECT_EQ(ReadFile("victim.txt"), "old");
    // The caller's own link there is followed.
    ASSERT_EQ(::lchown("Logi/_log5.txt", ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(libTerviDoCalibration(0, &text, &value, 1000, 2, nullptr, false), 0);
    const std::string report = ReadFile("victim.txt");
    EXPECT_EQ(report.substr(0, 3), "old");
    EXPECT_NE(report.find("----------------"), std::string::npos) << report;
    EXPECT_TRUE(std::filesystem::is_symlink("Logi/_log5.txt"));
    std::filesystem::remove("victim.txt");
}

TEST_F(LibCalibrationStation, StepFailures) {
    MeterBench bench(0, 1, 1, 0, kSilenceMs);
    char* text = nullptr;
    int value = 5;
    // A silent meter on the B2 read gives 7, and the value output is set to -1.
    bench.meter.Plan(0x2C, {.silent = true});
    EXPECT_EQ(libTerviDoCalibration(0, &text, &value, 1000, 1, nullptr, false), 7);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(LastError(), W1250("Błąd odczytu segmentu B2."));
    // A B2 reply without all its fields is not written back over the others.
    bench.meter.Plan(0x2C, {.data = Bytes(6, 1)});
    EXPECT_EQ(libTerviDoCalibration(0, &text, &value, 1000, 1, nullptr, false), 7);
    EXPECT_TRUE(RequestsWith(bench.meter, 0x2B).empty());

    // A rejected calibration write (0x26) gives 8, but the report has already been written at that
    // point.
    bench.meter.Plan(0x26, {.data = Bytes{0xEF, 0x01}});
    EXPECT_EQ(libTerviDoCalibration(0, &text, &value, 1000, 2, nullptr, false), 8);
    EXPECT_EQ(LastError(), W1250("Wysłanie segmentu kalibracyjnego."));
    EXPECT_TRUE(std::filesystem::exists("Logi/_log5.txt")) << "the report comes first";

    // A rejected B2 write gives 9.
    bench.meter.Plan(0x2B, {.data = Bytes{0xEF, 0x02}, .applyWrite = false});
    EXPECT_EQ(libTerviDoCalibration(0, &text, &value, 1000, 1, nullptr, false), 9);
    EXPECT_EQ(LastError(), W1250("Wysłanie segmentu B2."));

    // The meter keeps another pulse setting: the verification fails.
    bench.meter.Plan(0x2B, {.applyWrite = false});
    EXPECT_EQ(libTerviDoCalibration(0, &text, &value, 1000, 3, nullptr, true), -1);
    EXPECT_EQ(LastError(),
              W1250("Weryfikacja danych zapisanych do segmentu B2:\r\nBłąd weryfikacji danych"));
    // The table differs on read-back.
    bench.meter.Plan(0x27, {.data = Bytes(64, 0)});
    EXPECT_EQ(libTerviDoCalibration(0, &text, &value, 1000, 2, nullptr, true), -2);
    EXPECT_EQ(LastError(),
              W1250("Weryfikacja segmentu kalibarcyjnego:\r\nBłąd weryfikacji danych"));
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
}
