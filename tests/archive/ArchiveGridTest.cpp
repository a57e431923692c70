/*
 * Tests how the archive page fills its grid from meter records. The cases cover cell
 * normalization, the column layouts of the older record family for each type and layout, missing
 * and empty-date entries, reset stamps, column widths, and the Tervi meter's columns and value
 * formats. The fixture names each unit slot "u" plus its index, so a header such as "T5-65 u10"
 * shows which unit a column uses. Prepare resets the page as a read does before each fill. The
 * Cycle, Period and TerviRecord builders give their fields values that can be recognized in a
 * cell.
 */
#include "archive/ArchiveTime.h"
#include "archive/CArchiwumDlg.h"
#include "platform/FlexGrid.h"
#include "tests/archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

using namespace archivetest;

namespace {

class ArchiveGrid : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(page.Create(nullptr));
        grid = page.Grid();
        ASSERT_NE(grid, nullptr);
        for (int i = 0; i < CJednostkiLicznika::kCount; ++i) {
            page.m_units.SetUnit(i, QStringLiteral("u%1").arg(i));
        }
    }

    // Prepares the grid as a read does and the records of `count` entries.
    void Prepare(int archiveType, int count, int layout = 1) {
        page.m_archiveType = archiveType;
        page.m_entryCount = count;
        page.m_units.longLayout = static_cast<std::uint8_t>(layout);
        // The fill advances m_gridRow once per entry. Starting it at 0 lets the tests check that
        // it ends at the entry count.
        page.m_gridRow = 0;
        page.m_records.Resize(count);
        grid->Clear();
        // One header row, one row per entry and one spare row: with 4 entries the grid has 6 rows,
        // and row 5 stays empty.
        grid->SetRows(count + 2);
    }

    static CRekordCykluZRM Cycle(int year, int month, int day, int hour) {
        CRekordCykluZRM r;
        r.Reset();
        r.time = archivetime::LocalTime(year, month, day, hour);
        for (int i = 0; i < CRekordCykluZRM::kTexts; ++i) {
            // Text i becomes "i.5", so a cell showing "35,5" comes from text 35 once its dot has
            // become a comma.
            r.texts[static_cast<std::size_t>(i)] = QStringLiteral("%1.5").arg(i);
        }
        return r;
    }
    static CRekordOkresuZRM Period(int year, int month, int day, int hour) {
        CRekordOkresuZRM r;
        r.Reset();
        r.time = archivetime::LocalTime(year, month, day, hour);
        for (int i = 0; i < CRekordOkresuZRM::kTexts; ++i) {
            r.texts[static_cast<std::size_t>(i)] = QStringLiteral("%1.5").arg(i);
        }
        for (int j = 0; j < CRekordOkresuZRM::kStamps; ++j) {
            // Stamp j falls in 2012, month 1 + j % 12, day 1 + j. So stamp 0 is 2012-01-01 and
            // stamp 23 is 2012-12-24, the value expected in column 6 of type 2.
            r.times[static_cast<std::size_t>(j)] =
                archivetime::LocalTime(2012, 1 + j % 12, 1 + j, 0);
        }
        return r;
    }
    QString Cell(int row, int column) const { return grid->TextMatrix(row, column); }
    std::vector<QString> Row(int row) const {
        std::vector<QString> cells;
        for (int c = 0; c < grid->Cols(); ++c) {
            cells.push_back(Cell(row, c));
        }
        return cells;
    }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    CArchiwumDlg page;
    platform::FlexGrid* grid = nullptr;
};

TEST_F(ArchiveGrid, NormalizeCellAndDates) {
    // Dots become commas. The exact text "ff" and cells that begin with 1980-06-23 or 1970-01-02
    // become "----". "ffff" and the shorter "1980-06-2" stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"123.456", "123,456"},
        {"ff", "----"},
        {"ffff", "ffff"},
        {"1980-06-23", "----"},
        {"1980-06-23  01:00", "----"},
        {"1970-01-02 xx", "----"},
        {"1980-06-2", "1980-06-2"},
        {"a.b.c", "a,b,c"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(CArchiwumDlg::NormalizeCell(QString::fromLatin1(in)), QString::fromLatin1(out))
            << in;
    }
    // The hour is dropped: only year, month and day are written.
    EXPECT_EQ(CArchiwumDlg::FormatDateYmd(archivetime::LocalTime(2009, 3, 7, 14)),
              QStringLiteral("2009-03-07"));
}

