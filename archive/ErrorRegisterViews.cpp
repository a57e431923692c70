// The error-register grid: the first fill after a read of either family, which keeps what
// it shows in the tab's view store, and the refill of the normal or the sorted view from it.

#include "archive/CRejestrBledowDlg.h"
#include "archive/ErrorRegister.h"
#include "platform/FlexGrid.h"

#include <algorithm>

namespace {

// Control id of the normal-view radio button, read with GetCheck to choose the layout of the first
// fill.
constexpr int kIdNormal = 1218;
// Row heights and column widths are in twips; column 0 of the older family keeps its width, since
// kZrmTwips[0] is never applied.
constexpr int kHeaderTwips = 450;
constexpr int kNumberTwips = 300;
constexpr int kZrmColumns = 7;
constexpr int kTerviColumns = 14;
constexpr int kTerviTwips = 1200;
constexpr int kZrmTwips[kZrmColumns] = {0, 2060, 1200, 1300, 1100, 1600, 1600};

QString RowNumber(int row) {
    return QString::number(row);
}

// Shows the decimal point as a comma, so 12.500 becomes 12,500.
QString WithComma(QString text) {
    return text.replace(u'.', u',');
}

// The high part is written, followed by a space, only when it is nonzero. The fraction is not
// zero-padded: whole 12 and fraction 5 give "12,5", and high 3 gives "3 12,5".
QString InputCell(const TerviInputValue& input) {
    if (input.high == 0) {
        return QString::asprintf("%d,%d", input.whole, input.fraction);
    }
    return QString::asprintf("%d %d,%d", input.high, input.whole, input.fraction);
}

// The date cell of an entry that was never read.
QString UnreadDate() {
    return QStringLiteral("----");
}

// With GJ or Gcal the raw energy counts thousandths; with any other unit it counts tenths.
bool EnergyInThousandths(const CJednostkiLicznika& units) {
    return units.energyUnit1 == u"GJ" || units.energyUnit1 == u"Gcal";
}

} // namespace

// Column 1, the error text, is left-centred on a first fill and centre-top on a refill. The header
// cells take TAB6 keys 1 to 7 for columns 0 to 6.
void CRejestrBledowDlg::PrepareZrmColumns(int firstAlignment) {
    m_grid->SetCols(kZrmColumns);
    m_grid->SetColAlignment(1, firstAlignment);
    for (int c = 2; c < kZrmColumns; ++c) {
        m_grid->SetColAlignment(c, platform::FlexGrid::kCenterTop);
    }
    for (int c = 1; c < kZrmColumns; ++c) {
        m_grid->SetColWidth(c, kZrmTwips[c]);
    }
    m_grid->SetRowHeight(0, kHeaderTwips);
    for (int c = 0; c < kZrmColumns; ++c) {
        m_grid->SetTextMatrix(0, c, Tab6(1 + c));
    }
}

void CRejestrBledowDlg::PrepareTerviColumns() {
    m_grid->SetCols(kTerviColumns);
    for (int c = 1; c < kTerviColumns; ++c) {
        m_grid->SetColWidth(c, kTerviTwips);
        m_grid->SetColAlignment(c, platform::FlexGrid::kCenterTop);
    }
    const auto withUnit = [this](int key, const QString& unit) {
        return Tab6(key) + QStringLiteral(" (") + unit + u')';
    };
    // The headers follow the cell order of WriteTerviRow: number, date, time, codes, states,
    // duration, energy, volume, two hour counters and four inputs.
    const QString headers[kTerviColumns] = {
        Tab6(1),
        Tab6(4),
        Tab6(5),
        Tab6(2),
        Tab6(3),
        Tab6(6) + QStringLiteral(" (h)"),
        withUnit(7, m_units.energyUnit1),
        Tab6(37) + QStringLiteral(" (m3)"),
        Tab6(38) + QStringLiteral(" (h)"),
        Tab6(39) + QStringLiteral(" (h)"),
        withUnit(40, m_units.counterUnit1),
        withUnit(41, m_units.counterUnit2),
        withUnit(42, m_units.counterUnit3),
        withUnit(43, m_units.counterUnit4),
    };
    for (int c = 0; c < kTerviColumns; ++c) {
        m_grid->SetTextMatrix(0, c, headers[c]);
    }
}

// Column 0 shows the grid row, so a row's number is its place on the grid and not its index in the
// read.
void CRejestrBledowDlg::WriteZrmRow(int gridRow, const CWpisRejestru& row) {
    const QString cells[kZrmColumns] = {RowNumber(gridRow), row.errorText, row.eventText,
                                        row.dateText,       row.timeText,  row.durationText,
                                        row.energyText};
    for (int c = 0; c < kZrmColumns; ++c) {
        m_grid->SetTextMatrix(gridRow, c, cells[c]);
    }
}

