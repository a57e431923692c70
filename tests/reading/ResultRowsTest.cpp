/*
 * Checks the text and row builders of reading against decoded M-Bus answers and hand-filled
 * managers. It covers the meter identity texts, the computed temperature difference and counter
 * recomputation from start values and weights. It also covers the calculator and concentrator
 * report texts and the column layout of calculator, concentrator and error rows. Decoded answers
 * come from the simulated bus: a calculator or concentrator is added at an address, its normal
 * answer frame is run through the frame analyzer, and the decoder is passed to the function under
 * test. Before each test the fixture writes the test language file into a scoped work directory,
 * so every label in the expected texts comes from that file.
 */
#include "reading/ResultRows.h"
#include "sim/MbusMeterSim.h"
#include "tests/common/TestSupport.h"
#include "tests/reading/ReadingTestBench.h"

#include <gtest/gtest.h>

namespace {

using namespace reading;

// Runs the whole frame, from offset 0 to its full length, through a fresh decoder and returns the
// decoder with its parsed texts and values.
CAnalizaMBUS Decoded(const sim::Bytes& frame) {
    CAnalizaMBUS decoder;
    decoder.AnalyzeFrame(frame, 0, static_cast<int>(frame.size()));
    return decoder;
}

// Builds the normal answer of one calculator at primary address 0x05. The default data gives the
// values the later tests expect, such as fabrication number 87654321 and energy 12345. The answer
// is dereferenced at once, so it relies on the address having just been added.
sim::Bytes CalculatorFrame(const sim::MbusCalculatorData& data = {}) {
    sim::MbusBus bus;
    bus.AddCalculator(0x05, data);
    return *bus.NormalAnswer(0x05);
}

class ResultRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), readingtest::kLanguage));
        texts.SetFileName(dir.FilePath("language.ini"));
    }
    testsupport::ScopedWorkDir dir;
    CCzytnikINI texts;
};

// Header text 1 holds the maker code, and each case sets it before checking all five texts. With
// code 0000 the serial comes from header text 0 and only the status code is shown, with no id,
// maker or status. Any other code, even an empty one, takes the serial from the fabrication
// number, the id from header text 0 and the status from header text 7. Code 3a4f is shown by name,
// while 2c2d is shown as it stands.
TEST_F(ResultRowsTest, MeterTextsFollowTheManufacturer) {
    CAnalizaManager r;
    r.headerTexts[0] = "11223344";
    r.headerTexts[7] = "brak";
    r.fabricationNumberText = "998877";
    r.errorCodeText = "16";
    struct Case {
        const char* maker;
        const char* serial;
        const char* id;
        const char* manufacturer;
        const char* status;
        const char* code;
    };
    const Case cases[] = {
        {"0000", "11223344", "", "", "", "16"},
        {"3a4f", "998877", "11223344", "OSTRIVAN", "brak", ""},
        {"2c2d", "998877", "11223344", "2c2d", "brak", ""},
        {"", "998877", "11223344", "", "brak", ""},
    };
    for (const auto& c : cases) {
        r.headerTexts[1] = c.maker;
        // The maker code is streamed on failure so the failing case is named.
        EXPECT_EQ(MeterSerialText(r), c.serial) << c.maker;
        EXPECT_EQ(MeterIdText(r), c.id) << c.maker;
        EXPECT_EQ(MeterManufacturerText(r), c.manufacturer) << c.maker;
        EXPECT_EQ(MeterStatusText(r), c.status) << c.maker;
        EXPECT_EQ(MeterStatusCodeText(r), c.code) << c.maker;
    }
}

// Text 3 is the flow temperature, text 0 the return and text 6 the difference. The difference is
// filled only when text 6 is empty and both temperatures are present without a (!) mark after the
// first character. It is flow minus return, so a return above the flow turns negative: 40,25 −
// 55,5 gives -15,25.
TEST_F(ResultRowsTest, TemperatureDifferenceIsFilledInWhenMissing) {
    struct Case {
        const char* flow;
        double flowValue;
        const char* back;
        double backValue;
        const char* given; // the answer's own difference
        const char* expected;
    };
    const Case cases[] = {
        {"55,3", 55.3, "40,1", 40.1, "", "15,2"},
        {"55", 55, "40", 40, "", "15,00"}, // as many decimals as the flow text has characters
        {"55,3 (!)", 55.3, "40,1", 40.1, "", ""},
        {"55,3", 55.3, "40,1 (!)", 40.1, "", ""},
        {"!5", 5, "4", 4, "", "1,00"}, // a mark in the first place does not count
        {"55,3", 55.3, "", 0, "", ""},
        {"", 0, "40,1", 40.1, "", ""},
        {"55,3", 55.3, "40,1", 40.1, "14,9", "14,9"},
        {"40,25", 40.25, "55,5", 55.5, "", "-15,25"},
    };
    for (const auto& c : cases) {
        // A fresh manager per case, so no text from an earlier case can satisfy the check.
        CAnalizaManager r;
        r.temperatureTexts[3] = c.flow;
        r.temperatureValues[3] = c.flowValue;
        r.temperatureTexts[0] = c.back;
        r.temperatureValues[0] = c.backValue;
        r.temperatureTexts[6] = c.given;
        FillTemperatureDifference(r);
        EXPECT_EQ(r.temperatureTexts[6], c.expected) << c.flow << " " << c.back;
    }
}

