/*
 * Builds a meter's flow calibration table from measured points and writes it, with the B2 segment
 * fields, to a meter on the serial line. libTerviSetPoint gathers reference flows and errors per
 * station into g_stationPoints, and libTerviSetImp sets the pulse settings. libTerviDoCalibration
 * opens and optionally wakes the meter, then either reads its factory number (mode 0) or reads B2,
 * puts a pulse setting into it and writes it back, adding the table in mode 2. Mode 2 fills 256
 * table entries while writing the text report. libTerviNew clears the points and table values but
 * keeps the pulse settings.
 */
#include "libtervik/CalibrationStation.h"

#include "libtervik/LibTervik.h"
#include "libtervik/LibraryState.h"
#include "libtervik/LibraryTexts.h"
#include "libtervik/Operation.h"
#include "libtervik/Pause.h"
#include "libtervik/TextFunctions.h"
#include "libtervik/Texts.h"
#include "libtervik/WholeFile.h"

#include <climits>
#include <cmath>
#include <ctime>
#include <iterator>
#include <memory>

namespace tervik {

// Points per station, filled by libTerviSetPoint and cleared by libTerviNew; the operator[] use in
// libTerviDoCalibration creates an empty entry for a station that has none.
std::map<int, StationPoints> g_stationPoints;
// The tableValue of the latest mode 1 to 3 call for each station; the report and table of mode 2
// read it from here.
std::map<int, int> g_stationValue;
// The value put into B2 field 14 by modes 1, 2 and 3 in turn; libTerviNew leaves it as it is.
std::array<int, 3> g_pulseSettings = {0, 1, 10};
// The factory-number text that *text points to; it outlives the call. At most 10 characters are
// copied into the zero-filled 16, so it stays terminated.
std::array<char, 16> g_factoryText{};

namespace {

constexpr std::string_view kRule = "----------------";

void PutLine(std::string* report, std::string_view line) {
    report->append(line);
    report->append("\r\n");
}

// Truncated toward zero; a value beyond the int range stays at the range's end.
int TruncateToInt(double value) {
    // NaN has no int value and gives 0; otherwise 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (value <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

} // namespace

std::string FormatDateTime(const int (&parts)[6]) {
    return FixedPointToText(parts[0], 0, 4) + "-" + FixedPointToText(parts[1], 0, 2) + "-" +
           FixedPointToText(parts[2], 0, 2) + " " + FixedPointToText(parts[3], 0, 2) + ":" +
           FixedPointToText(parts[4], 0, 2) + ":" + FixedPointToText(parts[5], 0, 2);
}

// Linear interpolation between the two neighbouring keys, extrapolating outside them. With {10:
// 0.02, 20: 0.04}, q=15 gives 0.03 and q=25 gives 0.05, from the last two points.
double InterpolateCorrection(const std::map<double, double>& corrections, double q) {
    if (corrections.empty()) {
        return 0.0;
    }
    if (corrections.size() == 1) {
        return corrections.begin()->second;
    }
    // The search starts at the second key so that a lower neighbour always exists; a q below the
    // first key uses the first two points.
    auto upper = std::next(corrections.begin());
    while (upper != corrections.end() && !(upper->first > q)) {
        ++upper;
    }
    if (upper == corrections.end()) {
        --upper; // beyond the last key: the last two points
    }
    const auto lower = std::prev(upper);
    const double k1 = lower->first;
    const double y1 = lower->second;
    const double k2 = upper->first;
    const double y2 = upper->second;
    return y1 + ((q - k1) * (y2 - y1)) / (k2 - k1);
}

void BuildCalibrationTable(const std::map<double, double>& corrections, int tableValue, int* table,
                           std::string* report) {
    const double D = tableValue;
    for (int index = 0; index < 256; ++index) {
        const double i = index;
        double d = 0.0;
        // Indices 4 to 223 take 16/i and 225 to 255 take 128/(i-224), so index 16 gives d=1 and
        // 232 gives d=16. Indices 0 to 3 and 224 keep d=0, so r=0 and their entry is D itself.
        if (index >= 4 && index < 224) {
            d = 16.0 / i;
        } else if (index > 224) {
            d = 128.0 / (i - 224.0);
        }
        double q = 0.0;
        double r = 0.0;
        if (d != 0.0) {
            // With D=100000 and d=1, q = 3600*256*100000/1e8/1000 = 0.9216.
            q = d * 3600.0 * 256.0 * D / 100000000.0 / 1000.0;
            r = InterpolateCorrection(corrections, q);
        }
        // D=100000 with r=-0.25 gives 75000.
        table[index] = TruncateToInt(D + D * r);
        if (report != nullptr) {
            PutLine(report, FixedPointToText(index, 0, 3) + "\t" + DoubleToText(q) + "\t" +
                                DoubleToText(r * 100.0) + "%\t" + std::to_string(table[index]));
        }
    }
}

void WriteCalibrationReport(const StationPoints& points, int tableValue, int* table,
                            const char* fileName, std::string_view header) {
    std::string report;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const int parts[6] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                          local.tm_hour,        local.tm_min,     local.tm_sec};
    PutLine(&report, "---------------- ");
    PutLine(&report, header);
    PutLine(&report, "---------------- ");
    PutLine(&report, "Data: " + FormatDateTime(parts));
    PutLine(&report, kRule);
    for (const auto& [flow, error] : points.errors) {
        PutLine(&report, DoubleToText(flow) + "\t" + DoubleToText(error * 100.0) + "%");
    }
    for (const auto& [flow, correction] : points.corrections) {
        PutLine(&report, kRule);
        PutLine(&report, "Przeplyw zmierzony przez Tervia to: " + DoubleToText(flow));
        PutLine(&report,
                "Powyzsze trzeba skorygowac o:     " + DoubleToText(correction * 100.0) + "%");
        PutLine(&report,
                "Aby uzyskac przeplyw wzorcowy:    " + DoubleToText((correction + 1.0) * flow));
    }
    PutLine(&report, kRule);
    PutLine(&report, "A: indeks w tablicy kalibracji");
    PutLine(&report, "B: przeplyw odpowiadajacy temu indeksowi");
    PutLine(&report, "C: blad o jaki nalezy skorygowac");
    PutLine(&report, "D: " + std::to_string(tableValue) + "*(100%+C)");
    PutLine(&report, kRule);
    PutLine(&report, "A   \tB        \tC          \tD");
    // The table is filled here even when the report file cannot be appended to.
    BuildCalibrationTable(points.corrections, tableValue, table, &report);
    // A report that cannot be appended to (also one that is no regular file) is skipped; one
    // that fails part way may leave its part.
    AppendLogEntry(fileName, report);
}

} // namespace tervik