TEST_F(ArchiveGrid, LayoutsOfTheOlderFamily) {
    struct Case {
        int type, layout, columns, column;
        QString header, cell;
    };
    const Case cases[] = {
        {0, 1, 41, 40, "T5-65 u10", "35,5"},       {0, 1, 41, 2, "Energia u0", "0,5"},
        {0, 0, 24, 23, "T5-59 u10", "26,5"},       {0, 0, 24, 4, "T5-31 u7", "9,5"},
        {1, 1, 69, 6, "Godzina T5-66", "62,5"},    {1, 1, 69, 15, "Godzina T5-31", "39,5"},
        {1, 1, 69, 68, "T5-65 u10", "35,5"},       {1, 0, 38, 37, "T5-59 u10", "26,5"},
        {1, 0, 38, 4, "Godzina T5-66", "62,5"},    {2, 1, 97, 22, "Data T5-31", "2012-01-01"},
        {2, 1, 97, 23, "Godzina T5-31", "39,5"},   {2, 1, 97, 24, "T5-31 u7", "9,5"},
        {2, 1, 97, 6, "Data T5-66", "2012-12-24"}, {2, 1, 97, 96, "T5-65 u10", "35,5"},
        {3, 0, 52, 51, "T5-59 u10", "26,5"},       {3, 0, 52, 12, "Data T5-31", "2012-01-01"},
    };
    // Types 0 and 1 take cycle records and types 2 and 3 take period records. The column count
    // depends on both type and layout.
    for (const auto& c : cases) {
        Prepare(c.type, 1, c.layout);
        if (c.type <= 1) {
            page.m_records.Place(0, Cycle(2009, 3, 7, 14));
        } else {
            page.m_records.Place(0, Period(2009, 3, 7, 14));
        }
        page.FillGridZRM();
        ASSERT_EQ(grid->Cols(), c.columns) << c.type << c.layout;
        EXPECT_EQ(Cell(0, 0), QStringLiteral("Lp."));
        EXPECT_EQ(Cell(0, 1), QStringLiteral("Data"));
        EXPECT_EQ(Cell(0, c.column), c.header) << c.type << ' ' << c.layout << ' ' << c.column;
        EXPECT_EQ(Cell(1, c.column), c.cell) << c.type << ' ' << c.layout << ' ' << c.column;
        EXPECT_EQ(Cell(1, 0), QStringLiteral("1"));
        // Dates of the older family carry two blanks before the hour.
        EXPECT_EQ(Cell(1, 1), QStringLiteral("2009-03-07  14:00"));
        EXPECT_EQ(page.m_gridRow, 1);
    }
}

TEST_F(ArchiveGrid, MissingAndEndEntries) {
    Prepare(0, 4);
    page.m_records.Place(0, Cycle(2013, 6, 15, 7));
    // Slot 1 is never placed and slot 2 carries the empty-entry date 1980-06-23 01:00. Rows 2 and
    // 3 therefore show "----" with nothing after it. Slot 3 is unplaced too, yet its row is
    // numbered and m_gridRow still reaches 4.
    page.m_records.Place(2, Cycle(1980, 6, 23, 1));
    page.FillGridZRM();
    EXPECT_EQ(Row(2)[0], QStringLiteral("2"));
    EXPECT_EQ(Row(2)[1], QStringLiteral("----"));
    EXPECT_TRUE(Row(2)[2].isEmpty());
    EXPECT_EQ(Row(3)[1], QStringLiteral("----"));
    EXPECT_TRUE(Row(3)[2].isEmpty());
    EXPECT_EQ(Row(4)[0], QStringLiteral("4"));
    EXPECT_EQ(page.m_gridRow, 4);
    // The spare row after the last entry stays empty.
    EXPECT_TRUE(Row(5)[0].isEmpty());

    // A monthly entry of 1980 shows its date unless it is the empty-entry date.
    Prepare(2, 2);
    page.m_records.Place(0, Period(1980, 3, 1, 0));
    page.m_records.Place(1, Period(1980, 6, 23, 1));
    page.FillGridZRM();
    EXPECT_EQ(Cell(1, 1), QStringLiteral("1980-03-01  00:00"));
    EXPECT_TRUE(Cell(1, 2).isEmpty());
    EXPECT_EQ(Cell(2, 1), QStringLiteral("----"));
}

