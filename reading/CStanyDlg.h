#pragma once

#include "platform/Dialog.h"

// The initial-states tab of the pulse concentrators.
class CStanyDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CStanyDlg(QWidget* parent = nullptr);
    ~CStanyDlg() override;

    bool OnInitDialog() override;

    // STATE_CONF and KONCENTRATOR of "config.ini" into the settings; nothing changes when the
    // file cannot be opened.
    void ReadConfigKeys();
};
