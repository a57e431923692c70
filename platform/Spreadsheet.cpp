/*
 * Builds an .xlsx workbook of text cells with libxlsxwriter and puts it in place with
 * WriteFileAtomically. Open records an absolute path and a cleaned sheet name, and
 * BeginTransaction allows rows. SetHeaderRow and AppendRow only collect strings in memory. Commit
 * then writes everything in one go: it builds the workbook in a temporary folder, checks that the
 * result is a complete zip archive and hands its bytes to the whole-file write. Once error_ holds
 * a text, every step returns false at once, and Fail keeps only the first failure, so a caller may
 * run the steps in order and read one message at the end.
 */
#include "platform/Spreadsheet.h"

#include "platform/FileErrors.h"
#include "platform/TextFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <cerrno>

namespace platform {

namespace {

// Excel keeps at most 32767 characters in a cell and 1048576 rows in a sheet.
constexpr qsizetype kMaxCellText = 32767;
constexpr std::size_t kMaxRows = 1048576;
// Excel's column limit; SetHeaderRow and AppendRow refuse longer lists before anything is built.
constexpr qsizetype kMaxColumns = 16384;

// Paths in messages use the platform's native separators.
QString Shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString CannotWrite(const QString& path, const QString& reason) {
    return QStringLiteral("Nie można zapisać arkusza %1: %2.").arg(Shown(path), reason);
}

// Why the library could not build the workbook; `systemError` is the errno it left.
QString Describe(lxw_error error, int systemError) {
    // A file error with no captured errno, and any other code, is shown by its library code number
    // instead of a reason.
    switch (error) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return QStringLiteral("brak pamięci");
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        // File errors of the library leave the C library's reason in errno.
        return systemError != 0
                   ? FileErrorReason(systemError)
                   : QStringLiteral("błąd zapisu pliku tymczasowego (kod biblioteki %1)")
                         .arg(static_cast<int>(error));
    default:
        return QStringLiteral("błąd budowy arkusza (kod biblioteki %1)")
            .arg(static_cast<int>(error));
    }
}

// A zip archive ends with its end-of-central-directory record; the library writes no comment.
bool IsWholeZip(const QByteArray& bytes) {
    // 22 bytes is the size of an end-of-central-directory record without a comment, so its
    // signature must start exactly 22 bytes before the end; a cut-off file fails this test, and so
    // does anything shorter than one record.
    constexpr qsizetype kEndRecord = 22;
    return bytes.size() >= kEndRecord && bytes.startsWith("PK\x03\x04") &&
           bytes.mid(bytes.size() - kEndRecord, 4) == QByteArray("PK\x05\x06", 4);
}

} // namespace

QString SpreadsheetWriter::SheetNameFor(const QString& name) {
    QString sheet;
    for (QChar ch : name) {
        const bool refused = QStringLiteral("[]:*?/\\").contains(ch) || ch.unicode() < 0x20;
        sheet.append(refused ? QChar(u'_') : ch);
    }
    sheet = sheet.left(31);
    // A sheet name may not start or end with an apostrophe.
    if (sheet.startsWith(u'\'')) {
        sheet[0] = u'_';
    }
    if (sheet.endsWith(u'\'')) {
        sheet[sheet.size() - 1] = u'_';
    }
    return sheet.isEmpty() ? QStringLiteral("Sheet1") : sheet;
}

// Later failures, often caused by the first, never overwrite it; the constant false lets a step
// end with return Fail(...).
bool SpreadsheetWriter::Fail(const QString& error) {
    if (error_.isEmpty()) {
        error_ = error;
    }
    return false;
}

bool SpreadsheetWriter::Open(const QString& path, const QString& sheetName) {
    // After any failure this and every later step return false without doing anything, since
    // error_ is never cleared here.
    if (!error_.isEmpty()) {
        return false;
    }
    if (path.isEmpty()) {
        return Fail(QStringLiteral("Nie podano nazwy pliku arkusza."));
    }
    const QFileInfo info(path);
    if (!info.absoluteDir().exists()) {
        return Fail(CannotWrite(
            path, QStringLiteral("folder %1 nie istnieje").arg(Shown(info.absolutePath()))));
    }
    // A folder or other non-file at the path is refused already here, with EISDIR or EINVAL; a
    // missing file is accepted.
    if (info.exists() && !info.isFile()) {
        return Fail(CannotWrite(path, FileErrorReason(info.isDir() ? EISDIR : EINVAL)));
    }
    // Made absolute now, so a later change of the current folder does not move where Commit
    // writes.
    path_ = info.absoluteFilePath();
    sheet_ = SheetNameFor(sheetName);
    open_ = true;
    return true;
}

bool SpreadsheetWriter::BeginTransaction() {
    if (!error_.isEmpty()) {
        return false;
    }
    if (!open_) {
        return Fail(QStringLiteral("Arkusz nie jest otwarty."));
    }
    begun_ = true;
    return true;
}

