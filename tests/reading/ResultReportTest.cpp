/*
 * Tests theMatrix.ExportResultsText, which writes two UTF-16LE files into the Data folder, both
 * named from selectionName and the current date and time: a fixed-width report (".txt") and a
 * table file (" format.txt"). The expected lines are rebuilt separately with the C library's
 * swprintf through Printf: FixedFormat gives the fixed-width layout, and TableLines gives the
 * table layout, whose cell widths follow the title lengths. Both take their titles and cells from
 * kTitleColumns, so both files share one column order. Export runs the report, finds both files by
 * a time stamp between the seconds before and after the call, and splits them into CR LF lines.
 * The tests vary settings.extendedColumns, the language texts, the rows, the Data folder and the
 * file-size limit. They also cover AppendCyclicLog, report::DataPath and report::Field.
 */
#include "reading/ReportFiles.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/reading/ReportOracle.h"
#include "tests/reading/ReportTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

using reporttest::CalculatorRow;
using reporttest::CrLfLines;
using reporttest::ErrorRow;
using reporttest::MomentIn;
using reporttest::Now;
using reporttest::Printf;
using reporttest::ReadUtf16;

namespace {

// The fixed-width line format of the report, as a format text.
QString FixedFormat(bool extended) {
    // Each "%W.Ps" field cuts its value at P characters, pads it on the left to W, and is followed
    // by one blank. The 23 basic widths add up to 275, which makes 298 characters before the
    // description.
    QString format = QStringLiteral(
        "%13.13s %14.13s %11.10s %11.10s %9.8s %13.12s %20.19s %10.9s %10.9s %10.9s %10.9s "
        "%10.9s %10.9s %10.9s %14.13s %19.18s %7.6s %10.9s %12.11s %16.15s %10.9s %16.15s "
        "%10.9s ");
    // The extended part opens with a blank of its own and adds 4 × (9 + 1) characters, so the
    // fields now end at 339 instead of 298.
    if (extended) {
        format += QStringLiteral(" %9.8s %9.8s %9.8s %9.8s ");
    }
    // The description comes last, between two blanks. It is uncut and unpadded, so it starts at
    // 299 (basic) or 340 (extended).
    return format + QStringLiteral(" %s ");
}

// One report column: its ResultRecord column, its title key, and the "W.P" text the table file
// uses for a title shorter than W.
struct TitleColumn {
    int column;
    int key; // TAB2 key; 0 for the titles T1..T4
    const char* defaultText;
};

// The entries are in report order. The 23 columns below 58 form the basic report and the four at
// 58–61 are the extended columns. Columns 12–15 have key 0 and take their titles from
// extraColumnTitles[0..3].
constexpr TitleColumn kTitleColumns[] = {
    {3, 6, "11.13"},   {4, 7, "12.14"},   {5, 8, "9.11"},    {6, 9, "8.10"},    {7, 10, "8.10"},
    {8, 11, "10.12"},  {9, 26, "19.21"},  {10, 12, "9.11"},  {11, 13, "8.10"},  {12, 0, "10.12"},
    {13, 0, "10.12"},  {14, 0, "10.12"},  {15, 0, "10.12"},  {16, 14, "8.10"},  {17, 24, "13.15"},
    {18, 27, "18.20"}, {19, 15, "10.12"}, {20, 25, "10.12"}, {21, 16, "11.13"}, {22, 28, "15.17"},
    {23, 17, "9.11"},  {24, 29, "15.17"}, {25, 18, "9.11"},  {58, 19, "8.10"},  {59, 20, "8.10"},
    {60, 21, "8.10"},  {61, 22, "8.10"},
};

// The report's titles in column order, as the store looks them up, then the description's.
QStringList Titles(bool extended) {
    QStringList titles;
    for (const auto& c : kTitleColumns) {
        // A break is enough here, because the columns from 58 upward are the last entries.
        if (c.column >= 58 && !extended) {
            break;
        }
        titles << (c.key != 0 ? theMatrix.texts.GetValue(c.key, "TAB2")
                              : theMatrix.extraColumnTitles[c.column - 12]);
    }
    // Key 4 is the description title, matching the last " %s " field of both layouts.
    return titles << theMatrix.texts.GetValue(4, "TAB2");
}

QStringList RowTexts(const ResultRecord& row, bool extended) {
    QStringList texts;
    for (const auto& c : kTitleColumns) {
        if (c.column >= 58 && !extended) {
            break;
        }
        // The cells follow the same order as Titles, so title i and cell i fill the same field.
        texts << row[c.column];
    }
    return texts << row[0];
}

// The table file built the way its layout is specified: a cell format per column from the
// trimmed title length, and the description cell rewritten for every row.
QStringList TableLines(bool extended, const std::vector<ResultRecord>& rows) {
    const QStringList titles = Titles(extended);
    QString layout;
    // The loop stops before the last title, which is the description's. Its cell is written
    // without a width and is rebuilt for each row.
    for (qsizetype i = 0; i + 1 < titles.size(); ++i) {
        const QString defaultText = QString::fromLatin1(kTitleColumns[i].defaultText);
        // The width is the text before the dot; for example, "11.13" gives 11.
        const int defaultWidth = defaultText.section(u'.', 0, 0).toInt();
        const int length = static_cast<int>(titles[i].trimmed().size());
        layout += i == 0 ? QStringLiteral("%") : QStringLiteral(" %");
        // A trimmed title shorter than the default width keeps the default field. Otherwise the
        // width becomes the trimmed length and the precision that length + 2. For example, "Adres
        // odpowiedzi M-Bus" (22 characters) gives "%22.24s", and " %22.24s |" makes a 25-character
        // cell.
        layout += length < defaultWidth ? defaultText
                                        : QStringLiteral("%1.%2").arg(length).arg(length + 2);
        // With only default fields, the widths add up to 252. Each cell adds a blank and a bar,
        // and each cell after the first adds a leading blank: 252 + 46 + 22 = 320, so the last bar
        // sits at 319.
        layout += QStringLiteral("s |");
    }
    layout += QStringLiteral(" %s ");
    QStringList lines{Printf(layout, titles)};
    // The rule under the titles is 12 characters longer than the title line.
    lines << QString(lines[0].size() + 12, u'-');
    for (const auto& row : rows) {
        // This cuts the layout just after its last '%', dropping the previous row's description
        // spec (or the title's "s "). Each row then appends a spec sized to its own description.
        layout = layout.left(layout.lastIndexOf(u'%') + 1);
        const auto length = row[0].size();
        // For a description of length L this gives "%L+1.Ls ". For example, "a" gives "%2.1s ",
        // which with the blank before the '%' makes "  a ". An empty description gives "%1.0s ",
        // so the row ends with "|" and three blanks.
        layout += QStringLiteral("%1.%2s ").arg(length + 1).arg(length);
        lines << Printf(layout, RowTexts(row, extended));
    }
    return lines;
}

// The titles and every row use the same format, so each line of the fixed-width file has the same
// field positions.
QStringList FixedLines(bool extended, const std::vector<ResultRecord>& rows) {
    QStringList lines{Printf(FixedFormat(extended), Titles(extended))};
    for (const auto& row : rows) {
        lines << Printf(FixedFormat(extended), RowTexts(row, extended));
    }
    return lines;
}

class ResultReportTest : public reporttest::ReportFixture {
protected:
    struct Report {
        QString fixedName; // file names in the Data folder
        QString tableName;
        QStringList fixed; // lines without their CR LF
        QStringList table;
    };

