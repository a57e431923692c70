/*
 * Drives the results page (CDaneDlg) through the report fixture. SetRows puts results in the data
 * store, StartedRun gives the first queue entry an address, and ShowPage refills the grid, which
 * GridRow reads back as flat text cells. The Calculator and Concentrator helpers rebuild the
 * expected title and cell rows from the same store and language texts, so each test can compare
 * the grid, or an exported workbook, against them. A save-file responder installed in SetUp
 * records each dialog request and answers with `answer`; an empty answer is how a test cancels.
 * ReadSheet reads a written .xlsx back through the unzip tool, and without unzip the workbook
 * checks are skipped.
 */
#include "platform/FileDialog.h"
#include "platform/Module.h"
#include "reading/CDaneDlg.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/reading/ReportTestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using reporttest::CalculatorRow;
using reporttest::ErrorRow;
using reporttest::MomentIn;
using reporttest::Now;

namespace {

// Width of the grid in cells. GridRow reads this many cells per row, and Padded fills expected
// rows up to it, so layouts narrower than 30 compare with trailing empty cells.
constexpr int kGridColumns = 30;

// Grid columns 1 to 29 of the calculator layout: TAB2 title key (0: additional column
// title) and result column.
constexpr struct {
    // TAB2 key of the column's title. A key of 0 takes the title from theMatrix.extraColumnTitles
    // at column - 12, so {0, 12} to {0, 15} use entries 0 to 3.
    int key;
    // Index into the result record. Entries from 58 on come last and are the extended columns: the
    // loops below stop at the first of them unless extended is set.
    int column;
} kCalculator[] = {
    {4, 0},   {5, 1},   {6, 3},   {7, 4},   {8, 5},   {9, 6},   {10, 7},  {11, 8},
    {26, 9},  {12, 10}, {13, 11}, {0, 12},  {0, 13},  {0, 14},  {0, 15},  {14, 16},
    {24, 17}, {27, 18}, {15, 19}, {25, 20}, {16, 21}, {28, 22}, {17, 23}, {29, 24},
    {18, 25}, {19, 58}, {20, 59}, {21, 60}, {22, 61},
};

// Expected title row: "Lp.", then one title per table entry up to the extended ones. The basic
// layout has 25 entries before {19, 58}, which gives 26 titles; extended adds four for 30. These
// match m_columnCount, and give the 25 or 29 exported columns once "Lp." is dropped.
QStringList CalculatorTitles(bool extended) {
    QStringList titles{"Lp."};
    for (const auto& c : kCalculator) {
        if (c.column >= 58 && !extended) {
            break;
        }
        titles << (c.key != 0 ? theMatrix.texts.GetValue(c.key, "TAB2")
                              : theMatrix.extraColumnTitles[c.column - 12]);
    }
    return titles;
}

// Expected grid row for result `row` shown as number `number`: the number, then row[column] for
// each entry in table order. Record column 2 is never shown, because {5, 1} is followed by {6, 3}.
QStringList CalculatorCells(int number, const ResultRecord& row, bool extended) {
    QStringList cells{QString::number(number)};
    for (const auto& c : kCalculator) {
        if (c.column >= 58 && !extended) {
            break;
        }
        cells << row[c.column];
    }
    return cells;
}

// Five fixed titles and sixteen numbered ones, 21 in all, so the export without "Lp." has 20
// columns.
QStringList ConcentratorTitles() {
    QStringList titles{"Lp.", "Adres", "Nr licznika", "Data", "Czas"};
    for (int n = 1; n <= 16; ++n) {
        titles << QStringLiteral("Objętość %1").arg(n);
    }
    return titles;
}

// The number, then record fields 3, 4, 6 and 7, then fields 26 to 41, one per input.
QStringList ConcentratorCells(int number, const ResultRecord& row) {
    QStringList cells{QString::number(number), row[3], row[4], row[6], row[7]};
    for (int i = 0; i < 16; ++i) {
        cells << row[26 + i];
    }
    return cells;
}

// The two rows of a concentrator, as the run end leaves them.
std::vector<ResultRecord> ConcentratorRows() {
    // `names` fills only field 4 and the input texts. `values` fills fields 3, 4, 6 and 7, which
    // ConcentratorCells puts under the four titles after "Lp.".
    ResultRecord names;
    names[4] = "Nazwy wejść";
    ResultRecord values;
    values[3] = "0a";
    values[4] = "88001234";
    values[6] = "13-03-05";
    values[7] = "14m05s09";
    // Input i gets "100,5" for i = 0 up to "115,5" for i = 15, so no two input values are equal.
    for (int i = 0; i < 16; ++i) {
        names.inputValues(i) = QStringLiteral("Wejście %1").arg(i + 1);
        values.inputValues(i) = QStringLiteral("%1,5").arg(100 + i);
    }
    return {names, values};
}

// One sheet of a workbook: its name and its cells by row.
struct Sheet {
    // Value of the name attribute of the first sheet element in xl/workbook.xml.
    QString name;
    // One list per sheet row, with row 1 at index 0. Each list has exactly the `columns` cells
    // ReadSheet was given, empty where the sheet has no value.
    std::vector<QStringList> rows;
};

// Runs unzip -p, which writes the archive member to standard output, waits up to 10 seconds, and
// returns whatever the process wrote to standard output.
QByteArray Member(const QString& workbook, const QString& member) {
    QProcess process;
    process.start(QStandardPaths::findExecutable("unzip"), {"-p", workbook, member});
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

// Reads the first sheet of an .xlsx workbook with `columns` columns; empty without unzip.
std::optional<Sheet> ReadSheet(const QString& path, int columns) {
    // Without unzip on the path nothing can be read, and callers take the empty result as the cue
    // to skip.
    if (QStandardPaths::findExecutable("unzip").isEmpty()) {
        return std::nullopt;
    }
    Sheet sheet;
    QXmlStreamReader book(Member(path, "xl/workbook.xml"));
    while (book.readNextStartElement() || !book.atEnd()) {
        if (book.isStartElement() && book.name() == u"sheet") {
            sheet.name = book.attributes().value("name").toString();
            break;
        }
        book.readNext();
    }
    // Shared strings in order: each si element starts a new entry, and the text of each t inside
    // it is appended, so an entry split over several runs comes back as one string.
    QStringList shared;
    QXmlStreamReader strings(Member(path, "xl/sharedStrings.xml"));
    while (!strings.atEnd()) {
        strings.readNext();
        if (strings.isStartElement() && strings.name() == u"si") {
            shared << QString();
        } else if (strings.isStartElement() && strings.name() == u"t" && !shared.isEmpty()) {
            shared.last() += strings.readElementText();
        }
    }
    // Only the first worksheet is read. Each cell's r attribute is kept until its v element, whose
    // number is taken as an index into the shared strings.
    QXmlStreamReader cells(Member(path, "xl/worksheets/sheet1.xml"));
    QString reference;
    while (!cells.atEnd()) {
        cells.readNext();
        if (cells.isStartElement() && cells.name() == u"c") {
            reference = cells.attributes().value("r").toString();
        } else if (cells.isStartElement() && cells.name() == u"v") {
            // Column letters count in base 26 from A = 1: for "AB12" the loop gives 1 * 26 + 2 =
            // 28, and the digits left over give row 12.
            int column = 0;
            qsizetype i = 0;
            for (; i < reference.size() && reference[i].isLetter(); ++i) {
                column = column * 26 + (reference[i].unicode() - u'A' + 1);
            }
            const int row = reference.mid(i).toInt();
            const int index = cells.readElementText().toInt();
            // A cell below row 1, outside columns 1 to `columns`, or pointing past the shared
            // strings makes the whole read return nothing.
            if (row < 1 || column < 1 || column > columns || index >= shared.size()) {
                return std::nullopt;
            }
            // Rows are added up to the cell's row, so rows without values in between stay as lists
            // of `columns` empty cells.
            while (static_cast<int>(sheet.rows.size()) < row) {
                sheet.rows.emplace_back(columns, QString());
            }
            sheet.rows[row - 1][column - 1] = shared[index];
        }
    }
    return sheet;
}

// Adds a page made on first use and a save-file responder to the report fixture. Tests set
// `answer` before clicking export and read `requests` afterwards.
class DataTabTest : public reporttest::ReportFixture {
protected:
    void SetUp() override {
        ReportFixture::SetUp();
        // Every save-file request is recorded and answered with the current value of `answer`; the
        // responder this one replaces is kept for TearDown.
        previousResponder_ = platform::SetSaveFileResponder([this](const auto& request) {
            requests.push_back(request);
            return answer;
        });
    }
    void TearDown() override {
        // The previous responder goes back first and the page is destroyed next, both before the
        // base fixture tears down its own state.
        platform::SetSaveFileResponder(previousResponder_);
        page.reset();
        ReportFixture::TearDown();
    }

    // Creates the page on the first call only. Creation sets recordKind back to PRZELICZNIK, so a
    // test that needs another kind must call Page() before setting it.
    CDaneDlg& Page() {
        if (!page) {
            page = std::make_unique<CDaneDlg>();
            EXPECT_TRUE(page->Create(nullptr));
        }
        return *page;
    }

    // The text rows of the grid, `columns` cells each.
    QStringList GridRow(int row) {
        QStringList cells;
        for (int c = 0; c < kGridColumns; ++c) {
            // The grid's text cells form one flat array in row order: cell c of row r is at r * 30
            // + c, so row 2, column 1 is at 61.
            cells << Page().m_grid.TextArray(row * kGridColumns + c);
        }
        return cells;
    }

    // Pads a row with empty strings up to the 30 cells that GridRow always returns; Padded({}) is
    // an all-empty row.
    static QStringList Padded(QStringList cells) {
        while (cells.size() < kGridColumns) {
            cells << QString();
        }
        return cells;
    }

    // A run has been started: the first queue entry has its address.
    static void StartedRun() { theMatrix.ReadingQueue[0].primaryAddress = "01"; }

    // Made by Page() on first use and reset in TearDown.
    std::unique_ptr<CDaneDlg> page;
    // Each save-file request, in the order the exports made them; tests clear it between exports.
    std::vector<platform::SaveFileRequest> requests;
    // Path the responder returns; tests clear it to cancel the save.
    QString answer;

private:
    platform::SaveFileResponder previousResponder_;
};

// Creation forces the record kind to PRZELICZNIK and leaves the export button disabled. A show
// before any run still lays out the titles and one empty row.
TEST_F(DataTabTest, TheCreatedPageWaitsForARun) {
    theMatrix.settings.recordKind = "KONCENTRATOR";
    CDaneDlg& dlg = Page();
    EXPECT_EQ(theMatrix.settings.recordKind, "PRZELICZNIK");
    EXPECT_EQ(dlg.ItemText(1089), "Wyniki odczytu");
    EXPECT_EQ(dlg.m_grid.Cols(), kGridColumns);
    EXPECT_EQ(dlg.Item<platform::FlexGrid>(1233), &dlg.m_grid);
    EXPECT_EQ(dlg.Item<platform::IconButton>(1007), &dlg.m_exportButton);
    EXPECT_FALSE(dlg.IsItemEnabled(1007));
    EXPECT_EQ(dlg.m_exportButton.IconId(), 243);
    EXPECT_EQ(dlg.m_exportButton.toolTip(), "Eksport do arkusza");
    EXPECT_FALSE(dlg.m_exportButton.IsFlat());

    // Shown before any run: the titles and one empty row; the button stays disabled.
    dlg.ShowPage(true);
    EXPECT_EQ(dlg.m_grid.Rows(), 2);
    EXPECT_EQ(GridRow(0), Padded(CalculatorTitles(false)));
    EXPECT_EQ(GridRow(1), Padded({}));
    EXPECT_FALSE(dlg.IsItemEnabled(1007));
    // Clicking the disabled button must not reach the save dialog, so no request is recorded.
    dlg.m_exportButton.click();
    EXPECT_TRUE(requests.empty());
    dlg.OnCancel();
    EXPECT_TRUE(dlg.isVisible()) << "Esc does nothing";
}

// Three results, the middle one an error row, are shown once per column set. The grid has the
// title row, one row per result and a trailing empty row, 5 rows in all.
TEST_F(DataTabTest, CalculatorLayout) {
    const std::vector<ResultRecord> rows = {CalculatorRow(1, "Budynek A"),
                                            ErrorRow("05", "Lokal 5"), CalculatorRow(3, "")};
    SetRows(rows);
    StartedRun();
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "basic");
        theMatrix.settings.extendedColumns = extended ? 1 : 0;
        // The flag given is the negation of the current visibility; either way the grid must come
        // out filled.
        Page().ShowPage(!Page().isVisible());
        // 26 columns for the basic set and 30 for the extended one, as worked out under
        // CalculatorTitles.
        EXPECT_EQ(Page().m_columnCount, extended ? 30 : 26);
        ASSERT_EQ(Page().m_grid.Rows(), 5);
        EXPECT_EQ(GridRow(0), Padded(CalculatorTitles(extended)));
        for (int r = 1; r <= 3; ++r) {
            EXPECT_EQ(GridRow(r), Padded(CalculatorCells(r, rows[r - 1], extended))) << r;
        }
        EXPECT_EQ(GridRow(4), Padded({}));
        EXPECT_TRUE(Page().IsItemEnabled(1007));
        EXPECT_EQ(Page().m_exportButton.IconId(), 234);
    }
}

