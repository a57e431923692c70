// The result text report: a fixed-width file and a table file of the results of a run.

#include "platform/TextFiles.h"
#include "reading/DateTexts.h"
#include "reading/ReportFiles.h"
#include "shell/CMatrix.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

const QString kTitles = QStringLiteral("TAB2");

// One column of the report: the result column, the key of its TAB2 title (0: its title is
// the additional column title T1..T4), the default width of its table cell and its field in
// the fixed-width file.
struct ReportColumn {
    int column;
    int titleKey;
    int tableWidth;
    int fixedWidth;
    int fixedPrecision;
};

constexpr int kFirstCounterColumn = 12;
constexpr int kDescriptionTitleKey = 4;

constexpr ReportColumn kColumns[] = {
    {3, 6, 11, 13, 13}, {4, 7, 12, 14, 13},   {5, 8, 9, 11, 10},    {6, 9, 8, 11, 10},
    {7, 10, 8, 9, 8},   {8, 11, 10, 13, 12},  {9, 26, 19, 20, 19},  {10, 12, 9, 10, 9},
    {11, 13, 8, 10, 9}, {12, 0, 10, 10, 9},   {13, 0, 10, 10, 9},   {14, 0, 10, 10, 9},
    {15, 0, 10, 10, 9}, {16, 14, 8, 10, 9},   {17, 24, 13, 14, 13}, {18, 27, 18, 19, 18},
    {19, 15, 10, 7, 6}, {20, 25, 10, 10, 9},  {21, 16, 11, 12, 11}, {22, 28, 15, 16, 15},
    {23, 17, 9, 10, 9}, {24, 29, 15, 16, 15}, {25, 18, 9, 10, 9},
};

// The additional result columns, written only with the extended column set.
constexpr ReportColumn kExtendedColumns[] = {
    {58, 19, 8, 9, 8},
    {59, 20, 8, 9, 8},
    {60, 21, 8, 9, 8},
    {61, 22, 8, 9, 8},
};

// The columns of one report and the widths of its table cells.
class Layout {
public:
    Layout(const CMatrix& store, bool extended) {
        columns_.assign(std::begin(kColumns), std::end(kColumns));
        if (extended) {
            columns_.insert(columns_.end(), std::begin(kExtendedColumns),
                            std::end(kExtendedColumns));
        }
        for (const auto& c : columns_) {
            const QString title = c.titleKey != 0
                                      ? store.texts.GetValue(c.titleKey, kTitles)
                                      : store.extraColumnTitles[static_cast<std::size_t>(
                                            c.column - kFirstCounterColumn)];
            titles_ << title;
            // A title longer than the default widens its cell; blanks around it do not count.
            widths_.push_back(std::max(c.tableWidth, static_cast<int>(title.trimmed().size())));
        }
        descriptionTitle_ = store.texts.GetValue(kDescriptionTitleKey, kTitles);
    }

    // The table cells of the texts, one per column: right-aligned in the cell's width and cut
    // two units beyond it, each closed by a bar.
    QString TableCells(const QStringList& texts) const {
        QString line;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const int width = widths_[static_cast<std::size_t>(i)];
            if (i != 0) {
                line += u' ';
            }
            line += report::Field(texts[i], width, width + 2);
            line += QStringLiteral(" |");
        }
        return line;
    }

    // The fixed fields of the texts, each followed by a blank; the extended ones after one
    // more blank.
    QString FixedFields(const QStringList& texts) const {
        QString line;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (i == std::ssize(kColumns)) {
                line += u' ';
            }
            const auto& c = columns_[static_cast<std::size_t>(i)];
            line += report::Field(texts[i], c.fixedWidth, c.fixedPrecision);
            line += u' ';
        }
        return line;
    }

    QStringList RowTexts(const ResultRecord& row) const {
        QStringList texts;
        for (const auto& c : columns_) {
            texts << row[c.column];
        }
        return texts;
    }

    const QStringList& Titles() const { return titles_; }
    const QString& DescriptionTitle() const { return descriptionTitle_; }

private:
    std::vector<ReportColumn> columns_;
    QStringList titles_;
    std::vector<int> widths_;
    QString descriptionTitle_;
};

// Writes one report file whole, or shows why it cannot be written: the text, the file's name
// and the C library's error number.
bool WriteReport(const CMatrix& store, const QString& name, const QByteArray& bytes) {
    const QString path = report::DataPath(name);
    const platform::FileWriteResult written = path.isEmpty()
                                                  ? platform::FileWriteResult{EINVAL, QString()}
                                                  : platform::WriteFileAtomically(path, bytes);
    if (!written) {
        report::ShowWriteFailure(nullptr, store.texts, report::ShownDataPath(name),
                                 QStringLiteral(" errno: ") + QString::number(written.error));
        return false;
    }
    return true;
}

} // namespace

int CMatrix::ExportResultsText() {
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const QString stem =
        QStringLiteral("%1-%2 %3").arg(selectionName, FormatShortDateYmd(now), FormatTimeHms(now));
    currentLine.clear();

    // Both files are built whole before either is written.
    const Layout layout(*this, settings.extendedColumns != 0);
    const QString& descriptionTitle = layout.DescriptionTitle();
    currentLine = layout.TableCells(layout.Titles()) + u' ' + descriptionTitle + u' ';
    const qsizetype dashes = currentLine.size() + 12;
    QByteArray table = report::Utf16Line(currentLine);
    QByteArray fixed =
        report::Utf16Line(layout.FixedFields(layout.Titles()) + u' ' + descriptionTitle + u' ');
    currentLine = QString(dashes, u'-');
    table += report::Utf16Line(currentLine);

    const int rows = std::clamp(resultCount, 0, kResultCapacity);
    for (int r = 0; r < rows; ++r) {
        const ResultRecord& row = ResultTable[r];
        const QStringList texts = layout.RowTexts(row);
        const QString& description = row[0];
        const int length = static_cast<int>(description.size());
        // The description is always written whole, after one extra blank.
        currentLine =
            layout.TableCells(texts) + u' ' + report::Field(description, length + 1, length) + u' ';
        table += report::Utf16Line(currentLine);
        fixed += report::Utf16Line(layout.FixedFields(texts) + u' ' + description + u' ');
    }

    const bool written = WriteReport(*this, stem + QStringLiteral(" format.txt"), table) &&
                         WriteReport(*this, stem + QStringLiteral(".txt"), fixed);
    fileOpened = written ? 1 : 0;
    return written ? 0 : -1;
}
