#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class CCzytnikINI;
class QWidget;

namespace platform {
class FlexGrid;
}

// The exports of the archive and error-register grids: spreadsheet workbooks and the
// archive's fixed-width text file, proposed in the folder "Data".
namespace archiveexport {

// The local moment of an export, taken once when its button is clicked.
struct Moment {
    std::int64_t time = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
Moment Now();
Moment MomentOf(std::int64_t time);

// "YYYY-MM-DD", "HHmMMsSS" and the sheet name "YYYY_MM_DD_HH_MM" of a moment.
QString DateText(const Moment& moment);
QString TimeText(const Moment& moment);
QString SheetName(const Moment& moment);

// A file name made of file contents and language texts as one plain name, as
// platform::PlainFileName makes it; "", "." and ".." become "_".
QString PlainFileName(const QString& name);

// "Data/<name>" with the name made plain.
QString DataPath(const QString& name);

// The cells of a grid: row 0 columns 1 to Cols - 1, and rows 1 to `lastRow` (kept within the
// grid) of the same columns. GUI thread only.
QStringList HeaderRow(const platform::FlexGrid& grid, bool trimBlanks);
std::vector<QStringList> DataRows(const platform::FlexGrid& grid, int lastRow);

// Writes one sheet; the writer's last error text, empty when the workbook was written.
QString WriteWorkbook(const QString& path, const QString& sheetName, const QStringList& header,
                      const std::vector<QStringList>& rows);

// The lines of the archive's fixed-width text file (without line ends): the header line and
// one line per data row, each row given with its column 0 first. Column widths follow the
// header texts (`tab5Key42`, `tab5Key43`, `tab5Key92` are those TAB5 texts).
QStringList FixedWidthLines(const QStringList& header, const std::vector<QStringList>& rows,
                            const QString& tab5Key42, const QString& tab5Key43,
                            const QString& tab5Key92);

// "%-w.ps" of a text: cut after `precision` characters, blanks added up to `width`.
QString LeftField(const QString& text, int width, int precision);

// The error register's spreadsheet export as its button runs it: save dialog, workbook from
// grid rows 1 to Rows - 1 with the header row unchanged, result box. `texts` is the
// error-register tab's language reader; the network and meter texts name the file.
void ExportErrorRegister(QWidget* owner, const platform::FlexGrid& grid, const CCzytnikINI& texts,
                         const QString& subnetText, const QString& meterText);

} // namespace archiveexport
