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
    if (withRegisterPage != 0) {
        order.push_back(&factories.errorRegister);
    }
    order.push_back(&factories.configuration);
    pageCount = 0;
    for (const auto* factory : order) {
        std::unique_ptr<platform::Dialog> page = *factory ? (*factory)() : nullptr;
        if (page == nullptr) {
            page = std::make_unique<platform::Dialog>(0);
        }
        page->Create(this);
        page->ShowPage(pageCount == 0);
        pages[pageCount++] = std::move(page);
    }
    LayoutPages();
    for (int i = 0; i < pageCount; ++i) {
        pages[i]->OnAllPagesCreated();
    }
}

void CMyTabCtrl::LayoutPages() {
    const QRect client = rect();
    const QRect item = GetItemRect(0);
    for (int i = 0; i < pageCount; ++i) {
        platform::Dialog* page = pages[i].get();
        page->setGeometry(item.left(), item.bottom() + 1, client.right() - item.left() - 1,
                          client.bottom() - item.bottom() - 2);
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
