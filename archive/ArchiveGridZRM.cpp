// The archive grid of the older family: six column layouts by archive type and layout flag.

#include "archive/ArchiveTime.h"
#include "archive/CArchiwumDlg.h"
#include "platform/FlexGrid.h"

#include <vector>

namespace {

constexpr int kColumnTwips = 1500;
// Columns before this one keep the grid's own width; the short hourly layout has exactly 24
// columns and so needs no widening.
constexpr int kFirstWidenedColumn = 24;
// Marks an item with no unit, value, time or stamp.
constexpr int kNone = -1;

// One column item of the grid: its TAB5 key, the unit text of its value, the record texts
// of its value and time, and its date stamp.
struct ColumnItem {
    int key;
    int unit;
    int value;
    int time;
    int stamp;
    // When false, the item is kept only in the long layout.
    bool inShortLayout;
};

// Items are in key order, which ColumnsOf relies on for grid order; keys 66 to 73 have only a time
// and a stamp.
constexpr ColumnItem kItems[] = {
    {27, 0, 0, kNone, kNone, true},    {28, 0, 1, kNone, kNone, true},
    {29, 1, 2, kNone, kNone, false},   {30, 1, 3, kNone, kNone, false},
    {31, 7, 9, 39, 0, true},           {32, 7, 10, 40, 1, true},
    {33, 7, 11, kNone, kNone, true},   {34, 8, 12, 41, 2, false},
    {35, 8, 13, 42, 3, false},         {36, 8, 14, kNone, kNone, false},
    {37, 3, 5, kNone, kNone, true},    {38, 4, 6, kNone, kNone, true},
    {39, 5, 7, kNone, kNone, true},    {40, 6, 8, kNone, kNone, true},
    {41, 2, 4, kNone, kNone, true},    {42, 9, 15, 43, 4, true},
    {43, 9, 16, 44, 5, true},          {44, 9, 17, kNone, kNone, true},
    {45, 9, 18, 45, 6, false},         {46, 9, 19, 46, 7, false},
    {47, 9, 20, kNone, kNone, false},  {48, 10, 27, 51, 12, true},
    {49, 10, 28, 52, 13, true},        {50, 10, 29, kNone, kNone, true},
    {51, 10, 36, 57, 18, false},       {52, 10, 37, 58, 19, false},
    {53, 10, 38, kNone, kNone, false}, {54, 10, 21, 47, 8, true},
    {55, 10, 22, 48, 9, true},         {56, 10, 23, kNone, kNone, true},
    {57, 10, 24, 49, 10, true},        {58, 10, 25, 50, 11, true},
    {59, 10, 26, kNone, kNone, true},  {60, 10, 30, 53, 14, false},
    {61, 10, 31, 54, 15, false},       {62, 10, 32, kNone, kNone, false},
    {63, 10, 33, 55, 16, false},       {64, 10, 34, 56, 17, false},
    {65, 10, 35, kNone, kNone, false}, {66, kNone, kNone, 62, 23, true},
    {67, kNone, kNone, 66, 27, false}, {68, kNone, kNone, 59, 20, true},
    {69, kNone, kNone, 63, 24, false}, {70, kNone, kNone, 60, 21, true},
    {71, kNone, kNone, 64, 25, false}, {72, kNone, kNone, 61, 22, true},
    {73, kNone, kNone, 65, 26, false},
};

enum class Part { Value, Time, Date };

// One grid column: which part of an item it shows.
struct Column {
    Part part;
    const ColumnItem* item;
};

enum class Layout { Hourly, Daily, Period };

// The data columns (from column 2) of a layout, in grid order.
std::vector<Column> ColumnsOf(Layout layout, bool longLayout) {
    std::vector<Column> columns;
    const auto kept = [longLayout](const ColumnItem& item) {
        return longLayout || item.inShortLayout;
    };
    // Calls add for every kept item with a key in [firstKey, lastKey], in table order; the items
    // point into kItems, so the Column pointers stay valid.
    const auto itemsBetween = [&](int firstKey, int lastKey, auto&& add) {
        for (const auto& item : kItems) {
            if (item.key >= firstKey && item.key <= lastKey && kept(item)) {
                add(item);
            }
        }
    };
    const auto value = [&columns](const ColumnItem& item) {
        columns.push_back({Part::Value, &item});
    };
    switch (layout) {
    // Hourly takes only the values of keys 27 to 65: 22 columns in the short layout and 39 in the
    // long one.
    case Layout::Hourly:
        itemsBetween(27, 65, value);
        break;
    // Daily takes the values of 27 to 30, then the times of 66 to 73, then each value of 31 to 65
    // followed by its time when it has one.
    case Layout::Daily:
        itemsBetween(27, 30, value);
        itemsBetween(66, 73, [&](const ColumnItem& item) {
            columns.push_back({Part::Time, &item});
        });
        itemsBetween(31, 65, [&](const ColumnItem& item) {
            columns.push_back({Part::Value, &item});
            if (item.time != kNone) {
                columns.push_back({Part::Time, &item});
            }
        });
        break;
    // Period works like Daily, but each stamped item gets its stamp's date and time before its
    // value, and keys 66 to 73 each get a date and a time.
    case Layout::Period:
        itemsBetween(27, 30, value);
        itemsBetween(66, 73, [&](const ColumnItem& item) {
            columns.push_back({Part::Date, &item});
            columns.push_back({Part::Time, &item});
        });
        itemsBetween(31, 65, [&](const ColumnItem& item) {
            if (item.stamp != kNone) {
                columns.push_back({Part::Date, &item});
                columns.push_back({Part::Time, &item});
            }
            columns.push_back({Part::Value, &item});
        });
        break;
    }
    return columns;
}

} // namespace

