// The archive grid of the Tervi meter: 16 hourly, 12 daily or 37 monthly and yearly columns.

#include "archive/CArchiwumDlg.h"
#include "platform/FlexGrid.h"

#include <functional>
#include <vector>

namespace {

// Width in twips given to every column except column 0.
constexpr int kColumnTwips = 1500;

// The fraction is printed without leading zeros: whole 12 and fraction 5 give "12,5", and with
// high 3 they give "3 12,5".
QString InputCell(const TerviInputValue& input) {
    if (input.high == 0) {
        return QString::asprintf("%d,%d", input.whole, input.fraction);
    }
    return QString::asprintf("%d %d,%d", input.high, input.whole, input.fraction);
}

// An all-zero stamp gives "0-0-0"; otherwise the stored year is an offset added to 2000.
QString StampDate(const TerviStamp& stamp) {
    if (stamp.year == 0 && stamp.month == 0 && stamp.day == 0) {
        return QStringLiteral("0-0-0");
    }
    return QString::asprintf("%.4d-%.2d-%.2d", stamp.year + 2000, stamp.month, stamp.day);
}

QString StampHour(const TerviStamp& stamp) {
    return QString::asprintf("%d:00", stamp.hour);
}

using CellOf = std::function<QString(const CRekordTervi&)>;

struct TerviColumn {
    QString header;
    CellOf cell;
};

} // namespace

