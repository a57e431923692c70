#include "reading/CDaneDlg.h"

#include "platform/FileDialog.h"
#include "platform/Module.h"
#include "platform/Spreadsheet.h"
#include "reading/DateTexts.h"
#include "reading/ReportFiles.h"
#include "shell/CMatrix.h"

#include <QDateTime>
#include <QFont>

#include <algorithm>
#include <mutex>

namespace {

constexpr int kIdFrame = 1089;
constexpr int kIdGrid = 1233;
constexpr int kIdExport = 1007;
constexpr int kIconExportReady = 234;
constexpr int kIconExportDisabled = 243;

const QString kTab = QStringLiteral("TAB2");
const QString kCalculatorKind = QStringLiteral("PRZELICZNIK");
const QString kConcentratorKind = QStringLiteral("KONCENTRATOR");

// The grid has this many columns in both layouts.
constexpr int kGridColumns = 30;

// A column of the calculator layout: the key of its TAB2 title (0: the additional column
// title of the same result column) and the result column it shows.
struct GridColumn {
    int titleKey;
    int resultColumn;
};

constexpr int kFirstCounterColumn = 12;

// Grid columns 1 to 29; column 0 is the row number titled TAB2 3.
constexpr GridColumn kCalculatorColumns[] = {
    {4, 0},   {5, 1},   {6, 3},   {7, 4},   {8, 5},   {9, 6},   {10, 7},  {11, 8},
    {26, 9},  {12, 10}, {13, 11}, {0, 12},  {0, 13},  {0, 14},  {0, 15},  {14, 16},
    {24, 17}, {27, 18}, {15, 19}, {25, 20}, {16, 21}, {28, 22}, {17, 23}, {29, 24},
    {18, 25}, {19, 58}, {20, 59}, {21, 60}, {22, 61},
};
constexpr int kRowNumberTitle = 3;
constexpr int kCalculatorLastColumn = 25;
constexpr int kExtendedLastColumn = 29;

// Grid columns 1 to 4 of the concentrator layout, then the sixteen inputs.
constexpr GridColumn kConcentratorColumns[] = {{6, 3}, {7, 4}, {9, 6}, {10, 7}};
constexpr int kInputTitle = 13;
constexpr int kInputs = 16;
constexpr int kConcentratorLastColumn = 20;

bool ExtendedColumns() {
    return theMatrix.settings.extendedColumns == 1;
}

// The rows of ResultTable that exist.
int ResultRows() {
    return std::clamp(theMatrix.resultCount, 0, kResultCapacity);
}

} // namespace

CDaneDlg::CDaneDlg(QWidget* parent) : platform::Dialog(135, parent) {
    BindControl(kIdExport, &m_exportButton);
    BindControl(kIdGrid, &m_grid);
}

// The grid and the button go first (members in reverse order), while the page still holds
// them as children.
CDaneDlg::~CDaneDlg() = default;

bool CDaneDlg::OnInitDialog() {
    platform::Dialog::OnInitDialog();
    m_texts.SetFileName(theMatrix.languagePath);
    SetItemText(kIdFrame, m_texts.GetValue(1, kTab));
    theMatrix.settings.recordKind = kCalculatorKind;

    QFont gridFont(QStringLiteral("Tahoma"));
    gridFont.setPointSizeF(8.25);
    gridFont.setWeight(QFont::Normal);
    m_grid.setFont(gridFont);
    m_grid.SetCols(kGridColumns);

    m_exportButton.SetIcon(kIconExportReady);
    m_exportButton.SetFlat(false);
    m_exportButton.SetTooltipText(m_texts.GetValue(2, kTab));
    m_exportButton.ActivateTooltip(true);
    m_exportButton.SetIcon(kIconExportDisabled);
    EnableItem(kIdExport, false);
    OnClicked(kIdExport, [this] { OnBnClickedExcel(); });
    return true;
}

void CDaneDlg::OnShowWindow(bool /*show*/) {
    FillGrid();
}

