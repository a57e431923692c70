#pragma once

// The whole program on a copy of the sample site examples/site/: the main window with its
// six real pages, in a fresh working directory.

#include "archive/CArchiwumDlg.h"
#include "archive/CRejestrBledowDlg.h"
#include "platform/GuiThread.h"
#include "platform/Workers.h"
#include "reading/CDaneDlg.h"
#include "reading/COdczytDlg.h"
#include "reading/CStanyDlg.h"
#include "shell/CKonfigDlg.h"
#include "shell/CMatrix.h"
#include "shell/CWirtelTabDlg.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>

#include <map>
#include <memory>

namespace apptest {

template <class Page> TabPages::Factory PageOf() {
    return [] { return std::make_unique<Page>(); };
}

// The program's pages, as main() gives them.
inline TabPages ProgramPages() {
    return TabPages{PageOf<COdczytDlg>(),   PageOf<CDaneDlg>(),          PageOf<CStanyDlg>(),
                    PageOf<CArchiwumDlg>(), PageOf<CRejestrBledowDlg>(), PageOf<CKonfigDlg>()};
}

// The sample site copied into a fresh working directory, which the data store takes as the
// program's. `ports` replaces each site port named in address.ini and config.ini (UTF-16LE
// files, rewritten in their own encoding).
class SiteCopy {
public:
    explicit SiteCopy(const std::map<int, int>& ports = {}) {
        const QDir source(QStringLiteral(HABITRA_SOURCE_DIR "/examples/site"));
        QDir(dir.Path()).mkdir(QStringLiteral("Data"));
        for (const QString& name : source.entryList(QDir::Files)) {
            QFile in(source.filePath(name));
            ok = ok && in.open(QIODevice::ReadOnly);
            QByteArray bytes = in.readAll();
            if (name == u"address.ini" || name == u"config.ini") {
                QString text = QString::fromUtf16(
                    reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
                for (const auto& [site, served] : ports) {
                    text.replace(QStringLiteral(":%1 ").arg(site),
                                 QStringLiteral(":%1 ").arg(served));
                    text.replace(QStringLiteral("PORT=%1\r").arg(site),
                                 QStringLiteral("PORT=%1\r").arg(served));
                }
                bytes = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
            }
            ok = ok && testsupport::WriteBytes(dir.FilePath(name), bytes);
        }
        // The data store notes its working directory when the program starts.
        theMatrix.currentDir = dir.Path();
        theMatrix.languagePath = dir.FilePath(QStringLiteral("language.ini"));
        theMatrix.texts.SetFileName(theMatrix.languagePath);
        theMatrix.settings = SettingsBlock{};
        theMatrix.resultCount = 0;
    }
    ~SiteCopy() {
        platform::StopAllWorkers();
        platform::ResetShutdownForTests();
        theMatrix.currentDir = previousDir_;
        theMatrix.languagePath = previousLanguage_;
        theMatrix.texts.SetFileName(previousLanguage_);
    }
    SiteCopy(const SiteCopy&) = delete;
    SiteCopy& operator=(const SiteCopy&) = delete;

    QString FilePath(const QString& name) const { return dir.FilePath(name); }

    bool ok = true;

private:
    QString previousDir_ = theMatrix.currentDir;
    QString previousLanguage_ = theMatrix.languagePath;
    testsupport::ScopedWorkDir dir;
};

} // namespace apptest
