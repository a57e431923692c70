/*
 * Checks that creating the archive page loads the meter library from the program's dll directory,
 * and that the page's two lists keep their template rectangles yet open to more than five visible
 * lines. Each test frees the loaded module and clears g_hLibTervik, so a later test starts without
 * a library.
 */
#include "archive/CArchiwumDlg.h"
#include "archive/TerviLibrary.h"
#include "platform/DialogTemplate.h"
#include "shell/LibTervikHandle.h"

#include <QComboBox>

#include <QFileInfo>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

TEST(ArchivePage, LoadsTheMeterLibraryFromBesideTheProgram) {
    EXPECT_EQ(LibTervikPath(), platform::ProgramDir() + "/dll/LibTervik.so");
    ASSERT_TRUE(QFileInfo::exists(LibTervikPath()));
    // Cleared first, so the non-null check below can pass only if creating the page loaded the
    // library itself.
    g_hLibTervik = nullptr;
    {
        CArchiwumDlg page;
        ASSERT_TRUE(page.Create(nullptr));
        EXPECT_NE(g_hLibTervik, nullptr);
    }
    // The handle is still set after the page is destroyed, so freeing it must succeed; the global
    // is then cleared for later tests.
    EXPECT_TRUE(platform::FreeModule(g_hLibTervik));
    g_hLibTervik = nullptr;
}

TEST(ArchivePage, TheListsOpenToTheirTemplateHeights) {
    const platform::DialogTemplate* page = platform::FindDialogTemplate(152);
    ASSERT_NE(page, nullptr);
    // Each pair is a control id and the rectangle the template must give it; a wrong rectangle is
    // reported with its id.
    const std::pair<int, QRect> combos[] = {{1157, QRect(15, 27, 96, 98)},
                                            {1187, QRect(50, 44, 60, 102)}};
    for (const auto& [id, rect] : combos) {
        const auto found = std::find_if(page->controls.begin(), page->controls.end(),
                                        [id](const auto& control) { return control.id == id; });
        ASSERT_NE(found, page->controls.end()) << id;
        EXPECT_EQ(found->rect, rect) << id;
    }
    // Open, each list shows more than the fewest lines of a combo box.
    {
        CArchiwumDlg dialog;
        ASSERT_TRUE(dialog.Create(nullptr));
        for (const int id : {1157, 1187}) {
            EXPECT_GT(dialog.Item<QComboBox>(id)->maxVisibleItems(), 5) << id;
        }
    }
    // The binding is dropped before FreeModule, so the module is unloaded only after nothing is
    // bound to it.
    tervilib::Bind(nullptr);
    platform::FreeModule(g_hLibTervik);
    g_hLibTervik = nullptr;
}

} // namespace
