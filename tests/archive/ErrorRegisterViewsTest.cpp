/*
 * Tests the error register page's two grid views: a normal view of the rows in order and a sorted
 * view that shows each start next to its end. FillGridZRM fills the older family's seven-column
 * grid from decoded rows and their pair rows, and FillGridTervi fills the fourteen-column Tervi
 * grid from entries and a pair list of entry indices. Each fill stores its input on the page, and
 * a radio-button handler rebuilds the grid from that stored input only when the chosen view
 * changes. Cell pumps pending events first so every check sees the grid as it was last refilled.
 */
#include "archive/CRejestrBledowDlg.h"
#include "archive/ErrorRegister.h"
#include "platform/FlexGrid.h"
#include "tests/archive/ArchiveTestSupport.h"

#include <QCoreApplication>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace archivetest;

namespace {

using Rows = std::array<CWpisRejestru, CArchiwumZRMIII::kErrorRows>;
using PairRows = std::array<CWpisRejestru, CArchiwumZRMIII::kPairRows>;
using Entries = std::array<CRekordTervi, CArchiwumZRMIII::kErrorLogEntries>;
using PairList = std::array<std::int32_t, CArchiwumZRMIII::kPairListRoom>;

// A filled row on a fixed date with a fixed energy text; a duration of "---" is what a row without
// a paired end shows.
CWpisRejestru Row(const QString& error, const QString& event, const QString& time,
                  const QString& duration = QStringLiteral("---")) {
    CWpisRejestru row;
    row.errorText = error;
    row.eventText = event;
    row.dateText = QStringLiteral("2013-05-06");
    row.timeText = time;
    row.durationText = duration;
    row.energyText = QStringLiteral("1.000 [GJ]");
    return row;
}

// Every text is "---"; as pairRows[3] below, it stands for the missing second row of a start that
// has no end.
CWpisRejestru NoneRow() {
    const QString none = QStringLiteral("---");
    CWpisRejestru row = Row(none, none, none, none);
    row.dateText = none;
    row.energyText = none;
    return row;
}

// All rows are marked empty; a fill shows such rows as blank grid lines, so the filled rows are
// set over them.
Rows EmptyRows() {
    Rows rows;
    for (auto& row : rows) {
        errorregister::MarkEmpty(row);
    }
    return rows;
}

// A Tervi record at 2014-03-<day> 07:05; inputs[0] and inputs[3] feed columns 10 and 13, and the
// third value of inputs[3], 2, shows as the leading "2 " of "2 15,250".
CRekordTervi Entry(int day, const QString& codes) {
    CRekordTervi e;
    e.year = 14;
    e.month = 3;
    e.day = static_cast<std::uint8_t>(day);
    e.hour = 7;
    e.minute = 5;
    e.codeList = codes;
    e.stateList = QStringLiteral("P");
    e.energy = 12345;
    e.volume = -1500;
    e.hoursCounter1 = 1234;
    e.hoursCounter2 = 56;
    e.inputs[0] = {250, 15, 0};
    e.inputs[3] = {250, 15, 2};
    return e;
}

class ErrorRegisterViews : public ::testing::Test {
protected:
    // The page must exist before Grid() or Item() can be used.
    void SetUp() override { ASSERT_TRUE(page.Create(nullptr)); }