using namespace tervik;

LIBTERVIK_API int libTerviNew() {
    g_stationPoints.clear();
    g_stationValue.clear();
    return 0;
}

LIBTERVIK_API int libTerviSetPoint(int station, double referenceFlow, double errorPercent) try {
    // An error of 2 % at reference flow 10 gives x=1.02, so the meter reads 10.2 and its
    // correction is 1/1.02-1, about -0.0196.
    const double e = errorPercent / 100.0;
    const double x = 1.0 + e;
    // A point that is not a number, or an error of -100 %, has no correction: refused.
    if (!std::isfinite(referenceFlow) || !std::isfinite(e) || x == 0.0 ||
        !std::isfinite(x * referenceFlow)) {
        SetLastError(texts::kStationParameters);
        return 1;
    }
    StationPoints& points = g_stationPoints[station];
    // Errors are keyed by the reference flow, corrections by the flow the meter shows, which is
    // the quantity interpolated in the table.
    points.errors[referenceFlow] = e;
    points.corrections[x * referenceFlow] = 1.0 / x - 1.0;
    return 0;
} catch (...) {
    return InternalFailure(1);
}

LIBTERVIK_API int libTerviSetImp(int mode1, int mode2, int mode3) {
    g_pulseSettings = {mode1, mode2, mode3};
    return 0;
}

