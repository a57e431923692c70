/*
 * Shows a Qt message box from a set of mb flags and maps the pressed button to a DialogResult.
 * Every box goes through ShowOnGuiThread, which MessageBox calls directly on the GUI thread or
 * through CallOnGui from another thread. ShowOnGuiThread asks an installed responder first, then
 * IsClosing, and only then builds the box. The responder is one function-local static behind
 * responderMutex.
 */
#include "platform/MessageBox.h"

#include "platform/GuiThread.h"

#include <QMessageBox>
#include <QPointer>

#include <mutex>

namespace platform {

namespace {

std::mutex responderMutex;

MessageBoxResponder& responder() {
    static MessageBoxResponder instance;
    return instance;
}

// Only the high nibble picks the icon: type 0x34 (IconWarning | YesNo) gives Warning, and a high
// nibble with no case, such as 0x50, shows no icon.
QMessageBox::Icon ToQtIcon(unsigned type) {
    switch (type & mb::IconMask) {
    case mb::IconError:
        return QMessageBox::Critical;
    case mb::IconQuestion:
        return QMessageBox::Question;
    case mb::IconWarning:
        return QMessageBox::Warning;
    case mb::IconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

struct ButtonChoice {
    QMessageBox::StandardButton button;
    int result;
};

// The buttons are listed in display order, and the first one becomes the default button; a low
// nibble with no case gives a lone OK.
std::vector<ButtonChoice> ButtonsOf(unsigned type) {
    switch (type & mb::ButtonMask) {
    case mb::OkCancel:
        return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case mb::AbortRetryIgnore:
        return {{QMessageBox::Abort, IDABORT},
                {QMessageBox::Retry, IDRETRY},
                {QMessageBox::Ignore, IDIGNORE}};
    case mb::YesNoCancel:
        return {
            {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case mb::YesNo:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case mb::RetryCancel:
        return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
        return {{QMessageBox::Ok, IDOK}};
    }
}

int ShowOnGuiThread(const MessageBoxCall& call) {
    // The responder is copied under the lock and called after it, so a responder may call
    // SetMessageBoxResponder without deadlocking on the mutex.
    MessageBoxResponder answer;
    {
        std::lock_guard lock(responderMutex);
        answer = responder();
    }
    if (answer) {
        return answer(call);
    }
    if (IsClosing()) {
        return RefusingAnswer(call.type);
    }
    QMessageBox box(ToQtIcon(call.type), call.title, call.text, QMessageBox::NoButton, call.owner);
    const auto choices = ButtonsOf(call.type);
    for (const auto& choice : choices) {
        box.addButton(choice.button);
    }
    box.setDefaultButton(choices.front().button);
    const auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
    // A result of exec that matches no listed button gets the refusing answer.
    for (const auto& choice : choices) {
        if (choice.button == pressed) {
            return choice.result;
        }
    }
    return RefusingAnswer(call.type);
}

} // namespace

int RefusingAnswer(unsigned type) {
    switch (type & mb::ButtonMask) {
    case mb::OkCancel:
    case mb::YesNoCancel:
    case mb::RetryCancel:
        return IDCANCEL;
    case mb::YesNo:
        return IDNO;
    case mb::AbortRetryIgnore:
        return IDABORT;
    default:
        return IDOK;
    }
}

int MessageBox(QWidget* owner, const QString& text, const QString& title, unsigned type) {
    MessageBoxCall call{text, title, type, owner, IsGuiThread()};
    if (call.fromGuiThread) {
        return ShowOnGuiThread(call);
    }
    // If the owner is destroyed before the GUI thread runs the box, the QPointer gives null and
    // the box has no parent.
    QPointer<QWidget> guardedOwner(owner);
    auto answer = CallOnGui([call, guardedOwner]() mutable {
        call.owner = guardedOwner.data();
        return ShowOnGuiThread(call);
    });
    // No answer from CallOnGui counts as a box nobody may answer.
    return answer ? *answer : RefusingAnswer(type);
}

MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder next) {
    std::lock_guard lock(responderMutex);
    auto previous = std::move(responder());
    responder() = std::move(next);
    return previous;
}

} // namespace platform