    // Runs the report and reads both files it wrote.
    Report Export() {
        // The seconds before and after the call bound the time stamp that the file names must
        // contain.
        const std::int64_t before = Now();
        EXPECT_EQ(theMatrix.ExportResultsText(), 0);
        const std::int64_t after = Now();
        EXPECT_EQ(theMatrix.fileOpened, 1);
        const QStringList files = DataFiles();
        EXPECT_EQ(files.size(), 2) << files.join(", ").toStdString();
        Report report;
        for (const auto& name : files) {
            // MomentIn tries each second in [before, after] and returns the first whose date and
            // time text appears in the name.
            const auto moment = MomentIn(name, before, after);
            EXPECT_TRUE(moment.has_value()) << name.toStdString();
            if (!moment) {
                continue;
            }
            const QString stem = QStringLiteral("%1-%2 %3")
                                     .arg(theMatrix.selectionName, FormatShortDateYmd(*moment),
                                          FormatTimeHms(*moment));
            const auto text = ReadUtf16(dir.FilePath("Data/" + name));
            EXPECT_TRUE(text.has_value());
            EXPECT_FALSE(text->startsWith(QChar(0xFEFF))) << "no byte-order mark";
            const auto lines = CrLfLines(text.value_or(QString()));
            EXPECT_TRUE(lines.has_value()) << "every line ends with CR LF";
            // The two files share the stem and differ only in their ending. Any other name in Data
            // is a failure.
            if (name == stem + " format.txt") {
                report.tableName = name;
                report.table = lines.value_or(QStringList());
            } else if (name == stem + ".txt") {
                report.fixedName = name;
                report.fixed = lines.value_or(QStringList());
            } else {
                ADD_FAILURE() << "unexpected file " << name.toStdString();
            }
        }
        return report;
    }
};

TEST_F(ResultReportTest, BothFilesHoldTitlesAndEveryRowInTheirLayouts) {
    ASSERT_TRUE(MakeDataFolder());
    const std::vector<ResultRecord> rows = {
        CalculatorRow(1, "Budynek A, lokal 12"),
        ErrorRow("05", "Łódź, ul. Piotrkowska 3"),
        CalculatorRow(7, "Węzeł cieplny"),
    };
    SetRows(rows);
    // Data is removed and made again on each pass, so Export finds only the two files of that
    // pass.
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "basic");
        theMatrix.settings.extendedColumns = extended ? 1 : 0;
        QDir(dir.FilePath("Data")).removeRecursively();
        ASSERT_TRUE(MakeDataFolder());
        const Report report = Export();
        EXPECT_EQ(report.fixed, FixedLines(extended, rows));
        EXPECT_EQ(report.table, TableLines(extended, rows));
        ASSERT_EQ(report.fixed.size(), 4);
        ASSERT_EQ(report.table.size(), 5);
        // The description starts where FixedFormat's fields end: 298 + 1 (basic) or 339 + 1
        // (extended).
        const int descriptionAt = extended ? 340 : 299;
        EXPECT_EQ(report.fixed[1].indexOf("Budynek A"), descriptionAt);
        EXPECT_EQ(report.fixed[1].size(), descriptionAt + rows[0][0].size() + 1);
        EXPECT_EQ(report.fixed[0].indexOf("Opis"), descriptionAt);
        // The silent meter: its address, "NULL", blanks, its description last.
        EXPECT_EQ(report.fixed[2].left(29),
                  QString(11, u' ') + "05 " + QString(10, u' ') + "NULL ");
        EXPECT_EQ(report.fixed[2].mid(29, descriptionAt - 29).trimmed(), "");
        EXPECT_EQ(report.fixed[2].mid(descriptionAt), "Łódź, ul. Piotrkowska 3 ");
        // Titles within their default widths keep every bar at its place.
        const int lastBar = extended ? 363 : 319;
        for (const auto& line : report.table.mid(2)) {
            EXPECT_EQ(line.lastIndexOf(u'|'), lastBar) << line.toStdString();
        }
        // After the last bar come a blank, "Opis" and a blank, so the line is lastBar + 3 + 4
        // characters long.
        EXPECT_EQ(report.table[0].size(), (extended ? 366 : 322) + 4);
        EXPECT_EQ(report.table[1], QString(report.table[0].size() + 12, u'-'));
        // table[3] is the error row: index 0 holds the titles, index 1 the rule, index 2 the first
        // row. Its 23-character description uses "%24.23s ", which adds one blank before it.
        EXPECT_EQ(report.table[3].mid(lastBar + 1), "  Łódź, ul. Piotrkowska 3 ");
    }
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(ResultReportTest, LongTitlesAndValuesWidenOrCutTheirCells) {
    // Long titles and a title with blanks around it (kept by its quotes).
    QByteArray language(reporttest::kLanguage);
    // The language file is rewritten before the first lookup of this test, so the new titles are
    // the ones in effect.
    language.replace("6=Adres\n", "6=Adres odpowiedzi M-Bus\n");
    language.replace("8=Status\n", "8=\"   Stan   \"\n");
    language.replace("12=Energia\n", "12=\"  Energia całkowita  \"\n");
    ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), language));
    // The quotes are dropped but the blanks inside them are kept. Trimmed, "Stan" has 4
    // characters, fewer than its default width 9, so its cell keeps the "9.11" field.
    ASSERT_EQ(theMatrix.texts.GetValue(8, "TAB2"), "   Stan   ");
    ASSERT_TRUE(MakeDataFolder());

    ResultRecord row = CalculatorRow(2, "");
    row[3] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"; // far beyond every width
    row[4] = QString(13, u'4');                      // width 12 + 1
    row[5] = QString(11, u'5');                      // width 9 + 2
    row[6] = QString(11, u'6');                      // width 8 + 3: cut
    // The energy title trims to 18 characters (not less than its default width 10), which gives
    // "%18.20s" and cuts this 25-character value to 20.
    row[10] = QString(25, u'e');                     // the widened energy cell
    row[25] = "Δ 12,5";
    const std::vector<ResultRecord> rows = {row, CalculatorRow(3, "x")};
    SetRows(rows);
    const Report report = Export();
    EXPECT_EQ(report.fixed, FixedLines(false, rows));
    EXPECT_EQ(report.table, TableLines(false, rows));
    ASSERT_EQ(report.table.size(), 4);
    // The widened address title heads a cell of 22 characters in every line.
    EXPECT_TRUE(report.table[0].startsWith("Adres odpowiedzi M-Bus |"));
    // The second row's address is CalculatorRow(3)'s "03", right-aligned in the 22-wide cell.
    EXPECT_TRUE(report.table[3].startsWith(QString(20, u' ') + "03 |"));
    EXPECT_TRUE(report.table[2].startsWith("0123456789ABCDEFGHIJKLMN |")) << "cut at width + 2";
    // The fixed-width file cuts the long title at its field's precision.
    EXPECT_TRUE(report.fixed[0].startsWith("Adres odpowie ")) << report.fixed[0].toStdString();
    // An empty description ends both rows with three blanks.
    EXPECT_TRUE(report.table[2].endsWith("|   "));
    // row[25] fills the last "%10.9s " field. The empty description then adds " " + "" + " ",
    // which makes three blanks at the end.
    EXPECT_TRUE(report.fixed[1].endsWith("Δ 12,5   "));
}

