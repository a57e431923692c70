#include "archive/CArchiwumDlg.h"
#include "shell/LibTervikHandle.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(ArchivePage, LoadsTheMeterLibraryFromBesideTheProgram) {
    EXPECT_EQ(LibTervikPath(), platform::ProgramDir() + "/dll/LibTervik.so");
    ASSERT_TRUE(QFileInfo::exists(LibTervikPath()));
    g_hLibTervik = nullptr;
    {
        CArchiwumDlg page;
        ASSERT_TRUE(page.Create(nullptr));
        EXPECT_NE(g_hLibTervik, nullptr);
    }
    EXPECT_TRUE(platform::FreeModule(g_hLibTervik));
    g_hLibTervik = nullptr;
}

} // namespace
