/*
 * Opens the program's main tabbed window and, once its modal loop is running, checks that the tab
 * control, its page area and three buttons fit in the window, with the buttons below the tabs.
 * Every direct child control of each of the six pages must lie inside the page area, hidden
 * controls included. Failure messages name the page's template and use ControlIds to name the
 * control's id.
 */
#include "platform/DialogTemplate.h"
#include "shell/CMyTabCtrl.h"
#include "tests/app/AppTestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace {

// The control id of each control of a page, for the failure messages.
std::map<const QWidget*, int> ControlIds(const platform::Dialog& page) {
    std::map<const QWidget*, int> ids;
    // A page whose template is not found gets an empty map. Controls the page does not hold are
    // left out of it. In both cases the failure message prints -1 as the id.
    if (const auto* t = platform::FindDialogTemplate(page.TemplateId())) {
        for (const auto& control : t->controls) {
            if (const QWidget* widget = page.GetDlgItem(control.id)) {
                ids[widget] = control.id;
            }
        }
    }
    return ids;
}

TEST(MainWindowLayout, EveryControlOfEveryPageLiesInsideTheVisiblePageArea) {
    apptest::SiteCopy site;
    ASSERT_TRUE(site.ok);
    testsupport::MessageBoxRecorder boxes;
    CWirtelTabDlg window(apptest::ProgramPages(), QString());
    // The zero-delay timer fires only once DoModal's loop is running, so the checks see the
    // laid-out window. EndDialog(99) then ends that loop, and the 99 checked at the end shows that
    // the checks ran.
    QTimer::singleShot(0, &window, [&] {
        CMyTabCtrl& tabs = window.TabCtrl();
        ASSERT_EQ(tabs.pageCount, 6);
        const QRect area = tabs.PageRect();
        // The tab control, its page area and the buttons below it are all in the window.
        EXPECT_TRUE(window.rect().contains(tabs.geometry()));
        EXPECT_TRUE(tabs.rect().contains(area));
        for (const int button : {1069, 1002, 1032}) {
            const QRect r = window.GetDlgItem(button)->geometry();
            EXPECT_TRUE(window.rect().contains(r)) << button;
            EXPECT_GT(r.top(), tabs.geometry().bottom()) << button;
        }
        for (int i = 0; i < tabs.pageCount; ++i) {
            platform::Dialog* page = tabs.Page(i);
            const int templateId = page->TemplateId();
            EXPECT_EQ(page->geometry(), area) << "template " << templateId;
            const auto ids = ControlIds(*page);
            int checked = 0;
            for (const QWidget* control :
                 page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // Top-level windows parented to the page are not laid out inside it, so they are
                // skipped.
                if (control->isWindow()) {
                    continue;
                }
                // Controls hidden for now may be shown later: they must fit too.
                const QRect r = control->geometry().translated(area.topLeft());
                const auto id = ids.find(control);
                EXPECT_TRUE(area.contains(r))
                    << "template " << templateId << " control "
                    << (id != ids.end() ? id->second : -1) << " at (" << r.x() << ", " << r.y()
                    << ") " << r.width() << " x " << r.height() << " outside the page area ("
                    << area.x() << ", " << area.y() << ") " << area.width() << " x "
                    << area.height();
                ++checked;
            }
            // Keeps a page from passing only because it had no controls to check.
            EXPECT_GE(checked, 3) << "template " << templateId;
        }
        window.EndDialog(99);
    });
    EXPECT_EQ(window.DoModal(), 99);
}

} // namespace
