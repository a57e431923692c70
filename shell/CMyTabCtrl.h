#pragma once

#include "platform/TabControl.h"
#include "shell/TabPages.h"

#include <array>
#include <memory>

// The main window's tab control: it creates the pages, places them and shows the page of the
// selected tab.
class CMyTabCtrl : public platform::TabControl {
    Q_OBJECT

public:
    explicit CMyTabCtrl(QWidget* parent = nullptr);
    ~CMyTabCtrl() override;

    // Creates the pages in tab order (the error register only when withRegisterPage is set),
    // shows the first and hides the others, then tells every page that all exist.
    void Init(int withRegisterPage, const TabPages& factories);
    void LayoutPages();
    // The area the pages fill, below the tab strip (this control's coordinates).
    QRect PageRect() const;
    // How much wider and taller the page area must be for the largest page template.
    QSize PageAreaShortfall() const;
    // Deletes the pages (also done by the destructor).
    void DestroyPages();

    platform::Dialog* Page(int index) const;

    std::array<std::unique_ptr<platform::Dialog>, 6> pages;
    int currentPage = 0;
    int pageCount = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The page shown follows the selected tab, however it was selected.
    void OnSelectionChanged(int index);
};