TEST_F(ArchiveGrid, ResetStampsAndFfTexts) {
    Prepare(2, 1);
    CRekordOkresuZRM record = Period(2013, 1, 1, 0);
    record.times[0] = archivetime::LocalTime(1970, 1, 2, 1);
    record.times[23] = archivetime::LocalTime(1980, 6, 23, 0);
    record.texts[39] = QStringLiteral("ff");
    // "0b" is kept, because only the exact text "ff" is hidden.
    record.texts[62] = QStringLiteral("0b");
    page.m_records.Place(0, std::move(record));
    page.FillGridZRM();
    EXPECT_EQ(Cell(1, 22), QStringLiteral("----")); // stamp 0 reset
    EXPECT_EQ(Cell(1, 23), QStringLiteral("----")); // text 39 "ff"
    EXPECT_EQ(Cell(1, 6), QStringLiteral("----"));  // stamp 23 invalid
    EXPECT_EQ(Cell(1, 7), QStringLiteral("0b"));
}

TEST_F(ArchiveGrid, NoEntriesAndUnknownTypes) {
    Prepare(1, 0);
    // Zero entries still build the full 69-column header of type 1, layout 1.
    page.FillGridZRM();
    EXPECT_EQ(grid->Cols(), 69);
    EXPECT_EQ(Cell(0, 68), QStringLiteral("T5-65 u10"));

    grid->SetTextMatrix(0, 5, QStringLiteral("kept"));
    // Prepare's Clear removes the text written at (0, 5). An unknown type writes no header back,
    // keeps the previous fill's 69 columns and fills no row.
    for (const int type : {4, -1}) {
        Prepare(type, 1);
        page.FillGridZRM();
        EXPECT_EQ(grid->Cols(), 69);
        EXPECT_EQ(Cell(0, 5), QString());
        EXPECT_EQ(page.m_gridRow, 0);
    }
}

TEST_F(ArchiveGrid, WideColumnsFromTwentyFour) {
    // Column 30, past column 24, ends at the same width as column 50, and so does column 2. Column
    // 10 ends at a different width.
    grid->SetColWidth(30, 400);
    grid->SetColWidth(10, 400);
    Prepare(2, 1);
    page.FillGridZRM();
    EXPECT_EQ(grid->ColWidth(30), grid->ColWidth(50));
    EXPECT_NE(grid->ColWidth(10), grid->ColWidth(50));
    EXPECT_EQ(grid->ColWidth(2), grid->ColWidth(50));
}

// ---- the Tervi meter ----

CRekordTervi TerviRecord() {
    CRekordTervi r;
    r.entryIndex = 4321;
    r.year = 14;
    r.month = 3;
    r.day = 9;
    r.hour = 7;
    r.minute = 5;
    r.energy = 2500;
    r.volume = -1500;
    r.hoursCounter1 = 1234;
    r.hoursCounter2 = 56;
    r.inputs[0] = {.fraction = 5, .whole = 12, .high = 0};
    r.inputs[3] = {.fraction = 0, .whole = 12, .high = 5};
    r.power.current = 125;
    r.flow.current = 1500;
    r.temperature1.current = 6512;
    r.temperature2.current = 300;
    r.power.extreme1 = 125;
    // A stamp with an all-zero date and hour 7, set beside a full stamp on temperature1, to show
    // how each one is written.
    r.power.extreme1Stamp = {0, 0, 0, 7};
    r.temperature1.extreme1 = 6512;
    r.temperature1.extreme1Stamp = {14, 3, 9, 23};
    // 0x5A is written in decimal, as "90", in the last column of the type 4 fill.
    r.flagsByte = 0x5A;
    return r;
}