// Without GJ or Gcal, the first fill shows tenths with three decimals and a refill with one. For
// example, energy 12345 shows as 1234,500 on the first fill and 1234,5 on a refill; with GJ it
// shows as 12,345.
void CRejestrBledowDlg::WriteTerviRow(int gridRow, const CRekordTervi& entry, bool refill) {
    if (entry.unread) {
        // Nothing of an unread entry is shown but its place.
        m_grid->SetTextMatrix(gridRow, 0, RowNumber(gridRow));
        m_grid->SetTextMatrix(gridRow, 1, UnreadDate());
        return;
    }
    QString energy;
    if (EnergyInThousandths(m_units)) {
        energy = QString::asprintf("%.3f", entry.energy / 1000.0);
    } else if (refill) {
        energy = QString::asprintf("%.1f", entry.energy / 10.0);
    } else {
        energy = QString::asprintf("%.3f", entry.energy / 10.0);
    }
    const QString cells[kTerviColumns] = {
        RowNumber(gridRow),
        QString::asprintf("%d-%02d-%02d", 2000 + entry.year, entry.month, entry.day),
        QString::asprintf("%02d:%02d", entry.hour, entry.minute),
        entry.codeList,
        entry.stateList,
        entry.durationText,
        WithComma(energy),
        WithComma(QString::asprintf("%.3f", entry.volume / 1000.0)),
        QString::asprintf("%d", entry.hoursCounter1),
        QString::asprintf("%d", entry.hoursCounter2),
        InputCell(entry.inputs[0]),
        InputCell(entry.inputs[1]),
        InputCell(entry.inputs[2]),
        InputCell(entry.inputs[3]),
    };
    for (int c = 0; c < kTerviColumns; ++c) {
        m_grid->SetTextMatrix(gridRow, c, cells[c]);
    }
}

// Each pair-list value takes one grid row, from the list's end back to its start. For example, the
// list 5, 3, -1, 2 fills rows 1 to 4 with "---", entry 3, entry 5 and entry 2. Any value outside 0
// to count-1, not only -1, shows "---" in column 1.
void CRejestrBledowDlg::WriteTerviPairs(
    const std::array<CRekordTervi, kMaxEntries>& entries, int count,
    const std::array<std::int32_t, CArchiwumZRMIII::kPairListRoom>& pairs, int pairCount,
    bool refill) {
    int gridRow = 0;
    for (int i = std::min<int>(pairCount, CArchiwumZRMIII::kPairListRoom) - 1; i >= 0; --i) {
        const std::int32_t value = pairs[static_cast<std::size_t>(i)];
        ++gridRow;
        if (value >= 0 && value < count) {
            WriteTerviRow(gridRow, entries[static_cast<std::size_t>(value)], refill);
        } else {
            m_grid->SetTextMatrix(gridRow, 0, RowNumber(gridRow));
            m_grid->SetTextMatrix(gridRow, 1, errorregister::NoneText());
        }
    }
}

// Stores the family and the counts before the grid check, so FillGridView can refill later even
// when there was no grid now. The pair count is capped at kStoredPairRows and rounded down to an
// even number, so every start keeps its end row: for example, 7 becomes 6 and 120 becomes 100.
void CRejestrBledowDlg::FillGridZRM(
    const std::array<CWpisRejestru, CArchiwumZRMIII::kErrorRows>& rows, std::uint8_t count,
    const std::array<CWpisRejestru, CArchiwumZRMIII::kPairRows>& pairRows, std::uint8_t pairCount) {
    const int n = std::min<int>(count, kMaxEntries);
    const int pairs = std::min<int>(pairCount, kStoredPairRows) / 2 * 2;
    m_family = 1;
    m_rowCount = static_cast<std::uint8_t>(n);
    m_pairCount = static_cast<std::uint16_t>(pairs);
    if (m_grid == nullptr) {
        return;
    }
    m_grid->Clear();
    m_grid->SetCols(kZrmColumns);
    // The grid gets one header row plus enough rows for the longer of the two lists.
    m_grid->SetRows(std::max(n, pairs) + 1);
    PrepareZrmColumns(platform::FlexGrid::kLeftCenter);

    // The non-empty rows, the oldest first; in the normal view they are also shown.
    const auto storeRows = [&](bool show) {
        int stored = 0;
        for (int i = n - 1; i >= 0; --i) {
            const CWpisRejestru& row = rows[static_cast<std::size_t>(i)];
            if (errorregister::IsEmptyRow(row)) {
                continue;
            }
            if (show) {
                WriteZrmRow(stored + 1, row);
            }
            m_storedRows[static_cast<std::size_t>(stored++)].CopyFrom(row);
        }
        // Places the read did not fill hold nothing from an earlier read.
        for (int i = stored; i < kMaxEntries; ++i) {
            errorregister::MarkEmpty(m_storedRows[static_cast<std::size_t>(i)]);
        }
    };

    // In the normal view, pairs are stored two rows at a time in reverse pair order, keeping start
    // before end. With 4 pair rows, rows 0 and 1 go to places 2 and 3, and rows 2 and 3 go to
    // places 0 and 1. Empty pairs are not skipped in this branch.
    if (GetCheck(kIdNormal) != 0) {
        storeRows(true);
        for (int j = 0; 2 * j + 1 < pairs; ++j) {
            m_storedPairRows[static_cast<std::size_t>(pairs - 2 - 2 * j)].CopyFrom(
                pairRows[static_cast<std::size_t>(2 * j)]);
            m_storedPairRows[static_cast<std::size_t>(pairs - 1 - 2 * j)].CopyFrom(
                pairRows[static_cast<std::size_t>(2 * j + 1)]);
        }
        return;
    }
    // The sorted view shows and stores the pairs from the last to the first, dropping any pair
    // whose start row is empty. It marks the leftover places up to pairs as empty, then stores the
    // entries without showing them.
    int stored = 0;
    for (int j = pairs / 2 - 1; j >= 0; --j) {
        const CWpisRejestru& start = pairRows[static_cast<std::size_t>(2 * j)];
        if (errorregister::IsEmptyRow(start)) {
            continue;
        }
        for (const CWpisRejestru* row : {&start, &pairRows[static_cast<std::size_t>(2 * j + 1)]}) {
            WriteZrmRow(stored + 1, *row);
            m_storedPairRows[static_cast<std::size_t>(stored++)].CopyFrom(*row);
        }
    }
    for (int i = stored; i < pairs; ++i) {
        errorregister::MarkEmpty(m_storedPairRows[static_cast<std::size_t>(i)]);
    }
    storeRows(false);
}

