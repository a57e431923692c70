#include "archive/CArchiwumDlg.h"
#include "archive/CRejestrBledowDlg.h"
#include "platform/QtTranslation.h"
#include "reading/CDaneDlg.h"
#include "reading/COdczytDlg.h"
#include "reading/CStanyDlg.h"
#include "shell/CKonfigDlg.h"
#include "shell/CWirtelTabApp.h"

#include <QApplication>
#include <QStringList>

#include <clocale>
#include <csignal>

CWirtelTabApp theApp;

namespace {

template <class Page> TabPages::Factory PageOf() {
    return [] { return std::make_unique<Page>(); };
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Qt's own buttons and menus in the desktop's language.
    platform::InstallQtTranslation();
    // Numbers in files, frames and reports keep the "C" conventions.
    std::setlocale(LC_NUMERIC, "C");
    // Past a file-size limit a write fails and is reported instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);

    const TabPages pages{PageOf<COdczytDlg>(),   PageOf<CDaneDlg>(),          PageOf<CStanyDlg>(),
                         PageOf<CArchiwumDlg>(), PageOf<CRejestrBledowDlg>(), PageOf<CKonfigDlg>()};
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    theApp.InitInstance(pages, arguments.join(u' '));
    return 0;
}
