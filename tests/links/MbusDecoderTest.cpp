// Decoder tests on hand-made answers: header, status, tagged value, every record group.

#include "MbusTestFrames.h"

#include "links/CAnalizaMBUS.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <optional>
#include <set>
#include <string>

using mbustest::Bytes;
using mbustest::Header;
using mbustest::Hex;

namespace {

// ---------------------------------------------------------------------------------------------
// Result fields by name, so that a table row can say which slot must hold what.

struct FieldRef {
    // Address of the field's text inside the decoder; Field never returns it null.
    const QString* text = nullptr;
    // Address of the matching number, or null for text-only fields such as units, number formats,
    // header texts and the single texts.
    const double* value = nullptr;
};

// Both arrays take the same index. at() throws std::out_of_range for an index past either one, so
// a wrong index in a table row fails loudly instead of reading outside.
template <std::size_t N, std::size_t M>
FieldRef Slot(const std::array<QString, N>& texts, const std::array<double, M>& values, int i) {
    return {&texts.at(static_cast<std::size_t>(i)), &values.at(static_cast<std::size_t>(i))};
}

// Text-only slots have no number, so value stays null and CheckExpects skips the number check.
template <std::size_t N> FieldRef Slot(const std::array<QString, N>& texts, int i) {
    return {&texts.at(static_cast<std::size_t>(i)), nullptr};
}

// Maps the field names used in table rows to the decoder's members. For array fields the index
// picks the slot; the five single texts (date, fabrication, tagged, errorCode, statusCode) ignore
// it.
FieldRef Field(const CAnalizaMBUS& d, const std::string& name, int i) {
    if (name == "energy")
        return Slot(d.energyTexts, d.energyValues, i);
    if (name == "volume")
        return Slot(d.volumeTexts, d.volumeValues, i);
    if (name == "power")
        return Slot(d.powerTexts, d.powerValues, i);
    if (name == "flow")
        return Slot(d.flowTexts, d.flowValues, i);
    if (name == "temperature")
        return Slot(d.temperatureTexts, d.temperatureValues, i);
    if (name == "time")
        return Slot(d.timeTexts, d.timeValues, i);
    if (name == "input")
        return Slot(d.inputTexts, d.inputValues, i);
    if (name == "counter")
        return Slot(d.counterTexts, d.counterValues, i);
    if (name == "counterUnit")
        return Slot(d.counterUnits, i);
    if (name == "unit")
        return Slot(d.unitTexts, i);
    if (name == "numberFormat")
        return Slot(d.numberFormats, i);
    if (name == "header")
        return Slot(d.headerTexts, i);
    if (name == "date")
        return {&d.dateText, nullptr};
    if (name == "fabrication")
        return {&d.fabricationNumberText, nullptr};
    if (name == "tagged")
        return {&d.taggedValueText, nullptr};
    if (name == "errorCode")
        return {&d.errorCodeText, nullptr};
    if (name == "statusCode")
        return {&d.statusCodeText, nullptr};
    // An unknown name fails the current test but still returns a valid pointer, so callers keep
    // comparing without a null dereference.
    ADD_FAILURE() << "no field " << name;
    // A function-local static, so the returned pointer stays valid after Field returns.
    static const QString none;
    return {&none, nullptr};
}

// The slots that a record can fill; a table row lists the ones it expects filled and every
// other one must stay empty.
const std::map<std::string, int> kSlotFields = {
    {"energy", 20},     {"volume", 20}, {"power", 5},      {"flow", 4},
    {"temperature", 7}, {"time", 4},    {"input", 16},     {"counter", 4},
    {"counterUnit", 4}, {"date", 1},    {"fabrication", 1}};

// One expected slot: a name that Field knows, the slot index, the exact text and, when given, the
// number.
struct Expect {
    std::string field;
    int index = 0;
    QString text;
    // Left empty, only the text is compared; set it for a field with a number and CheckExpects
    // also compares the number.
    std::optional<double> value = std::nullopt;
};

// One decode row. manufacturer and ci go into the header, records is a hex string of record bytes
// put into a long answer, and expects names every slot that may be filled. ci defaults to 0x72;
// the rows passing 0x76 are the ones named for most-significant-first order, and the one passing
// 0x78 is named for another CI.
struct RecordCase {
    const char* name;
    std::array<std::uint8_t, 2> manufacturer;
    const char* records;
    std::vector<Expect> expects;
    std::uint8_t ci = 0x72;
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

// Checks in two passes. First, each listed slot must hold exactly its text and, when given, its
// number. Then every slot counted in kSlotFields that no row entry listed must have an empty text
// and, where it has a number, 0.0. A value left behind in any unexpected slot therefore fails the
// row.
void CheckExpects(const CAnalizaMBUS& d, const std::vector<Expect>& expects) {
    std::set<std::pair<std::string, int>> listed;
    for (const Expect& e : expects) {
        // Listing happens before comparing, so a slot is exempt from the emptiness pass even if
        // its own check fails.
        listed.insert({e.field, e.index});
        const FieldRef f = Field(d, e.field, e.index);
        EXPECT_EQ(f.text->toStdString(), e.text.toStdString()) << e.field << "[" << e.index << "]";
        if (e.value) {
            // ASSERT ends this function when a row gives a number for a text-only field, since
            // dereferencing the null value would crash.
            ASSERT_NE(f.value, nullptr) << e.field;
            // The tolerance is relative with a floor: an expected 12345 allows about 1.2e-5, while
            // 0.001 or 0 allows 1e-9.
            EXPECT_NEAR(*f.value, *e.value, 1e-9 * std::max(1.0, std::abs(*e.value)))
                << e.field << "[" << e.index << "]";
        }
    }
    // Unit texts, number formats, header texts and the tagged, error and status texts are missing
    // from kSlotFields, so they are checked only when a row lists them.
    for (const auto& [field, count] : kSlotFields) {
        for (int i = 0; i < count; ++i) {
            if (listed.count({field, i}) != 0) {
                continue;
            }
            const FieldRef f = Field(d, field, i);
            EXPECT_TRUE(f.text->isEmpty())
                << field << "[" << i << "] holds " << f.text->toStdString();
            // counterUnit, the date and the fabrication number are text-only, so for them only the
            // text must be empty.
            if (f.value) {
                EXPECT_EQ(*f.value, 0.0) << field << "[" << i << "]";
            }
        }
    }
}

// Starts from a default Header and overrides only CI and manufacturer, so rows differ from each
// other only in those and in their records.
Bytes AnswerOf(const RecordCase& c) {
    Header header;
    header.ci = c.ci;
    header.manufacturer = c.manufacturer;
    return mbustest::LongAnswer(header, Hex(c.records));
}

using mbustest::kMakerCode;
using mbustest::kOtherCode;
using mbustest::kZeroCode;

// ---------------------------------------------------------------------------------------------
// One row per record group and meter kind.

const std::vector<RecordCase> kRecordCases = {
    // Energy without DIFE.
    {"EnergyBcdKwh",
     kOtherCode,
     "0C 06 45 23 01 00",
     {{"energy", 0, "12345", 12345.0}, {"unit", 0, " [KWh]: "}}},
    {"EnergyIntegerWh",
     kOtherCode,
     "04 03 39 30 00 00",
     {{"energy", 0, "12,345", 12.345}, {"unit", 0, " [KWh]: "}}},
    {"EnergyIntegerMwh",
     kOtherCode,
     "04 07 39 30 00 00",
     {{"energy", 0, "123,45", 123.45}, {"unit", 0, " [MWh]: "}}},
    {"EnergyJoule",
     kOtherCode,
     "0C 0E 45 23 01 00",
     {{"energy", 0, "12,345", 12.345}, {"unit", 0, " [GJ]: "}}},
    {"EnergyNegativeIsSigned",
     kOtherCode,
     "04 03 FF FF FF FF",
     {{"energy", 0, "-0,001", -0.001}, {"unit", 0, " [KWh]: "}}},
    {"EnergyErrorStateHasNoSuffix",
     kOtherCode,
     "3C 06 45 23 01 00",
     {{"energy", 0, "12345", 12345.0}, {"unit", 0, " [KWh]: "}}},
    {"EnergyMaximumNotStored", kOtherCode, "1C 06 45 23 01 00", {}},
    {"EnergyFourthRecordDropped",
     kOtherCode,
     "0A 06 01 00 0A 06 02 00 0A 06 03 00 0A 06 04 00",
     {{"energy", 0, "1", 1.0},
      {"energy", 1, "2", 2.0},
      {"energy", 2, "3", 3.0},
      {"unit", 0, " [KWh]: "}}},
    {"Energy64BitInteger",
     kOtherCode,
     "07 03 00 00 00 00 01 00 00 00",
     {{"energy", 0, "4294967,296", 4294967.296}, {"unit", 0, " [KWh]: "}}},
    // Volume.
    {"VolumeLitres", kOtherCode, "0A 13 34 12", {{"volume", 0, "1,234", 1.234}}},
    {"VolumeCubicMetres", kOtherCode, "0A 16 34 12", {{"volume", 0, "1234", 1234.0}}},
    {"VolumeTensOfCubicMetres", kOtherCode, "0A 17 34 12", {{"volume", 0, "12340,0", 12340.0}}},
    {"VolumeIntegerIsSigned", kOtherCode, "04 13 FF FF FF FF", {{"volume", 0, "-0,001", -0.001}}},
    {"Volume48BitInteger",
     kOtherCode,
     "06 13 00 00 00 00 00 01",
     {{"volume", 0, "1099511627,776", 1099511627.776}}},
    {"Volume12DigitBcd",
     kOtherCode,
     "0E 13 12 90 78 56 34 12",
     {{"volume", 0, "123456789,012", 123456789.012}}},
    {"VolumeBcdEndsAtNonDigit", kOtherCode, "0A 13 A1 12", {{"volume", 0, "0,012", 0.012}}},
    {"VolumeMinimumNotStored", kOtherCode, "2A 13 34 12", {}},
    {"VolumeThreeSlots",
     kOtherCode,
     "0A 13 01 00 4A 13 02 00 0A 13 03 00 0A 13 04 00",
     {{"volume", 0, "0,001", 0.001}, {"volume", 1, "0,002", 0.002}, {"volume", 2, "0,003", 0.003}}},
    // Power.
    {"PowerWatts",
     kOtherCode,
     "0B 2B 00 15 00",
     {{"power", 0, "1,500", 1.5}, {"unit", 2, " [kW]: "}, {"unit", 4, " [kW] : "}}},
    {"PowerMegawatts",
     kOtherCode,
     "0B 2E 00 15 00",
     {{"power", 0, "1,500", 1.5}, {"unit", 2, " [MW]: "}}},
    {"PowerErrorState", kOtherCode, "3B 2B 00 15 00", {{"power", 0, "1,500 (!)", 1.5}}},
    {"PowerMaximumWithoutDifeNotStored", kOtherCode, "1B 2B 00 15 00", {}},
    {"PowerFourthDropped",
     kOtherCode,
     "0A 2B 01 00 0A 2B 02 00 0A 2B 03 00 0A 2B 04 00",
     {{"power", 0, "0,001", 0.001}, {"power", 1, "0,002", 0.002}, {"power", 2, "0,003", 0.003}}},
    {"PowerMaximumWithDife",
     kOtherCode,
     "8B 1F 2B 00 15 00",
     {{"power", 4, "1,500", 1.5}, {"unit", 4, " [kW]: "}}},
    // Volume flow.
    {"FlowErrorState", kOtherCode, "3B 3B 34 12 00", {{"flow", 0, "1,234 (!)", 1.234}}},
    {"FlowMinimumNotStored", kOtherCode, "2B 3B 34 12 00", {}},
    {"FlowMaximumTakesNextSlot",
     kOtherCode,
     "0B 3B 01 00 00 1B 3B 02 00 00",
     {{"flow", 0, "0,001", 0.001}, {"flow", 1, "0,002", 0.002}}},
    {"FlowMaximumWithDife", kOtherCode, "8C 1F 3B 34 12 00 00", {{"flow", 3, "1,234", 1.234}}},
    {"FlowFullGroupKeepsMaximumSlot",
     kOtherCode,
     "0A 3B 01 00 0A 3B 02 00 0A 3B 03 00 8A 1F 3B 09 00 0A 3B 04 00 0A 3B 05 00",
     {{"flow", 0, "0,001", 0.001},
      {"flow", 1, "0,002", 0.002},
      {"flow", 2, "0,003", 0.003},
      {"flow", 3, "0,009", 0.009}}},
    // Temperatures.
    {"FlowTemperature", kOtherCode, "0A 59 43 65", {{"temperature", 3, "65,43", 65.43}}},
    {"TemperaturesBySlot",
     kOtherCode,
     "0A 59 43 65 0A 59 00 70 0A 5D 12 40 0A 61 31 25",
     {{"temperature", 3, "65,43", 65.43},
      {"temperature", 4, "70,00", 70.0},
      {"temperature", 0, "40,12", 40.12},
      {"temperature", 6, "25,31", 25.31}}},
    {"TemperatureErrorState",
     kOtherCode,
     "3A 5B 43 65 3A 5F 12 40",
     {{"temperature", 3, "6543 (!)", 6543.0}, {"temperature", 0, "4012 (!)", 4012.0}}},
    {"TemperatureMinimumNotStored", kOtherCode, "2A 59 43 65 2A 5D 12 40 2A 61 31 25", {}},
    {"TemperatureMaximumStored", kOtherCode, "1A 58 43 65", {{"temperature", 3, "6,543", 6.543}}},
    {"FifthFlowTemperatureDropped",
     kOtherCode,
     "01 5B 01 01 5B 02 01 5B 03 01 5B 04 01 5B 05",
     {{"temperature", 3, "1", 1.0},
      {"temperature", 4, "2", 2.0},
      {"temperature", 5, "3", 3.0},
      {"temperature", 6, "4", 4.0}}},
    {"EighthReturnTemperatureDropped",
     kOtherCode,
     "01 5F 01 01 5F 02 01 5F 03 01 5F 04 01 5F 05 01 5F 06 01 5F 07 01 5F 08",
     {{"temperature", 0, "1", 1.0},
      {"temperature", 1, "2", 2.0},
      {"temperature", 2, "3", 3.0},
      {"temperature", 3, "4", 4.0},
      {"temperature", 4, "5", 5.0},
      {"temperature", 5, "6", 6.0},
      {"temperature", 6, "7", 7.0}}},
    // Times.
    {"OperatingTimeHours", kOtherCode, "0B 22 60 87 00", {{"time", 0, "8760", 8760.0}}},
    {"OnTimeErrorState", kOtherCode, "3B 26 60 87 00", {{"time", 2, "8760", 8760.0}}},
    {"OperatingTimeMaximumNotStored", kOtherCode, "1B 22 60 87 00", {}},
    {"OperatingTimeWithDife", kOtherCode, "8B 10 22 60 87 00", {{"time", 3, "8760", 8760.0}}},
    // Dates.
    {"DateTypeGForMaker", kMakerCode, "02 6C 25 13", {{"date", 0, "2009-03-05"}}},
    {"DateTypeGMonthFifteen", kMakerCode, "02 6C 25 1F", {{"date", 0, "2009-00-05"}}},
    {"DateTypeGForOther", kOtherCode, "02 6C 25 13", {{"date", 0, "2009-03-05"}}},
    {"DateDigitsForZeroCode", kZeroCode, "0C 6C 05 03 09 20", {{"date", 0, "2009-03-05"}}},
    {"DateDigitsForZeroCodeVif6D", kZeroCode, "0C 6D 05 03 09 20", {{"date", 0, "2009-03-05"}}},
    {"DateShortDigitsForZeroCode", kZeroCode, "09 6C 07", {{"date", 0, "07--"}}},
    {"DateTimeNotStoredForOther", kOtherCode, "04 6D 00 00 00 00", {}},
    // Identification records.
    {"FabricationNumber", kOtherCode, "0C 78 17 58 85 06", {{"fabrication", 0, "06855817"}}},
    {"FabricationNumberInteger", kOtherCode, "04 78 01 00 00 00", {{"fabrication", 0, "1"}}},
    {"TaggedValueRecordReplacesSearch", kOtherCode, "04 7E 00 00 01 00", {{"tagged", 0, "65536"}}},
    {"TaggedValueStaysWhenLoopEnds", kOtherCode, "0F 04 7E 00 00 01 00", {{"tagged", 0, "256"}}},
    // Error flags and other FD codes.
    {"ErrorFlags", kOtherCode, "01 FD 17 06", {{"errorCode", 0, "2, 4"}, {"statusCode", 0, "0"}}},
    {"ErrorFlagsNextRecordAfterData",
     kOtherCode,
     "04 FD 17 02 00 00 00 0A 13 34 12",
     {{"errorCode", 0, "2"}, {"volume", 0, "1,234", 1.234}}},
    {"ErrorFlagsAfterRepeatedFd",
     kOtherCode,
     "01 FD FD 17 80 0A 13 34 12",
     {{"errorCode", 0, "128"}, {"volume", 0, "1,234", 1.234}}},
    {"FdQuantityStoresNothing",
     kOtherCode,
     "0C FD 06 45 23 01 00 0C FD 00 11 11 00 00",
     {{"unit", 0, ""}}},
    {"FdWithDifeStoresNothing",
     kOtherCode,
     "81 00 FD 17 06 0A 13 34 12",
     {{"errorCode", 0, "0"}, {"volume", 0, "1,234", 1.234}}},
    // Plain-text units with a multiplier (calorie records).
    {"CalorieKcal",
     kOtherCode,
     "0C FC 04 6C 61 63 6B 76 78 56 34 12",
     {{"energy", 0, "12,345678", 12.345678}, {"unit", 0, " [Gcal]: "}}},
    {"CalorieGcal",
     kOtherCode,
     "0C FC 04 6C 61 63 67 76 78 56 34 12",
     {{"energy", 0, "12345678,000000", 12345678.0}, {"unit", 0, " [Gcal]: "}}},
    {"CalorieMcalWithMultiplier",
     kOtherCode,
     "0C FC 04 6C 61 63 6D 73 78 56 34 12",
     {{"energy", 0, "12,345678000", 12.345678}, {"unit", 0, " [Gcal]: "}}},
    {"CalorieCal",
     kOtherCode,
     "0A FC 03 6C 61 63 06 00 50",
     {{"energy", 0, "0,005000", 0.005}, {"unit", 0, " [Gcal]: "}}},
    {"CalorieUnknownUnitKeepsZero",
     kOtherCode,
     "0A FC 03 68 57 6B 76 00 50",
     {{"energy", 0, "0,000000", 0.0}, {"unit", 0, " [Gcal]: "}}},
    {"CalorieWithDife",
     kOtherCode,
     "8A 10 FC 04 6C 61 63 6B 76 00 50",
     {{"energy", 0, "0,005000", 0.005}, {"unit", 0, " [Gcal]: "}}},
    {"CalorieCountsWithEnergy",
     kOtherCode,
     "0A 06 01 00 0A FC 04 6C 61 63 6B 76 00 50 0A 06 02 00",
     {{"energy", 0, "1", 1.0},
      {"energy", 1, "0,005000", 0.005},
      {"energy", 2, "2", 2.0},
      {"unit", 0, " [KWh]: "}}},
    {"CalorieMostSignificantFirst",
     kOtherCode,
     "0C FC 04 6B 63 61 6C 76 12 34 56 78",
     {{"energy", 0, "12,345678", 12.345678}, {"unit", 0, " [Gcal]: "}},
     0x76},
    {"PlainTextIntegerCodeNamesNoUnit",
     kOtherCode,
     "04 FC 0A 01 02 03 04 05 06 07 08 09 0A 76 01 00 00 00 0A 13 34 12",
     {{"energy", 0, "0,000000", 0.0}, {"unit", 0, " [Gcal]: "}, {"volume", 0, "1,234", 1.234}}},
    {"PlainTextOtherVifeStoresNothing",
     kOtherCode,
     "0A FC 03 6C 61 63 13 00 50 0A 13 34 12",
     {{"volume", 0, "1,234", 1.234}}},
    {"PlainTextLengthPastData",
     kOtherCode,
     "0A 13 34 12 0C FC F0 6B",
     {{"volume", 0, "1,234", 1.234}}},
    // Energy with one DIFE.
    {"TariffEnergyFirstDife",
     kOtherCode,
     "8C 20 06 45 23 01 00",
     {{"energy", 3, "12345", 12345.0}, {"unit", 1, " [KWh]: "}}},
    {"TariffEnergyOnlyFirst",
     kOtherCode,
     "8C 20 06 45 23 01 00 8C 20 06 11 00 00 00",
     {{"energy", 3, "12345", 12345.0},
      {"unit", 1, " [KWh]: "},
      {"counter", 0, "11", 11.0},
      {"counterUnit", 0, "[KWh]:"},
      {"numberFormat", 3, "%.0f"}}},
    {"EnergyCounterMwh",
     kOtherCode,
     "84 30 07 39 30 00 00",
     {{"counter", 0, "123,45", 123.45}, {"counterUnit", 0, "[MWh]:"}, {"numberFormat", 3, "%.2f"}}},
    {"FifthEnergyCounterDropped",
     kOtherCode,
     "81 30 06 01 81 30 06 02 81 30 06 03 81 30 06 04 81 30 06 05",
     {{"counter", 0, "1", 1.0},
      {"counter", 1, "2", 2.0},
      {"counter", 2, "3", 3.0},
      {"counter", 3, "4", 4.0},
      {"counterUnit", 0, "[KWh]:"},
      {"counterUnit", 1, "[KWh]:"},
      {"counterUnit", 2, "[KWh]:"},
      {"counterUnit", 3, "[KWh]:"}}},
    {"SubunitEnergyForMaker",
     kMakerCode,
     "8C 40 06 45 23 01 00",
     {{"energy", 0, "12345", 12345.0}, {"unit", 0, " [KWh]: "}}},
    {"SubunitEnergyForZeroCodeIsCounter",
     kZeroCode,
     "8C 40 06 45 23 01 00",
     {{"counter", 0, "12345", 12345.0}, {"counterUnit", 0, "[KWh]:"}}},
    {"SubunitJouleForMaker",
     kMakerCode,
     "8C 40 0E 45 23 01 00 8C 40 0E 11 00 00 00",
     {{"energy", 0, "12,345", 12.345},
      {"energy", 1, "0,011", 0.011},
      {"unit", 0, " [GJ]: "},
      {"unit", 1, " [GJ]: "}}},
    {"JouleWithDifeForZeroCode",
     kZeroCode,
     "8C 40 0E 45 23 01 00 8C 10 0E 11 00 00 00",
     {{"energy", 3, "12,345", 12.345}, {"energy", 4, "0,011", 0.011}, {"unit", 1, " [GJ]: "}}},
    {"EnergyWithDifeMaximumNotStored", kOtherCode, "9C 20 06 45 23 01 00", {}},
    // Volume with one DIFE: counters by the tariff and subunit bits.
    {"VolumeCounterFromDife10",
     kOtherCode,
     "8C 10 13 78 56 34 12",
     {{"counter", 0, "12345,678", 12345.678},
      {"counterUnit", 0, "[m3]:"},
      {"numberFormat", 3, "%.3f"},
      {"volume", 3, "12345,678", 12345.678},
      {"input", 0, "12345,678", 12345.678}}},
    {"VolumeCountersFromDifeBits",
     kOtherCode,
     "8A 20 13 01 00 8A 30 16 02 00 8A 00 13 03 00 8A 50 13 04 00",
     {{"counter", 1, "0,001", 0.001},
      {"counter", 2, "2", 2.0},
      {"counter", 3, "0,004", 0.004},
      {"counterUnit", 1, "[m3]:"},
      {"counterUnit", 2, "[m3]:"},
      {"counterUnit", 3, "[m3]:"},
      {"numberFormat", 4, "%.3f"},
      {"numberFormat", 5, "%.0f"},
      {"numberFormat", 6, "%.3f"},
      {"volume", 4, "0,001", 0.001},
      {"volume", 5, "2", 2.0},
      {"volume", 6, "0,004", 0.004},
      {"input", 1, "0,001", 0.001},
      {"input", 2, "2", 2.0},
      {"input", 3, "0,004", 0.004}}},
    {"SubunitVolumeForZeroCodeIsCounter3",
     kZeroCode,
     "8C 40 13 78 56 34 12",
     {{"counter", 3, "12345,678", 12345.678},
      {"counterUnit", 3, "[m3]:"},
      {"volume", 6, "12345,678", 12345.678},
      {"input", 3, "12345,678", 12345.678}}},
    {"SubunitVolumeForMaker",
     kMakerCode,
     "8C 40 13 78 56 34 12",
     {{"volume", 0, "12345,678", 12345.678}}},
    {"VolumeCounterSetsEnergyCounterIndex",
     kOtherCode,
     "8A 30 13 01 00 84 30 03 39 30 00 00",
     {{"counter", 2, "12,345", 12.345},
      {"counterUnit", 2, "[KWh]:"},
      {"volume", 5, "0,001", 0.001},
      {"input", 2, "0,001", 0.001}}},
    // Two DIFEs.
    {"ChainEnergyJoule",
     kOtherCode,
     "8C 80 10 0E 45 23 01 00",
     {{"energy", 3, "12,345", 12.345}, {"unit", 1, " [GJ] : "}}},
    {"ChainEnergyWhIsCounter",
     kOtherCode,
     "8C 80 10 06 45 23 01 00",
     {{"counter", 0, "12345", 12345.0}, {"counterUnit", 0, "[KWh]:"}}},
    {"ChainVolumeIsCounter3",
     kOtherCode,
     "8C 80 10 13 78 56 34 12",
     {{"counter", 3, "12345,678", 12345.678},
      {"counterUnit", 3, "[m3]:"},
      {"numberFormat", 6, "%.3f"},
      {"volume", 6, "12345,678", 12345.678}}},
    {"ChainOtherSecondDifeStoresNothing", kOtherCode, "8C 80 20 13 78 56 34 12", {}},
    {"ChainExtensionVifPassedOver",
     kOtherCode,
     "8C 80 10 FD 17 11 11 11 11 0A 13 34 12",
     {{"volume", 0, "1,234", 1.234}, {"errorCode", 0, "0"}}},
    {"ChainOtherCodeStoresNothing", kOtherCode, "84 80 10 13 78 56 34 12", {}},
    // Records the decoder passes over by their real length.
    {"VifWithExtensionPassedOver",
     kOtherCode,
     "0C 86 3C 11 11 11 11 0A 13 34 12",
     {{"volume", 0, "1,234", 1.234}}},
    {"UndecodedCodeWithFdPassedOver",
     kOtherCode,
     "05 FD 3A 00 00 80 3F 0A 13 34 12",
     {{"volume", 0, "1,234", 1.234}}},
    {"PlainTextVifPassedOver",
     kOtherCode,
     "0A 7C 03 61 62 63 11 11 0A 13 34 12",
     {{"volume", 0, "1,234", 1.234}}},
    {"ThreeDifesPassedOver",
     kOtherCode,
     "8C 80 80 10 13 11 11 11 11 0A 13 34 12",
     {{"volume", 0, "1,234", 1.234}}},
    {"VariableLengthPassedOverByItsLength",
     kOtherCode,
     "0D 13 04 01 02 03 04 0A 13 34 12",
     {{"volume", 0, "1,234", 1.234}}},
    {"RealTakenAsFourBytes",
     kOtherCode,
     "05 13 00 00 80 3F 0A 13 34 12",
     {{"volume", 0, "1,234", 1.234}}},
    {"NoDataAndSelection", kOtherCode, "00 13 08 13 0A 13 34 12", {{"volume", 0, "1,234", 1.234}}},
    // Special functions: the idle filler is one byte passed over, manufacturer-specific data
    // (0x0F, and 0x1F with more records in the next answer) ends the records.
    {"FillerPassedOver",
     kOtherCode,
     "0A 13 34 12 2F 0A 13 56 34",
     {{"volume", 0, "1,234", 1.234}, {"volume", 1, "3,456", 3.456}}},
    {"FillersBetweenAndAfterRecords",
     kOtherCode,
     "2F 0C 06 45 23 01 00 2F 2F 0A 13 34 12 2F 02 61 EE FF 8C 10 13 78 56 34 12 2F 2F 2F",
     {{"energy", 0, "12345", 12345.0},
      {"unit", 0, " [KWh]: "},
      {"volume", 0, "1,234", 1.234},
      {"temperature", 6, "-0,18", -0.18},
      {"counter", 0, "12345,678", 12345.678},
      {"counterUnit", 0, "[m3]:"},
      {"volume", 3, "12345,678", 12345.678},
      {"input", 0, "12345,678", 12345.678}}},
    {"FillerBeforeRecordsMostSignificantFirst",
     kOtherCode,
     "2F 2F 0A 13 12 34 2F",
     {{"volume", 0, "1,234", 1.234}},
     0x76},
    {"ManufacturerDataEndsRecords",
     kOtherCode,
     "0A 13 34 12 2F 0F 0A 13 56 34",
     {{"volume", 0, "1,234", 1.234}}},
    {"MoreRecordsFollowEndsRecords",
     kOtherCode,
     "0A 13 34 12 1F 0A 13 56 34 2F",
     {{"volume", 0, "1,234", 1.234}}},
    // Variable-length records: a text VIF, a DIFE, the records' end.
    {"VariableLengthAfterPlainTextVif",
     kOtherCode,
     "8D 00 7C 03 44 49 43 05 30 31 32 33 34 0C 06 45 23 01 00",
     {{"energy", 0, "12345", 12345.0}, {"unit", 0, " [KWh]: "}}},
    {"VariableLengthAtTheEnd",
     kOtherCode,
     "0C 06 45 23 01 00 0D FD 0B 03 41 42 43",
     {{"energy", 0, "12345", 12345.0}, {"unit", 0, " [KWh]: "}}},
    {"VariableLengthIntoTheChecksumEndsRecords",
     kOtherCode,
     "0C 06 45 23 01 00 0D FD 0B 04 0A 13 34",
     {{"energy", 0, "12345", 12345.0}, {"unit", 0, " [KWh]: "}}},
    {"VariableLengthPastTheDataEndsRecords",
     kOtherCode,
     "0C 06 45 23 01 00 0D FD 0B 40 0A 13 34 12",
     {{"energy", 0, "12345", 12345.0}, {"unit", 0, " [KWh]: "}}},
    {"VariableLengthReservedEndsRecords",
     kOtherCode,
     "0A 13 34 12 0D FD 0B FB 0C 06 45 23 01 00",
     {{"volume", 0, "1,234", 1.234}}},
    {"VariableLengthLastReservedEndsRecords",
     kOtherCode,
     "0A 13 34 12 0D FD 0B FF 0C 06 45 23 01 00",
     {{"volume", 0, "1,234", 1.234}}},
    {"VariableLengthUndefinedPositiveBcdEndsRecords",
     kOtherCode,
     "0A 13 34 12 0D FD 0B CA 0C 06 45 23 01 00",
     {{"volume", 0, "1,234", 1.234}}},
    {"VariableLengthUndefinedNegativeBcdEndsRecords",
     kOtherCode,
     "0A 13 34 12 0D FD 0B DF 0C 06 45 23 01 00",
     {{"volume", 0, "1,234", 1.234}}},
    // Negative BCD: a most significant digit 0xF, in every group that takes BCD.
    {"NegativeBcdTemperatureDifference",
     kOtherCode,
     "0B 61 18 00 F0",
     {{"temperature", 6, "-0,18", -0.18}}},
    {"NegativeBcdEnergy",
     kOtherCode,
     "0C 06 45 23 01 F0 0C 0E 45 23 01 F0",
     {{"energy", 0, "-12345", -12345.0},
      {"energy", 1, "-12,345", -12.345},
      {"unit", 0, " [GJ]: "}}},
    {"NegativeBcdVolume", kOtherCode, "0A 13 34 F2", {{"volume", 0, "-0,234", -0.234}}},
    {"NegativeBcd12Digits",
     kOtherCode,
     "0E 13 12 90 78 56 34 F2",
     {{"volume", 0, "-23456789,012", -23456789.012}}},
    {"NegativeBcdMostSignificantFirst",
     kOtherCode,
     "0A 13 F2 34",
     {{"volume", 0, "-0,234", -0.234}},
     0x76},
    {"NegativeBcdPower",
     kOtherCode,
     "0B 2B 00 15 F0 8B 1F 2B 00 15 F0",
     {{"power", 0, "-1,500", -1.5},
      {"power", 4, "-1,500", -1.5},
      {"unit", 2, " [kW]: "},
      {"unit", 4, " [kW]: "}}},
    {"NegativeBcdFlow",
     kOtherCode,
     "3B 3B 34 12 F0 8C 1F 3B 34 12 00 F0",
     {{"flow", 0, "-1,234 (!)", -1.234}, {"flow", 3, "-1,234", -1.234}}},
    {"NegativeBcdTemperatures",
     kOtherCode,
     "0A 59 43 F5 0A 5D 12 F0",
     {{"temperature", 3, "-5,43", -5.43}, {"temperature", 0, "-0,12", -0.12}}},
    {"NegativeBcdTimes",
     kOtherCode,
     "0B 22 60 87 F0 8B 10 22 60 87 F0",
     {{"time", 0, "-8760", -8760.0}, {"time", 3, "-8760", -8760.0}}},
    {"NegativeBcdEnergyWithDife",
     kOtherCode,
     "8C 20 06 45 23 01 F0 8C 30 06 45 23 01 F0",
     {{"energy", 3, "-12345", -12345.0},
      {"unit", 1, " [KWh]: "},
      {"counter", 0, "-12345", -12345.0},
      {"counterUnit", 0, "[KWh]:"},
      {"numberFormat", 3, "%.0f"}}},
    {"NegativeBcdVolumeCounter",
     kOtherCode,
     "8C 10 13 78 56 34 F2",
     {{"counter", 0, "-2345,678", -2345.678},
      {"counterUnit", 0, "[m3]:"},
      {"numberFormat", 3, "%.3f"},
      {"volume", 3, "-2345,678", -2345.678},
      {"input", 0, "-2345,678", -2345.678}}},
    {"NegativeBcdChain",
     kOtherCode,
     "8C 80 10 0E 45 23 01 F0 8C 80 10 13 78 56 34 F2",
     {{"energy", 3, "-12,345", -12.345},
      {"unit", 1, " [GJ] : "},
      {"counter", 3, "-2345,678", -2345.678},
      {"counterUnit", 3, "[m3]:"},
      {"numberFormat", 6, "%.3f"},
      {"volume", 6, "-2345,678", -2345.678}}},
    {"NegativeBcdCalorie",
     kOtherCode,
     "0C FC 04 6C 61 63 6B 76 78 56 34 F2",
     {{"energy", 0, "-2,345678", -2.345678}, {"unit", 0, " [Gcal]: "}}},
    // Negative binary integers: two's complement of the field's own length, in every group
    // that takes integers.
    {"NegativeIntegerEnergy",
     kOtherCode,
     "02 03 FE FF 03 0E FE FF FF",
     {{"energy", 0, "-0,002", -0.002}, {"energy", 1, "-0,002", -0.002}, {"unit", 0, " [GJ]: "}}},
    {"NegativeIntegerPower",
     kOtherCode,
     "02 2B FE FF 84 1F 2B FE FF FF FF",
     {{"power", 0, "-0,002", -0.002},
      {"power", 4, "-0,002", -0.002},
      {"unit", 2, " [kW]: "},
      {"unit", 4, " [kW]: "}}},
    {"NegativeIntegerFlow",
     kOtherCode,
     "32 3B FE FF 83 1F 3B FE FF FF",
     {{"flow", 0, "-0,002 (!)", -0.002}, {"flow", 3, "-0,002", -0.002}}},
    {"NegativeIntegerTemperatures",
     kOtherCode,
     "02 59 DE FF 01 5D FE 03 61 EE FF FF",
     {{"temperature", 3, "-0,34", -0.34},
      {"temperature", 0, "-0,02", -0.02},
      {"temperature", 6, "-0,18", -0.18}}},
    {"NegativeIntegerTimes",
     kOtherCode,
     "02 22 FE FF 32 26 FD FF 82 10 22 FE FF",
     {{"time", 0, "-2", -2.0}, {"time", 2, "-3", -3.0}, {"time", 3, "-2", -2.0}}},
    {"NegativeIntegerEnergyWithDife",
     kOtherCode,
     "82 20 03 FE FF 82 30 03 FE FF",
     {{"energy", 3, "-0,002", -0.002},
      {"unit", 1, " [KWh]: "},
      {"counter", 0, "-0,002", -0.002},
      {"counterUnit", 0, "[KWh]:"},
      {"numberFormat", 3, "%.3f"}}},
    {"NegativeIntegerSubunitForMaker",
     kMakerCode,
     "82 40 03 FE FF 82 40 13 FE FF",
     {{"energy", 0, "-0,002", -0.002}, {"unit", 0, " [KWh]: "}, {"volume", 0, "-0,002", -0.002}}},
    {"NegativeIntegerVolumeCounter",
     kOtherCode,
     "82 10 13 FE FF",
     {{"counter", 0, "-0,002", -0.002},
      {"counterUnit", 0, "[m3]:"},
      {"numberFormat", 3, "%.3f"},
      {"volume", 3, "-0,002", -0.002},
      {"input", 0, "-0,002", -0.002}}},
    {"NegativeIntegerMostSignificantFirst",
     kOtherCode,
     "03 13 FF FF FE 02 2B FF FE",
     {{"volume", 0, "-0,002", -0.002}, {"power", 0, "-0,002", -0.002}, {"unit", 2, " [kW]: "}},
     0x76},
    {"TaggedValueRecordIsSigned", kOtherCode, "02 7E FE FF", {{"tagged", 0, "-2"}}},
    // Identification and dates are not signed numbers.
    {"FabricationNumberIntegerNotSigned", kOtherCode, "02 78 FF FF", {{"fabrication", 0, "65535"}}},
    {"DateTypeGTopBitsAreFields", kMakerCode, "02 6C E1 F1", {{"date", 0, "2127-01-01"}}},
    {"BcdOtherLeadingNonDigitEndsNumber", kOtherCode, "0A 13 34 E2", {{"volume", 0, "0,000", 0.0}}},
    {"BcdLaterFEndsNumber", kOtherCode, "0A 13 F4 12", {{"volume", 0, "0,012", 0.012}}},
    // Byte order by CI.
    {"MostSignificantFirst",
     kOtherCode,
     "0C 13 00 00 12 34 04 03 00 00 30 39 05 FD 17 01",
     {{"volume", 0, "1,234", 1.234}, {"energy", 0, "12,345", 12.345}, {"unit", 0, " [KWh]: "}},
     0x76},
    {"OtherCiReadsZero",
     {0x00, 0x00},
     "0C 13 34 12 00 00 04 03 39 30 00 00 0C 78 11 22 33 44",
     {{"volume", 0, "0,000", 0.0},
      {"energy", 0, "0,000", 0.0},
      {"unit", 0, " [KWh]: "},
      {"fabrication", 0, ""},
      {"header", 0, ""},
      {"header", 1, ""}},
     0x78},
};

// Runs each kRecordCases row as its own test.
class MbusRecords : public ::testing::TestWithParam<RecordCase> {};

// A fresh decoder per row, so no earlier row's result can leave a slot filled.
TEST_P(MbusRecords, FillsItsSlots) {
    const RecordCase& c = GetParam();
    CAnalizaMBUS decoder;
    mbustest::Decode(decoder, AnswerOf(c));
    CheckExpects(decoder, c.expects);
}

// Test names come from the row names, so each must be unique and, as gtest requires, made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(MbusDecoder, MbusRecords, ::testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Binary integers of every length are signed two's complement of their own length: -1, the
// minimum, the maximum and zero, as volumes in litres (shown in m3 with three decimals) and,
// for 64 bits, in whole m3. The number is a double, so the 64-bit maximum shows as 2^63.

struct SignedCase {
    // Used as the test name, so letters and digits only.
    const char* name;
    const char* records;
    // Exactly one expected slot; the test adds the power unit text itself for power rows.
    Expect expect;
};

// Prints the row by its name in gtest failure output.
void PrintTo(const SignedCase& c, std::ostream* os) {
    *os << c.name;
}

// For lengths of 1, 2, 3, 4, 6 and 8 bytes there are -1, the minimum, the maximum and zero, plus
// one temperature-difference row and one power row. 2^63−1 has no exact double. Both it and 2^63
// become 9223372036854775808.0, which is why the maximum's text ends in 808.
const std::vector<SignedCase> kSignedCases = {
    {"Int8MinusOne", "01 13 FF", {"volume", 0, "-0,001", -0.001}},
    {"Int8Minimum", "01 13 80", {"volume", 0, "-0,128", -0.128}},
    {"Int8Maximum", "01 13 7F", {"volume", 0, "0,127", 0.127}},
    {"Int8Zero", "01 13 00", {"volume", 0, "0,000", 0.0}},
    {"Int16MinusOne", "02 13 FF FF", {"volume", 0, "-0,001", -0.001}},
    {"Int16Minimum", "02 13 00 80", {"volume", 0, "-32,768", -32.768}},
    {"Int16Maximum", "02 13 FF 7F", {"volume", 0, "32,767", 32.767}},
    {"Int16Zero", "02 13 00 00", {"volume", 0, "0,000", 0.0}},
    {"Int16TemperatureDifference", "02 61 EE FF", {"temperature", 6, "-0,18", -0.18}},
    {"Int24MinusOne", "03 13 FF FF FF", {"volume", 0, "-0,001", -0.001}},
    {"Int24Minimum", "03 13 00 00 80", {"volume", 0, "-8388,608", -8388.608}},
    {"Int24Maximum", "03 13 FF FF 7F", {"volume", 0, "8388,607", 8388.607}},
    {"Int24Zero", "03 13 00 00 00", {"volume", 0, "0,000", 0.0}},
    {"Int32MinusOne", "04 13 FF FF FF FF", {"volume", 0, "-0,001", -0.001}},
    {"Int32Minimum", "04 13 00 00 00 80", {"volume", 0, "-2147483,648", -2147483.648}},
    {"Int32Maximum", "04 13 FF FF FF 7F", {"volume", 0, "2147483,647", 2147483.647}},
    {"Int32Zero", "04 13 00 00 00 00", {"volume", 0, "0,000", 0.0}},
    {"Int32Power", "04 2B FE FF FF FF", {"power", 0, "-0,002", -0.002}},
    {"Int48MinusOne", "06 13 FF FF FF FF FF FF", {"volume", 0, "-0,001", -0.001}},
    {"Int48Minimum",
     "06 13 00 00 00 00 00 80",
     {"volume", 0, "-140737488355,328", -140737488355.328}},
    {"Int48Maximum",
     "06 13 FF FF FF FF FF 7F",
     {"volume", 0, "140737488355,327", 140737488355.327}},
    {"Int48Zero", "06 13 00 00 00 00 00 00", {"volume", 0, "0,000", 0.0}},
    {"Int64MinusOne", "07 16 FF FF FF FF FF FF FF FF", {"volume", 0, "-1", -1.0}},
    {"Int64Minimum",
     "07 16 00 00 00 00 00 00 00 80",
     {"volume", 0, "-9223372036854775808", -9223372036854775808.0}},
    {"Int64Maximum",
     "07 16 FF FF FF FF FF FF FF 7F",
     {"volume", 0, "9223372036854775808", 9223372036854775807.0}},
    {"Int64Zero", "07 16 00 00 00 00 00 00 00 00", {"volume", 0, "0", 0.0}},
};

// Runs each kSignedCases row, all with the other-manufacturer code and the default CI.
class MbusSignedIntegers : public ::testing::TestWithParam<SignedCase> {};

TEST_P(MbusSignedIntegers, ShowTheirSign) {
    const SignedCase& c = GetParam();
    Header header;
    header.manufacturer = kOtherCode;
    // A fresh decoder per row, so only this row's slot may be filled.
    CAnalizaMBUS decoder;
    mbustest::Decode(decoder, mbustest::LongAnswer(header, Hex(c.records)));
    std::vector<Expect> expects = {c.expect};
    // A power value also fills unit slot 2. Since unit is missing from kSlotFields, it would go
    // unchecked unless it is listed here.
    if (c.expect.field == "power") {
        expects.push_back({"unit", 2, " [kW]: "});
    }
    CheckExpects(decoder, expects);
}

INSTANTIATE_TEST_SUITE_P(MbusDecoder, MbusSignedIntegers, ::testing::ValuesIn(kSignedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A variable-length record of every LVAR range is passed over by its length from the LVAR
// byte, so that the energy record after it decodes. Its bytes look like records, so a wrong
// length reads invented values from them.

struct VariableLengthCase {
    // The LVAR byte under test.
    std::uint8_t lvar;
    // How many data bytes the test appends after the LVAR byte; this must equal the length the
    // decoder derives from lvar.
    int dataLength;
};

// Runs one test per LVAR value listed in the instantiation below.
class MbusVariableLength : public ::testing::TestWithParam<VariableLengthCase> {};

TEST_P(MbusVariableLength, NextRecordDecodes) {
    const VariableLengthCase& c = GetParam();
    // Three fixed bytes, then the LVAR byte under test, then the data.
    Bytes records = {0x0D, 0xFD, 0x0B, c.lvar};
    // The data cycles through these four bytes. For example, 191 bytes are 47 full repeats plus
    // three more.
    static constexpr std::array<std::uint8_t, 4> kLookAlike = {0x0A, 0x61, 0x99, 0x99};
    for (int i = 0; i < c.dataLength; ++i) {
        records.push_back(kLookAlike[static_cast<std::size_t>(i) % kLookAlike.size()]);
    }
    // The record after the variable one, whose slots prove that the decoder resumed at the right
    // byte.
    const Bytes energy = Hex("0C 06 45 23 01 00");
    records.insert(records.end(), energy.begin(), energy.end());
    Header header;
    header.manufacturer = kOtherCode;
    CAnalizaMBUS decoder;
    mbustest::Decode(decoder, mbustest::LongAnswer(header, records));
    // Only energy slot 0 may be filled. Any slot filled from the look-alike bytes fails the
    // emptiness pass.
    CheckExpects(decoder, {{"energy", 0, "12345", 12345.0}, {"unit", 0, " [KWh]: "}});
}

// In these rows a byte up to 0xBF is its own length; in the 0xC0, 0xD0 and 0xE0 ranges the length
// is the distance from the range start, so 0xEF gives 15. From 0xF0 the length is 16 plus 4 per
// step, so 0xF5 gives 16 + 5·4 = 36 and 0xFA gives 56.
INSTANTIATE_TEST_SUITE_P(
    MbusDecoder, MbusVariableLength,
    ::testing::Values(VariableLengthCase{0x00, 0}, VariableLengthCase{0x01, 1},
                      VariableLengthCase{0x05, 5}, VariableLengthCase{0xBF, 191},
                      VariableLengthCase{0xC0, 0}, VariableLengthCase{0xC3, 3},
                      VariableLengthCase{0xC9, 9}, VariableLengthCase{0xD0, 0},
                      VariableLengthCase{0xD4, 4}, VariableLengthCase{0xD9, 9},
                      VariableLengthCase{0xE0, 0}, VariableLengthCase{0xE7, 7},
                      VariableLengthCase{0xEF, 15}, VariableLengthCase{0xF0, 16},
                      VariableLengthCase{0xF5, 36}, VariableLengthCase{0xFA, 56}),
    [](const auto& info) {
        // Names are Lvar followed by two lowercase hex digits with a leading zero, so 0x05 gives
        // Lvar05 and 0xBF gives Lvarbf.
        return QStringLiteral("Lvar%1")
            .arg(int{info.param.lvar}, 2, 16, QLatin1Char('0'))
            .toStdString();
    });

// ---------------------------------------------------------------------------------------------
// Header, meter kind and status.

struct HeaderCase {
    // Used as the test name.
    const char* name;
    Header header;
    // The meterKind the decoder must set from this header.
    MeterKind kind;
    // The eight header texts, compared index by index with headerTexts.
    std::array<QString, 8> texts;
};

// Prints the row by its name in gtest failure output.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

// Fixes address and access at 0x0A, so positions 4 to 6 expect the same 0a, 10 and a in every row.
Header MakeHeader(std::uint8_t ci, std::array<std::uint8_t, 2> manufacturer, std::uint8_t version,
                  std::uint8_t medium, std::uint8_t status) {
    Header h;
    h.ci = ci;
    h.manufacturer = manufacturer;
    h.version = version;
    h.medium = medium;
    h.status = status;
    h.address = 0x0A;
    h.access = 0x0A;
    return h;
}

// The maker kind comes only from kMakerCode under CI 0x72 or from the bytes 0x3A 0x4F under CI
// 0x76. Both show 3a4f. kMakerCode under 0x76 reads the other way round as 4f3a and gives the
// other kind. Zero-code rows show the status in hex, maker rows as words, and other rows leave
// texts 2, 3 and 7 empty; CI 0x78 also empties texts 0 to 3.
const std::vector<HeaderCase> kHeaderCases = {
    {"ZeroCodeHeat",
     MakeHeader(0x72, kZeroCode, 0x41, 0x04, 0xFF),
     kMeterKindZeroCode,
     {"12345678", "0000", "65", "ciepłomierz", "0a", "10", "a", "ff"}},
    {"ZeroCodeOtherMedium",
     MakeHeader(0x72, kZeroCode, 0x00, 0x0C, 0x00),
     kMeterKindZeroCode,
     {"12345678", "0000", "0", "0ch", "0a", "10", "a", "0"}},
    {"ZeroCodeMediumOneDigit",
     MakeHeader(0x72, kZeroCode, 0x00, 0x07, 0x00),
     kMeterKindZeroCode,
     {"12345678", "0000", "0", "07h", "0a", "10", "a", "0"}},
    {"ZeroCodeMediumTwoDigits",
     MakeHeader(0x72, kZeroCode, 0x00, 0x1A, 0x00),
     kMeterKindZeroCode,
     {"12345678", "0000", "0", "01ah", "0a", "10", "a", "0"}},
    {"MakerTervi",
     MakeHeader(0x72, kMakerCode, 0x41, 0x0C, 0x00),
     kMeterKindMaker,
     {"12345678", "3a4f", "TERVI", "ciepło zasilanie", "0a", "10", "a", "brak"}},
    {"MakerZrm",
     MakeHeader(0x72, kMakerCode, 0x25, 0x04, 0x01),
     kMeterKindMaker,
     {"12345678", "3a4f", "ZRM", "ciepło powrót", "0a", "10", "a", "wystąpił"}},
    {"MakerOtherVersion",
     MakeHeader(0x72, kMakerCode, 0x60, 0x0B, 0x00),
     kMeterKindMaker,
     {"12345678", "3a4f", "96", "chłodzenie zasilanie", "0a", "10", "a", "brak"}},
    {"MakerCoolingReturn",
     MakeHeader(0x72, kMakerCode, 0x00, 0x0A, 0x00),
     kMeterKindMaker,
     {"12345678", "3a4f", "0", "chłodzenie powrót", "0a", "10", "a", "brak"}},
    {"MakerOtherMedium",
     MakeHeader(0x72, kMakerCode, 0x00, 0x07, 0x00),
     kMeterKindMaker,
     {"12345678", "3a4f", "0", "07h", "0a", "10", "a", "brak"}},
    {"MakerMostSignificantFirst",
     MakeHeader(0x76, {0x3A, 0x4F}, 0x40, 0x0C, 0x00),
     kMeterKindMaker,
     {"78563412", "3a4f", "TERVI", "ciepło zasilanie", "0a", "10", "a", "brak"}},
    {"MakerBytesSwappedAreOther",
     MakeHeader(0x76, kMakerCode, 0x40, 0x0C, 0x00),
     kMeterKindOther,
     {"78563412", "4f3a", "", "", "0a", "10", "a", ""}},
    {"OtherManufacturer",
     MakeHeader(0x72, kOtherCode, 0x08, 0x04, 0x10),
     kMeterKindOther,
     {"12345678", "2c2d", "", "", "0a", "10", "a", ""}},
    {"OtherCi",
     MakeHeader(0x78, kZeroCode, 0x08, 0x04, 0x10),
     kMeterKindOther,
     {"", "", "", "", "0a", "10", "a", ""}},
};

// Runs each kHeaderCases row as its own test.
class MbusHeader : public ::testing::TestWithParam<HeaderCase> {};

// Decodes a long answer with no records, so only results that come from the header are checked.
TEST_P(MbusHeader, DecodesTextsAndKind) {
    const HeaderCase& c = GetParam();
    CAnalizaMBUS decoder;
    // The empty record list means that none of the expected texts can come from a record.
    mbustest::Decode(decoder, mbustest::LongAnswer(c.header, {}));
    EXPECT_EQ(decoder.meterKind, c.kind);
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
        EXPECT_EQ(decoder.headerTexts[i], c.texts[i]) << "header " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(MbusDecoder, MbusHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Text 4 is the address in lowercase hex and text 5 in decimal, both at least two digits: 0xFD
// gives fd and 253, while 0x05 gives 05 and 05.
TEST(MbusDecoder, AddressTextsPadToTwoDigits) {
    Header h;
    h.address = 0xFD;
    CAnalizaMBUS decoder;
    mbustest::Decode(decoder, mbustest::LongAnswer(h, {}));
    EXPECT_EQ(decoder.headerTexts[4], "fd");
    EXPECT_EQ(decoder.headerTexts[5], "253");
    h.address = 0x05;
    // The same decoder decodes again, so this also shows that a new answer replaces the old
    // address texts.
    mbustest::Decode(decoder, mbustest::LongAnswer(h, {}));
    EXPECT_EQ(decoder.headerTexts[4], "05");
    EXPECT_EQ(decoder.headerTexts[5], "05");
}

// Both status and error texts get the same code. Each status bit maps to its own value and the set
// bits add up: 0x84 gives 2 + 128 = 130. Bits 0x01 and 0x02 add nothing, so 0x03 gives 0 and 0xFF
// gives 128 + 16 + 256 + 8 + 4 + 2 = 414.
TEST(MbusDecoder, StatusCodeFromBits) {
    const std::vector<std::pair<std::uint8_t, QString>> cases = {
        {0xFF, "414"}, {0x03, "0"}, {0x04, "128"}, {0x08, "16"}, {0x10, "256"},
        {0x20, "8"},   {0x40, "4"}, {0x80, "2"},   {0x00, "0"},  {0x84, "130"}};
    CAnalizaMBUS decoder;
    // One decoder for all cases, so each decode must overwrite the previous code.
    for (const auto& [status, code] : cases) {
        Header h;
        h.status = status;
        mbustest::Decode(decoder, mbustest::LongAnswer(h, {}));
        EXPECT_EQ(decoder.statusCodeText, code) << int{status};
        EXPECT_EQ(decoder.errorCodeText, code) << int{status};
    }
}

// ---------------------------------------------------------------------------------------------
// The value of the pair 04 7E found anywhere in the received bytes.

TEST(MbusDecoder, TaggedValueSearch) {
    CAnalizaMBUS decoder;
    // The records hold no tagged pair, so the search finds nothing and the text is 0.
    const Bytes plain = mbustest::LongAnswer({}, Hex("0A 13 34 12"));
    mbustest::Decode(decoder, plain);
    EXPECT_EQ(decoder.taggedValueText, "0");

    // Bytes before the frame are searched too.
    for (const auto& [prefix, value] : std::vector<std::pair<const char*, QString>>{
             {"04 7E 00 00 01 00", "256"}, {"04 7E FF FF FF FE", "-2"}}) {
        Bytes buffer = Hex(prefix);
        // The frame begins right after the prefix. The offset passed below tells AnalyzeFrame
        // where that is, while the search still scans the prefix.
        const int offset = static_cast<int>(buffer.size());
        buffer.insert(buffer.end(), plain.begin(), plain.end());
        // The arguments are the buffer, the frame's start offset within it and the count of
        // received bytes, here the whole buffer.
        decoder.AnalyzeFrame(buffer, offset, static_cast<int>(buffer.size()));
        EXPECT_EQ(decoder.taggedValueText, value) << prefix;
        // The prefix must not shift the record decoding, which still starts at the offset.
        EXPECT_EQ(decoder.volumeTexts[0], "1,234");
    }
}

TEST(MbusDecoder, TaggedValuePastReceivedBytesReadsZero) {
    CAnalizaMBUS decoder;
    const Bytes buffer = Hex("04 7E 12 34 56 78");
    // Only three bytes count as received: the pair and one value byte. The three value bytes past
    // that count read as zero instead of coming from the buffer.
    decoder.AnalyzeFrame(buffer, 0, 3);
    EXPECT_EQ(decoder.taggedValueText, "301989888"); // 12 00 00 00
    decoder.AnalyzeFrame(buffer, 0, 1);
    EXPECT_EQ(decoder.taggedValueText, "0"); // the pair does not lie within the bytes
}

// ---------------------------------------------------------------------------------------------
// Helpers.

TEST(MbusDecoder, ErrorFlagList) {
    // No flags give 0 and bit 0 alone gives an empty list. Each other set bit is listed by its
    // value in rising order, joined by comma and space, so 0x86 gives 2, 4, 128.
    const std::vector<std::pair<std::uint8_t, QString>> cases = {
        {0x00, "0"},
        {0x01, ""},
        {0x02, "2"},
        {0x86, "2, 4, 128"},
        {0xFE, "2, 4, 8, 16, 32, 64, 128"}};
    // ErrorFlagList is static, so it needs no decoder.
    for (const auto& [flags, list] : cases) {
        EXPECT_EQ(CAnalizaMBUS::ErrorFlagList(flags), list) << int{flags};
    }
}

// Only the first dot becomes a comma, so 1.2.3 gives 1,2.3; text without a dot, or empty text, is
// left as it is.
TEST(MbusDecoder, DotToComma) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"12.345", "12,345"}, {"1.2.3", "1,2.3"}, {"15", "15"}, {"", ""}, {".5", ",5"}};
    for (const auto& [in, out] : cases) {
        QString text = in;
        // Changes the text in place instead of returning a copy.
        CAnalizaMBUS::DotToComma(text);
        EXPECT_EQ(text, out) << in.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// One decoder for answer after answer.

TEST(MbusDecoder, SecondAnswerClearsTheFirst) {
    // The first answer, from the maker kind, fills most groups, including the date, the error code
    // and power unit slot 4.
    CAnalizaMBUS decoder;
    Header maker;
    maker.manufacturer = kMakerCode;
    mbustest::Decode(decoder,
                     mbustest::LongAnswer(maker, Hex("0C 06 45 23 01 00 0A 13 34 12 0B 2B 00 15 "
                                                     "00 0A 3B 01 00 0A 59 43 65 0A 5D 12 40 0A "
                                                     "61 31 25 0B 22 60 87 00 8C 10 13 01 00 00 "
                                                     "00 02 6C 25 13 0C 78 17 58 85 06 01 FD 17 "
                                                     "02 8B 1F 2B 00 15 00")));
    // These asserts stop the test if the first decode left these slots empty, since the clearing
    // checks below would then prove nothing.
    ASSERT_EQ(decoder.energyTexts[0], "12345");
    ASSERT_EQ(decoder.dateText, "2009-03-05");
    ASSERT_EQ(decoder.errorCodeText, "2");
    ASSERT_EQ(decoder.unitTexts[4], " [kW]: ");

    // A second answer from another device, with only a flow temperature and no date.
    Header other;
    // Status 0x04 maps to 128, as in StatusCodeFromBits.
    other.status = 0x04;
    other.address = 0x02;
    mbustest::Decode(decoder, mbustest::LongAnswer(other, Hex("0A 59 00 70")));
    // The default manufacturer of the second header is not the maker's, so the kind and the
    // maker-only header texts change.
    EXPECT_EQ(decoder.meterKind, kMeterKindOther);
    EXPECT_EQ(decoder.headerTexts[2], "");
    EXPECT_EQ(decoder.headerTexts[7], "");
    EXPECT_EQ(decoder.errorCodeText, "128");
    EXPECT_EQ(decoder.taggedValueText, "0");
    // Every slot group from the first answer must now be empty, except the one flow temperature.
    CheckExpects(decoder, {{"temperature", 3, "70,00", 70.0}});
    // The date of the earlier answer is gone; kept unit texts stay, power slot 4's resets.
    EXPECT_EQ(decoder.dateText, "");
    EXPECT_EQ(decoder.unitTexts[0], " [KWh]: ");
    EXPECT_EQ(decoder.unitTexts[2], " [kW]: ");
    EXPECT_EQ(decoder.unitTexts[4], " [kW] : ");
    // Number format 3 is also kept from the first answer, like the unit texts.
    EXPECT_EQ(decoder.numberFormats[3], "%.3f");
    // The error labels are unaffected by either decode.
    EXPECT_EQ(decoder.errorLabels[0], "E 2 : ");
    EXPECT_EQ(decoder.errorLabels[3], "E 5 : ");
}

// Error labels 0 to 3 are set at construction and all later ones start empty. unitTexts[0] is also
// empty at first, which shows that unit texts come only from decoding.
TEST(MbusDecoder, ConstructionState) {
    const CAnalizaMBUS decoder;
    EXPECT_EQ(decoder.errorLabels[0], "E 2 : ");
    EXPECT_EQ(decoder.errorLabels[1], "E 3 : ");
    EXPECT_EQ(decoder.errorLabels[2], "E 4 : ");
    EXPECT_EQ(decoder.errorLabels[3], "E 5 : ");
    // Starts at 4 because labels 0 to 3 are checked one by one above.
    for (std::size_t i = 4; i < decoder.errorLabels.size(); ++i) {
        EXPECT_TRUE(decoder.errorLabels[i].isEmpty());
    }
    // The spare text also starts empty.
    EXPECT_TRUE(decoder.unitTexts[0].isEmpty());
    EXPECT_TRUE(decoder.spareText.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Bad input: short, cut and misplaced frames decode without a fault.

TEST(MbusDecoder, RecordReachingPastReceivedBytesReadsZero) {
    // The last record announces four bytes but only two were received; the buffer beyond
    // the received count holds other bytes that must not be read.
    Bytes answer = mbustest::LongAnswer({}, Hex("0A 13 34 12 0C 13 78 56"));
    answer.resize(answer.size() - 2); // checksum and stop byte not received
    const int received = static_cast<int>(answer.size());
    // These bytes lie past the received count; a decoder that read up to the buffer's size would
    // take them.
    answer.insert(answer.end(), {0x99, 0x99, 0x99, 0x99});
    CAnalizaMBUS decoder;
    // The received count, not the buffer size, bounds the reading. The cut record still fills its
    // slot from the two bytes that did arrive.
    decoder.AnalyzeFrame(answer, 0, received);
    EXPECT_EQ(decoder.volumeTexts[0], "1,234");
    EXPECT_EQ(decoder.volumeTexts[1], "5,678");
}

TEST(MbusDecoder, ReceivedCountBeyondBufferIsCut) {
    // The second record lies past the first 25 bytes of the answer.
    const Bytes answer = mbustest::LongAnswer({}, Hex("0A 13 34 12 0C 13 78 56 34 12"));
    const std::span<const std::uint8_t> shortView(answer.data(), 25);
    CAnalizaMBUS decoder;
    // The received count of 1024 is far larger than the 25-byte view. The decoder must stop at the
    // view, so the first record decodes and the second stays empty.
    decoder.AnalyzeFrame(shortView, 0, 1024);
    EXPECT_EQ(decoder.volumeTexts[0], "1,234");
    EXPECT_EQ(decoder.volumeTexts[1], "");
}

TEST(MbusDecoder, EveryCutAndOffsetDecodes) {
    // Records from several groups, plus the tagged pair, so that the cuts fall inside each kind of
    // record.
    const Bytes answer = mbustest::LongAnswer(
        {}, Hex("0C FC 04 6C 61 63 6B 76 78 56 34 12 8C 80 10 13 78 56 34 12 01 FD 17 06 "
                "04 7E 00 00 01 00 0C 78 17 58 85 06"));
    CAnalizaMBUS decoder;
    // Every cut from no bytes up to the whole answer, inclusive.
    for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
        // An exact-size copy, so that any read past it is caught by the sanitizers.
        const Bytes part(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(cut));
        // The offsets cover before the buffer, inside it, past most cuts and far past any buffer.
        for (const int offset : {-5, 0, 3, 19, 40, 1 << 30}) {
            // Nothing is checked per call; each call only has to return without faulting.
            decoder.AnalyzeFrame(part, offset, static_cast<int>(cut));
        }
    }
    // After all the bad calls, an empty buffer must leave the no-answer state: empty first header
    // text, the other kind, address text 00 and tagged value 0.
    decoder.AnalyzeFrame({}, 0, 0);
    EXPECT_TRUE(decoder.headerTexts[0].isEmpty());
    EXPECT_EQ(decoder.meterKind, kMeterKindOther);
    EXPECT_EQ(decoder.headerTexts[4], "00");
    EXPECT_EQ(decoder.taggedValueText, "0");
}

// ---------------------------------------------------------------------------------------------
// Number texts under a Polish locale: the comma comes from the decoder, once.

class MbusPolishLocale : public ::testing::Test {
protected:
    // Saves both locales, then sets Qt's default to Polish and tries three usual names of the
    // Polish C locale. The C locale is used when one name works, and the run goes on without it
    // otherwise.
    void SetUp() override {
        // Querying with nullptr changes nothing. The result is copied into a string because a
        // later setlocale call may overwrite the buffer it points to.
        savedLocale_ = std::setlocale(LC_ALL, nullptr);
        savedQLocale_ = QLocale();
        for (const char* name : {"pl_PL.UTF-8", "pl_PL.utf8", "pl_PL"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                cLocaleSet_ = true;
                break;
            }
        }
        // Without the C locale, only Qt's formatting is tested under Polish, and the test still
        // runs.
        if (!cLocaleSet_) {
            std::cout << "[ NOTE     ] the pl_PL locale is not installed; only Qt's default "
                         "locale is Polish in this run\n";
        }
        QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    }
    // Restores the saved locales. LC_NUMERIC is then forced to C whatever was saved, so later
    // tests format numbers with a dot.
    void TearDown() override {
        std::setlocale(LC_ALL, savedLocale_.c_str());
        std::setlocale(LC_NUMERIC, "C");
        QLocale::setDefault(savedQLocale_);
    }

    // The C locale name from before SetUp changed it.
    std::string savedLocale_;
    QLocale savedQLocale_;
    // Whether one of the three Polish names was accepted.
    bool cLocaleSet_ = false;
};

// Decodes records from several groups under the Polish locales set by the fixture.
TEST_F(MbusPolishLocale, NumbersHaveOneDecimalComma) {
    CAnalizaMBUS decoder;
    mbustest::Decode(decoder,
                     mbustest::LongAnswer({}, Hex("04 03 39 30 00 00 0E 13 12 90 78 56 34 12 "
                                                  "0B 2B 00 15 00 0A 59 43 65 8C 10 13 78 56 "
                                                  "34 12 0C 06 78 56 34 12 02 61 EE FF")));
    EXPECT_EQ(decoder.energyTexts[0], "12,345");
    EXPECT_EQ(decoder.energyTexts[1], "12345678");
    EXPECT_EQ(decoder.volumeTexts[0], "123456789,012");
    EXPECT_EQ(decoder.powerTexts[0], "1,500");
    EXPECT_EQ(decoder.temperatureTexts[3], "65,43");
    EXPECT_EQ(decoder.counterTexts[0], "12345,678");
    EXPECT_EQ(decoder.numberFormats[3], "%.3f");
    // The minus must be the ASCII one, as in the other tests, not a locale's sign.
    EXPECT_EQ(decoder.temperatureTexts[6], "-0,18"); // an ASCII minus, not the locale's
    // Each text must have exactly one comma and neither a dot nor a no-break space (U+00A0), the
    // Polish digit-group separator. A locale comma added before the decoder's own dot-to-comma
    // step would give a second comma.
    for (const QString& text :
         {decoder.energyTexts[0], decoder.volumeTexts[0], decoder.powerTexts[0],
          decoder.counterTexts[0], decoder.temperatureTexts[6]}) {
        EXPECT_EQ(text.count(QLatin1Char(',')), 1) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1Char('.'))) << text.toStdString();
        EXPECT_FALSE(text.contains(QChar(0xA0))) << text.toStdString();
    }
    // The number itself is independent of the locale; only its text is formatted.
    EXPECT_DOUBLE_EQ(decoder.energyValues[0], 12.345);
}

} // namespace
