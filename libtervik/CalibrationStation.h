#pragma once

// The calibration station: measured points per station, the calibration table computed from
// them, and the report appended to "Logi/_log5.txt".

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace tervik {

struct StationPoints {
    // Flow as the meter measures it -> relative correction to the reference flow.
    std::map<double, double> corrections;
    // Reference flow -> the meter's relative error there (0.02 for 2 %).
    std::map<double, double> errors;
};

extern std::map<int, StationPoints> g_stationPoints;
extern std::map<int, int> g_stationValue;
extern std::array<int, 3> g_pulseSettings;
extern std::array<char, 16> g_factoryText;

inline constexpr const char* kReportFile = "Logi/_log5.txt";

// "YYYY-MM-DD hh:mm:ss" of year, month, day, hour, minute, second.
std::string FormatDateTime(const int (&parts)[6]);
// The correction at flow q: the line through the two points around q (the outermost two
// beyond the ends); 0 without points, the one value with one point.
double InterpolateCorrection(const std::map<double, double>& corrections, double q);
// Fills the 256 entries from the corrections and the table value D; with a report, one line
// per entry.
void BuildCalibrationTable(const std::map<double, double>& corrections, int tableValue, int* table,
                           std::string* report);
// Appends the report of one calibration to the file (on a full disk part of it may stay), and
// builds the table (also when the file cannot be appended to).
void WriteCalibrationReport(const StationPoints& points, int tableValue, int* table,
                            const char* fileName, std::string_view header);

} // namespace tervik
