#pragma once

#include "platform/Dialog.h"

// The initial-states tab of the pulse concentrators.
class CStanyDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CStanyDlg(QWidget* parent = nullptr) : platform::Dialog(143, parent) {}
};