TEST_F(ResultReportTest, EveryFieldIsCutAtItsPrecision) {
    ResultRecord wide;
    // Every cell is 32 or 33 characters, longer than any precision. The 'ż' characters check that
    // precision counts characters rather than bytes.
    for (int c = 0; c < ResultRecord::kColumns; ++c) {
        wide[c] = QStringLiteral("%1:").arg(c) + QString(30, u'ż');
    }
    const std::vector<ResultRecord> rows = {wide};
    SetRows(rows);
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "basic");
        theMatrix.settings.extendedColumns = extended ? 1 : 0;
        QDir(dir.FilePath("Data")).removeRecursively();
        ASSERT_TRUE(MakeDataFolder());
        const Report report = Export();
        EXPECT_EQ(report.fixed, FixedLines(extended, rows));
        EXPECT_EQ(report.table, TableLines(extended, rows));
    }
}

TEST_F(ResultReportTest, NoRowsGiveTheTitlesAlone) {
    ASSERT_TRUE(MakeDataFolder());
    const Report report = Export();
    // With no rows, the table file holds only its title line and rule, and the fixed-width file
    // only its title line.
    EXPECT_EQ(report.table.size(), 2);
    EXPECT_EQ(report.fixed.size(), 1);
    EXPECT_EQ(report.fixed, FixedLines(false, {}));
}

