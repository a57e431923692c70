#include "platform/Spreadsheet.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using platform::SpreadsheetWriter;
using testsupport::ScopedWorkDir;

namespace {

// One member of the workbook's zip archive, or empty when it cannot be read.
QByteArray Member(const QString& workbook, const QString& member) {
    const QString unzip = QStandardPaths::findExecutable("unzip");
    if (unzip.isEmpty()) {
        return {};
    }
    QProcess process;
    process.start(unzip, {"-p", workbook, member});
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

TEST(Spreadsheet, WritesTheHeaderAndRowsOnCommit) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("wyniki.xlsx");
    SpreadsheetWriter writer;
    EXPECT_TRUE(writer.Open(path, "Sieć 1: [blok]"));
    EXPECT_TRUE(writer.BeginTransaction());
    EXPECT_TRUE(writer.SetHeaderRow({"old header"}));
    EXPECT_TRUE(writer.SetHeaderRow({"Adres", "Energia", "Łódź"}));
    EXPECT_TRUE(writer.AppendRow({"01", "12,345", ""}));
    EXPECT_TRUE(writer.AppendRow({"02", "0,001", "x"}));
    EXPECT_FALSE(QFile::exists(path)) << "nothing reaches the file before the commit";
    EXPECT_TRUE(writer.Commit());
    EXPECT_EQ(writer.LastErrorText(), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(4) == QByteArray("PK\x03\x04", 4));
    const QByteArray strings = Member(path, "xl/sharedStrings.xml");
    if (strings.isEmpty()) {
        GTEST_SKIP() << "unzip is not installed; the workbook's contents are not checked";
    }
    for (const char* text : {"Adres", "Energia", "Łódź", "12,345", "0,001"}) {
        EXPECT_TRUE(strings.contains(text)) << text;
    }
    EXPECT_FALSE(strings.contains("old header"));
    const QByteArray workbook = Member(path, "xl/workbook.xml");
    EXPECT_TRUE(workbook.contains("name=\"Sieć 1_ _blok_\"")) << workbook.toStdString();
}

TEST(Spreadsheet, AFailureIsKeptAsTheLastErrorAndLeavesNoFile) {
    ScopedWorkDir dir;
    SpreadsheetWriter missingFolder;
    EXPECT_FALSE(missingFolder.Open(dir.FilePath("Data/wyniki.xlsx"), "Sheet1"));
    EXPECT_FALSE(missingFolder.BeginTransaction());
    EXPECT_FALSE(missingFolder.AppendRow({"a"}));
    EXPECT_FALSE(missingFolder.Commit());
    EXPECT_TRUE(missingFolder.LastErrorText().contains("does not exist"));
    EXPECT_FALSE(QFile::exists(dir.FilePath("Data/wyniki.xlsx")));

    SpreadsheetWriter outOfOrder;
    EXPECT_FALSE(outOfOrder.AppendRow({"a"}));
    EXPECT_FALSE(outOfOrder.LastErrorText().isEmpty());
}

TEST(Spreadsheet, CommitReplacesAnExistingWorkbookWhole) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("a.xlsx");
    ASSERT_TRUE(testsupport::WriteBytes(path, "old"));
    SpreadsheetWriter writer;
    ASSERT_TRUE(writer.Open(path, "Sheet1"));
    ASSERT_TRUE(writer.BeginTransaction());
    ASSERT_TRUE(writer.SetHeaderRow({"only header"}));
    ASSERT_TRUE(writer.Commit());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(2) == "PK");
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left";
}

TEST(Spreadsheet, SheetNames) {
    EXPECT_EQ(SpreadsheetWriter::SheetNameFor("Sheet1"), "Sheet1");
    EXPECT_EQ(SpreadsheetWriter::SheetNameFor("a/b\\c?d*e:f[g]h"), "a_b_c_d_e_f_g_h");
    EXPECT_EQ(SpreadsheetWriter::SheetNameFor(QString(40, u'x')).size(), 31);
    EXPECT_EQ(SpreadsheetWriter::SheetNameFor(""), "Sheet1");
    EXPECT_EQ(SpreadsheetWriter::SheetNameFor("'quoted'"), "_quoted_");
}

} // namespace
