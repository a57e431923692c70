#include "shell/CWirtelTabApp.h"

#include "shell/CWirtelTabDlg.h"

bool CWirtelTabApp::InitInstance(const TabPages& pages, const QString& commandLine) {
    // Sockets need no start-up here, and grids are plain widgets.
    auto window = std::make_unique<CWirtelTabDlg>(pages, commandLine);
    window->DoModal();
    window.reset();
    return false;
}
