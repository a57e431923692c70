#pragma once

#include "platform/Dialog.h"
#include "platform/FlexGrid.h"
#include "platform/IconButton.h"
#include "shell/CCzytnikINI.h"

// The data tab: the results of the last reading run in the results grid, and their export
// to a spreadsheet workbook.
class CDaneDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CDaneDlg(QWidget* parent = nullptr);
    ~CDaneDlg() override;

    bool OnInitDialog() override;
    // Shown or hidden: the grid is filled anew either way.
    void OnShowWindow(bool show) override;
    // Esc does nothing on this page.
    void OnCancel() override {}

    // Clears the grid and fills it from the results of the data store.
    void FillGrid();
    // Exports what the grid shows to a workbook the user names.
    void OnBnClickedExcel();

    CCzytnikINI m_texts;
    int m_columnCount = 0;
    platform::IconButton m_exportButton;
    platform::FlexGrid m_grid;
};
