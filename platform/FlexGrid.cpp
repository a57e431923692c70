/*
 * Implements FlexGrid on top of QTableWidget. Each public setter wraps its work in a lambda passed
 * to PostToSelf, which hands it to PostToGui. Each public getter goes through ReadFromSelf, which
 * uses CallOnGui and falls back to a default when no result comes or the grid is gone. The private
 * helpers SetCell, Cell, Align and PaintFixed touch the widget directly and run only inside those
 * lambdas or from the constructor. Column alignments live in alignments_, which SetCols keeps as
 * long as the column count, and a WholeLinesDelegate draws every cell's text.
 */
#include "platform/FlexGrid.h"

#include "platform/GuiThread.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTextLayout>

namespace platform {

namespace {

// The grid starts at 2 by 2; the constructor sizes alignments_ from kDefaultCols to match.
constexpr int kDefaultRows = 2;
constexpr int kDefaultCols = 2;
// Bounds that keep a wrong count from taking all memory.
constexpr int kMaxRows = 1000000;
constexpr int kMaxCols = 1000;

// Maps the nine alignment values to Qt flags; kGeneral and any unknown value give left and
// vertically centred.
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

// The lines of a cell's text that its text area shows: as many whole lines of the text, wrapped
// to the width, as the height holds, at least one. A line wider than the area, and the last
// one shown while more follow, is elided.
QStringList WholeLines(const QString& text, const QFont& font, bool wrap, Qt::TextElideMode elide,
                       const QSize& area, int* lineHeight) {
    // Every line gets the full area width. With ManualWrap only explicit line breaks split the
    // text, so a long unwrapped line comes out wider than the area and is elided below.
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    QTextLayout layout(text, font);
    layout.setTextOption(option);
    struct Line {
        int start;
        int length;
        qreal width;
    };
    std::vector<Line> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        lines.push_back({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();

    const QFontMetrics metrics(font);
    *lineHeight = std::max(1, metrics.height());
    // How many lines fit, at least one: an area 40 px high with 15 px lines gives 2, and one only
    // 10 px high still gives 1.
    const std::size_t fit = static_cast<std::size_t>(std::max(1, area.height() / *lineHeight));
    const std::size_t shown = std::min(lines.size(), fit);
    QStringList out;
    for (std::size_t i = 0; i < shown; ++i) {
        QString part = text.mid(lines[i].start, lines[i].length);
        // A trailing QChar::LineSeparator is dropped so the shown line holds no break character.
        if (part.endsWith(QChar::LineSeparator)) {
            part.chop(1);
        }
        // more is true only for the last shown line when some lines did not fit. That line gets an
        // ellipsis and is then elided to the width, so the mark of cut-off text is kept even on a
        // short line.
        const bool more = i + 1 == shown && shown < lines.size();
        if (more) {
            part += QChar(0x2026);
        }
        if (more || lines[i].width > area.width()) {
            part = metrics.elidedText(part, elide, area.width());
        }
        out.push_back(part);
    }
    return out;
}

// Paints a cell's text in whole lines only, so that a row lower than its wrapped text shows
// no cut line below the last one that fits.
class WholeLinesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Lets the style draw the item with its text removed, then draws the text itself line by line.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell(option);
        initStyleOption(&cell, index);
        const QWidget* widget = cell.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        const QString text = cell.text;
        // The text area is narrowed on each side by the focus frame margin plus one pixel.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget)
                               .adjusted(margin, 0, -margin, 0);
        // Background, selection and focus as the style draws them; the text follows.
        cell.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        // The background is already drawn, so an empty text or an area with no width needs nothing
        // more.
        if (text.isEmpty() || area.width() <= 0) {
            return;
        }

        int lineHeight = 0;
        const QStringList lines =
            WholeLines(text, cell.font, cell.features.testFlag(QStyleOptionViewItem::WrapText),
                       cell.textElideMode, area.size(), &lineHeight);
        // Bottom alignment puts the last line at the area's bottom, top alignment keeps
        // area.top(), and anything else centres the block: 2 lines of 15 px in a 40 px area start
        // (40 - 30) / 2 = 5 px down.
        const int block = static_cast<int>(lines.size()) * lineHeight;
        int top = area.top();
        if (cell.displayAlignment & Qt::AlignBottom) {
            top = area.bottom() + 1 - block;
        } else if (!(cell.displayAlignment & Qt::AlignTop)) {
            top = area.top() + (area.height() - block) / 2;
        }
        // Disabled for a disabled cell, Inactive for an enabled cell in an inactive window, Normal
        // otherwise.
        QPalette::ColorGroup group =
            cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(cell.state & QStyle::State_Active)) {
            group = QPalette::Inactive;
        }
        // Only the horizontal part, mirrored for right-to-left text; the vertical placement is
        // already in top.
        const Qt::Alignment horizontal =
            QStyle::visualAlignment(cell.direction, cell.displayAlignment) &
            Qt::AlignHorizontal_Mask;

        painter->save();
        // Clipping to the cell matters when the single guaranteed line is taller than the area and
        // centring moves it above area.top().
        painter->setClipRect(cell.rect, Qt::IntersectClip);
        painter->setFont(cell.font);
        painter->setPen(cell.palette.color(group, cell.state & QStyle::State_Selected
                                                      ? QPalette::HighlightedText
                                                      : QPalette::Text));
        for (const QString& line : lines) {
            painter->drawText(QRect(area.left(), top, area.width(), lineHeight),
                              static_cast<int>(horizontal | Qt::AlignTop | Qt::TextSingleLine),
                              line);
            top += lineHeight;
        }
        painter->restore();
    }
};

} // namespace

