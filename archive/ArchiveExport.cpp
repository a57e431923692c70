/*
 * Exports the archive and error-register grids to spreadsheet workbooks, and the archive grid to a
 * fixed-width text file. Each export takes one local moment from Now and builds a proposed name
 * under "Data" from that moment and the network, meter and language texts. It then asks for a save
 * path, and an empty path ends the export. HeaderRow and DataRows read the cells without column 0,
 * WriteWorkbook or FixedWidthLines turn them into output, and a message box reports the result.
 */
#include "archive/ArchiveExport.h"

#include "archive/ArchiveTime.h"
#include "archive/CArchiwumDlg.h"
#include "platform/FileDialog.h"
#include "platform/FlexGrid.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/Spreadsheet.h"
#include "platform/TextFiles.h"
#include "shell/CCzytnikINI.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <ctime>

namespace archiveexport {

namespace {

constexpr char kDataFolder[] = "Data";
constexpr char kSheetExtension[] = "xlsx";
constexpr char kTextExtension[] = "txt";

// The fixed texts of headers that get the wider columns.
const char16_t* const kCounterHeaders[] = {u"Data błąd 256 licz1", u"Data błąd 256 licz2",
                                           u"Godz błąd 256 licz1", u"Godz błąd 256 licz2"};

enum class Width { Narrow, Wide, Widest }; // "%-19.21s", "%-21.23s", "%-23.25s"

// Narrow pads to 19 and cuts at 21, so a text may run two characters past its padding: a
// 22-character text keeps 21 characters, and a 5-character one gets 14 blanks.
QString FieldOf(const QString& text, Width width) {
    switch (width) {
    case Width::Wide:
        return LeftField(text, 21, 23);
    case Width::Widest:
        return LeftField(text, 23, 25);
    default:
        return LeftField(text, 19, 21);
    }
}

// Strips only space characters from both ends, not tabs or other white space; a text made only of
// blanks gives an empty text.
QString Trimmed(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ') {
        ++first;
    }
    while (last > first && text[last - 1] == u' ') {
        --last;
    }
    return text.mid(first, last - first);
}

// A what text of "Workbook" gives "Workbook (*.xlsx)".
QString SheetFilter(const QString& what) {
    return what + QStringLiteral(" (*.") + QLatin1String(kSheetExtension) + u')';
}

} // namespace

// When localtime_r fails, the seconds are kept but every calendar field stays 0.
Moment MomentOf(std::int64_t time) {
    Moment moment;
    moment.time = time;
    const auto t = static_cast<std::time_t>(time);
    std::tm parts{};
    if (localtime_r(&t, &parts) != nullptr) {
        moment.year = parts.tm_year + 1900;
        moment.month = parts.tm_mon + 1;
        moment.day = parts.tm_mday;
        moment.hour = parts.tm_hour;
        moment.minute = parts.tm_min;
        moment.second = parts.tm_sec;
    }
    return moment;
}

Moment Now() {
    return MomentOf(static_cast<std::int64_t>(std::time(nullptr)));
}

QString DateText(const Moment& m) {
    // Fields are padded to two digits: month 3 and day 7 give "-03-07", and 9:05:07 gives
    // "09m05s07" in TimeText.
    return QString::asprintf("%d-%.02d-%.02d", m.year, m.month, m.day);
}

QString TimeText(const Moment& m) {
    return QString::asprintf("%.02dm%.02ds%.02d", m.hour, m.minute, m.second);
}

QString SheetName(const Moment& m) {
    // Carries no seconds, so two exports within one minute get the same sheet name.
    return QString::asprintf("%d_%02d_%02d_%02d_%02d", m.year, m.month, m.day, m.hour, m.minute);
}

QString PlainFileName(const QString& name) {
    const QString plain = platform::PlainFileName(name);
    return plain.isEmpty() ? QStringLiteral("_") : plain;
}

QString DataPath(const QString& name) {
    return QLatin1String(kDataFolder) + u'/' + PlainFileName(name);
}

// Column 0 is left out; with trimBlanks each header loses its leading and trailing spaces.
QStringList HeaderRow(const platform::FlexGrid& grid, bool trimBlanks) {
    QStringList header;
    const int cols = grid.Cols();
    for (int c = 1; c < cols; ++c) {
        const QString text = grid.TextMatrix(0, c);
        header << (trimBlanks ? Trimmed(text) : text);
    }
    return header;
}