TEST_F(DataTabTest, ConcentratorLayout) {
    const std::vector<ResultRecord> rows = ConcentratorRows();
    SetRows(rows);
    // Set to 1 on purpose: the 21 concentrator columns must still come out unchanged.
    theMatrix.settings.extendedColumns = 1; // no extended columns for concentrators
    // Created before the kind is set, because creation sets recordKind back to PRZELICZNIK.
    Page();
    theMatrix.settings.recordKind = "KONCENTRATOR";
    Page().ShowPage(true);
    // Title row, the names row, the values row and one empty row.
    ASSERT_EQ(Page().m_grid.Rows(), 4);
    EXPECT_EQ(GridRow(0), Padded(ConcentratorTitles()));
    EXPECT_EQ(GridRow(1), Padded(ConcentratorCells(1, rows[0])));
    EXPECT_EQ(GridRow(2), Padded(ConcentratorCells(2, rows[1])));
    EXPECT_EQ(GridRow(3), Padded({}));

    // Any other kind: the grid keeps its size and stays empty.
    theMatrix.settings.recordKind = "przelicznik";
    // Kinds are told apart with case: lower-case "przelicznik" counts as another kind, not as the
    // calculator.
    Page().ShowPage(false);
    EXPECT_EQ(Page().m_grid.Rows(), 4);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(GridRow(r), Padded({})) << r;
    }
}

