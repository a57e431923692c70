#pragma once

#include "platform/Dialog.h"

// The configuration tab.
class CKonfigDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CKonfigDlg(QWidget* parent = nullptr) : platform::Dialog(138, parent) {}
};
