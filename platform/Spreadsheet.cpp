#include "platform/Spreadsheet.h"

#include "platform/TextFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <xlsxwriter.h>

namespace platform {

namespace {

// Excel keeps at most 32767 characters in a cell and 1048576 rows in a sheet.
constexpr qsizetype kMaxCellText = 32767;
constexpr std::size_t kMaxRows = 1048576;
constexpr qsizetype kMaxColumns = 16384;

QString Describe(lxw_error error) {
    return QString::fromUtf8(lxw_strerror(error));
}

QString Shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// A zip archive ends with its end-of-central-directory record; the library writes no comment.
bool IsWholeZip(const QByteArray& bytes) {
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

bool SpreadsheetWriter::Fail(const QString& error) {
    if (error_.isEmpty()) {
        error_ = error;
    }
    return false;
}

bool SpreadsheetWriter::Open(const QString& path, const QString& sheetName) {
    if (!error_.isEmpty()) {
        return false;
    }
    if (path.isEmpty()) {
        return Fail(QStringLiteral("No workbook file name was given."));
    }
    const QFileInfo info(path);
    if (!info.absoluteDir().exists()) {
        return Fail(QStringLiteral("The folder of the workbook does not exist: %1")
                        .arg(QDir::toNativeSeparators(info.absolutePath())));
    }
    if (info.exists() && !info.isFile()) {
        return Fail(QStringLiteral("The workbook is not a file: %1").arg(path));
    }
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
        return Fail(QStringLiteral("The workbook is not open."));
    }
    begun_ = true;
    return true;
}

bool SpreadsheetWriter::SetHeaderRow(const QStringList& titles) {
    if (!error_.isEmpty()) {
        return false;
    }
    if (!begun_) {
        return Fail(QStringLiteral("The workbook has no transaction."));
    }
    if (titles.size() > kMaxColumns) {
        return Fail(QStringLiteral("Too many columns for a sheet."));
    }
    header_ = titles;
    return true;
}

bool SpreadsheetWriter::AppendRow(const QStringList& cells) {
    if (!error_.isEmpty()) {
        return false;
    }
    if (!begun_) {
        return Fail(QStringLiteral("The workbook has no transaction."));
    }
    if (cells.size() > kMaxColumns) {
        return Fail(QStringLiteral("Too many columns for a sheet."));
    }
    if (rows_.size() + 1 >= kMaxRows) {
        return Fail(QStringLiteral("Too many rows for a sheet."));
    }
    rows_.push_back(cells);
    return true;
}

bool SpreadsheetWriter::Commit() {
    if (!error_.isEmpty()) {
        return false;
    }
    if (!begun_ || committed_) {
        return Fail(QStringLiteral("The workbook has no transaction."));
    }
    // The library builds the workbook in a private folder; it reaches its place through the
    // one whole-file write, which keeps the old file unless everything succeeds.
    const QTemporaryDir work;
    if (!work.isValid()) {
        return Fail(QStringLiteral("Cannot write the workbook %1: no temporary folder: %2")
                        .arg(Shown(path_), work.errorString()));
    }
    const QByteArray folderName = QFile::encodeName(work.path());
    const QString built = work.filePath(QStringLiteral("workbook.xlsx"));
    lxw_workbook_options options{};
    options.tmpdir = const_cast<char*>(folderName.constData());
    lxw_workbook* workbook = workbook_new_opt(QFile::encodeName(built).constData(), &options);
    if (workbook == nullptr) {
        return Fail(QStringLiteral("Cannot create the workbook %1.").arg(Shown(path_)));
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheet_.toUtf8().constData());
    if (sheet == nullptr) {
        workbook_close(workbook);
        return Fail(QStringLiteral("Cannot add the sheet \"%1\" to the workbook %2.")
                        .arg(sheet_, Shown(path_)));
    }
    lxw_error status = LXW_NO_ERROR;
    auto writeRow = [&](lxw_row_t row, const QStringList& cells) {
        for (qsizetype column = 0; column < cells.size() && status == LXW_NO_ERROR; ++column) {
            const QByteArray text = cells[column].left(kMaxCellText).toUtf8();
            if (text.isEmpty()) {
                continue;
            }
            status = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column),
                                            text.constData(), nullptr);
        }
    };
    lxw_row_t row = 0;
    if (!header_.isEmpty()) {
        writeRow(row++, header_);
    }
    for (const auto& cells : rows_) {
        if (status != LXW_NO_ERROR) {
            break;
        }
        writeRow(row++, cells);
    }
    const lxw_error closed = workbook_close(workbook);
    if (status != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        return Fail(QStringLiteral("Cannot write the workbook %1: %2")
                        .arg(Shown(path_), Describe(status != LXW_NO_ERROR ? status : closed)));
    }
    QFile file(built);
    if (!file.open(QIODevice::ReadOnly)) {
        return Fail(QStringLiteral("Cannot write the workbook %1: %2")
                        .arg(Shown(path_), file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (!IsWholeZip(bytes)) {
        return Fail(QStringLiteral("Cannot write the workbook %1: it was not built whole.")
                        .arg(Shown(path_)));
    }
    if (const platform::FileWriteResult written = platform::WriteFileAtomically(path_, bytes);
        !written) {
        return Fail(written.text);
    }
    committed_ = true;
    return true;
}

} // namespace platform
