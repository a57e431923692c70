#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace platform {

struct SaveFileRequest {
    QString defaultName;      // proposed file name or path
    QString filter;           // as Qt filters: "Excel (*.xlsx);;All files (*)"
    QString defaultExtension; // without the dot; added unless the chosen name ends with it
    QWidget* owner = nullptr;
};

// Asks for the file to save to, with the question whether to overwrite an existing file
// (asked about the name with its extension). Empty when the user cancelled. GUI thread only.
QString AskSaveFileName(const SaveFileRequest& request);

// Answers the file-save dialog instead of a person (tests); an empty one restores the dialog.
using SaveFileResponder = std::function<QString(const SaveFileRequest&)>;
SaveFileResponder SetSaveFileResponder(SaveFileResponder responder);

// `path` with ".<extension>" added unless it already ends with it (letter case aside); an
// empty path or extension gives the path unchanged.
QString WithExtension(const QString& path, const QString& extension);

// A file name made of file contents and language texts as one plain name in its folder: "/",
// "\", ":" and every control, format and line or paragraph separator character (Unicode
// categories Cc, Cf, Zl, Zp, and halves of broken surrogate pairs) become "_". Empty when no
// usable name is left ("", "." or "..").
QString PlainFileName(const QString& name);

} // namespace platform
