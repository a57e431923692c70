#include "archive/CRejestrBledowDlg.h"