// Headers are hidden because row 0 and column 0 take their place, and cells are read-only. The
// default row height is one font line plus 4 px, and the delegate is owned by the grid.
FlexGrid::FlexGrid(QWidget* parent) : QTableWidget(kDefaultRows, kDefaultCols, parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setWordWrap(true);
    setItemDelegate(new WholeLinesDelegate(this));
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    alignments_.assign(kDefaultCols, kGeneral);
}

// 1440 twips make an inch, and adding 720, half of that, rounds to nearest: at 96 dpi, 1440 twips
// give 96 px and 15 twips give (1440 + 720) / 1440 = 1. Callers clamp twips to 0 or more first.
int FlexGrid::TwipsToPixels(int twips, int dpi) {
    return (twips * dpi + 720) / 1440;
}

// The QPointer is checked when the call finally runs, so a grid destroyed in the meantime skips
// the write.
void FlexGrid::PostToSelf(std::function<void(FlexGrid&)> write) {
    QPointer<FlexGrid> self(this);
    PostToGui([self, write = std::move(write)] {
        if (self) {
            write(*self);
        }
    });
}

// Blocks until the GUI thread has run read; fallback comes back when the grid is gone by then or
// CallOnGui gives no result.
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

// The count is clamped to 0..kMaxRows. Only rows beyond the old count go through PaintFixed, which
// colours their column 0, or the whole row when row 0 itself is new.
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

// alignments_ is resized right after the count changes, so any current column can index it; new
// columns start as kGeneral.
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

// The items stay, so fixed cells keep their colours and every cell keeps its alignment.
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

// Only row 0 and column 0 are fixed; other cells return at once. The item is created if missing so
// the colours have somewhere to live, and the colours come from the palette as it is at call time.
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

// A column outside alignments_ takes kGeneral.
void FlexGrid::Align(QTableWidgetItem* cell, int column) const {
    const int alignment = column >= 0 && static_cast<std::size_t>(column) < alignments_.size()
                              ? alignments_[static_cast<std::size_t>(column)]
                              : kGeneral;
    cell->setTextAlignment(ToQt(alignment));
}

// Positions outside the grid are ignored. A new item is coloured if it is fixed, and alignment is
// reapplied on every write, so it follows the column's current setting.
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

// item gives null both for a cell never written and for a position outside the grid; both read as
// an empty string.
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

// The linear index runs row by row: with 3 columns, index 7 is row 2, column 1. A negative index
// or a grid with no columns gives empty, as does an index past the last row.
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

// Negative twips count as 0, columns outside the grid are ignored, and the horizontal logical dpi
// is used.
void FlexGrid::SetColWidth(int column, int twips) {
    PostToSelf([column, twips](FlexGrid& g) {
        if (column >= 0 && column < g.columnCount()) {
            g.setColumnWidth(column, TwipsToPixels(std::max(0, twips), g.logicalDpiX()));
        }
    });
}

// The conversion back truncates, so a width may not return exactly: 100 twips at 96 dpi become
// (9600 + 720) / 1440 = 7 px, read back as 7 * 1440 / 96 = 105. std::max keeps a zero dpi from
// dividing by zero.
int FlexGrid::ColWidth(int column) const {
    return ReadFromSelf<int>(
        [column](const FlexGrid& g) {
            return column >= 0 && column < g.columnCount()
                       ? g.columnWidth(column) * 1440 / std::max(1, g.logicalDpiX())
                       : 0;
        },
        0);
}

// Stores any value, including one ToQt does not know, and realigns the column's existing items;
// cells written later take it up through SetCell.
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

// Negative twips count as 0, and the vertical logical dpi is used, so rows and columns convert
// separately.
void FlexGrid::SetRowHeight(int row, int twips) {
    PostToSelf([row, twips](FlexGrid& g) {
        if (row >= 0 && row < g.rowCount()) {
            g.setRowHeight(row, TwipsToPixels(std::max(0, twips), g.logicalDpiY()));
        }
    });
}

// Queued like every other setter, so from a worker it takes effect in order with the writes around
// it.
void FlexGrid::SetRedraw(bool redraw) {
    PostToSelf([redraw](FlexGrid& g) { g.setUpdatesEnabled(redraw); });
}

} // namespace platform
