/*
 * Tests the archive page's text and workbook exports and the error-register workbook export
 * through the save-file and message-box hooks. SaveResponder supplies the save-dialog answer for
 * its lifetime and records each request, and MessageBoxRecorder collects the boxes. Member reads
 * one part of a written .xlsx through the unzip tool. The fixture fills the grid once from Tervi
 * records and then clears the records, so every export has to take its rows from the grid. The
 * tests cover suggested names, filters, encoding, fixed-width columns, cancels, failing paths and
 * old files that cannot be replaced.
 */
#include "archive/ArchiveExport.h"
#include "archive/ArchiveTime.h"
#include "archive/CArchiwumDlg.h"
#include "archive/TerviLibrary.h"
#include "platform/FileDialog.h"
#include "platform/FlexGrid.h"
#include "platform/Module.h"
#include "shell/CCzytnikINI.h"
#include "tests/archive/ArchiveTestSupport.h"
#include "tests/common/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>

using namespace archivetest;
using namespace archiveexport;

namespace {

// One member of a workbook's zip archive; empty when unzip is missing.
QByteArray Member(const QString& workbook, const QString& member) {
    // An empty result also tells the workbook tests to skip their content checks.
    const QString unzip = QStandardPaths::findExecutable("unzip");
    if (unzip.isEmpty()) {
        return {};
    }
    QProcess process;
    process.start(unzip, {"-p", workbook, member});
    // Waits at most ten seconds and returns only standard output, so unzip's error messages never
    // land in the result.
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

// Answers the save dialog with `answer` and keeps the request.
class SaveResponder {
public:
    // Installs a responder that logs each request and returns the fixed answer, keeping the
    // responder it replaced. An empty answer is how the tests cancel the dialog.
    explicit SaveResponder(QString answer) : answer_(std::move(answer)) {
        previous_ = platform::SetSaveFileResponder([this](const platform::SaveFileRequest& r) {
            requests.push_back(r);
            return answer_;
        });
    }
    // Puts back the previous responder, so nested responders unwind in reverse order, as in the
    // cancel block of TextFileFailuresAndCancel.
    ~SaveResponder() { platform::SetSaveFileResponder(std::move(previous_)); }
    // Copying is disabled because the installed lambda captures this.
    SaveResponder(const SaveResponder&) = delete;
    SaveResponder& operator=(const SaveResponder&) = delete;

    std::vector<platform::SaveFileRequest> requests;

private:
    QString answer_;
    platform::SaveFileResponder previous_;
};

TEST(ArchiveExportTexts, MomentAndNames) {
    // Date, time and sheet texts all come from the same Moment. The time text uses m and s as
    // separators, and the sheet name drops the seconds.
    const Moment m = MomentOf(archivetime::LocalTime(2014, 3, 9, 14, 5, 9));
    EXPECT_EQ(DateText(m), QStringLiteral("2014-03-09"));
    EXPECT_EQ(TimeText(m), QStringLiteral("14m05s09"));
    EXPECT_EQ(SheetName(m), QStringLiteral("2014_03_09_14_05"));
    // Slash, backslash, colon and tab each become an underscore. Both ".." and the empty name
    // become a single underscore.
    EXPECT_EQ(PlainFileName(QStringLiteral("a/b\\c:d\te")), QStringLiteral("a_b_c_d_e"));
    EXPECT_EQ(PlainFileName(QStringLiteral("..")), QStringLiteral("_"));
    EXPECT_EQ(PlainFileName(QString()), QStringLiteral("_"));
    // DataPath places the plain name under Data, so the slash inside "Sieć/1-05" turns into an
    // underscore.
    EXPECT_EQ(DataPath(QStringLiteral("Sieć/1-05")), QStringLiteral("Data/Sieć_1-05"));
}

TEST(ArchiveExportTexts, FixedWidthColumns) {
    const QStringList header = {QStringLiteral("Lp."),
                                QStringLiteral("Data"),
                                QStringLiteral("Przepływ (m3/h)"),
                                QStringLiteral("Godz błąd 256 licz2"),
                                QStringLiteral("x Czas pracy 2 (h)"),
                                QStringLiteral("Przepływ max (m3/h)"),
                                QStringLiteral(" spacja ")};
    const std::vector<QStringList> rows = {
        {"1", "2014-03-09", "", "12345678901234567890123", "1", "abc", "1234567890123456789012"},
        {"1234567", "", "x", "y", "z", "w", ""},
    };
    const QStringList lines =
        FixedWidthLines(header, rows, QStringLiteral("Przepływ"), QStringLiteral("Przepływ max"),
                        QStringLiteral("Czas pracy 2"));
    // One header line plus one line for each of the two rows.
    ASSERT_EQ(lines.size(), 3);
    // Header: 6, 19, 21, 21, 23, 21 (begins with key 42's text), 19; texts longer than a
    // width are written whole up to its precision.
    EXPECT_EQ(lines[0],
              LeftField("Lp.", 6, 6) + LeftField("Data", 19, 21) +
                  LeftField("Przepływ (m3/h)", 21, 23) + LeftField("Godz błąd 256 licz2", 21, 23) +
                  LeftField("x Czas pracy 2 (h)", 23, 25) +
                  LeftField("Przepływ max (m3/h)", 21, 23) + LeftField(" spacja ", 19, 21));
    // Data: only the later of the two key-42 columns stays wide; an empty cell is blanks;
    // 23 characters in a wide column go whole, without blanks after them.
    EXPECT_EQ(lines[1], QStringLiteral("1     ") + LeftField("2014-03-09", 19, 21) +
                            QString(19, u' ') + QStringLiteral("12345678901234567890123") +
                            LeftField("1", 23, 25) + LeftField("abc", 21, 23) +
                            QStringLiteral("123456789012345678901"))
        << lines[1].toStdString();
    // A cell longer than the first column is cut: the seven digits of "1234567" fit the
    // six-character column as "123456".
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("123456") + QString(19, u' ') + u'x'));
    // LeftField pads to the width and cuts at the precision. Here 27 characters are cut to 23, 23
    // characters are kept whole, and an empty text gives 21 blanks.
    EXPECT_EQ(LeftField(QStringLiteral("123456789012345678901234567"), 21, 23).size(), 23);
    EXPECT_EQ(LeftField(QStringLiteral("12345678901234567890123"), 21, 23).size(), 23);
    EXPECT_EQ(LeftField(QString(), 21, 23), QString(21, u' '));
}

class ArchiveExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(page.Create(nullptr));
        tervilib::Bind(nullptr);
        // The subnet and meter texts supply the "Sieć 1-07" part of the suggested file names
        // checked below.
        page.m_subnetText = QStringLiteral("Sieć 1");
        page.m_meterText = QStringLiteral("07");
        page.m_entryCount = 3;
        page.m_archiveType = 1;
        page.Grid()->SetRows(5);
        // Three slots are made but only slots 0 and 2 are filled. The middle row becomes the
        // empty-slot line "2     ----" that TextFile checks.
        page.m_records.Resize(3);
        CRekordTervi record;
        record.entryIndex = 17;
        record.year = 14;
        record.month = 3;
        record.day = 9;
        record.energy = 12345;
        page.m_records.Place(0, record);
        page.m_records.Place(2, record);
        page.FillGridTervi(2);
        // Clearing the records after the fill shows that the exports read the grid and not the
        // records.
        page.m_records.Clear();
        // A header padded with blanks: the text export keeps it as it is, while the workbook
        // stores it trimmed to "Data".
        page.Grid()->SetTextMatrix(0, 2, QStringLiteral("  Data  "));
    }

    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    CArchiwumDlg page;
};

TEST_F(ArchiveExport, TextFile) {
    SaveResponder save(dir.FilePath("archiwum"));
    page.OnBnClickedTxt();
    ASSERT_EQ(save.requests.size(), 1U);
    const auto& request = save.requests[0];
    // The suggested name starts in Data, joins subnet and meter with a dash, then adds a blank,
    // the type text and the moment as date plus the m/s time text.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(R"(^Data/Sieć 1-07 T5-22 \d{4}-\d\d-\d\d \d\dm\d\ds\d\d$)"))
                    .match(request.defaultName)
                    .hasMatch())
        << request.defaultName.toStdString();
    EXPECT_EQ(request.filter, QStringLiteral("T5-22 (*.txt)"));
    EXPECT_EQ(request.defaultExtension, QStringLiteral("txt"));
    // A successful text export shows exactly one box, with the Tab5(24) text.
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{Tab5(24)});

    QFile file(dir.FilePath("archiwum.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file is UTF-16 without a byte order mark. It is decoded below from the raw bytes in host
    // byte order.
    EXPECT_NE(bytes.left(2), QByteArray("\xFF\xFE", 2));
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5); // header, three rows, and nothing after the last line end
    EXPECT_TRUE(lines[4].isEmpty());
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Lp.   rekord id")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("  Data  ")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1     17")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("2     ----")));
    // Eleven columns, the one whose header holds key 92's text wider.
    EXPECT_EQ(lines[2].size(), 6 + 10 * 19 + 23);
}

