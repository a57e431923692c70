#pragma once

#include "platform/Dialog.h"

// The archive tab; loads the meter service library when it is created.
class CArchiwumDlg : public platform::Dialog {
    Q_OBJECT

public:
    explicit CArchiwumDlg(QWidget* parent = nullptr) : platform::Dialog(152, parent) {}
    ~CArchiwumDlg() override = default;

    bool OnInitDialog() override;
};