// The first show comes before any run, so the button is off. Once StartedRun gives the queue an
// address, the next show enables it.
TEST_F(DataTabTest, EveryShowAndHideRefillsAndTheButtonStaysEnabled) {
    Page().ShowPage(true);
    EXPECT_FALSE(Page().IsItemEnabled(1007));
    SetRows({CalculatorRow(1, "a"), CalculatorRow(2, "b")});
    StartedRun();
    Page().ShowPage(false);
    EXPECT_EQ(Page().m_grid.Rows(), 4);
    EXPECT_EQ(GridRow(2)[1], "b");
    EXPECT_TRUE(Page().IsItemEnabled(1007));

    SetRows({CalculatorRow(7, "c")});
    // Clearing the queue entry again does not disable the button, and the refill shrinks the grid
    // from 4 rows to 3.
    theMatrix.ReadingQueue[0] = AddressRecord{};
    Page().ShowPage(true);
    EXPECT_EQ(Page().m_grid.Rows(), 3);
    EXPECT_EQ(GridRow(1)[1], "c");
    EXPECT_EQ(GridRow(2), Padded({})) << "nothing of the fill before is left";
    EXPECT_TRUE(Page().IsItemEnabled(1007)) << "nothing disables the button again";
}

// Each column set gets one click, which gives one save request whose default name carries the
// click's clock reading and one information box. The workbook holds the grid without its "Lp."
// column and without the trailing empty row.
TEST_F(DataTabTest, TheExportWritesTheShownColumnsAfterTheUsersChoice) {
    const std::vector<ResultRecord> rows = {CalculatorRow(1, "Budynek A"),
                                            ErrorRow("05", "Lokal 5")};
    SetRows(rows);
    StartedRun();
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "basic");
        theMatrix.settings.extendedColumns = extended ? 1 : 0;
        requests.clear();
        // Cleared so that the single box counted below belongs to this pass.
        boxes.Clear();
        answer = dir.FilePath(extended ? "rozszerzone.xlsx" : "wyniki.xlsx");
        Page().ShowPage(!Page().isVisible());
        const std::int64_t before = Now();
        Page().m_exportButton.click();
        const std::int64_t after = Now();

        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0];
        EXPECT_TRUE(request.defaultName.startsWith("Data/CalaM-"));
        EXPECT_TRUE(request.defaultName.endsWith(".xlsx"));
        // `moment` is the second, between `before` and `after`, that the default name and the
        // sheet name are checked against below.
        const auto moment = MomentIn(request.defaultName, before, after);
        ASSERT_TRUE(moment.has_value()) << request.defaultName.toStdString();
        EXPECT_EQ(request.defaultName,
                  QStringLiteral("Data/CalaM-%1 %2.xlsx")
                      .arg(FormatShortDateYmd(*moment), FormatTimeHms(*moment)));
        EXPECT_EQ(request.filter, "Odczyty (*.xlsx)");
        EXPECT_EQ(request.defaultExtension, "xlsx");
        EXPECT_EQ(request.owner, Page().window());

        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, "Zapisano arkusz.");
        EXPECT_EQ(calls[0].title, "Excel");
        EXPECT_EQ(calls[0].type, platform::mb::Ok | platform::mb::IconInformation);

        // 25 or 29: the grid's 26 or 30 columns less "Lp.".
        const int columns = extended ? 29 : 25;
        const auto sheet = ReadSheet(answer, columns);
        if (!sheet) {
            // GTEST_SKIP returns from the test, so a missing unzip also skips the extended pass.
            GTEST_SKIP() << "unzip is not installed; the workbook is not read";
        }
        // The sheet name takes the same second in local time, down to minutes, with underscores
        // between the fields.
        const QDateTime local = QDateTime::fromSecsSinceEpoch(*moment, Qt::LocalTime);
        EXPECT_EQ(sheet->name, local.toString("yyyy_MM_dd_HH_mm"))
            << "the sheet is named after the same clock reading";
        // Titles and two results; the grid's empty last row is not written.
        ASSERT_EQ(sheet->rows.size(), 3u);
        EXPECT_EQ(sheet->rows[0], CalculatorTitles(extended).mid(1));
        EXPECT_EQ(sheet->rows[1], CalculatorCells(1, rows[0], extended).mid(1));
        EXPECT_EQ(sheet->rows[2], CalculatorCells(2, rows[1], extended).mid(1));
    }
}

