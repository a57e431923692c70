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
    // The layout of the grid's last fill, which the export writes: the concentrator layout
    // or not, and the last exported column.
    bool m_shownConcentrator = false;
    int m_shownLastColumn = 25; // the calculator layout until the first fill
    platform::IconButton m_exportButton;
    platform::FlexGrid m_grid;
};
