#pragma once

#include <QTableWidget>

namespace platform {

// The results grid of the data, archive and error-register tabs: row 0 and column 0 are the
// fixed header cells, widths and heights are set in twips, and a cell is reached by row and
// column or by its linear index row * Cols() + column. A cell draws as many whole lines of its
// wrapped text as its row holds, at least one, the last of them elided when more follow. Every
// call may come from any thread: from a worker, writes are queued to the GUI thread in order
// and reads wait for it.
class FlexGrid : public QTableWidget {
    Q_OBJECT

public:
    // Alignments of ColAlignment.
    enum Alignment {
        kLeftTop = 0,
        kLeftCenter = 1,
        kLeftBottom = 2,
        kCenterTop = 3,
        kCenterCenter = 4,
        kCenterBottom = 5,
        kRightTop = 6,
        kRightCenter = 7,
        kRightBottom = 8,
        kGeneral = 9,
    };

    explicit FlexGrid(QWidget* parent = nullptr);

    int Rows() const;
    void SetRows(int rows);
    int Cols() const;
    void SetCols(int cols);
    // Empties every cell; the row and column counts stay.
    void Clear();
    QString TextMatrix(int row, int column) const;
    void SetTextMatrix(int row, int column, const QString& text);
    QString TextArray(int index) const;
    void SetTextArray(int index, const QString& text);
    void SetColWidth(int column, int twips);
    int ColWidth(int column) const;
    void SetColAlignment(int column, int alignment);
    void SetRowHeight(int row, int twips);
    void SetRedraw(bool redraw);

    static int TwipsToPixels(int twips, int dpi);

private:
    void PostToSelf(std::function<void(FlexGrid&)> write);
    template <class R> R ReadFromSelf(std::function<R(const FlexGrid&)> read, R fallback) const;
    void SetCell(int row, int column, const QString& text);
    QString Cell(int row, int column) const;
    void Align(QTableWidgetItem* item, int column) const;
    void PaintFixed(int row, int column);

    std::vector<int> alignments_;
};

} // namespace platform