TEST_F(ResultReportTest, MissingTextsKeepTheLayout) {
    // Without the language file every keyed title is empty. The blank extraColumnTitles also leave
    // columns 12–15 without titles.
    ASSERT_TRUE(QFile::remove(dir.FilePath("language.ini")));
    theMatrix.extraColumnTitles = {};
    ASSERT_TRUE(MakeDataFolder());
    const Report report = Export();
    ASSERT_EQ(report.fixed.size(), 1);
    // The empty fields give 298 blanks, and the empty description adds one blank on each side.
    EXPECT_EQ(report.fixed[0], QString(298 + 2, u' '));
    ASSERT_EQ(report.table.size(), 2);
    // The default widths give 320 characters up to and including the last bar, plus two blanks
    // around the empty description.
    EXPECT_EQ(report.table[0].size(), 322);
    EXPECT_EQ(report.table[0].lastIndexOf(u'|'), 319);
}

TEST_F(ResultReportTest, AMissingDataFolderIsReportedAndCreatesNothing) {
    SetRows({CalculatorRow(1, "a")});
    const std::int64_t before = Now();
    // A failure returns -1 and leaves fileOpened at 0. The Data folder is not created.
    EXPECT_EQ(theMatrix.ExportResultsText(), -1);
    const std::int64_t after = Now();
    EXPECT_EQ(theMatrix.fileOpened, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.FilePath("Data")));
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, platform::mb::Ok | platform::mb::IconError);
    const QStringList parts = calls[0].text.split(u'\n');
    ASSERT_EQ(parts.size(), 3) << calls[0].text.toStdString();
    EXPECT_EQ(parts[0], "Nie można otworzyć pliku:");
    // The box names the table file, because that file is opened first. The third line carries the
    // errno of the failed open.
    EXPECT_TRUE(parts[1].startsWith("Data/CalaM-"));
    EXPECT_TRUE(parts[1].endsWith(" format.txt"));
    EXPECT_TRUE(MomentIn(parts[1], before, after).has_value());
    EXPECT_EQ(parts[2], QStringLiteral(" errno: %1").arg(ENOENT));
}

