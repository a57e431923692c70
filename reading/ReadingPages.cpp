#include "reading/CDaneDlg.h"
#include "reading/COdczytDlg.h"
#include "reading/CStanyDlg.h"