// The view store gets the entries and the pair list before the grid check. Redraw stays off until
// every cell is written, so the grid repaints once.
void CRejestrBledowDlg::FillGridTervi(
    const std::array<CRekordTervi, CArchiwumZRMIII::kErrorLogEntries>& entries, std::uint8_t count,
    const std::array<std::int32_t, CArchiwumZRMIII::kPairListRoom>& pairList,
    std::uint16_t pairListLength) {
    const int n = std::min<int>(count, kMaxEntries);
    const int pairs = std::min<int>(pairListLength, CArchiwumZRMIII::kPairListRoom);
    m_family = 2;
    m_rowCount = static_cast<std::uint8_t>(n);
    m_pairCount = static_cast<std::uint16_t>(pairs);
    std::copy_n(pairList.begin(), pairs, m_storedPairList.begin());
    for (int i = 0; i < n; ++i) {
        m_storedEntries[static_cast<std::size_t>(i)].CopyFrom(entries[static_cast<std::size_t>(i)]);
    }
    if (m_grid == nullptr) {
        return;
    }
    m_grid->SetRedraw(false);
    m_grid->Clear();
    m_grid->SetCols(kTerviColumns);
    m_grid->SetRows(std::max(n, pairs) + 1);
    m_grid->SetRowHeight(0, kHeaderTwips);
    m_grid->SetColWidth(0, kNumberTwips);
    PrepareTerviColumns();
    if (GetCheck(kIdNormal) != 0) {
        for (int i = 0; i < n; ++i) {
            WriteTerviRow(i + 1, entries[static_cast<std::size_t>(i)], false);
        }
    } else {
        WriteTerviPairs(entries, n, pairList, pairs, false);
    }
    m_grid->SetRedraw(true);
}

// Only views 3 and 4 are accepted. Choosing the view already recorded in m_viewFlag does nothing,
// and the flag is updated even when there is no grid.
void CRejestrBledowDlg::FillGridView(std::uint8_t view) {
    if (view != kNormalView && view != kSortedView) {
        return;
    }
    const std::uint8_t flag = view == kNormalView ? 1 : 0;
    if (m_viewFlag == flag) {
        return;
    }
    m_viewFlag = flag;
    if (m_grid == nullptr) {
        return;
    }
    m_grid->Clear();
    m_grid->SetRowHeight(0, kHeaderTwips);
    // The family of the last successful read picks the layout; with no read yet, only the first
    // header cell is written.
    switch (m_family) {
    case 1: {
        PrepareZrmColumns(platform::FlexGrid::kCenterTop);
        int gridRow = 0;
        if (view == kNormalView) {
            for (int i = 0; i < std::min<int>(m_rowCount, kMaxEntries); ++i) {
                const CWpisRejestru& row = m_storedRows[static_cast<std::size_t>(i)];
                if (errorregister::IsEmptyRow(row)) {
                    break;
                }
                WriteZrmRow(++gridRow, row);
            }
        } else {
            for (int i = 0; i < std::min<int>(m_pairCount, kStoredPairRows); ++i) {
                const CWpisRejestru& row = m_storedPairRows[static_cast<std::size_t>(i)];
                if (errorregister::IsEmptyRow(row)) {
                    break;
                }
                WriteZrmRow(++gridRow, row);
            }
        }
        break;
    }
    case 2:
        PrepareTerviColumns();
        if (view == kNormalView) {
            for (int i = 0; i < std::min<int>(m_rowCount, kMaxEntries); ++i) {
                // Passing refill as true gives the one-decimal energy of the refill view.
                WriteTerviRow(i + 1, m_storedEntries[static_cast<std::size_t>(i)], true);
            }
        } else {
            WriteTerviPairs(m_storedEntries, m_rowCount, m_storedPairList, m_pairCount, true);
        }
        break;
    default:
        m_grid->SetTextMatrix(0, 0, Tab6(1));
        break;
    }
}
