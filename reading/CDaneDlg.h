#pragma once

#include "platform/Dialog.h"

// The data tab.
class CDaneDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CDaneDlg(QWidget* parent = nullptr) : platform::Dialog(135, parent) {}
};
