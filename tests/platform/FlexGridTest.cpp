#include "platform/FlexGrid.h"
#include "platform/Workers.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

using platform::FlexGrid;

namespace {

TEST(FlexGrid, CountsCellsByRowColumnAndLinearIndex) {
    FlexGrid grid;
    EXPECT_EQ(grid.Rows(), 2);
    EXPECT_EQ(grid.Cols(), 2);
    grid.SetCols(30);
    grid.SetRows(4);
    grid.SetTextArray(0, "header");
    grid.SetTextArray(2 * 30 + 5, "r2c5");
    EXPECT_EQ(grid.TextMatrix(2, 5), "r2c5");
    EXPECT_EQ(grid.TextArray(65), "r2c5");
    grid.SetTextMatrix(3, 29, "last");
    EXPECT_EQ(grid.TextArray(3 * 30 + 29), "last");
    // Cells outside the grid are neither written nor read.
    grid.SetTextArray(4 * 30, "outside");
    grid.SetTextMatrix(-1, 0, "outside");
    EXPECT_EQ(grid.TextArray(4 * 30), "");
    EXPECT_EQ(grid.TextMatrix(9, 9), "");
    grid.Clear();
    EXPECT_EQ(grid.Rows(), 4);
    EXPECT_EQ(grid.Cols(), 30);
    EXPECT_EQ(grid.TextArray(0), "");
    EXPECT_EQ(grid.TextMatrix(2, 5), "");
}

TEST(FlexGrid, WidthsAndHeightsInTwips) {
    EXPECT_EQ(FlexGrid::TwipsToPixels(1440, 96), 96);
    EXPECT_EQ(FlexGrid::TwipsToPixels(1500, 96), 100);
    EXPECT_EQ(FlexGrid::TwipsToPixels(0, 96), 0);
    FlexGrid grid;
    grid.SetCols(3);
    grid.SetColWidth(1, 1500);
    EXPECT_NEAR(grid.ColWidth(1), 1500, 20);
    grid.SetColWidth(7, 1500); // no such column: nothing happens
    grid.SetColAlignment(2, FlexGrid::kCenterTop);
    grid.SetTextMatrix(1, 2, "x");
    EXPECT_EQ(grid.item(1, 2)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignTop));
}

// The heights of the bands of dark pixel rows in a cell, top to bottom.
std::vector<int> InkBands(FlexGrid& grid, int row, int column) {
    const QRect cell = grid.visualItemRect(grid.item(row, column)).adjusted(1, 1, -1, -1);
    const QImage image = grid.viewport()->grab(cell).toImage();
    std::vector<int> bands;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x) {
            ink = qGray(image.pixel(x, y)) < 128;
        }
        if (ink && !inBand) {
            bands.push_back(0);
        }
        if (ink) {
            ++bands.back();
        }
        inBand = ink;
    }
    return bands;
}

// A cell draws as many whole lines of its wrapped text as its row holds, at least one, and
// nothing of the next line.
TEST(FlexGrid, ACellShowsTheWholeLinesItsRowHolds) {
    FlexGrid grid;
    grid.SetCols(2);
    grid.SetRows(2);
    grid.resize(400, 300);
    const QFontMetrics metrics(grid.font());
    const int line = metrics.height();
    // One word of digits a line.
    grid.setColumnWidth(1, metrics.horizontalAdvance(QStringLiteral("00000")) + 8);
    grid.SetTextMatrix(1, 1, QStringLiteral("1111"));
    grid.setRowHeight(1, 3 * line);
    const std::vector<int> single = InkBands(grid, 1, 1);
    ASSERT_EQ(single.size(), 1U);
    const int glyph = single[0];

    const struct {
        int rowHeight;
        const char* text;
        int lines;
    } cases[] = {
        {line + 4, "1111 2222", 1}, // the grid's own row height
        {line + 4, "1111 2222 3333 4444", 1},
        {line + line / 2, "1111 2222", 1},   // half of a second line
        {2 * line - 2, "1111 2222 3333", 1}, // not quite two lines
        {2 * line, "1111 2222 3333", 1},     // the grid line takes a pixel of the row
        {2 * line + 1, "1111 2222 3333", 2}, // two lines and the grid line
        {2 * line + 4, "1111 2222", 2},
        {2 * line + 4, "1111", 1}, // fewer lines than the row holds
        {3 * line + line / 2, "1111 2222 3333 4444 5555", 3},
        {line / 2, "1111 2222", 1}, // a row below one line keeps its first line
    };
    for (const int alignment :
         {FlexGrid::kLeftCenter, FlexGrid::kCenterTop, FlexGrid::kRightBottom}) {
        grid.SetColAlignment(1, alignment);
        for (const auto& c : cases) {
            grid.SetTextMatrix(1, 1, QString::fromLatin1(c.text));
            grid.setRowHeight(1, c.rowHeight);
            const std::vector<int> bands = InkBands(grid, 1, 1);
            const auto where = testing::Message()
                               << "alignment " << alignment << ", row of " << c.rowHeight
                               << " px, line " << line << " px, \"" << c.text << "\"";
            if (c.rowHeight < line) {
                EXPECT_EQ(bands.size(), 1U) << where;
                continue;
            }
            EXPECT_EQ(bands.size(), static_cast<std::size_t>(c.lines)) << where;
            for (const int band : bands) {
                EXPECT_EQ(band, glyph) << where;
            }
        }
    }
}

TEST(FlexGrid, AWorkerFillsTheGridThroughTheGuiThread) {
    FlexGrid grid;
    grid.SetCols(3);
    grid.SetRows(101);
    std::atomic<bool> sawLast{false};
    auto worker = platform::StartWorker([&] {
        for (int row = 1; row <= 100; ++row) {
            grid.SetTextMatrix(row, 1, QString::number(row));
        }
        sawLast = grid.TextMatrix(100, 1) == "100";
    });
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !worker->IsRunning(); }));
    EXPECT_TRUE(sawLast.load());
    EXPECT_EQ(grid.TextMatrix(50, 1), "50");
}

} // namespace
