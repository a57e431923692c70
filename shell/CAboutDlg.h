/*
 * An About dialog that keeps its own language-text reader; the OK button ends it with the OK
 * result.
 */
#pragma once

#include "platform/Dialog.h"
#include "shell/CCzytnikINI.h"

// The About box.
class CAboutDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnBnClickedOk() { EndDialog(platform::IDOK); }

private:
    CCzytnikINI m_texts;
};
