#pragma once

#include "platform/Dialog.h"
#include "shell/CCzytnikINI.h"

#include <QString>

// The reading tab.
class COdczytDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit COdczytDlg(QWidget* parent = nullptr);
    ~COdczytDlg() override;

    bool OnInitDialog() override;

    // The pause between bytes, answer time-out and pause before the next query of
    // "timeout.ini" into the settings; a value line that is missing or holds no number leaves
    // its setting as it is.
    void ReadTimeoutFile();
    // REPEAT, RECURRENCE, INTERVAL, CIRCULAR and SERWIS of "config.ini" into the settings;
    // nothing changes when the file cannot be opened.
    void ReadConfigKeys();

    int m_cyclic = 0;
    QString m_intervalText;
    CCzytnikINI m_texts;
};