// The default name gets "K-" before "CalaM-", and the sheet has 20 columns: the 21 concentrator
// titles less "Lp.".
TEST_F(DataTabTest, AConcentratorExportHasTwentyColumnsAndItsOwnName) {
    const std::vector<ResultRecord> rows = ConcentratorRows();
    SetRows(rows);
    StartedRun();
    // Created before the kind is set, since creation resets it.
    Page();
    theMatrix.settings.recordKind = "KONCENTRATOR";
    Page().ShowPage(true);
    answer = dir.FilePath("k.xlsx");
    const std::int64_t before = Now();
    Page().m_exportButton.click();
    ASSERT_EQ(requests.size(), 1u);
    const auto moment = MomentIn(requests[0].defaultName, before, Now());
    ASSERT_TRUE(moment.has_value());
    EXPECT_EQ(requests[0].defaultName,
              QStringLiteral("Data/K-CalaM-%1 %2.xlsx")
                  .arg(FormatShortDateYmd(*moment), FormatTimeHms(*moment)));
    const auto sheet = ReadSheet(answer, 20);
    if (!sheet) {
        GTEST_SKIP() << "unzip is not installed; the workbook is not read";
    }
    ASSERT_EQ(sheet->rows.size(), 3u);
    EXPECT_EQ(sheet->rows[0], ConcentratorTitles().mid(1));
    EXPECT_EQ(sheet->rows[1], ConcentratorCells(1, rows[0]).mid(1));
    EXPECT_EQ(sheet->rows[2], ConcentratorCells(2, rows[1]).mid(1));
}

