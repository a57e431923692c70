#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace platform {

struct SaveFileRequest {
    QString defaultName;      // proposed file name or path
    QString filter;           // as Qt filters: "Excel (*.xlsx);;All files (*)"
    QString defaultExtension; // without the dot; added when the chosen name has none
    QWidget* owner = nullptr;
};

// Asks for the file to save to, with the question whether to overwrite an existing file.
// Empty when the user cancelled. GUI thread only.
QString AskSaveFileName(const SaveFileRequest& request);

// Answers the file-save dialog instead of a person (tests); an empty one restores the dialog.
using SaveFileResponder = std::function<QString(const SaveFileRequest&)>;
SaveFileResponder SetSaveFileResponder(SaveFileResponder responder);

} // namespace platform
