/*
 * Checks SpreadsheetWriter, which collects a header row and data rows between BeginTransaction and
 * Commit and writes them as one xlsx workbook only at the commit. Every test calls Open,
 * BeginTransaction, SetHeaderRow or AppendRow, then Commit, in that order. A failed Open makes
 * each later call fail, and the reason stays in LastErrorText. Member pulls single parts out of
 * the written zip with the unzip tool. CommitWithLimit runs a whole write in a child under a
 * file-size limit, so the tests can show that a failed commit leaves the old file and no temporary
 * file.
 */
#include "platform/Spreadsheet.h"
#include "platform/FileErrors.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

using platform::SpreadsheetWriter;
using testsupport::ScopedWorkDir;

namespace {

// One member of the workbook's zip archive, or empty when it cannot be read.
QByteArray Member(const QString& workbook, const QString& member) {
    // Without the unzip tool the empty result makes the caller skip the content checks instead of
    // failing.
    const QString unzip = QStandardPaths::findExecutable("unzip");
    if (unzip.isEmpty()) {
        return {};
    }
    QProcess process;
    process.start(unzip, {"-p", workbook, member});
    // The 10-second wait bounds a stuck unzip, and whatever it wrote by then is returned.
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

TEST(Spreadsheet, WritesTheHeaderAndRowsOnCommit) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("wyniki.xlsx");
    SpreadsheetWriter writer;
    EXPECT_TRUE(writer.Open(path, "Sieć 1: [blok]"));
    EXPECT_TRUE(writer.BeginTransaction());
    // The second SetHeaderRow replaces the first, which is why old header must be absent from the
    // shared strings.
    EXPECT_TRUE(writer.SetHeaderRow({"old header"}));
    EXPECT_TRUE(writer.SetHeaderRow({"Adres", "Energia", "Łódź"}));
    EXPECT_TRUE(writer.AppendRow({"01", "12,345", ""}));
    EXPECT_TRUE(writer.AppendRow({"02", "0,001", "x"}));
    EXPECT_FALSE(QFile::exists(path)) << "nothing reaches the file before the commit";
    EXPECT_TRUE(writer.Commit());
    EXPECT_EQ(writer.LastErrorText(), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // An xlsx workbook is a zip archive, so the file must start with the zip local file header
    // signature.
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
    // The sheet name given to Open is stored with its colon and brackets each turned into an
    // underscore.
    EXPECT_TRUE(workbook.contains("name=\"Sieć 1_ _blok_\"")) << workbook.toStdString();
}

TEST(Spreadsheet, AFailureIsKeptAsTheLastErrorAndLeavesNoFile) {
    ScopedWorkDir dir;
    SpreadsheetWriter missingFolder;
    // A missing parent folder already fails at Open, and the text names both the workbook and the
    // folder.
    EXPECT_FALSE(missingFolder.Open(dir.FilePath("Data/wyniki.xlsx"), "Sheet1"));
    EXPECT_FALSE(missingFolder.BeginTransaction());
    EXPECT_FALSE(missingFolder.AppendRow({"a"}));
    EXPECT_FALSE(missingFolder.Commit());
    EXPECT_EQ(missingFolder.LastErrorText(),
              QStringLiteral("Nie można zapisać arkusza %1: folder %2 nie istnieje.")
                  .arg(dir.FilePath("Data/wyniki.xlsx"), dir.FilePath("Data")));
    EXPECT_FALSE(QFile::exists(dir.FilePath("Data/wyniki.xlsx")));

    ASSERT_TRUE(QDir(dir.Path()).mkdir("folder.xlsx"));
    SpreadsheetWriter folder;
    // A folder in place of the workbook fails at Open, with the reason text for EISDIR.
    EXPECT_FALSE(folder.Open(dir.FilePath("folder.xlsx"), "Sheet1"));
    EXPECT_EQ(folder.LastErrorText(),
              QStringLiteral("Nie można zapisać arkusza %1: %2.")
                  .arg(dir.FilePath("folder.xlsx"), platform::FileErrorReason(EISDIR)));

    SpreadsheetWriter outOfOrder;
    // AppendRow before Open and BeginTransaction is refused with its own text rather than a file
    // error.
    EXPECT_FALSE(outOfOrder.AppendRow({"a"}));
    EXPECT_EQ(outOfOrder.LastErrorText(), "Zapis arkusza nie został rozpoczęty.");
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
    // Hidden files are listed too, so a leftover temporary file would raise the count above 1.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left";
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One workbook written in a child whose files may grow to `limit` bytes; the last error text.
std::optional<QString> CommitWithLimit(const QString& path, std::uint64_t limit) {
    // The lambda runs in a child, so the limit never reaches this test process; the child's error
    // text comes back as UTF-8 bytes.
    const auto outcome = testsupport::RunWithFileSizeLimit(limit, [&] {
        SpreadsheetWriter writer;
        writer.Open(path, "Sheet1");
        writer.BeginTransaction();
        writer.SetHeaderRow({"Adres", "Energia"});
        // 200 rows give the commit enough bytes to pass the 2048-byte limit one test sets.
        for (int r = 0; r < 200; ++r) {
            writer.AppendRow({QString::number(r), QStringLiteral("wartość %1").arg(r)});
        }
        writer.Commit();
        return writer.LastErrorText().toUtf8();
    });
    // When RunWithFileSizeLimit returns nothing, nullopt is passed on to the caller.
    if (!outcome) {
        return std::nullopt;
    }
    return QString::fromUtf8(*outcome);
}

TEST(Spreadsheet, AFailedCommitKeepsTheOldWorkbookAndNamesIt) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("wyniki.xlsx");
    ASSERT_TRUE(testsupport::WriteBytes(path, "OLD CONTENT"));
    // Owner read and write only, so the last check can tell whether the replace kept this mode.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    // Past a file-size limit.
    const auto limited = CommitWithLimit(path, 2048);
    ASSERT_TRUE(limited.has_value());
    // A size failure starts with the workbook's path and ends with the EFBIG reason; the text
    // between is not fixed here.
    EXPECT_TRUE(limited->startsWith(QStringLiteral("Nie można zapisać arkusza %1: ").arg(path)))
        << limited->toStdString();
    EXPECT_TRUE(limited->endsWith(platform::FileErrorReason(EFBIG) + u'.'))
        << limited->toStdString();
    // The old bytes remain, and the folder holds only the workbook, so the failed write left
    // nothing behind.
    EXPECT_EQ(FileBytes(path), "OLD CONTENT");
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"wyniki.xlsx"});

