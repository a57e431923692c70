#pragma once

#include "platform/Dialog.h"
#include "shell/CCzytnikINI.h"
#include "shell/TabPages.h"

#include <QIcon>

class CMyTabCtrl;
namespace platform {
class IconButton;
}

// The main window: the tab control with every page and the About, help and exit buttons.
class CWirtelTabDlg : public platform::Dialog {
    Q_OBJECT

public:
    CWirtelTabDlg(TabPages pages, QString commandLine, QWidget* parent = nullptr);
    ~CWirtelTabDlg() override;

    bool OnInitDialog() override;
    void OnSysCommand(unsigned command);
    // Esc and the close box ask the exit question, as the exit button does.
    void OnCancel() override { OnBnClickedExit(); }
    // Ends the modal run; only the exit routine calls it after its question.
    void OnOK() override { EndDialog(platform::IDOK); }
    void OnBnClickedExit();
    void OnBnClickedAbout();
    void OnBnClickedHelp();

    CMyTabCtrl& TabCtrl() const { return *m_tabCtrl; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    CCzytnikINI m_texts;
    CMyTabCtrl* m_tabCtrl;
    QIcon m_icon;
    TabPages m_pages;
    QString m_commandLine;
};
