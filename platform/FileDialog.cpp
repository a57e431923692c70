/*
 * Asks the user for a file name to save to, and turns arbitrary text into a single plain file
 * name. AskSaveFileName hands the request either to a responder installed with
 * SetSaveFileResponder or to a SaveDialog. In both cases it appends the default extension with
 * WithExtension. SaveDialog adds the extension inside accept, before the base accept runs, so the
 * overwrite question concerns the completed name. PlainFileName does not depend on the dialog.
 */
#include "platform/FileDialog.h"

#include <QFileDialog>

namespace platform {

namespace {

// Empty by default, which makes AskSaveFileName show the real dialog.
SaveFileResponder& responder() {
    static SaveFileResponder instance;
    return instance;
}

// The save dialog that gives the chosen name its extension before it accepts it, so that the
// overwrite question is asked about the file that will be written.
class SaveDialog : public QFileDialog {
public:
    SaveDialog(const SaveFileRequest& request)
        : QFileDialog(request.owner, QString(), request.defaultName, request.filter),
          extension_(request.defaultExtension) {
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setOption(QFileDialog::DontConfirmOverwrite, false);
        // Only the dialog of the toolkit lets the name be completed before it is accepted.
        setOption(QFileDialog::DontUseNativeDialog, true);
    }

    // Only the first selected file is completed. selectFile puts the completed name back, so the
    // base accept checks and returns that name. A name that already ends with the extension is
    // left as it is.
    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QString completed = WithExtension(files.front(), extension_);
            if (completed != files.front()) {
                selectFile(completed);
            }
        }
        QFileDialog::accept();
    }

private:
    QString extension_;
};

// Takes a whole code point, so a lone surrogate left by a broken pair falls in Other_Surrogate and
// is refused. The three separator characters are checked in the default branch, where their
// categories fall.
bool IsRefused(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return c == U'/' || c == U'\\' || c == U':';
    }
}

} // namespace

QString WithExtension(const QString& path, const QString& extension) {
    if (path.isEmpty() || extension.isEmpty() ||
        path.endsWith(u'.' + extension, Qt::CaseInsensitive)) {
        return path;
    }
    return path + u'.' + extension;
}

// Walks the string by code point: a valid high/low pair is read as one character and copied as its
// two units, then i skips the second unit. Each refused code point becomes a single underscore, so
// "a/b:c" gives "a_b_c". The dot check runs after substitution.
QString PlainFileName(const QString& name) {
    QString plain;
    plain.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name[i].unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i], name[i + 1]);
            units = 2;
        }
        if (IsRefused(c)) {
            plain.append(u'_');
        } else {
            plain.append(name.mid(i, units));
        }
        i += units - 1;
    }
    if (plain == u"." || plain == u"..") {
        return QString();
    }
    return plain;
}

// The responder's answer also gets the extension; an empty answer stays empty, because
// WithExtension leaves empty paths alone, and so reads as a cancel. Adding the extension again
// after the dialog changes nothing when accept already did it.
QString AskSaveFileName(const SaveFileRequest& request) {
    if (responder()) {
        return WithExtension(responder()(request), request.defaultExtension);
    }
    SaveDialog dialog(request);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    return WithExtension(dialog.selectedFiles().front(), request.defaultExtension);
}

// Returns the previous responder so a test can put it back; the moved-from static is overwritten
// right after.
SaveFileResponder SetSaveFileResponder(SaveFileResponder next) {
    auto previous = std::move(responder());
    responder() = std::move(next);
    return previous;
}

} // namespace platform
