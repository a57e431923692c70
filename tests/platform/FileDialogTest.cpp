#include "platform/FileDialog.h"

#include <gtest/gtest.h>

namespace {

TEST(SaveFileDialog, TheResponderAnswersAndTheDefaultExtensionIsAdded) {
    std::vector<QString> asked;
    QString answer = "/tmp/wyniki";
    auto previous = platform::SetSaveFileResponder([&](const platform::SaveFileRequest& r) {
        asked.push_back(r.defaultName);
        return answer;
    });
    platform::SaveFileRequest request{"Data/siec-1.xlsx", "Excel (*.xlsx)", "xlsx", nullptr};
    EXPECT_EQ(platform::AskSaveFileName(request), "/tmp/wyniki.xlsx");
    answer = "/tmp/raport.txt";
    EXPECT_EQ(platform::AskSaveFileName(request), "/tmp/raport.txt");
    answer = "";
    EXPECT_EQ(platform::AskSaveFileName(request), "") << "cancelled";
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], "Data/siec-1.xlsx");
    platform::SetSaveFileResponder(previous);
}

} // namespace
