/*
 * Fills the About box's five labels, when the dialog starts, with texts from the language file's
 * ABOUT section, each found by its numeric key.
 */
#include "shell/CAboutDlg.h"

#include "shell/CMatrix.h"

namespace {

struct AboutLabel {
    int key;
    int control;
};

constexpr AboutLabel kLabels[] = {
    {1, 1149}, // authors
    {2, 1150}, // release date
    {3, 1232}, // program
    {4, 1229}, // version
    {5, 1230}, // company
};

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : platform::Dialog(100, parent) {}

bool CAboutDlg::OnInitDialog() {
    m_texts.SetFileName(theMatrix.languagePath);
    for (const auto& label : kLabels) {
        // A missing key leaves its control with an empty text.
        SetItemText(label.control, m_texts.GetValue(label.key, QStringLiteral("ABOUT")));
    }
    return true;
}