    // Read-only by its mode bits, which hold for the superuser too.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    const auto readOnly = CommitWithLimit(path, 1 << 30);
    ASSERT_TRUE(readOnly.has_value());
    // A read-only target gives the file-level text, which names the file and not the sheet.
    EXPECT_EQ(*readOnly, QStringLiteral("Nie można zapisać pliku %1: %2.")
                             .arg(path, platform::FileErrorReason(EACCES)));
    EXPECT_EQ(FileBytes(path), "OLD CONTENT");
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"wyniki.xlsx"});

    // Writable again: replaced, with the permissions it had.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    // With write permission back, the same commit succeeds and leaves an empty error text.
    const auto written = CommitWithLimit(path, 1 << 30);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, "");
    EXPECT_TRUE(FileBytes(path).startsWith("PK"));
    // The owner, group and other bits; the "user" bits of Qt repeat those of this process.
    EXPECT_EQ(QFile::permissions(path) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
}

TEST(Spreadsheet, SheetNames) {
    EXPECT_EQ(SpreadsheetWriter::SheetNameFor("Sheet1"), "Sheet1");
    EXPECT_EQ(SpreadsheetWriter::SheetNameFor("a/b\\c?d*e:f[g]h"), "a_b_c_d_e_f_g_h");
    EXPECT_EQ(SpreadsheetWriter::SheetNameFor(QString(40, u'x')).size(), 31);
    EXPECT_EQ(SpreadsheetWriter::SheetNameFor(""), "Sheet1");
    EXPECT_EQ(SpreadsheetWriter::SheetNameFor("'quoted'"), "_quoted_");
}

} // namespace