bool SpreadsheetWriter::SetHeaderRow(const QStringList& titles) {
    if (!error_.isEmpty()) {
        return false;
    }
    if (!begun_) {
        return Fail(QStringLiteral("Zapis arkusza nie został rozpoczęty."));
    }
    if (titles.size() > kMaxColumns) {
        return Fail(QStringLiteral("Za dużo kolumn w arkuszu (najwięcej %1).").arg(kMaxColumns));
    }
    header_ = titles;
    return true;
}

bool SpreadsheetWriter::AppendRow(const QStringList& cells) {
    if (!error_.isEmpty()) {
        return false;
    }
    if (!begun_) {
        return Fail(QStringLiteral("Zapis arkusza nie został rozpoczęty."));
    }
    if (cells.size() > kMaxColumns) {
        return Fail(QStringLiteral("Za dużo kolumn w arkuszu (najwięcej %1).").arg(kMaxColumns));
    }
    // The +1 keeps one of the kMaxRows sheet rows for the header: with 1048575 rows stored the
    // next AppendRow fails, whether or not a header is set.
    if (rows_.size() + 1 >= kMaxRows) {
        return Fail(QStringLiteral("Za dużo wierszy w arkuszu (najwięcej %1).").arg(kMaxRows));
    }
    rows_.push_back(cells);
    return true;
}

bool SpreadsheetWriter::Commit() {
    if (!error_.isEmpty()) {
        return false;
    }
    // A second Commit after a successful one fails here as well.
    if (!begun_ || committed_) {
        return Fail(QStringLiteral("Zapis arkusza nie został rozpoczęty."));
    }
    // The library builds the workbook in a private folder; it reaches its place through the
    // one whole-file write, which keeps the old file unless everything succeeds.
    const QTemporaryDir work;
    if (!work.isValid()) {
        return Fail(CannotWrite(path_, QStringLiteral("nie można utworzyć folderu tymczasowego")));
    }
    // The finished workbook and the library's own temporary files both go into this folder, which
    // QTemporaryDir removes with its contents when Commit returns.
    const QByteArray folderName = QFile::encodeName(work.path());
    const QString built = work.filePath(QStringLiteral("workbook.xlsx"));
    lxw_workbook_options options{};
    // The library takes a non-const char*; folderName stays alive until workbook_close below.
    options.tmpdir = const_cast<char*>(folderName.constData());
    lxw_workbook* workbook = workbook_new_opt(QFile::encodeName(built).constData(), &options);
    if (workbook == nullptr) {
        return Fail(CannotWrite(path_, Describe(LXW_ERROR_MEMORY_MALLOC_FAILED, 0)));
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheet_.toUtf8().constData());
    if (sheet == nullptr) {
        // workbook_close frees the workbook; the sheet failure is what gets reported.
        workbook_close(workbook);
        return Fail(CannotWrite(path_, QStringLiteral("nie można dodać karty „%1”").arg(sheet_)));
    }
    lxw_error status = LXW_NO_ERROR;
    // Writes one row cell by cell and stops at the first library error, leaving it in status; the
    // loop over rows then stops too.
    auto writeRow = [&](lxw_row_t row, const QStringList& cells) {
        for (qsizetype column = 0; column < cells.size() && status == LXW_NO_ERROR; ++column) {
            // Cut to 32767 UTF-16 units before UTF-8 conversion; an empty cell is skipped and
            // stays blank in the sheet.
            const QByteArray text = cells[column].left(kMaxCellText).toUtf8();
            if (text.isEmpty()) {
                continue;
            }
            status = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column),
                                            text.constData(), nullptr);
        }
    };
    lxw_row_t row = 0;
    // Without a header the first data row goes to sheet row 0.
    if (!header_.isEmpty()) {
        writeRow(row++, header_);
    }
    for (const auto& cells : rows_) {
        if (status != LXW_NO_ERROR) {
            break;
        }
        writeRow(row++, cells);
    }
    // errno is cleared first so closeError holds only what workbook_close left; a cell write
    // failure is reported before a close failure.
    errno = 0;
    const lxw_error closed = workbook_close(workbook);
    const int closeError = errno;
    if (status != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        return Fail(CannotWrite(path_, status != LXW_NO_ERROR ? Describe(status, 0)
                                                              : Describe(closed, closeError)));
    }
    QFile file(built);
    if (!file.open(QIODevice::ReadOnly)) {
        return Fail(CannotWrite(path_, QStringLiteral("nie można odczytać pliku tymczasowego")));
    }
    const QByteArray bytes = file.readAll();
    // The old file at path_ is still untouched here, so a workbook the library closed without
    // error yet left incomplete changes nothing.
    if (!IsWholeZip(bytes)) {
        return Fail(CannotWrite(path_, QStringLiteral("arkusz nie został zbudowany w całości")));
    }
    if (const platform::FileWriteResult written = platform::WriteFileAtomically(path_, bytes);
        !written) {
        return Fail(written.text);
    }
    committed_ = true;
    return true;
}

} // namespace platform
