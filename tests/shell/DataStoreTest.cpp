/*
 * Checks the data store CMatrix on its own: what construction sets up from the working directory
 * without reading any file, how ClearRunResults blanks run results, and the fixed capacities and
 * bounds checks of its tables. Each test builds its own store with std::make_unique, so no state
 * passes between tests.
 */
#include "shell/CMatrix.h"
#include "tests/common/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The ScopedWorkDir fixes the working directory, so the language path can be compared with
// QDir::currentPath() plus "/language.ini". Every count starts at 0, and the texts reader already
// names that path.
TEST(CMatrix, ConstructionReadsNoFileAndNotesTheLanguagePath) {
    testsupport::ScopedWorkDir dir;
    auto store = std::make_unique<CMatrix>("Data/dane.txt");
    EXPECT_EQ(store->addressCount, 0);
    EXPECT_EQ(store->networkCount, 0);
    EXPECT_EQ(store->dialupCount, 0);
    EXPECT_EQ(store->resultCount, 0);
    EXPECT_EQ(store->queueCount, 0);
    EXPECT_EQ(store->dataFileName, "Data/dane.txt");
    EXPECT_EQ(store->currentDir, QDir::currentPath());
    EXPECT_EQ(store->languagePath, QDir::currentPath() + "/language.ini");
    EXPECT_EQ(store->texts.FileName(), store->languagePath);
}

TEST(CMatrix, LongWorkingDirectoryIsKeptWhole) {
    testsupport::ScopedWorkDir dir;
    QString deep = dir.Path();
    // Six folders of 50 letters each ('a' to 'f') add 6 × 51 = 306 characters, so the path is over
    // 300 characters even without the scratch folder's own path.
    for (int i = 0; i < 6; ++i) {
        deep += "/" + QString(50, QChar(u'a' + i));
    }
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(QDir::setCurrent(deep));
    auto store = std::make_unique<CMatrix>("x");
    EXPECT_GT(store->currentDir.size(), 300);
    EXPECT_EQ(store->languagePath, deep + "/language.ini");
    // Steps back out of the deep folder so the scratch directory can be removed when dir goes out
    // of scope.
    QDir::setCurrent(dir.Path());
}

TEST(CMatrix, ClearRunResultsKeepsTheFirstThreeColumnsOfEveryRow) {
    auto store = std::make_unique<CMatrix>("x");
    for (int row : {0, 999, 1000, 1999}) {
        for (int column = 0; column < ResultRecord::kColumns; ++column) {
            store->RunResultTable[row][column] = QStringLiteral("r%1c%2").arg(row).arg(column);
        }
    }
    store->ClearRunResults();
    for (int row : {0, 999, 1000, 1999}) {
        for (int column = 0; column < ResultRecord::kColumns; ++column) {
            if (column < 3) {
                EXPECT_EQ(store->RunResultTable[row][column],
                          QStringLiteral("r%1c%2").arg(row).arg(column));
            } else {
                EXPECT_TRUE(store->RunResultTable[row][column].isEmpty())
                    << "row " << row << " column " << column;
            }
        }
    }
}

TEST(CMatrix, TablesHaveTheirCapacitiesAndRefuseRowsPastTheEnd) {
    auto store = std::make_unique<CMatrix>("x");
    EXPECT_EQ(store->AddressTable.capacity(), 2000);
    EXPECT_EQ(store->ReadingQueue.capacity(), 2000);
    EXPECT_EQ(store->ResultTable.capacity(), 2000);
    EXPECT_EQ(store->RunResultTable.capacity(), 2000);
    EXPECT_EQ(store->NetworkTable.capacity(), 255);
    EXPECT_EQ(store->DialupTable.capacity(), 255);
    EXPECT_THROW(store->AddressTable[2000], std::out_of_range);
    EXPECT_THROW(store->NetworkTable[-1], std::out_of_range);
    EXPECT_THROW(store->ResultTable[0][62], std::out_of_range);
    // inputValues(15) lands on column 41 and extraColumns(3) on column 61, so those groups begin
    // at columns 26 and 58 of the 62 columns (0 to 61) a row has.
    store->ResultTable[0].inputValues(15) = "in16";
    store->ResultTable[0].extraColumns(3) = "extra4";
    EXPECT_EQ(store->ResultTable[0][41], "in16");
    EXPECT_EQ(store->ResultTable[0][61], "extra4");
}

} // namespace
