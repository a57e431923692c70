#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace platform {

// Writes one sheet of text cells to an .xlsx workbook. The calls follow the order open,
// begin, header row, rows, commit; the first failure is kept as the last error text, which
// names the file and stays empty when every step succeeded. Nothing reaches the file before
// Commit, which puts the workbook in place through the whole-file write (WriteFileAtomically):
// a failure never leaves a half-written workbook, and an existing workbook of that name is
// replaced only when it may be written, keeping its permissions.
class SpreadsheetWriter {
public:
    SpreadsheetWriter() = default;
    ~SpreadsheetWriter() = default;
    SpreadsheetWriter(const SpreadsheetWriter&) = delete;
    SpreadsheetWriter& operator=(const SpreadsheetWriter&) = delete;

    bool Open(const QString& path, const QString& sheetName);
    bool BeginTransaction();
    // Replaces any header row written before.
    bool SetHeaderRow(const QStringList& titles);
    bool AppendRow(const QStringList& cells);
    bool Commit();
    QString LastErrorText() const { return error_; }

    // The sheet name as a workbook accepts it: at most 31 characters, none of []:*?/\.
    static QString SheetNameFor(const QString& name);

private:
    bool Fail(const QString& error);

    QString path_;
    QString sheet_;
    bool open_ = false;
    bool begun_ = false;
    bool committed_ = false;
    QStringList header_;
    std::vector<QStringList> rows_;
    QString error_;
};

} // namespace platform