LIBTERVIK_API int libTerviDoCalibration(int station, char** text, int* value, int tableValue,
                                        int mode, const char* label, bool verify) try {
    // Cleared first, so a call that fails leaves an empty number text.
    g_factoryText.fill('\0');
    g_lastError.clear();
    if (text == nullptr) {
        SetLastError(texts::kStationParameters);
        return 1;
    }
    *text = g_factoryText.data();
    auto meter = std::make_unique<CLicznik>();
    if (meter->OpenSerial() != 0) {
        SetLastError(texts::kStationPort);
        return 2;
    }
    LinkGuard link(*meter);
    if (g_settings.wakeFlag != 0 && meter->WakeUp() != 0) {
        SetLastError(texts::kStationWakeUp);
        return 3;
    }
    CopySettings(*meter);
    meter->SetWakeFlag(0);

    if (mode == 0) {
        int segmentA[kSegmentAFields] = {};
        int fields = 0;
        // The factory number is field 4: a reply without it has none.
        if (meter->ReadSegment("A", segmentA, &fields, nullptr) != 0 || fields <= 4) {
            SetLastError(texts::kStationSegmentA);
            return 4;
        }
        // Field 4 in hexadecimal, cut to at most 10 characters.
        const std::string number = ToHexText(segmentA[4], 7).substr(0, 10);
        number.copy(g_factoryText.data(), number.size());
    } else if (mode >= 1 && mode <= 3) {
        if (value == nullptr) {
            SetLastError(texts::kStationParameters);
            return 1;
        }
        *value = -1;
        // Stored before the B2 read, so it is kept even when that read fails.
        g_stationValue[station] = tableValue;
        int segmentB2[kSegmentBFields] = {};
        int fields = 0;
        // Every field is written back: a reply without all of them would spoil the others.
        if (meter->ReadSegment("B2", segmentB2, &fields, nullptr) != 0 ||
            fields != kSegmentBFields) {
            SetLastError(texts::kStationSegmentB2);
            return 7;
        }
        // Modes 1 and 3 leave the table zero and never write it.
        int table[kCalibrationEntries] = {};
        if (mode == 1) {
            *value = g_pulseSettings[0];
        } else if (mode == 3) {
            *value = g_pulseSettings[2];
        } else {
            // The station is shown counting from 1; the widening keeps INT_MAX from overflowing.
            std::string header = "Stanowisko " +
                                 std::to_string(static_cast<long long>(station) + 1) + " " +
                                 std::string(g_factoryText.data());
            if (label != nullptr) {
                header += " ";
                header += label;
            }
            header += " 0";
            // A station without points gets an empty entry here; interpolation then gives 0 and
            // each table entry equals tableValue.
            WriteCalibrationReport(g_stationPoints[station], g_stationValue[station], table,
                                   kReportFile, header);
            *value = g_pulseSettings[1];
        }
        // The chosen pulse setting replaces field 14; the other fields go back as read.
        segmentB2[14] = *value;
        // In mode 2 the table is written before the segment, and a failed table write leaves B2
        // unwritten.
        if (mode == 2 && meter->WriteCalibrationTable(table) != 0) {
            SetLastError(texts::kStationTable);
            return 8;
        }
        if (meter->WriteSegment("B2", segmentB2) != 0) {
            SetLastError(texts::kStationWriteB2);
            return 9;
        }
        if (verify) {
            PauseMs(600);
            // Only a negative verify result counts as a failure; -1 and -2 tell the segment from
            // the table.
            if (meter->VerifySegment("B2", segmentB2) < 0) {
                return -1;
            }
            if (mode == 2 && meter->VerifyCalibrationTable(table) < 0) {
                return -2;
            }
        }
    }
    // A successful call leaves no last error.
    g_lastError.clear();
    return 0;
} catch (...) {
    return InternalFailure(2);
}
