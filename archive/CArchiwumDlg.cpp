#include "archive/CArchiwumDlg.h"

#include "shell/LibTervikHandle.h"

bool CArchiwumDlg::OnInitDialog() {
    g_hLibTervik = platform::LoadModule(LibTervikPath());
    return true;
}