// Rows stored after the show are not exported: the sheet holds "a" and "b", not the single new
// row.
TEST_F(DataTabTest, TheExportWritesTheGridAsLastFilled) {
    SetRows({CalculatorRow(1, "a"), CalculatorRow(2, "b")});
    StartedRun();
    Page().ShowPage(true);
    // A run ends while the page is shown: the grid keeps its fill until the next show.
    SetRows({CalculatorRow(5, "new")});
    answer = dir.FilePath("w.xlsx");
    Page().m_exportButton.click();
    // 25 columns, because the basic set was in force when the grid was filled.
    const auto sheet = ReadSheet(answer, 25);
    if (!sheet) {
        GTEST_SKIP() << "unzip is not installed; the workbook is not read";
    }
    ASSERT_EQ(sheet->rows.size(), 3u);
    EXPECT_EQ(sheet->rows[1][0], "a");
    EXPECT_EQ(sheet->rows[2][0], "b");
}

TEST_F(DataTabTest, TheExportKeepsTheLayoutOfTheLastFill) {
    // What the data store says at the click differs from the grid's last fill: a run of the
    // other kind, or another column set, ended while the page was shown.
    struct Case {
        const char* what;
        const char* filledKind;
        int filledExtended;
        const char* clickKind;
        int clickExtended;
        // Columns the sheet must have, taken from the layout of the fill: 25 basic, 29 extended,
        // 20 concentrator.
        int columns;
        // Start of the default file name, which also follows the fill and not the click.
        const char* prefix;
    };
    const Case cases[] = {
        {"concentrator run after a calculator fill", "PRZELICZNIK", 0, "KONCENTRATOR", 0, 25,
         "Data/CalaM-"},
        {"calculator run after a concentrator fill", "KONCENTRATOR", 1, "PRZELICZNIK", 1, 20,
         "Data/K-CalaM-"},
        {"extended set after a basic fill", "PRZELICZNIK", 0, "PRZELICZNIK", 1, 25, "Data/CalaM-"},
        {"basic set after an extended fill", "PRZELICZNIK", 1, "PRZELICZNIK", 0, 29, "Data/CalaM-"},
    };
    const std::vector<ResultRecord> calculatorRows = {CalculatorRow(1, "a"), CalculatorRow(2, "b")};
    const std::vector<ResultRecord> concentratorRows = ConcentratorRows();
    // One StartedRun and one page serve every case; each case refills the page with a show.
    StartedRun();
    Page();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool concentrator = QString(c.filledKind) == "KONCENTRATOR";
        const bool extended = c.filledExtended == 1;
        const auto& rows = concentrator ? concentratorRows : calculatorRows;
        SetRows(rows);
        theMatrix.settings.recordKind = c.filledKind;
        theMatrix.settings.extendedColumns = c.filledExtended;
        // The grid is filled with the case's kind and set. The store is then changed to the
        // click's kind and set and to three new rows, none of which may reach the workbook.
        Page().ShowPage(!Page().isVisible());
        theMatrix.settings.recordKind = c.clickKind;
        theMatrix.settings.extendedColumns = c.clickExtended;
        SetRows({CalculatorRow(9, "new"), CalculatorRow(8, "new"), CalculatorRow(7, "new")});
        requests.clear();
        // Named by the expected column count. The two 25-column cases share 25.xlsx, which is read
        // right after each export.
        answer = dir.FilePath(QStringLiteral("%1.xlsx").arg(c.columns));
        Page().m_exportButton.click();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].defaultName.startsWith(c.prefix))
            << requests[0].defaultName.toStdString();
        // Read 30 columns wide, so cells past the layout are caught by the checks below instead of
        // failing the read.
        const auto sheet = ReadSheet(answer, 30);
        if (!sheet) {
            GTEST_SKIP() << "unzip is not installed; the workbook is not read";
        }
        // Exactly the grid shown: its titles and rows, columns 1 to the layout's last.
        ASSERT_EQ(sheet->rows.size(), 3u);
        std::vector<QStringList> expected;
        if (concentrator) {
            expected = {ConcentratorTitles().mid(1), ConcentratorCells(1, rows[0]).mid(1),
                        ConcentratorCells(2, rows[1]).mid(1)};
        } else {
            expected = {CalculatorTitles(extended).mid(1),
                        CalculatorCells(1, rows[0], extended).mid(1),
                        CalculatorCells(2, rows[1], extended).mid(1)};
        }
        for (std::size_t r = 0; r < expected.size(); ++r) {
            // Checks the expected rows themselves against the case's `columns` before comparing
            // the sheet.
            ASSERT_EQ(expected[r].size(), c.columns);
            EXPECT_EQ(sheet->rows[r].mid(0, c.columns), expected[r]) << "row " << r;
            EXPECT_EQ(sheet->rows[r].mid(c.columns), QStringList(30 - c.columns, QString()))
                << "nothing beyond the layout, row " << r;
        }
    }
}

