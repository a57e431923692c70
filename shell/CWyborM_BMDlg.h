#pragma once

#include "platform/Dialog.h"
#include "shell/CCzytnikINI.h"

// Asks which networks "all networks" means: those with modem links, or those with RS232C or
// Ethernet links. The modal result is IDOK for the modem networks, IDCANCEL for the RS232C
// or Ethernet networks and 0 when the dialog was cancelled.
class CWyborM_BMDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CWyborM_BMDlg(QWidget* parent = nullptr);
    ~CWyborM_BMDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    CCzytnikINI m_texts;
};
