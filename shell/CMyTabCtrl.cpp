/*
 * Creates the main window's pages in tab order, lays each one over the area below the tab strip,
 * and shows only the selected page. Init fills pages and pageCount, which layout, resizing, Page
 * and selection changes then rely on. DestroyPages empties them again.
 */
#include "shell/CMyTabCtrl.h"

CMyTabCtrl::CMyTabCtrl(QWidget* parent) : platform::TabControl(parent) {
    connect(this, &platform::TabControl::SelectionChanged, this, &CMyTabCtrl::OnSelectionChanged);
}

CMyTabCtrl::~CMyTabCtrl() {
    DestroyPages();
}

void CMyTabCtrl::Init(int withRegisterPage, const TabPages& factories) {
    currentPage = 0;
    std::vector<const TabPages::Factory*> order = {&factories.reading, &factories.data,
                                                   &factories.states, &factories.archive};
    // With the register page there are six pages, which fills the pages array; without it there
    // are five, and the configuration page is last either way.
    if (withRegisterPage != 0) {
        order.push_back(&factories.errorRegister);
    }
    order.push_back(&factories.configuration);
    pageCount = 0;
    for (const auto* factory : order) {
        // A factory that is empty or returns null gets a blank platform::Dialog(0), so tab indices
        // still match page indices.
        std::unique_ptr<platform::Dialog> page = *factory ? (*factory)() : nullptr;
        if (page == nullptr) {
            page = std::make_unique<platform::Dialog>(0);
        }
        page->Create(this);
        page->ShowPage(pageCount == 0);
        pages[pageCount++] = std::move(page);
    }
    LayoutPages();
    // OnAllPagesCreated is called only once every page is created and placed.
    for (int i = 0; i < pageCount; ++i) {
        pages[i]->OnAllPagesCreated();
    }
}

QRect CMyTabCtrl::PageRect() const {
    const QRect client = rect();
    const QRect item = GetItemRect(0);
    // The area starts one pixel below the first tab's item and leaves a margin at the right and
    // bottom. For a 400x300 client and a first tab whose left is 2 and bottom 20, it lies at
    // (2,21) and is 396 wide and 277 tall.
    return QRect(item.left(), item.bottom() + 1, client.right() - item.left() - 1,
                 client.bottom() - item.bottom() - 2);
}

QSize CMyTabCtrl::PageAreaShortfall() const {
    // The template fonts need not have the proportions they have on Windows, where the main
    // window's tab area holds every page: the area grows to the largest page instead.
    QSize needed;
    for (int i = 0; i < pageCount; ++i) {
        needed = needed.expandedTo(pages[i]->TemplateSize());
    }
    return (needed - PageRect().size()).expandedTo(QSize(0, 0));
}

void CMyTabCtrl::LayoutPages() {
    const QRect area = PageRect();
    for (int i = 0; i < pageCount; ++i) {
        platform::Dialog* page = pages[i].get();
        page->setGeometry(area);
        page->raise();
        page->ShowPage(i == currentPage);
    }
}

void CMyTabCtrl::DestroyPages() {
    for (auto& page : pages) {
        page.reset();
    }
    pageCount = 0;
}

platform::Dialog* CMyTabCtrl::Page(int index) const {
    return index >= 0 && index < pageCount ? pages[index].get() : nullptr;
}

void CMyTabCtrl::resizeEvent(QResizeEvent* event) {
    platform::TabControl::resizeEvent(event);
    if (pageCount > 0) {
        LayoutPages();
    }
}

void CMyTabCtrl::OnSelectionChanged(int index) {
    if (index == currentPage || index < 0 || index >= pageCount) {
        return;
    }
    pages[currentPage]->ShowPage(false);
    currentPage = index;
    pages[currentPage]->ShowPage(true);
    pages[currentPage]->setFocus();
}