void CDaneDlg::FillGrid() {
    const auto cell = [this](int row, int column, const QString& text) {
        m_grid.SetTextArray(row * kGridColumns + column, text);
    };
    const auto title = [this](int key) { return m_texts.GetValue(key, kTab); };
    const bool extended = ExtendedColumns();
    // The end of a run may be rewriting the results on the reading worker.
    const std::lock_guard lock(theMatrix.resultLock);
    const int rows = ResultRows();

    // Titles are looked up afresh at every fill.
    QStringList calculatorTitles{title(kRowNumberTitle)};
    for (const auto& c : kCalculatorColumns) {
        calculatorTitles << (c.titleKey != 0 ? title(c.titleKey)
                                             : theMatrix.extraColumnTitles[static_cast<std::size_t>(
                                                   c.resultColumn - kFirstCounterColumn)]);
    }
    QStringList concentratorTitles{title(kRowNumberTitle)};
    for (const auto& c : kConcentratorColumns) {
        concentratorTitles << title(c.titleKey);
    }
    const QString inputTitle = title(kInputTitle);
    for (int n = 1; n <= kInputs; ++n) {
        concentratorTitles << QStringLiteral("%1 %2").arg(inputTitle).arg(n);
    }

    m_grid.Clear();
    m_grid.SetRows(rows + 2);

    // A reading run has been started since the program began.
    if (!theMatrix.ReadingQueue[0].primaryAddress.isEmpty()) {
        m_exportButton.SetIcon(kIconExportReady);
        EnableItem(kIdExport, true);
    }

    const QString& kind = theMatrix.settings.recordKind;
    // The export writes the layout of this fill, whatever the data store says at its click.
    m_shownConcentrator = kind == kConcentratorKind;
    m_shownLastColumn = m_shownConcentrator ? kConcentratorLastColumn
                        : extended          ? kExtendedLastColumn
                                            : kCalculatorLastColumn;
    if (kind == kCalculatorKind) {
        m_columnCount = extended ? kExtendedLastColumn + 1 : kCalculatorLastColumn + 1;
        for (int c = 0; c < m_columnCount; ++c) {
            cell(0, c, calculatorTitles[c]);
        }
        const int last = extended ? kExtendedLastColumn : kCalculatorLastColumn;
        for (int r = 1; r <= rows; ++r) {
            const ResultRecord& result = theMatrix.ResultTable[r - 1];
            cell(r, 0, QString::number(r));
            for (int c = 1; c <= last; ++c) {
                cell(r, c, result[kCalculatorColumns[c - 1].resultColumn]);
            }
        }
    } else if (kind == kConcentratorKind) {
        for (int c = 0; c < concentratorTitles.size(); ++c) {
            cell(0, c, concentratorTitles[c]);
        }
        for (int r = 1; r <= rows; ++r) {
            const ResultRecord& result = theMatrix.ResultTable[r - 1];
            cell(r, 0, QString::number(r));
            for (int c = 1; c <= std::ssize(kConcentratorColumns); ++c) {
                cell(r, c, result[kConcentratorColumns[c - 1].resultColumn]);
            }
            for (int n = 1; n <= kInputs; ++n) {
                cell(r, static_cast<int>(std::ssize(kConcentratorColumns)) + n,
                     result[ResultRecord::kFirstInputValue + n - 1]);
            }
        }
    }
}

void CDaneDlg::OnBnClickedExcel() {
    // One clock reading names both the file and the sheet.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const QString date = FormatShortDateYmd(now);
    const QString time = FormatTimeHms(now);

    // The layout the grid shows, from its last fill; the selection name may be set by a
    // repeat run on the reading worker.
    const int lastColumn = m_shownLastColumn;
    std::unique_lock lock(theMatrix.resultLock);
    const QString selectionName = theMatrix.selectionName;
    lock.unlock();
    const QString defaultName =
        m_shownConcentrator
            ? QStringLiteral("K-%1-%2 %3.xlsx").arg(selectionName, date, time)
            : QStringLiteral("%1-%2 %3.xlsx").arg(selectionName, date, time);

    platform::SaveFileRequest request;
    request.defaultName = report::DataPath(defaultName);
    request.filter = QStringLiteral("%1 (*.xlsx)").arg(m_texts.GetValue(23, kTab));
    request.defaultExtension = QStringLiteral("xlsx");
    request.owner = window();
    const QString path = platform::AskSaveFileName(request);
    if (path.isEmpty()) {
        return;
    }

    const QDateTime local = QDateTime::fromSecsSinceEpoch(now, Qt::LocalTime);
    const QString sheet =
        QString::asprintf("%d_%02d_%02d_%02d_%02d", local.date().year(), local.date().month(),
                          local.date().day(), local.time().hour(), local.time().minute());

    // The rows the grid shows: its titles, the results of its last fill, one empty row.
    const int resultRows = std::max(0, m_grid.Rows() - 2);
    platform::SpreadsheetWriter writer;
    writer.Open(path, sheet);
    writer.BeginTransaction();
    for (int i = 0; i <= resultRows; ++i) {
        QStringList cells;
        for (int c = 1; c <= lastColumn; ++c) {
            cells << m_grid.TextArray(i * kGridColumns + c);
        }
        if (i == 0) {
            writer.SetHeaderRow(cells);
        } else {
            writer.AppendRow(cells);
        }
    }
    writer.Commit();

    const QString error = writer.LastErrorText();
    if (error.isEmpty()) {
        platform::MessageBox(this, m_texts.GetValue(1, QStringLiteral("MSG_BOX")),
                             QStringLiteral("Excel"),
                             platform::mb::Ok | platform::mb::IconInformation);
    } else {
        platform::MessageBox(this, error, platform::ProgramName(), platform::mb::Ok);
    }
}