TEST_F(ArchiveExport, TextFileFailuresAndCancel) {
    {
        // An empty answer cancels, and neither export then shows a box.
        SaveResponder cancel{QString()};
        page.OnBnClickedTxt();
        page.OnBnClickedExcel();
        EXPECT_EQ(boxes.Count(), 0U);
    }
    // The answer points into a Data subfolder of the work directory, which the export is expected
    // to fail to open.
    SaveResponder save(dir.FilePath("Data/archiwum.txt"));
    page.OnBnClickedTxt();
    ASSERT_EQ(boxes.Count(), 1U);
    const auto call = boxes.Calls()[0];
    // The failure box names only the file, not its folder.
    EXPECT_EQ(call.text, QStringLiteral("Nie można otworzyć pliku: \narchiwum.txt"));
    EXPECT_EQ(call.title, QStringLiteral("TXT"));
    EXPECT_EQ(call.type & platform::mb::IconMask, platform::mb::IconError);
    // The failed open leaves no file behind.
    EXPECT_FALSE(QFile::exists(dir.FilePath("Data/archiwum.txt")));
}

TEST_F(ArchiveExport, RowsAreThoseOfTheLastFill) {
    // The archive-type buttons change the count after a read; the export keeps the three
    // rows the fill wrote, neither more nor fewer.
    for (const int count : {10, 4, 1, 0}) {
        // The count is changed after the fill, from 10 down to 0. Every file must still hold
        // exactly the three rows the fill wrote.
        page.m_entryCount = count;
        const QString name = QStringLiteral("wiersze%1.txt").arg(count);
        SaveResponder save(dir.FilePath(name));
        page.OnBnClickedTxt();
        QFile file(dir.FilePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << count;
        const QByteArray bytes = file.readAll();
        const QStringList lines =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                               bytes.size() / 2)
                .split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), 5) << count; // the header, rows 1 to 3, the last line end
        EXPECT_TRUE(lines[3].startsWith(QStringLiteral("3     17"))) << count;
    }
}

TEST_F(ArchiveExport, TheTypeButtonsChangeNoRowOfTheWorkbook) {
    // The daily button recomputes the entry count from the daily range. After each workbook export
    // m_exportRow is still 3, the number of rows the fill wrote, whatever the count has become.
    page.m_ranges.dailyCount = 40;
    page.OnBnClickedDaily();
    ASSERT_EQ(page.m_entryCount, 5);
    SaveResponder save(dir.FilePath("typy"));
    page.OnBnClickedExcel();
    EXPECT_EQ(page.m_exportRow, 3);
    page.m_ranges.dailyCount = 1;
    page.OnBnClickedDaily();
    ASSERT_EQ(page.m_entryCount, 1);
    page.OnBnClickedExcel();
    EXPECT_EQ(page.m_exportRow, 3);
}

TEST_F(ArchiveExport, Workbook) {
    SaveResponder save(dir.FilePath("arkusz"));
    page.OnBnClickedExcel();
    ASSERT_EQ(save.requests.size(), 1U);
    // The workbook name joins meter and type with a dash, where the text file's name uses a blank.
    EXPECT_TRUE(save.requests[0].defaultName.startsWith(QStringLiteral("Data/Sieć 1-07-T5-22 ")));
    EXPECT_EQ(save.requests[0].filter, QStringLiteral("T5-22 (*.xlsx)"));
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_EQ(boxes.Calls()[0].text, Tab5(23));
    EXPECT_EQ(boxes.Calls()[0].title, QStringLiteral("Excel"));
    // Success uses the "Excel" title and an information icon.
    EXPECT_EQ(boxes.Calls()[0].type & platform::mb::IconMask, platform::mb::IconInformation);
    const QString path = dir.FilePath("arkusz.xlsx");
    ASSERT_TRUE(QFile::exists(path));
    const QByteArray strings = Member(path, "xl/sharedStrings.xml");
    if (strings.isEmpty()) {
        GTEST_SKIP() << "unzip is not installed; the workbook's contents are not checked";
    }
    // The workbook stores the header trimmed and the energy value with a decimal comma. It leaves
    // out the Lp. numbering column.
    EXPECT_TRUE(strings.contains("<t>Data</t>"));
    EXPECT_FALSE(strings.contains("  Data  "));
    EXPECT_TRUE(strings.contains("rekord id"));
    EXPECT_TRUE(strings.contains("1234,500"));
    EXPECT_FALSE(strings.contains("Lp."));
}

TEST_F(ArchiveExport, WorkbookFailure) {
    SaveResponder save(dir.FilePath("Data/arkusz.xlsx"));
    page.OnBnClickedExcel();
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_FALSE(boxes.Calls()[0].text.isEmpty());
    EXPECT_NE(boxes.Calls()[0].text, Tab5(23));
    // A failed workbook save shows a box whose type is exactly Ok and whose text is not empty and
    // differs from the success text.
    EXPECT_EQ(boxes.Calls()[0].type, platform::mb::Ok);
}