// With no results the sheet holds the title row alone, and one box is still shown.
TEST_F(DataTabTest, NoResultsGiveTheHeaderRowAlone) {
    StartedRun();
    Page().ShowPage(true);
    answer = dir.FilePath("pusty.xlsx");
    Page().m_exportButton.click();
    EXPECT_EQ(boxes.Count(), 1u);
    const auto sheet = ReadSheet(answer, 25);
    if (!sheet) {
        GTEST_SKIP() << "unzip is not installed; the workbook is not read";
    }
    ASSERT_EQ(sheet->rows.size(), 1u);
    EXPECT_EQ(sheet->rows[0], CalculatorTitles(false).mid(1));
}

// An empty answer writes nothing and shows no box, and the folder keeps only language.ini.
TEST_F(DataTabTest, CancelWritesNothingAndAFailureShowsTheWritersText) {
    SetRows({CalculatorRow(1, "a")});
    StartedRun();
    theMatrix.selectionName = "Sieć/1:a";
    Page().ShowPage(true);
    answer.clear();
    Page().m_exportButton.click();
    ASSERT_EQ(requests.size(), 1u);
    // The default name starts from theMatrix.selectionName with "/" and ":" turned into "_".
    EXPECT_TRUE(requests[0].defaultName.startsWith("Data/Sieć_1_a-"))
        << "a plain file name in the Data folder";
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files), QStringList{"language.ini"});

    // A path in a folder that does not exist gives one box naming both the file and the folder,
    // titled with the program name, and creates no file.
    answer = dir.FilePath("brak/w.xlsx");
    Page().m_exportButton.click();
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, QStringLiteral("Nie można zapisać arkusza %1: folder %2 nie istnieje.")
                                 .arg(answer, dir.FilePath("brak")));
    EXPECT_EQ(calls[0].title, platform::ProgramName());
    EXPECT_EQ(calls[0].type, platform::mb::Ok);
    EXPECT_FALSE(QFileInfo::exists(answer));
}

