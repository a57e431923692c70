#include "reading/CStanyDlg.h"

#include "shell/CMatrix.h"
#include "shell/CParserPlikowINI.h"

CStanyDlg::CStanyDlg(QWidget* parent) : platform::Dialog(143, parent) {}

CStanyDlg::~CStanyDlg() = default;

bool CStanyDlg::OnInitDialog() {
    platform::Dialog::OnInitDialog();
    ReadConfigKeys();
    return true;
}

void CStanyDlg::ReadConfigKeys() {
    CParserPlikowINI ini;
    if (ini.Open(QStringLiteral("config.ini")) != 0) {
        return;
    }
    SettingsBlock& settings = theMatrix.settings;
    settings.stateConf = ini.GetString(QStringLiteral("STATE_CONF")) == u"TRUE" ? 1 : 0;
    settings.koncentrator = ini.GetString(QStringLiteral("KONCENTRATOR")) == u"TRUE" ? 1 : 0;
    ini.Close();
}
