#pragma once

#include "platform/Dialog.h"

// The error-register tab.
class CRejestrBledowDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CRejestrBledowDlg(QWidget* parent = nullptr) : platform::Dialog(164, parent) {}
    ~CRejestrBledowDlg() override = default;
};