TEST_F(ArchiveExport, ErrorRegisterWorkbook) {
    platform::FlexGrid grid;
    // A one-row grid holds only the header, so the register export writes no data rows.
    grid.SetRows(1);
    grid.SetCols(3);
    grid.SetTextMatrix(0, 0, QStringLiteral("Lp."));
    grid.SetTextMatrix(0, 1, QStringLiteral(" Błąd "));
    grid.SetTextMatrix(0, 2, QStringLiteral("Zdarzenie"));
    CCzytnikINI texts;
    // The register export reads its texts from the language file that theMatrix names.
    texts.SetFileName(theMatrix.languagePath);
    SaveResponder save(dir.FilePath("rejestr"));
    ExportErrorRegister(nullptr, grid, texts, QStringLiteral("Sieć 2"), QStringLiteral("07"));
    ASSERT_EQ(save.requests.size(), 1U);
    EXPECT_TRUE(
        save.requests[0].defaultName.startsWith(QStringLiteral("Data/Sieć 2-07 Rejestr błędów ")));
    EXPECT_EQ(save.requests[0].filter, QStringLiteral("Rejestr (*.xlsx)"));
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("Zapisano arkusz")});
    const QByteArray strings = Member(dir.FilePath("rejestr.xlsx"), "xl/sharedStrings.xml");
    if (strings.isEmpty()) {
        GTEST_SKIP() << "unzip is not installed; the workbook's contents are not checked";
    }
    // Unlike the archive workbook, the register keeps the blanks around its header text. It also
    // leaves out Lp.
    EXPECT_TRUE(strings.contains("> Błąd <"));
    EXPECT_FALSE(strings.contains("Lp."));
}

// Each export over an old file that cannot be replaced (past a file-size limit, or read-only
// by its mode bits) keeps it byte for byte, leaves no temporary file and shows a box.
TEST_F(ArchiveExport, AnExportThatCannotBeWrittenKeepsTheOldFile) {
    platform::FlexGrid registerGrid;
    // Row 1 holds 100-character cells, giving the register workbook a data row to write under the
    // limits below.
    registerGrid.SetRows(2);
    registerGrid.SetCols(3);
    for (int c = 0; c < 3; ++c) {
        registerGrid.SetTextMatrix(0, c, QStringLiteral("Zdarzenie %1").arg(c));
        registerGrid.SetTextMatrix(1, c, QString(100, u'x'));
    }
    CCzytnikINI texts;
    texts.SetFileName(theMatrix.languagePath);
    // Each entry gives a name for the trace, the file the export writes, how to run it, and the
    // title its failure box must carry.
    const struct {
        const char* what;
        QString file;
        std::function<void()> run;
        QString title;
    } exports[] = {
        {"archive text", "archiwum.txt", [this] { page.OnBnClickedTxt(); }, "TXT"},
        {"archive workbook", "arkusz.xlsx", [this] { page.OnBnClickedExcel(); },
         platform::ProgramName()},
        {"error register workbook", "rejestr.xlsx",
         [&] {
             ExportErrorRegister(nullptr, registerGrid, texts, QStringLiteral("Sieć 2"),
                                 QStringLiteral("07"));
         },
         platform::ProgramName()},
    };
    for (const auto& e : exports) {
        for (const bool readOnly : {false, true}) {
            SCOPED_TRACE(std::string(e.what) + (readOnly ? ", read-only" : ", size limit"));
            const QString path = dir.FilePath(e.file);
            // Each pass starts from a fresh "OLD CONTENT" file, with write permission removed in
            // the read-only pass.
            QFile::remove(path);
            ASSERT_TRUE(testsupport::WriteBytes(path, "OLD CONTENT"));
            ASSERT_TRUE(QFile::setPermissions(
                path, readOnly ? QFile::ReadOwner : QFile::ReadOwner | QFile::WriteOwner));
            // A listing taken before the export, hidden files included, to show afterwards that no
            // temporary file was left behind.
            const QStringList entries = QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden);
            SaveResponder save(path);
            const auto outcome =
                testsupport::BoxesUnderFileSizeLimit(readOnly ? 1 << 30 : 256, boxes, e.run);
            ASSERT_TRUE(outcome.has_value());
            const QStringList& seen = *outcome;
            // The outcome must hold two strings: a text that names the file, and the expected
            // title.
            ASSERT_EQ(seen.size(), 2) << seen.join(u'|').toStdString();
            EXPECT_TRUE(seen[0].contains(e.file)) << seen[0].toStdString();
            EXPECT_EQ(seen[1], e.title);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // The old file must survive byte for byte.
            EXPECT_EQ(file.readAll(), "OLD CONTENT");
            EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden), entries);
        }
    }
}

} // namespace
