#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace platform {

// Buttons and icon of a message box, as one set of flags.
namespace mb {
enum : unsigned {
    Ok = 0x00,
    OkCancel = 0x01,
    AbortRetryIgnore = 0x02,
    YesNoCancel = 0x03,
    YesNo = 0x04,
    RetryCancel = 0x05,
    ButtonMask = 0x0F,

    IconError = 0x10,
    IconQuestion = 0x20,
    IconWarning = 0x30,
    IconInformation = 0x40,
    IconMask = 0xF0,
};
} // namespace mb

// The answer of a message box.
enum DialogResult : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};

struct MessageBoxCall {
    QString text;
    QString title;
    unsigned type = mb::Ok;
    QWidget* owner = nullptr;
    bool fromGuiThread = true;
};

// Answers message boxes instead of a person (tests). Called on the GUI thread.
using MessageBoxResponder = std::function<int(const MessageBoxCall&)>;

// Shows a modal message box and returns the button pressed. Callable from any thread: off
// the GUI thread the box runs on the GUI thread and the caller waits for the answer. While
// the program is closing the call returns at once with the refusing answer.
int MessageBox(QWidget* owner, const QString& text, const QString& title, unsigned type);

// The answer a box gets when nobody may answer it: Cancel, else No, else OK.
int RefusingAnswer(unsigned type);

// Installs a responder (an empty one restores the real boxes); returns the previous one.
MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder);

} // namespace platform