TEST_F(ResultReportTest, TheReportsRunOnTheReadingWorker) {
    SetRows({CalculatorRow(1, "a")});
    // Without the Data folder both reports ask their boxes from the worker, which waits.
    std::atomic<bool> done = false;
    int exported = 0;
    int appended = 0;
    // Both calls run on a thread other than the GUI thread. The recorder notes that for each box.
    std::thread worker([&] {
        exported = theMatrix.ExportResultsText();
        appended = theMatrix.AppendCyclicLog();
        done = true;
    });
    const bool finished = testsupport::WaitUntil([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(exported, -1);
    EXPECT_EQ(appended, -1);
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].fromGuiThread);
    // AppendCyclicLog's box names its fixed "Odczyty" file and has no errno line.
    EXPECT_EQ(calls[1].text, "Nie można otworzyć pliku:\nData/CalaM-Odczyty.txt");

    ASSERT_TRUE(MakeDataFolder());
    done = false;
    std::thread second([&] {
        exported = theMatrix.ExportResultsText();
        appended = theMatrix.AppendCyclicLog();
        done = true;
    });
    second.join();
    EXPECT_EQ(exported, 0);
    EXPECT_EQ(appended, 0);
    // The two report files plus the cyclic log file.
    EXPECT_EQ(DataFiles().size(), 3);
}

TEST_F(ResultReportTest, AFixedWidthFileThatCannotBeWrittenIsReported) {
    ASSERT_TRUE(MakeDataFolder());
    SetRows({CalculatorRow(1, "a")});
    // Folders in the way of the fixed-width file for the next seconds.
    const std::int64_t before = Now();
    // Folders named like the fixed-width file are made for 21 seconds, so whichever second the
    // report stamps, opening that file fails with EISDIR.
    for (std::int64_t t = before; t <= before + 20; ++t) {
        ASSERT_TRUE(QDir(dir.FilePath("Data"))
                        .mkdir(QStringLiteral("CalaM-%1 %2.txt")
                                   .arg(FormatShortDateYmd(t), FormatTimeHms(t))));
    }
    EXPECT_EQ(theMatrix.ExportResultsText(), -1);
    EXPECT_EQ(theMatrix.fileOpened, 0);
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    const QStringList parts = calls[0].text.split(u'\n');
    ASSERT_EQ(parts.size(), 3);
    EXPECT_TRUE(parts[1].endsWith(".txt") && !parts[1].endsWith("format.txt"));
    EXPECT_EQ(parts[2], QStringLiteral(" errno: %1").arg(EISDIR));
    // The table file, written before, is whole.
    const QStringList files = DataFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(" format.txt"));
    const auto table = ReadUtf16(dir.FilePath("Data/" + files[0]));
    ASSERT_TRUE(table.has_value());
    // The table file is opened and written before the fixed-width file, so its full content is
    // still expected after the failure.
    EXPECT_EQ(CrLfLines(*table).value_or(QStringList()),
              TableLines(false, {CalculatorRow(1, "a")}));
}