// Cells are read by their flat index row * Cols + column, the index the fill code writes: with 10
// columns, row 2 column 3 is index 23. A lastRow below 1 gives no rows.
std::vector<QStringList> DataRows(const platform::FlexGrid& grid, int lastRow) {
    std::vector<QStringList> rows;
    const int cols = grid.Cols();
    const int last = std::min(lastRow, grid.Rows() - 1);
    for (int r = 1; r <= last; ++r) {
        QStringList row;
        for (int c = 1; c < cols; ++c) {
            row << grid.TextArray(r * cols + c);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The steps run in this order with no check between them; only the text returned at the end tells
// whether the workbook was written.
QString WriteWorkbook(const QString& path, const QString& sheetName, const QStringList& header,
                      const std::vector<QStringList>& rows) {
    platform::SpreadsheetWriter writer;
    writer.Open(path, sheetName);
    writer.BeginTransaction();
    writer.SetHeaderRow(header);
    for (const auto& row : rows) {
        writer.AppendRow(row);
    }
    writer.Commit();
    return writer.LastErrorText();
}

// leftJustified only pads and never cuts: LeftField("abc", 6, 6) gives "abc   ", and a longer text
// keeps `precision` characters.
QString LeftField(const QString& text, int width, int precision) {
    return text.left(precision).leftJustified(width, u' ');
}

QStringList FixedWidthLines(const QStringList& header, const std::vector<QStringList>& rows,
                            const QString& tab5Key42, const QString& tab5Key43,
                            const QString& tab5Key92) {
    // The last column decided by each test: the four fixed texts, key 92, keys 42 and 43.
    constexpr int kTests = 7;
    // Index of the test for key 92, the one whose columns get the widest field.
    constexpr int kWidestTest = 4;
    // Per test, the header column it matched, or -1 when none did.
    std::array<int, kTests> remembered;
    remembered.fill(-1);
    // Tests run in order and the first match decides: the four fixed texts anywhere in the header,
    // then key 92 anywhere, then keys 42 and 43 only at its start.
    const auto decidingTest = [&](const QString& text) {
        for (int t = 0; t < 4; ++t) {
            if (text.contains(QStringView(kCounterHeaders[t]))) {
                return t;
            }
        }
        if (text.contains(tab5Key92)) {
            return kWidestTest;
        }
        if (text.startsWith(tab5Key42)) {
            return 5;
        }
        if (text.startsWith(tab5Key43)) {
            return 6;
        }
        return -1;
    };

    QStringList lines;
    // Column 0 is cut and padded to exactly six characters.
    QString line = LeftField(header.value(0), 6, 6);
    for (int c = 1; c < header.size(); ++c) {
        const int test = decidingTest(header[c]);
        Width width = Width::Narrow;
        if (test >= 0) {
            // A later header that passes the same test replaces the column remembered before it.
            remembered[static_cast<std::size_t>(test)] = c;
            width = test == kWidestTest ? Width::Widest : Width::Wide;
        }
        line += FieldOf(header[c], width);
    }
    lines << line;

    // Data cells take their width from the remembered header columns, not from their own text, so
    // every row lines up with the header line.
    const auto widthOf = [&remembered](int column) {
        for (int t = 0; t < kTests; ++t) {
            if (t != kWidestTest && remembered[static_cast<std::size_t>(t)] == column) {
                return Width::Wide;
            }
        }
        return remembered[kWidestTest] == column ? Width::Widest : Width::Narrow;
    };
    for (const QStringList& row : rows) {
        // row.value gives an empty text for a missing cell, so a short row is filled out with
        // blanks to the header's width.
        line = LeftField(row.value(0), 6, 6);
        for (int c = 1; c < header.size(); ++c) {
            line += FieldOf(row.value(c), widthOf(c));
        }
        lines << line;
    }
    return lines;
}

void ExportErrorRegister(QWidget* owner, const platform::FlexGrid& grid, const CCzytnikINI& texts,
                         const QString& subnetText, const QString& meterText) {
    // The error register's texts come from section TAB6 rather than TAB5.
    const QString tab6 = QStringLiteral("TAB6");
    const Moment moment = Now();
    const QString proposed = DataPath(QStringLiteral("%1-%2 %3 %4 %5")
                                          .arg(subnetText, meterText, texts.GetValue(44, tab6),
                                               DateText(moment), TimeText(moment)));
    const QString path = platform::AskSaveFileName(
        {proposed, SheetFilter(texts.GetValue(18, tab6)), QLatin1String(kSheetExtension), owner});
    // An empty path means the dialog was left without a name; nothing is written.
    if (path.isEmpty()) {
        return;
    }
    const QString error = WriteWorkbook(path, SheetName(moment), HeaderRow(grid, false),
                                        DataRows(grid, grid.Rows() - 1));
    if (error.isEmpty()) {
        platform::MessageBox(owner, texts.GetValue(1, QStringLiteral("MSG_BOX")),
                             QStringLiteral("Excel"),
                             platform::mb::Ok | platform::mb::IconInformation);
    } else {
        platform::MessageBox(owner, error, platform::ProgramName(), platform::mb::Ok);
    }
}

} // namespace archiveexport

using namespace archiveexport;

void CArchiwumDlg::OnBnClickedExcel() {
    if (m_grid == nullptr) {
        return;
    }
    const Moment moment = Now();
    m_exportTime = moment.time;
    m_exportDate = DateText(moment);
    m_exportClock = TimeText(moment);
    // Unlike the text export, this name has a dash between the meter text and TAB5 text 22.
    m_exportProposed =
        DataPath(QStringLiteral("%1-%2-%3 %4 %5")
                     .arg(m_subnetText, m_meterText, Tab5(22), m_exportDate, m_exportClock));
    m_exportPath = platform::AskSaveFileName(
        {m_exportProposed, SheetFilter(Tab5(22)), QLatin1String(kSheetExtension), this});
    if (m_exportPath.isEmpty()) {
        return;
    }
    const QStringList header = HeaderRow(*m_grid, true);
    // Only rows up to m_filledEntries, the count set by the last grid fill, are exported, even
    // when the grid has more rows.
    const std::vector<QStringList> rows = DataRows(*m_grid, m_filledEntries);
    // The sizes of what was written stay in the dialog after the export.
    m_exportRow = static_cast<int>(rows.size());
    m_exportColumn = static_cast<int>(header.size());
    const QString error = WriteWorkbook(m_exportPath, SheetName(moment), header, rows);
    if (error.isEmpty()) {
        platform::MessageBox(this, Tab5(23), QStringLiteral("Excel"),
                             platform::mb::Ok | platform::mb::IconInformation);
    } else {
        platform::MessageBox(this, error, platform::ProgramName(), platform::mb::Ok);
    }
}

void CArchiwumDlg::OnBnClickedTxt() {
    if (m_grid == nullptr) {
        return;
    }
    const Moment moment = Now();
    m_exportTime = moment.time;
    m_exportDate = DateText(moment);
    m_exportClock = TimeText(moment);
    m_exportProposed =
        DataPath(QStringLiteral("%1-%2 %3 %4 %5")
                     .arg(m_subnetText, m_meterText, Tab5(22), m_exportDate, m_exportClock));
    m_exportPath =
        platform::AskSaveFileName({m_exportProposed, Tab5(22) + QStringLiteral(" (*.txt)"),
                                   QLatin1String(kTextExtension), this});
    if (m_exportPath.isEmpty()) {
        return;
    }
    // Column 0 goes to the text file too.
    QStringList header{m_grid->TextMatrix(0, 0)};
    header += HeaderRow(*m_grid, false);
    std::vector<QStringList> rows = DataRows(*m_grid, m_filledEntries);
    // Data row r came from grid row r + 1, so its column 0 is read from that row to keep the line
    // aligned.
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        rows[static_cast<std::size_t>(r)].prepend(m_grid->TextMatrix(r + 1, 0));
    }
    QByteArray bytes;
    for (const QString& line : FixedWidthLines(header, rows, Tab5(42), Tab5(43), Tab5(92))) {
        // Each line is held in m_labelText and then encoded as UTF-16LE text ending in CR LF.
        m_labelText = line;
        bytes += platform::ToUtf16Le(m_labelText + QStringLiteral("\r\n"));
    }
    m_exportRow = static_cast<int>(rows.size());
    m_exportColumn = static_cast<int>(header.size());
    // Written whole or not at all, so no half-written file is reported.
    if (!platform::WriteFileAtomically(m_exportPath, bytes)) {
        // The failure text names only the file, not its folder, after the template text.
        platform::MessageBox(this,
                             m_texts.GetValue(2, QStringLiteral("MSG_TEMPLATE")) +
                                 QStringLiteral(" \n") + QFileInfo(m_exportPath).fileName(),
                             QStringLiteral("TXT"), platform::mb::Ok | platform::mb::IconError);
        return;
    }
    // Success uses the program's name as the box title, unlike the workbook exports, which use
    // "Excel".
    platform::MessageBox(this, Tab5(24), platform::ProgramName(), platform::mb::Ok);
}