    // Refills can be queued, so pending events are run before the cell is read.
    QString Cell(int row, int column) {
        QCoreApplication::processEvents();
        return page.Grid()->TextMatrix(row, column);
    }
    // The button is checked before the handler runs, as a click would leave it; the handler then
    // refills only if the view changed.
    void ChooseNormal() {
        page.Item<QRadioButton>(1218)->setChecked(true);
        page.OnBnClickedNormalView();
    }
    void ChooseSorted() {
        page.Item<QRadioButton>(1219)->setChecked(true);
        page.OnBnClickedSortedView();
    }
    // The Tervi entries of the three-entry example: entry 2 sets 0x02, entry 1 clears it,
    // entry 0 sets 0x20; pair list 2, 1, 0, -1.
    void FillThreeTervi() {
        // Dates 9, 8 and 7 tell the entries apart in column 1; only entry 2 carries a duration.
        entries[0] = Entry(9, QStringLiteral("32"));
        entries[1] = Entry(8, QStringLiteral("2"));
        entries[2] = Entry(7, QStringLiteral("2"));
        entries[2].durationText = QStringLiteral("1 dni, 00h 00m");
        pairs[0] = 2;
        pairs[1] = 1;
        pairs[2] = 0;
        // -1 marks a set bit with no clearing; the sorted view shows it as a "---" row.
        pairs[3] = -1;
        // Three entries and four pair-list items: the grid gets four data rows plus the header.
        page.FillGridTervi(entries, 3, pairs, 4);
    }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    CRejestrBledowDlg page;
    Entries entries{};
    PairList pairs{};
};

TEST_F(ErrorRegisterViews, OlderFamilyNormalViewLeavesEmptyRowsOut) {
    ChooseNormal();
    Rows rows = EmptyRows();
    rows[0] = Row(QStringLiteral("T6-25"), QStringLiteral("Koniec"), QStringLiteral("12:00"));
    rows[1] = Row(QStringLiteral("T6-26"), QStringLiteral("Koniec"), QStringLiteral("11:00"));
    rows[2] = Row(QStringLiteral("T6-27"), QStringLiteral("Koniec"), QStringLiteral("10:00"));
    // A row count of 5 with three filled rows gives six grid rows, the last two blank; the filled
    // rows come oldest first, so rows[2] is grid row 1.
    page.FillGridZRM(rows, 5, PairRows{}, 0);
    EXPECT_EQ(page.Grid()->Rows(), 6);
    EXPECT_EQ(page.Grid()->Cols(), 7);
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(Cell(0, c), Tab6(1 + c)) << c;
    }
    EXPECT_EQ(Cell(1, 0), QStringLiteral("1"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("T6-27"));
    EXPECT_EQ(Cell(1, 4), QStringLiteral("10:00"));
    EXPECT_EQ(Cell(3, 0), QStringLiteral("3"));
    EXPECT_EQ(Cell(3, 1), QStringLiteral("T6-25"));
    EXPECT_EQ(Cell(3, 6), QStringLiteral("1.000 [GJ]"));
    EXPECT_TRUE(Cell(4, 0).isEmpty());
    // Family 1 is the older meters' layout.
    EXPECT_EQ(page.m_family, 1);
    EXPECT_EQ(page.m_rowCount, 5);
    EXPECT_NEAR(page.Grid()->ColWidth(1), 2060, 20);
    EXPECT_NEAR(page.Grid()->ColWidth(6), 1600, 20);
}

TEST_F(ErrorRegisterViews, OlderFamilyStartAndEndInBothViews) {
    Rows rows = EmptyRows();
    rows[0] = Row(QStringLiteral("T6-25"), QStringLiteral("Koniec"), QStringLiteral("12:05"));
    rows[1] = Row(QStringLiteral("T6-25"), QStringLiteral("Początek"), QStringLiteral("10:00"),
                  QStringLiteral("0 dni, 02h 05m"));
    rows[2] = Row(QStringLiteral("T6-26"), QStringLiteral("Początek"), QStringLiteral("09:00"),
                  QStringLiteral("1 dni, 00h 00m"));
    PairRows pairRows;
    pairRows[0] = rows[1];
    pairRows[1] = rows[0];
    pairRows[2] = rows[2];
    pairRows[3] = NoneRow();

    // Sorted view (the page's first view): the oldest start first, each with its second row.
    page.FillGridZRM(rows, 3, pairRows, 4);
    EXPECT_EQ(page.Grid()->Rows(), 5);
    EXPECT_EQ(Cell(1, 4), QStringLiteral("09:00"));
    EXPECT_EQ(Cell(1, 5), QStringLiteral("1 dni, 00h 00m"));
    for (int c = 1; c <= 6; ++c) {
        EXPECT_EQ(Cell(2, c), QStringLiteral("---")) << c;
    }
    EXPECT_EQ(Cell(2, 0), QStringLiteral("2"));
    EXPECT_EQ(Cell(3, 4), QStringLiteral("10:00"));
    EXPECT_EQ(Cell(3, 5), QStringLiteral("0 dni, 02h 05m"));
    EXPECT_EQ(Cell(4, 4), QStringLiteral("12:05"));
    EXPECT_EQ(Cell(4, 5), QStringLiteral("---"));

    // The normal view from the store: the oldest row first.
    ChooseNormal();
    EXPECT_EQ(Cell(0, 1), Tab6(2));
    EXPECT_EQ(Cell(1, 4), QStringLiteral("09:00"));
    EXPECT_EQ(Cell(2, 4), QStringLiteral("10:00"));
    EXPECT_EQ(Cell(2, 5), QStringLiteral("0 dni, 02h 05m"));
    EXPECT_EQ(Cell(3, 4), QStringLiteral("12:05"));
    EXPECT_EQ(Cell(3, 5), QStringLiteral("---"));
    EXPECT_TRUE(Cell(4, 0).isEmpty());

    // A first fill in the normal view stores the pairs for the sorted view.
    page.FillGridZRM(rows, 3, pairRows, 4);
    EXPECT_EQ(Cell(2, 4), QStringLiteral("10:00"));
    EXPECT_EQ(Cell(3, 4), QStringLiteral("12:05"));
    ChooseSorted();
    EXPECT_EQ(Cell(1, 4), QStringLiteral("09:00"));
    EXPECT_EQ(Cell(2, 1), QStringLiteral("---"));
    EXPECT_EQ(Cell(3, 4), QStringLiteral("10:00"));
    EXPECT_EQ(Cell(4, 4), QStringLiteral("12:05"));
}

TEST_F(ErrorRegisterViews, StoredRowsComeOnlyFromTheLastFill) {
    ChooseNormal();
    Rows rows = EmptyRows();
    for (int i = 0; i < 4; ++i) {
        rows[static_cast<std::size_t>(i)] =
            Row(QStringLiteral("T6-24"), QStringLiteral("Koniec"), QString::number(i));
    }
    page.FillGridZRM(rows, 4, PairRows{}, 0);
    // A later read with fewer rows: its refill shows only them.
    rows = EmptyRows();
    rows[0] = Row(QStringLiteral("T6-24"), QStringLiteral("Koniec"), QStringLiteral("x"));
    // Only rows[0] is filled now, so a refill from the store must not show the four rows of the
    // earlier fill.
    page.FillGridZRM(rows, 4, PairRows{}, 0);
    // Switching away and back forces a refill from the stored rows.
    ChooseSorted();
    ChooseNormal();
    EXPECT_EQ(Cell(1, 4), QStringLiteral("x"));
    EXPECT_TRUE(Cell(2, 0).isEmpty());
}

TEST_F(ErrorRegisterViews, TerviViewsOfTheThreeEntries) {
    page.m_units.energyUnit1 = QStringLiteral("kWh");
    FillThreeTervi();
    // Family 2 is the Tervi layout with its fourteen columns.
    EXPECT_EQ(page.m_family, 2);
    EXPECT_EQ(page.Grid()->Cols(), 14);
    EXPECT_EQ(page.Grid()->Rows(), 5);
    // Sorted view: the pair list backwards.
    EXPECT_EQ(Cell(1, 1), QStringLiteral("---"));
    // The "---" row from the -1 item leaves the time column empty.
    EXPECT_TRUE(Cell(1, 2).isEmpty());
    EXPECT_EQ(Cell(2, 1), QStringLiteral("2014-03-09"));
    EXPECT_EQ(Cell(3, 1), QStringLiteral("2014-03-08"));
    EXPECT_EQ(Cell(4, 1), QStringLiteral("2014-03-07"));
    EXPECT_EQ(Cell(4, 5), QStringLiteral("1 dni, 00h 00m"));
    // Column 0 numbers the grid rows from 1.
    EXPECT_EQ(Cell(4, 0), QStringLiteral("4"));

    ChooseNormal();
    EXPECT_EQ(Cell(1, 1), QStringLiteral("2014-03-09"));
    EXPECT_EQ(Cell(2, 1), QStringLiteral("2014-03-08"));
    EXPECT_EQ(Cell(3, 1), QStringLiteral("2014-03-07"));
    // The normal view shows the three entries newest first; the fourth grid line stays blank.
    EXPECT_TRUE(Cell(4, 1).isEmpty());
    ChooseSorted();
    EXPECT_EQ(Cell(1, 1), QStringLiteral("---"));
    // Column 3 holds the code list of entry 2, the last row of the sorted view.
    EXPECT_EQ(Cell(4, 3), QStringLiteral("2"));
}

TEST_F(ErrorRegisterViews, TerviCellsAndHeaders) {
    page.m_units.energyUnit1 = QStringLiteral("kWh");
    page.m_units.counterUnit1 = QStringLiteral("l");
    page.m_units.counterUnit4 = QStringLiteral("Wh");
    ChooseNormal();
    FillThreeTervi();
    // Each header ends with its unit in parentheses; units that were never set give "()".
    const std::pair<int, const char*> headers[] = {
        {0, "T6-1"},      {1, "T6-4"},        {2, "T6-5"},       {3, "T6-2"},
        {4, "T6-3"},      {5, "T6-6 (h)"},    {6, "T6-7 (kWh)"}, {7, "T6-37 (m3)"},
        {8, "T6-38 (h)"}, {9, "T6-39 (h)"},   {10, "T6-40 (l)"}, {11, "T6-41 ()"},
        {12, "T6-42 ()"}, {13, "T6-43 (Wh)"},
    };
    for (const auto& [column, text] : headers) {
        EXPECT_EQ(Cell(0, column), QString::fromLatin1(text)) << column;
    }
    EXPECT_EQ(Cell(1, 0), QStringLiteral("1"));
    EXPECT_EQ(Cell(1, 2), QStringLiteral("07:05"));
    EXPECT_EQ(Cell(1, 3), QStringLiteral("32"));
    EXPECT_EQ(Cell(1, 4), QStringLiteral("P"));
    // With kWh the energy 12345 shows as "1234,500", using a decimal comma.
    EXPECT_EQ(Cell(1, 6), QStringLiteral("1234,500"));
    // The volume of -1500 keeps its sign.
    EXPECT_EQ(Cell(1, 7), QStringLiteral("-1,500"));
    EXPECT_EQ(Cell(1, 8), QStringLiteral("1234"));
    EXPECT_EQ(Cell(1, 9), QStringLiteral("56"));
    EXPECT_EQ(Cell(1, 10), QStringLiteral("15,250"));
    EXPECT_EQ(Cell(1, 11), QStringLiteral("0,0"));
    EXPECT_EQ(Cell(1, 13), QStringLiteral("2 15,250"));
    // Column 0 is as narrow as the grid allows.
    EXPECT_LT(page.Grid()->ColWidth(0), 400);
    EXPECT_NEAR(page.Grid()->ColWidth(13), 1200, 20);

    // The refill writes the energy of other units with one decimal, and keeps the units.
    page.m_units.counterUnit2 = QStringLiteral("Wh");
    ChooseSorted();
    ChooseNormal();
    EXPECT_EQ(Cell(1, 6), QStringLiteral("1234,5"));
    EXPECT_EQ(Cell(0, 10), QStringLiteral("T6-40 (l)"));
    EXPECT_EQ(Cell(0, 11), QStringLiteral("T6-41 (Wh)"));
    EXPECT_EQ(Cell(0, 13), QStringLiteral("T6-43 (Wh)"));

    for (const char* unit : {"GJ", "Gcal"}) {
        page.m_units.energyUnit1 = QString::fromLatin1(unit);
        FillThreeTervi();
        // With GJ and Gcal the same energy reads "12,345" in the first fill and in both refills.
        EXPECT_EQ(Cell(1, 6), QStringLiteral("12,345")) << unit;
        ChooseSorted();
        EXPECT_EQ(Cell(2, 6), QStringLiteral("12,345")) << unit;
        ChooseNormal();
        EXPECT_EQ(Cell(1, 6), QStringLiteral("12,345")) << unit;
    }
}

TEST_F(ErrorRegisterViews, ViewButtonsRefillOnlyWhenTheViewChanges) {
    // Before any read: only the first header.
    ChooseNormal();
    EXPECT_EQ(Cell(0, 0), Tab6(1));
    EXPECT_TRUE(Cell(0, 1).isEmpty());
    // m_viewFlag is 1 for the normal view and 0 for the sorted one.
    EXPECT_EQ(page.m_viewFlag, 1);

    FillThreeTervi();
    EXPECT_EQ(Cell(1, 1), QStringLiteral("2014-03-09"));
    // The clear button empties the grid; the view shown stays empty.
    page.OnBnClickedClear();
    ChooseNormal();
    EXPECT_TRUE(Cell(1, 1).isEmpty());
    EXPECT_TRUE(Cell(0, 0).isEmpty());
    // Changing to the sorted view refills it from the stored Tervi input, which the clear did not
    // remove.
    ChooseSorted();
    EXPECT_EQ(page.m_viewFlag, 0);
    EXPECT_EQ(Cell(1, 1), QStringLiteral("---"));
    ChooseSorted();
    EXPECT_EQ(Cell(1, 1), QStringLiteral("---"));
}

TEST_F(ErrorRegisterViews, LongTerviPairListIsShownWhole) {
    for (int k = 0; k < 48; ++k) {
        entries[static_cast<std::size_t>(k)] = Entry(1 + k % 28, QStringLiteral("2"));
    }
    // 47 groups of an entry and seven clearings by entry 0.
    int length = 0;
    // The list starts with the oldest entry, 47, as the pair list of a full log does; 47 groups of
    // 8 give 376 items.
    for (int w = 47; w >= 1; --w) {
        pairs[static_cast<std::size_t>(length++)] = w;
        for (int b = 0; b < 7; ++b) {
            pairs[static_cast<std::size_t>(length++)] = 0;
        }
    }
    // The whole list of 376 items goes to the grid, which gets one row per item plus the header.
    page.FillGridTervi(entries, 48, pairs, static_cast<std::uint16_t>(length));
    EXPECT_EQ(page.Grid()->Rows(), length + 1);
    EXPECT_EQ(Cell(length, 1), QStringLiteral("2014-03-20")); // entry 47, day 1 + 47 % 28
    EXPECT_EQ(Cell(1, 1), QStringLiteral("2014-03-01"));      // entry 0
    // Switching away and back rebuilds the sorted view from the stored list, and its row numbers
    // still run up to 376.
    ChooseNormal();
    ChooseSorted();
    EXPECT_EQ(Cell(length, 1), QStringLiteral("2014-03-20"));
    EXPECT_EQ(Cell(length, 0), QString::number(length));
}

} // namespace