TEST_F(ArchiveGrid, TerviColumnsByType) {
    struct Case {
        int type, columns;
    };
    // FillGridTervi takes a type one higher than the page's archive type. The loop ends on type 4,
    // so the headers and row checked after it come from a 37-column fill.
    for (const Case c : {Case{1, 16}, Case{2, 12}, Case{3, 37}, Case{4, 37}}) {
        Prepare(c.type - 1, 1);
        page.m_records.Place(0, TerviRecord());
        page.FillGridTervi(c.type);
        EXPECT_EQ(grid->Cols(), c.columns) << c.type;
    }
    EXPECT_EQ(Row(0)[1], QStringLiteral("rekord id"));
    EXPECT_EQ(Row(0)[4], QStringLiteral("Energia (u0)"));
    EXPECT_EQ(Row(0)[5], QStringLiteral("T5-41 (m3)"));
    EXPECT_EQ(Row(0)[7], QStringLiteral("Czas pracy 2 (h)"));
    EXPECT_EQ(Row(0)[11], QStringLiteral("T5-40 (u6)"));
    EXPECT_EQ(Row(0)[12], QStringLiteral("T5-31 (u7)"));
    EXPECT_EQ(Row(0)[13], QStringLiteral("Data T5-31"));
    EXPECT_EQ(Row(0)[14], QStringLiteral("Godzina T5-31"));
    EXPECT_EQ(Row(0)[36], QStringLiteral("T5-93"));
    const std::vector<QString> row = Row(1);
    EXPECT_EQ(row[0], QStringLiteral("1"));
    EXPECT_EQ(row[1], QStringLiteral("4321"));
    EXPECT_EQ(row[2], QStringLiteral("2014-03-09"));
    EXPECT_EQ(row[3], QStringLiteral("07:05"));
    EXPECT_EQ(row[4], QStringLiteral("250,000")); // "u0" is no "GJ": divided by 10
    EXPECT_EQ(row[5], QStringLiteral("-1,500"));
    EXPECT_EQ(row[8], QStringLiteral("12,5"));
    // In this fill, inputs 0 and 3 land in columns 8 and 11. A non-zero high part is written
    // before the value with a blank, as in "5 12,0".
    EXPECT_EQ(row[11], QStringLiteral("5 12,0"));
    EXPECT_EQ(row[12], QStringLiteral("12,5"));
    // The all-zero date is written as "0-0-0", while year 14 of the full stamp becomes 2014.
    EXPECT_EQ(row[13], QStringLiteral("0-0-0"));
    EXPECT_EQ(row[14], QStringLiteral("7:00"));
    EXPECT_EQ(row[24], QStringLiteral("65,12"));
    EXPECT_EQ(row[25], QStringLiteral("2014-03-09"));
    EXPECT_EQ(row[26], QStringLiteral("23:00"));
    EXPECT_EQ(row[36], QStringLiteral("90"));
}

TEST_F(ArchiveGrid, TerviValues) {
    Prepare(0, 5);
    // With energy unit "GJ", the same energy of 2500 reads "2,500" instead of the "250,000" shown
    // under unit u0.
    page.m_units.energyUnit1 = QStringLiteral("GJ");
    CRekordTervi r = TerviRecord();
    r.inputs[0] = {.fraction = 5, .whole = 12, .high = 0};
    r.inputs[1] = {.fraction = 5, .whole = 12, .high = 3};
    // Slots 0, 1, 3 and 4 of five are filled, so slot 2 becomes the empty row 3.
    for (int i : {0, 1, 3, 4}) {
        page.m_records.Place(i, r);
    }
    page.FillGridTervi(1);
    const std::vector<QString> row = Row(1);
    EXPECT_EQ(row[4], QStringLiteral("2,500"));
    EXPECT_EQ(row[8], QStringLiteral("12,5"));
    // Input 1 has high part 3, so it is written as "3 12,5".
    EXPECT_EQ(row[9], QStringLiteral("3 12,5"));
    EXPECT_EQ(row[12], QStringLiteral("12,5"));
    EXPECT_EQ(row[13], QStringLiteral("1,500"));
    EXPECT_EQ(row[14], QStringLiteral("6512"));
    EXPECT_EQ(Row(0)[12], QStringLiteral("T5-33 (u7)"));
    EXPECT_EQ(Row(0)[15], QStringLiteral("T5-59 (u10)"));
    // The empty slot: its number and "----" only.
    std::vector<QString> empty = Row(3);
    EXPECT_EQ(empty[0], QStringLiteral("3"));
    EXPECT_EQ(empty[1], QStringLiteral("----"));
    EXPECT_TRUE(
        std::all_of(empty.begin() + 2, empty.end(), [](const QString& s) { return s.isEmpty(); }));
    EXPECT_EQ(Row(5)[1], QStringLiteral("4321"));

    page.m_units.energyUnit1 = QStringLiteral("Gcal");
    Prepare(1, 1);
    page.m_records.Place(0, r);
    // Under "Gcal", type 2 gives the same "2,500" that "GJ" gave for type 1.
    page.FillGridTervi(2);
    EXPECT_EQ(Cell(1, 4), QStringLiteral("2,500"));

    // An unknown type leaves the grid as it is.
    page.FillGridTervi(5);
    EXPECT_EQ(grid->Cols(), 12);
    EXPECT_EQ(Cell(1, 4), QStringLiteral("2,500"));
}

} // namespace
