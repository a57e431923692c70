#include "platform/FileDialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace platform {

namespace {

SaveFileResponder& responder() {
    static SaveFileResponder instance;
    return instance;
}

QString WithExtension(const QString& path, const QString& extension) {
    if (path.isEmpty() || extension.isEmpty() || !QFileInfo(path).suffix().isEmpty()) {
        return path;
    }
    return path + u'.' + extension;
}

} // namespace

QString AskSaveFileName(const SaveFileRequest& request) {
    if (responder()) {
        return WithExtension(responder()(request), request.defaultExtension);
    }
    QFileDialog dialog(request.owner, QString(), request.defaultName, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultExtension);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    return WithExtension(dialog.selectedFiles().front(), request.defaultExtension);
}

SaveFileResponder SetSaveFileResponder(SaveFileResponder next) {
    auto previous = std::move(responder());
    responder() = std::move(next);
    return previous;
}

} // namespace platform
