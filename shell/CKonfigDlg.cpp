#include "shell/CKonfigDlg.h"
