#include "platform/FlexGrid.h"

#include "platform/GuiThread.h"

#include <QHeaderView>
#include <QPointer>

namespace platform {

namespace {

constexpr int kDefaultRows = 2;
constexpr int kDefaultCols = 2;
// Bounds that keep a wrong count from taking all memory.
constexpr int kMaxRows = 1000000;
constexpr int kMaxCols = 1000;

Qt::Alignment ToQt(int alignment) {
    switch (alignment) {
    case FlexGrid::kLeftTop:
        return Qt::AlignLeft | Qt::AlignTop;
    case FlexGrid::kLeftCenter:
        return Qt::AlignLeft | Qt::AlignVCenter;
    case FlexGrid::kLeftBottom:
        return Qt::AlignLeft | Qt::AlignBottom;
    case FlexGrid::kCenterTop:
        return Qt::AlignHCenter | Qt::AlignTop;
    case FlexGrid::kCenterCenter:
        return Qt::AlignCenter;
    case FlexGrid::kCenterBottom:
        return Qt::AlignHCenter | Qt::AlignBottom;
    case FlexGrid::kRightTop:
        return Qt::AlignRight | Qt::AlignTop;
    case FlexGrid::kRightCenter:
        return Qt::AlignRight | Qt::AlignVCenter;
    case FlexGrid::kRightBottom:
        return Qt::AlignRight | Qt::AlignBottom;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

} // namespace

FlexGrid::FlexGrid(QWidget* parent) : QTableWidget(kDefaultRows, kDefaultCols, parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setWordWrap(true);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    alignments_.assign(kDefaultCols, kGeneral);
}

int FlexGrid::TwipsToPixels(int twips, int dpi) {
    return (twips * dpi + 720) / 1440;
}

void FlexGrid::PostToSelf(std::function<void(FlexGrid&)> write) {
    QPointer<FlexGrid> self(this);
    PostToGui([self, write = std::move(write)] {
        if (self) {
            write(*self);
        }
    });
}

template <class R>
R FlexGrid::ReadFromSelf(std::function<R(const FlexGrid&)> read, R fallback) const {
    QPointer<const FlexGrid> self(this);
    auto result = CallOnGui(
        [self, read = std::move(read), fallback]() -> R { return self ? read(*self) : fallback; });
    return result ? *result : fallback;
}

int FlexGrid::Rows() const {
    return ReadFromSelf<int>([](const FlexGrid& g) { return g.rowCount(); }, 0);
}

void FlexGrid::SetRows(int rows) {
    PostToSelf([rows](FlexGrid& g) {
        const int old = g.rowCount();
        g.setRowCount(std::clamp(rows, 0, kMaxRows));
        for (int row = old; row < g.rowCount(); ++row) {
            for (int column = 0; column < g.columnCount(); ++column) {
                g.PaintFixed(row, column);
            }
        }
    });
}

int FlexGrid::Cols() const {
    return ReadFromSelf<int>([](const FlexGrid& g) { return g.columnCount(); }, 0);
}

void FlexGrid::SetCols(int cols) {
    PostToSelf([cols](FlexGrid& g) {
        const int old = g.columnCount();
        g.setColumnCount(std::clamp(cols, 0, kMaxCols));
        g.alignments_.resize(static_cast<std::size_t>(g.columnCount()), kGeneral);
        for (int row = 0; row < g.rowCount(); ++row) {
            for (int column = old; column < g.columnCount(); ++column) {
                g.PaintFixed(row, column);
            }
        }
    });
}

void FlexGrid::Clear() {
    PostToSelf([](FlexGrid& g) {
        for (int row = 0; row < g.rowCount(); ++row) {
            for (int column = 0; column < g.columnCount(); ++column) {
                if (auto* cell = g.item(row, column)) {
                    cell->setText(QString());
                }
            }
        }
    });
}

void FlexGrid::PaintFixed(int row, int column) {
    if (row != 0 && column != 0) {
        return;
    }
    auto* cell = item(row, column);
    if (cell == nullptr) {
        cell = new QTableWidgetItem;
        setItem(row, column, cell);
    }
    cell->setBackground(palette().button());
    cell->setForeground(palette().buttonText());
}

void FlexGrid::Align(QTableWidgetItem* cell, int column) const {
    const int alignment = column >= 0 && static_cast<std::size_t>(column) < alignments_.size()
                              ? alignments_[static_cast<std::size_t>(column)]
                              : kGeneral;
    cell->setTextAlignment(ToQt(alignment));
}

void FlexGrid::SetCell(int row, int column, const QString& text) {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) {
        return;
    }
    auto* cell = item(row, column);
    if (cell == nullptr) {
        cell = new QTableWidgetItem;
        setItem(row, column, cell);
        PaintFixed(row, column);
    }
    Align(cell, column);
    cell->setText(text);
}

QString FlexGrid::Cell(int row, int column) const {
    const auto* cell = item(row, column);
    return cell != nullptr ? cell->text() : QString();
}

QString FlexGrid::TextMatrix(int row, int column) const {
    return ReadFromSelf<QString>([row, column](const FlexGrid& g) { return g.Cell(row, column); },
                                 QString());
}

void FlexGrid::SetTextMatrix(int row, int column, const QString& text) {
    PostToSelf([row, column, text](FlexGrid& g) { g.SetCell(row, column, text); });
}

QString FlexGrid::TextArray(int index) const {
    return ReadFromSelf<QString>(
        [index](const FlexGrid& g) {
            const int cols = g.columnCount();
            return cols > 0 && index >= 0 ? g.Cell(index / cols, index % cols) : QString();
        },
        QString());
}

void FlexGrid::SetTextArray(int index, const QString& text) {
    PostToSelf([index, text](FlexGrid& g) {
        const int cols = g.columnCount();
        if (cols > 0 && index >= 0) {
            g.SetCell(index / cols, index % cols, text);
        }
    });
}

void FlexGrid::SetColWidth(int column, int twips) {
    PostToSelf([column, twips](FlexGrid& g) {
        if (column >= 0 && column < g.columnCount()) {
            g.setColumnWidth(column, TwipsToPixels(std::max(0, twips), g.logicalDpiX()));
        }
    });
}

int FlexGrid::ColWidth(int column) const {
    return ReadFromSelf<int>(
        [column](const FlexGrid& g) {
            return column >= 0 && column < g.columnCount()
                       ? g.columnWidth(column) * 1440 / std::max(1, g.logicalDpiX())
                       : 0;
        },
        0);
}

void FlexGrid::SetColAlignment(int column, int alignment) {
    PostToSelf([column, alignment](FlexGrid& g) {
        if (column < 0 || column >= g.columnCount()) {
            return;
        }
        g.alignments_[static_cast<std::size_t>(column)] = alignment;
        for (int row = 0; row < g.rowCount(); ++row) {
            if (auto* cell = g.item(row, column)) {
                g.Align(cell, column);
            }
        }
    });
}

void FlexGrid::SetRowHeight(int row, int twips) {
    PostToSelf([row, twips](FlexGrid& g) {
        if (row >= 0 && row < g.rowCount()) {
            g.setRowHeight(row, TwipsToPixels(std::max(0, twips), g.logicalDpiY()));
        }
    });
}

void FlexGrid::SetRedraw(bool redraw) {
    PostToSelf([redraw](FlexGrid& g) { g.setUpdatesEnabled(redraw); });
}

} // namespace platform