// An export over an old workbook that cannot be replaced (past a file-size limit, or
// read-only by its mode bits) keeps it byte for byte and shows the writer's text naming it.
TEST_F(DataTabTest, AnExportThatCannotBeWrittenKeepsTheOldWorkbook) {
    // Two ways the write fails: a 256-byte file-size limit on a writable old file, and a read-only
    // old file under a limit of 1 << 30 bytes.
    SetRows({CalculatorRow(1, "a"), CalculatorRow(2, "b")});
    StartedRun();
    Page().ShowPage(true);
    answer = dir.FilePath("wyniki.xlsx");
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "size limit");
        // Removed first so that each pass writes its old content anew and sets its own mode bits.
        QFile::remove(answer);
        ASSERT_TRUE(testsupport::WriteBytes(answer, "OLD CONTENT"));
        ASSERT_TRUE(QFile::setPermissions(answer, readOnly ? QFile::ReadOwner
                                                           : QFile::ReadOwner | QFile::WriteOwner));
        // Listed with hidden files before the click, so the check after it shows the failed export
        // left no extra file behind.
        const QStringList entries = QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden);
        const auto outcome = testsupport::BoxesUnderFileSizeLimit(
            readOnly ? 1 << 30 : 256, boxes, [this] { Page().m_exportButton.click(); });
        ASSERT_TRUE(outcome.has_value());
        const QStringList& seen = *outcome;
        // `seen` holds the box's text and then its title: the text must name the file, and the
        // title is the program name.
        ASSERT_EQ(seen.size(), 2) << seen.join(u'|').toStdString();
        EXPECT_TRUE(seen[0].contains(answer)) << seen[0].toStdString();
        EXPECT_EQ(seen[1], platform::ProgramName());
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "OLD CONTENT");
        EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden), entries);
    }
}

} // namespace