// Counter 0 holds 250. Each case puts a start value in extra 4 and a weight in extra 8, and the
// result is start plus weight times counter in number format 3. For example, 1000 + 0.01 × 250
// gives 1002,50. An unparsable start reads 0, so abc with weight 1 gives 250,00. A start of -10
// with weight 2 gives -10 + 500 = 490,00, and an empty start with weight 1e1 gives 2500,00.
TEST_F(ResultRowsTest, CountersTakeStartValuesAndWeights) {
    struct Case {
        const char* start;
        const char* weight;
        const char* expected;
    };
    const Case cases[] = {
        {"    1000", "  0.01", "1002,50"},
        {"    1000", "  0,01", "1000,00"}, // a comma ends the number: the weight reads 0
        {"    1000", "", "1250,00"},       // no weight adds the counter value
        {"     abc", "1     ", "250,00"},
        {"   -10  ", "2", "490,00"},
        {"", "1e1", "2500,00"},
    };
    for (const auto& c : cases) {
        CAnalizaManager r;
        r.counterTexts[0] = "250,00";
        r.counterValues[0] = 250;
        r.numberFormats[3] = "%.2f";
        r.counterTexts[2] = "";
        AddressRecord entry;
        entry.extra[4] = c.start;
        entry.extra[8] = c.weight;
        entry.extra[6] = "5";
        RecomputeCounters(r, entry);
        EXPECT_EQ(r.counterTexts[0], c.expected) << c.start << "/" << c.weight;
        EXPECT_EQ(r.counterTexts[2], "") << "an empty counter stays empty";
    }
}

// Decodes the default calculator answer and fills the difference first, so the Różnica line and
// column 25 both carry 15,2.
TEST_F(ResultRowsTest, CalculatorTextsAndRowOfAnAnswer) {
    CAnalizaMBUS r = Decoded(CalculatorFrame());
    FillTemperatureDifference(r);
    const EntryTime at{"09-03-05", "07m05s09"};
    // The date and time come from the entry time, and the four extra titles do not appear in the
    // data text.
    const QString data = CalculatorDataText(r, texts, at, {"Budynek", "B", "C", "D"});
    EXPECT_EQ(readingtest::S(data), "-------------------DANE------------------\r\n"
                                    "Data: 09-03-05\r\n"
                                    "Czas: 07m05s09\r\n"
                                    "Energia [KWh]: 12345\r\n"
                                    "Objętość: 1234,56\r\n"
                                    "Przepływ: 1,500\r\n"
                                    "Moc:  [kW]: 12,5\r\n"
                                    "Moc max:  [kW] : \r\n"
                                    "Czas pracy: 4321\r\n"
                                    "Zasilanie: 55,3\r\n"
                                    "Powrót: 40,1\r\n"
                                    "Różnica: 15,2\r\n"
                                    "Błąd: 0\r\n"
                                    "Wartość: 0");
    // The date line appears because the date text has the full ten characters; the address is
    // printed as two hex digits.
    EXPECT_EQ(readingtest::S(CalculatorServiceText(r, texts)), "Data licznika: 2009-03-05\r\n"
                                                               "Numer: 87654321\r\n"
                                                               "Ident.: 12345678\r\n"
                                                               "Producent: OSTRIVAN\r\n"
                                                               "Wersja: TERVI\r\n"
                                                               "Medium: ciepło zasilanie\r\n"
                                                               "Adres: 05 HEX\r\n"
                                                               "Status: brak\r\n");
    AddressRecord entry;
    entry.description = "Lipowa 3";
    entry.networkId = "01";
    entry.secondaryAddress = "bb";
    // Twelve extra fields; the test checks e0 and e3 in columns 58 and 61.
    entry.extra = {"e0", "e1", "e2", "e3", "s", "s", "s", "s", "w", "w", "w", "w"};
    ResultRecord row;
    WriteCalculatorRow(row, entry, r, at);
    // Pairs of column and expected text. Columns 0 to 3 come from the entry (column 3 as two hex
    // digits) and 4 on from the decoded answer; columns 26 and 42 must stay empty.
    const std::pair<int, const char*> expected[] = {
        {0, "Lipowa 3"}, {1, "01"},       {2, "bb"},       {3, "05"},    {4, "87654321"},
        {5, "0"},        {6, "09-03-05"}, {7, "07m05s09"}, {8, "4321"},  {10, "12345"},
        {11, "1234,56"}, {16, "1,500"},   {19, "12,5"},    {21, "55,3"}, {23, "40,1"},
        {25, "15,2"},    {58, "e0"},      {61, "e3"},      {26, ""},     {42, ""},
    };
    for (const auto& [column, text] : expected) {
        EXPECT_EQ(row[column], text) << column;
    }
}

