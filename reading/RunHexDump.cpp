// The run reports of the reading tab: the hex dump of the answers and the cyclic workbook.

#include "reading/COdczytDlg.h"

#include "platform/Module.h"
#include "platform/Spreadsheet.h"
#include "platform/TextFiles.h"
#include "reading/DateTexts.h"
#include "reading/ReportFiles.h"
#include "shell/CMatrix.h"

#include <QStringList>

#include <ctime>

namespace {

// ResultTable columns of the workbook, in its column order.
constexpr int kWorkbookColumns[] = {0,  1,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                    12, 13, 14, 15, 16, 17, 19, 20, 21, 23, 25};
// TAB2 keys of the headers around the four additional column titles.
constexpr int kHeadersBefore[] = {4, 5, 6, 7, 8, 9, 10, 11, 26, 12, 13};
// Eleven keys before, the four additional titles and these seven give 22 headers, one per
// kWorkbookColumns entry.
constexpr int kHeadersAfter[] = {14, 24, 15, 25, 16, 17, 18};

} // namespace

bool COdczytDlg::WriteRawLog() {
    const std::int64_t now = std::time(nullptr);
    const QString date = FormatShortDateYmd(now);
    const QString time = FormatTimeHms(now);
    const QString& selection = theMatrix.selectionName;
    // Concentrator records get a new name stamped with date and time. Others reuse
    // "<selection>-data.txt", so each write replaces the last.
    const QString name = theMatrix.settings.recordKind == u"KONCENTRATOR"
                             ? QStringLiteral("K-%1-%2 %3.txt").arg(selection, date, time)
                             : QStringLiteral("%1-data.txt").arg(selection);
    const QString path = report::DataPath(name);
    const QString text = m_rawLog + QStringLiteral("\r\n");
    // A refused name and a failed write both show the error box under the name as given.
    if (path.isEmpty() || !platform::WriteFileAtomically(path, platform::ToUtf16Le(text))) {
        report::ShowWriteFailure(this, m_texts, report::ShownDataPath(name));
        return false;
    }
    // m_rawLog keeps the added CR LF only after a successful write, so a failure leaves it
    // unchanged.
    m_rawLog = text;
    return true;
}

bool COdczytDlg::WriteResultsXls() {
    const SettingsBlock& settings = theMatrix.settings;
    QStringList titles;
    for (const int key : kHeadersBefore) {
        titles << Text(key, "TAB2");
    }
    for (const QString& title : theMatrix.extraColumnTitles) {
        titles << title;
    }
    for (const int key : kHeadersAfter) {
        titles << Text(key, "TAB2");
    }
    // basic marks where the four "nr" headers start, so they can be cut off without the extended
    // columns.
    const qsizetype basic = titles.size();
    titles << QStringLiteral("nr 1") << QStringLiteral("nr 2") << QStringLiteral("nr 3")
           << QStringLiteral("nr 4");

    const std::int64_t now = std::time(nullptr);
    const QString name =
        QStringLiteral("%1-%2 %3.xlsx")
            .arg(theMatrix.selectionName, FormatShortDateYmd(now), FormatTimeHms(now));
    platform::SpreadsheetWriter writer;
    writer.Open(report::DataPath(name), QStringLiteral("Sheet1"));
    writer.BeginTransaction();
    // The "nr" headers appear for any non-zero extendedColumns, but rows get the extra cells only
    // when it is exactly 1.
    writer.SetHeaderRow(settings.extendedColumns != 0 ? titles : titles.mid(0, basic));
    // Rows stop at resultCount or at the first row the table does not hold, whichever comes first.
    for (int r = 0; r < theMatrix.resultCount && theMatrix.ResultTable.Contains(r); ++r) {
        const ResultRecord& row = theMatrix.ResultTable[r];
        QStringList cells;
        for (const int column : kWorkbookColumns) {
            cells << row[column];
        }
        if (settings.extendedColumns == 1) {
            for (int i = 0; i < 4; ++i) {
                cells << row[ResultRecord::kFirstExtraColumn + i];
            }
        }
        writer.AppendRow(cells);
    }
    writer.Commit();
    // Success is judged only by LastErrorText after Commit. An empty text counts as written.
    if (const QString error = writer.LastErrorText(); !error.isEmpty()) {
        platform::MessageBox(this, error, platform::ProgramName(), platform::mb::Ok);
        return false;
    }
    return true;
}
