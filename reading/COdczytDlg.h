#pragma once

#include "platform/Dialog.h"

// The reading tab.
class COdczytDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit COdczytDlg(QWidget* parent = nullptr) : platform::Dialog(129, parent) {}
};
