/*
 * Opens the program's help file, which sits beside the program under the same name with ".CHM"
 * added. An opener kept in a function-local static can replace the desktop's default handler; when
 * it is empty, the desktop opens the file. A warning box follows any failure.
 */
#include "platform/Help.h"

#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/WaitCursor.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace platform {

namespace {

HelpOpener& opener() {
    static HelpOpener instance;
    return instance;
}

bool OpenWithDesktop(const QString& path) {
    return QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace

QString HelpFilePath() {
    return ProgramPath() + QStringLiteral(".CHM");
}

bool LaunchHelp(QWidget* owner) {
    bool started = false;
    {
        WaitCursor wait;
        const QString path = HelpFilePath();
        // The inner block ends the wait cursor before any message box appears.
        started = opener() ? opener()(path) : OpenWithDesktop(path);
    }
    if (!started) {
        MessageBox(owner, QStringLiteral("Failed to launch help."), ProgramName(),
                   mb::Ok | mb::IconWarning);
    }
    return started;
}

HelpOpener SetHelpOpener(HelpOpener next) {
    // Moving out and then assigning hands the old opener back to the caller.
    auto previous = std::move(opener());
    opener() = std::move(next);
    return previous;
}

} // namespace platform