// Texts starting with either of these two dates, or exactly "ff", show as "----"; other texts get
// commas for decimal points, so "1.5" shows as "1,5".
QString CArchiwumDlg::NormalizeCell(QString text) {
    const QStringView head = QStringView(text).left(10);
    if (head == u"1980-06-23" || text == u"ff" || head == u"1970-01-02") {
        return QStringLiteral("----");
    }
    text.replace(u'.', u',');
    return text;
}

// A time that PartsOf cannot split gives "0000-00-00".
QString CArchiwumDlg::FormatDateYmd(std::int64_t time) {
    const auto parts = archivetime::PartsOf(time);
    if (!parts) {
        return QStringLiteral("0000-00-00");
    }
    return QString::asprintf("%.4d-%.2d-%.2d", parts->year, parts->month, parts->day);
}

void CArchiwumDlg::FillGridZRM() {
    Layout layout = Layout::Hourly;
    // Types 0 to 3 choose the layout; any other type returns before the grid or m_filledEntries is
    // touched.
    switch (m_archiveType) {
    case 0:
        layout = Layout::Hourly;
        break;
    case 1:
        layout = Layout::Daily;
        break;
    case 2:
    case 3:
        layout = Layout::Period;
        break;
    default:
        return;
    }
    if (m_grid == nullptr) {
        return;
    }
    // The rows the exports take are those of this fill.
    m_filledEntries = m_entryCount;
    // Only a flag of exactly 1 picks the long layout.
    const bool longLayout = m_units.longLayout == 1;
    // Layouts that have no time or date columns leave these headers empty.
    const QString timeHeader = layout != Layout::Hourly ? Tab5(74) : QString();
    const QString dateHeader = layout == Layout::Period ? Tab5(26) : QString();
    const std::vector<Column> columns = ColumnsOf(layout, longLayout);
    // Two leading columns are added: the row number and the record's date and hour.
    const int n = static_cast<int>(columns.size()) + 2;

    QStringList headers{Tab5(25), Tab5(26)};
    for (const Column& column : columns) {
        const QString itemText = Tab5(column.item->key);
        switch (column.part) {
        case Part::Value:
            headers << itemText + u' ' + m_units.Unit(column.item->unit);
            break;
        case Part::Time:
            headers << timeHeader + u' ' + itemText;
            break;
        case Part::Date:
            headers << dateHeader + u' ' + itemText;
            break;
        }
    }

    // The short hourly layout skips the redraw pause because none of its columns reaches
    // kFirstWidenedColumn.
    if (layout == Layout::Hourly && !longLayout) {
        m_grid->SetCols(n);
    } else {
        m_grid->SetRedraw(false);
        m_grid->SetCols(n);
        for (int c = kFirstWidenedColumn; c < n; ++c) {
            m_grid->SetColWidth(c, kColumnTwips);
        }
        m_grid->SetRedraw(true);
    }
    // The cell index counts in the grid's columns, read back once they are set (while the
    // program closes the read gives nothing and the count just set stands).
    const int readCols = m_grid->Cols();
    const int cols = readCols > 0 ? readCols : n;
    const auto cell = [this, cols](int row, int column, const QString& text) {
        m_grid->SetTextArray(row * cols + column, text);
    };
    for (int c = 0; c < n; ++c) {
        cell(0, c, headers[c]);
    }

    // m_gridRow is advanced with each entry and is not reset here, so rows are written from where
    // it stands; starting from 0, entry i lands in row i + 1.
    for (int i = 0; i < m_entryCount; ++i, ++m_gridRow) {
        const int row = m_gridRow + 1;
        cell(row, 0, QString::asprintf("%d", row));
        // Period layouts read period records and the others read cycle records; a slot giving
        // neither shows "----" in column 1.
        const CRekordCykluZRM* cycle =
            layout == Layout::Period ? nullptr : m_records.Get<CRekordCykluZRM>(i);
        const CRekordOkresuZRM* period =
            layout == Layout::Period ? m_records.Get<CRekordOkresuZRM>(i) : nullptr;
        if (cycle == nullptr && period == nullptr) {
            cell(row, 1, QStringLiteral("----"));
            continue;
        }
        const std::int64_t time = cycle != nullptr ? cycle->time : period->time;
        const auto& texts = cycle != nullptr ? cycle->texts : period->texts;
        // These defaults stand when PartsOf cannot split the time.
        archivetime::LocalParts parts{0, 0, 0, -1, 0};
        if (const auto converted = archivetime::PartsOf(time)) {
            parts = *converted;
        }
        const QString year = QString::asprintf("%.4d", parts.year);
        // Two blanks separate the date and the hour, as in "YYYY-MM-DD  HH:00".
        const QString dateHour =
            QStringLiteral("%1-%2-%3  %4:00")
                .arg(year, QString::asprintf("%.2d", parts.month),
                     QString::asprintf("%.2d", parts.day), QString::asprintf("%.2d", parts.hour));
        // A year of 1980 or 1970 marks a record without data. Cycle rows show "----", period rows
        // show the date text through NormalizeCell, and no value cells are written.
        if (year == u"1980" || year == u"1970") {
            cell(row, 1,
                 layout == Layout::Period ? NormalizeCell(dateHour) : QStringLiteral("----"));
            continue;
        }
        cell(row, 1, NormalizeCell(dateHour));
        for (int c = 2; c < n; ++c) {
            const Column& column = columns[static_cast<std::size_t>(c - 2)];
            QString source;
            switch (column.part) {
            case Part::Value:
                // Value and time columns index the record's texts; date columns appear only in the
                // period layout and format a stamp time of the period record.
                source = texts[static_cast<std::size_t>(column.item->value)];
                break;
            case Part::Time:
                source = texts[static_cast<std::size_t>(column.item->time)];
                break;
            case Part::Date:
                source =
                    period != nullptr
                        ? FormatDateYmd(period->times[static_cast<std::size_t>(column.item->stamp)])
                        : QString();
                break;
            }
            cell(row, c, NormalizeCell(source));
        }
    }
}
