#include "platform/FlexGrid.h"
#include "platform/Workers.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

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