TEST_F(ResultReportTest, AWriteThatFailsKeepsTheOldFilesAndShowsABox) {
    ASSERT_TRUE(MakeDataFolder());
    SetRows({CalculatorRow(1, "a"), CalculatorRow(2, "b")});
    // Old files of the names the report takes in the next seconds.
    const std::int64_t before = Now();
    // Old files of both names are written for 21 seconds, so the report always meets files that
    // already exist.
    for (std::int64_t t = before; t <= before + 20; ++t) {
        const QString stem =
            QStringLiteral("Data/CalaM-%1 %2").arg(FormatShortDateYmd(t), FormatTimeHms(t));
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath(stem + ".txt"), "OLD CONTENT"));
        ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath(stem + " format.txt"), "OLD CONTENT"));
    }
    const QStringList files = DataFiles();
    // A file-size limit smaller than the report.
    const auto outcome = testsupport::RunWithFileSizeLimit(512, [this] {
        QStringList result{QString::number(theMatrix.ExportResultsText()),
                           QString::number(theMatrix.fileOpened)};
        for (const QString& text : boxes.Texts()) {
            result << text;
        }
        return testsupport::Pack(result);
    });
    ASSERT_TRUE(outcome.has_value());
    const QStringList result = testsupport::Unpack(*outcome);
    // The return value and fileOpened, plus exactly one box text.
    ASSERT_EQ(result.size(), 3) << "one box";
    EXPECT_EQ(result[0], "-1");
    EXPECT_EQ(result[1], "0");
    const QStringList parts = result[2].split(u'\n');
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], "Nie można otworzyć pliku:");
    EXPECT_TRUE(parts[1].startsWith("Data/CalaM-") && parts[1].endsWith(" format.txt"));
    // The table file fails first, with EFBIG. The old contents and the file list must stay
    // unchanged.
    EXPECT_EQ(parts[2], QStringLiteral(" errno: %1").arg(EFBIG));
    EXPECT_EQ(DataFiles(), files) << "no temporary file is left";
    for (const QString& name : files) {
        QFile file(dir.FilePath("Data/" + name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "OLD CONTENT") << name.toStdString();
    }
}

TEST_F(ResultReportTest, TheSelectionNameBecomesOnePlainFileName) {
    ASSERT_TRUE(MakeDataFolder());
    // The name holds "..", a slash, a colon, a backslash and a tab. Each separator or control
    // character becomes '_', so "../" becomes ".._" and the file stays inside Data.
    theMatrix.selectionName = "../Sieć:1\\a\tb";
    SetRows({CalculatorRow(1, "a")});
    EXPECT_EQ(theMatrix.ExportResultsText(), 0);
    const QStringList files = DataFiles();
    ASSERT_EQ(files.size(), 2);
    for (const auto& name : files) {
        EXPECT_TRUE(name.startsWith(".._Sieć_1_a_b-")) << name.toStdString();
    }
    // Nothing may be written into the working directory itself.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files).size(), 1) << "only language.ini";
}

// Control characters (including NUL, DEL and U+0085) and path separators become '_'. "." and ".."
// give an empty path, while "..." stays a plain name.
TEST(ReportFiles, DataPathsHoldOnePlainName) {
    const struct {
        QString name;
        QString plain;
    } cases[] = {
        {"Sieć 1 - Łódź", "Sieć 1 - Łódź"},
        {"a/b\\c:d", "a_b_c_d"},
        {QString("x") + QChar(0) + "y", "x_y"},
        {"\t\r\n\x1f\x7f", "_____"},
        {QString(QChar(0x85)), "_"},
        {".", ""},
        {"..", ""},
        {"...", "..."},
        {"../x", ".._x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // An empty expected name means DataPath returns an empty string instead of a path.
        const QString path = c.plain.isEmpty() ? QString() : "Data/" + c.plain;
        EXPECT_EQ(report::DataPath(c.name), path) << c.name.toStdString();
    }
    EXPECT_EQ(report::DataPath("a/b.txt"), "Data/a_b.txt");
    EXPECT_EQ(report::DataPath(".."), "");
}

TEST(ReportFiles, FieldsAreRightAlignedAndCut) {
    // Field(text, width, precision) cuts at the precision and then pads on the left to the width.
    // A cut text longer than the width keeps its length ("abcde" in width 3), and characters are
    // counted rather than bytes ("ąę" gets two blanks).
    EXPECT_EQ(report::Field("abc", 5, 2), "   ab");
    EXPECT_EQ(report::Field("", 3, 3), "   ");
    EXPECT_EQ(report::Field("abcdef", 3, 3), "abc");
    EXPECT_EQ(report::Field("abcdef", 3, 5), "abcde");
    EXPECT_EQ(report::Field("ąę", 4, 9), "  ąę");
}

} // namespace