// With maker code 0000 the service text drops the Ident. and Producent lines and shows header text
// 0 as the number instead of the fabrication number. It ends with an error line that the data text
// then leaves out.
TEST_F(ResultRowsTest, ZeroManufacturerShowsTheCodeInsteadOfTheMaker) {
    sim::MbusCalculatorData data;
    data.manufacturer = 0;
    data.status = 0x04; // error code 128
    const CAnalizaMBUS r = Decoded(CalculatorFrame(data));
    ASSERT_EQ(r.headerTexts[1], "0000");
    const QString service = CalculatorServiceText(r, texts);
    EXPECT_FALSE(service.contains("Ident.:"));
    EXPECT_FALSE(service.contains("Producent:"));
    EXPECT_TRUE(service.contains("Numer: 12345678\r\n"));
    EXPECT_TRUE(service.endsWith("Błąd: 128\r\n"));
    EXPECT_FALSE(CalculatorDataText(r, texts, {}, {}).contains("Błąd:"));
}

TEST_F(ResultRowsTest, DateLineOnlyForTenCharacters) {
    CAnalizaManager r;
    r.dateText = "2009-03-05";
    EXPECT_TRUE(CalculatorServiceText(r, texts).startsWith("Data licznika: 2009-03-05\r\n"));
    // A date text shorter than ten characters drops the whole date line.
    r.dateText = "2009-3-5";
    EXPECT_FALSE(CalculatorServiceText(r, texts).contains("Data licznika"));
}

// A concentrator answer gives two rows. The names row keeps column 0 as given, takes the passed
// title in column 4 and the sixteen input names from column 26, so input 15 lands in 41. The
// values row has the address in 3, the fabrication number in 4, the date and time in 6 and 7, and
// the input values from column 26 for the first four inputs only.
TEST_F(ResultRowsTest, ConcentratorRowsAndTexts) {
    sim::MbusBus bus;
    bus.AddConcentrator(0x07);
    const CAnalizaMBUS r = Decoded(*bus.NormalAnswer(0x07));
    AddressRecord entry;
    entry.inputNames[0] = "kuchnia";
    entry.inputNames[15] = "ostatnie";
    ResultRecord names;
    ResultRecord values;
    names[0] = "kept";
    WriteConcentratorRows(names, values, entry, r, {"09-03-05", "07m05s09"}, "NAZWY");
    EXPECT_EQ(names[0], "kept");
    EXPECT_EQ(names[4], "NAZWY");
    EXPECT_EQ(names[26], "kuchnia");
    EXPECT_EQ(names[41], "ostatnie");
    EXPECT_EQ(values[3], "07");
    EXPECT_EQ(values[4], "70010001"); // the maker's code: the fabrication number
    EXPECT_EQ(values[6], "09-03-05");
    EXPECT_EQ(values[7], "07m05s09");
    EXPECT_EQ(values[26], "1,000");
    EXPECT_EQ(values[29], "12,345");
    EXPECT_EQ(values[30], "") << "inputs beyond the fourth stay empty";
    // The log head joins the concentrator's fields with semicolons in one line.
    EXPECT_EQ(ConcentratorLogHead(r), "70010001;07;[07];1;0;3a4f;100;h:t1;100;h");
    EXPECT_EQ(readingtest::S(ConcentratorServiceText(r, texts)),
              "Numer: 70010001\r\nAdres: 07 HEX\r\nWersja: 7\r\nMedium: 07h");
}

// Every column starts as old, so the checks show what the writer leaves alone. An error row sets
// only columns 0, 1, 3 and 4, with NULL in place of a serial. Column 2 and every column from 5 on
// keep what the row held before.
TEST_F(ResultRowsTest, ErrorRowWritesOnlyItsColumns) {
    ResultRecord row;
    for (int c = 0; c < ResultRecord::kColumns; ++c) {
        row[c] = "old";
    }
    AddressRecord entry;
    entry.description = "opis";
    entry.networkId = "02";
    entry.primaryAddress = "0a";
    WriteErrorRow(row, entry);
    EXPECT_EQ(row[0], "opis");
    EXPECT_EQ(row[1], "02");
    EXPECT_EQ(row[3], "0a");
    EXPECT_EQ(row[4], "NULL");
    EXPECT_EQ(row[2], "old");
    for (int c = 5; c < ResultRecord::kColumns; ++c) {
        EXPECT_EQ(row[c], "old") << c;
    }
}

} // namespace
