/*
 * Shows the modem-or-direct choice with its texts from the MSG_BOX section, starting on the direct
 * option, and turns the checked option into the modal result.
 */
#include "shell/CWyborM_BMDlg.h"

#include "shell/CMatrix.h"

namespace {

constexpr int kIdGroup = 1089;
constexpr int kIdModem = 1170;
constexpr int kIdDirect = 1171; // RS232C or Ethernet

struct ChoiceText {
    int key;
    int control;
};

constexpr ChoiceText kTexts[] = {
    {36, kIdGroup},
    {37, kIdModem},
    {38, kIdDirect},
    {39, platform::kIdCancel},
};

} // namespace

CWyborM_BMDlg::CWyborM_BMDlg(QWidget* parent) : platform::Dialog(155, parent) {}

CWyborM_BMDlg::~CWyborM_BMDlg() = default;

bool CWyborM_BMDlg::OnInitDialog() {
    platform::Dialog::OnInitDialog();
    SetCheck(kIdDirect, 1);
    m_texts.SetFileName(theMatrix.languagePath);
    for (const auto& text : kTexts) {
        SetItemText(text.control, m_texts.GetValue(text.key, QStringLiteral("MSG_BOX")));
    }
    return true;
}

void CWyborM_BMDlg::OnOK() {
    // A checked direct option gives IDCANCEL; any other state, the modem option, gives IDOK.
    EndDialog(GetCheck(kIdDirect) == 1 ? platform::IDCANCEL : platform::IDOK);
}

void CWyborM_BMDlg::OnCancel() {
    // Cancel gives 0, which is distinct from both choices.
    EndDialog(0);
}