// Type 2 gets only the common columns. Type 1 adds current power, flow and two temperatures. Types
// 3 and 4 add each extreme with its date and hour, and the flags byte. Any other type, or a
// missing grid, leaves the grid and m_filledEntries as they were.
void CArchiwumDlg::FillGridTervi(int archiveType) {
    if (archiveType < 1 || archiveType > 4 || m_grid == nullptr) {
        return;
    }
    // The rows the exports take are those of this fill.
    m_filledEntries = m_entryCount;
    // withUnit(27, 0) gives TAB5 text 27 followed by the first unit in parentheses.
    const auto withUnit = [this](int key, int unit) {
        return Tab5(key) + QStringLiteral(" (") + m_units.Unit(unit) + QStringLiteral(")");
    };
    const QString dateText = Tab5(26);
    const QString hourText = Tab5(74);
    const QString unit0 = m_units.Unit(0);
    // Energy is stored in units of this divisor: a raw 12345 shows as 12.345 in GJ or Gcal, and as
    // 1234.500 in any other unit.
    const double energyDivisor = unit0 == u"GJ" || unit0 == u"Gcal" ? 1000.0 : 10.0;

    // Column 0 holds the row number and has no cell function; the fill loop starts its cells at
    // column 1.
    std::vector<TerviColumn> columns = {
        {Tab5(25), {}},
        {QStringLiteral("rekord id"),
         [](const CRekordTervi& r) { return QString::asprintf("%d", r.entryIndex); }},
        {dateText,
         [](const CRekordTervi& r) {
             return QString::asprintf("%.4d-%.2d-%.2d", r.year + 2000, r.month, r.day);
         }},
        {hourText,
         [](const CRekordTervi& r) { return QString::asprintf("%.2d:%.2d", r.hour, r.minute); }},
        {withUnit(27, 0),
         [energyDivisor](const CRekordTervi& r) {
             return QString::asprintf("%.3f", r.energy / energyDivisor);
         }},
        {Tab5(41) + QStringLiteral(" (m3)"),
         [](const CRekordTervi& r) { return QString::asprintf("%.3f", r.volume / 1000.0); }},
        {Tab5(91) + QStringLiteral(" (h)"),
         [](const CRekordTervi& r) { return QString::asprintf("%d", r.hoursCounter1); }},
        {Tab5(92) + QStringLiteral(" (h)"),
         [](const CRekordTervi& r) { return QString::asprintf("%d", r.hoursCounter2); }},
    };
    for (int i = 0; i < 4; ++i) {
        // Input i takes TAB5 key 37 + i and unit 3 + i.
        columns.push_back({withUnit(37 + i, 3 + i), [i](const CRekordTervi& r) {
                               return InputCell(r.inputs[static_cast<std::size_t>(i)]);
                           }});
    }

    if (archiveType == 1) {
        columns.push_back({withUnit(33, 7), [](const CRekordTervi& r) {
                               return QString::asprintf("%.1f", r.power.current / 10.0);
                           }});
        columns.push_back({withUnit(44, 9), [](const CRekordTervi& r) {
                               return QString::asprintf("%.3f", r.flow.current / 1000.0);
                           }});
        columns.push_back({withUnit(56, 10), [](const CRekordTervi& r) {
                               return QString::asprintf("%d", r.temperature1.current);
                           }});
        columns.push_back({withUnit(59, 10), [](const CRekordTervi& r) {
                               return QString::asprintf("%d", r.temperature2.current);
                           }});
    } else if (archiveType >= 3) {
        struct Triple {
            int key;
            int unit;
            const char* format;
            double divisor;
            // Member pointer that chooses which quantity of the record the triple reads; `second`
            // picks its second extreme and stamp.
            TerviQuantity CRekordTervi::*quantity;
            bool second;
        };
        const Triple triples[] = {
            {31, 7, "%.1f", 10.0, &CRekordTervi::power, false},
            {32, 7, "%.1f", 10.0, &CRekordTervi::power, true},
            {42, 9, "%.3f", 1000.0, &CRekordTervi::flow, false},
            {43, 9, "%.3f", 1000.0, &CRekordTervi::flow, true},
            {54, 10, "%.2f", 100.0, &CRekordTervi::temperature1, false},
            {55, 10, "%.2f", 100.0, &CRekordTervi::temperature1, true},
            {57, 10, "%.2f", 100.0, &CRekordTervi::temperature2, false},
            {58, 10, "%.2f", 100.0, &CRekordTervi::temperature2, true},
        };
        // Each of the eight triples adds three columns: the extreme's value, then the date and the
        // hour of its stamp.
        for (const Triple& t : triples) {
            const QString keyText = Tab5(t.key);
            // t is captured by value, so the cell functions stay valid after the loop ends.
            const auto stampOf = [t](const CRekordTervi& r) {
                const TerviQuantity& q = r.*(t.quantity);
                return t.second ? q.extreme2Stamp : q.extreme1Stamp;
            };
            columns.push_back({withUnit(t.key, t.unit), [t](const CRekordTervi& r) {
                                   const TerviQuantity& q = r.*(t.quantity);
                                   const int value = t.second ? q.extreme2 : q.extreme1;
                                   return QString::asprintf(t.format, value / t.divisor);
                               }});
            columns.push_back({dateText + u' ' + keyText,
                               [stampOf](const CRekordTervi& r) { return StampDate(stampOf(r)); }});
            columns.push_back({hourText + u' ' + keyText,
                               [stampOf](const CRekordTervi& r) { return StampHour(stampOf(r)); }});
        }
        columns.push_back(
            {Tab5(93), [](const CRekordTervi& r) { return QString::asprintf("%d", r.flagsByte); }});
    }

    // The 8 fixed and 4 input columns give 12; type 1 adds 4 for 16, and types 3 and 4 add 24 plus
    // the flags column for 37.
    const int n = static_cast<int>(columns.size());
    m_grid->SetRedraw(false);
    m_grid->SetCols(n);
    for (int c = 1; c < n; ++c) {
        m_grid->SetColWidth(c, kColumnTwips);
    }
    m_grid->SetRedraw(true);
    // The cell index counts in the grid's columns, read back once they are set (while the
    // program closes the read gives nothing and the count just set stands).
    const int readCols = m_grid->Cols();
    const int cols = readCols > 0 ? readCols : n;
    // Writes through the flat cell index: with 16 columns, row 2 column 3 is index 35.
    const auto cell = [this, cols](int row, int column, const QString& text) {
        m_grid->SetTextArray(row * cols + column, text);
    };
    for (int c = 0; c < n; ++c) {
        cell(0, c, columns[static_cast<std::size_t>(c)].header);
    }
    for (int i = 0; i < m_entryCount; ++i) {
        cell(i + 1, 0, QString::asprintf("%d", i + 1));
        const CRekordTervi* record = m_records.Get<CRekordTervi>(i);
        // A slot without a Tervi record shows "----" in column 1, and its other cells are not
        // written.
        if (record == nullptr) {
            cell(i + 1, 1, QStringLiteral("----"));
            continue;
        }
        for (int c = 1; c < n; ++c) {
            // NormalizeCell turns decimal points into commas, so "12.345" shows as "12,345".
            cell(i + 1, c, NormalizeCell(columns[static_cast<std::size_t>(c)].cell(*record)));
        }
    }
}
