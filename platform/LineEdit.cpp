#include "platform/LineEdit.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QValidator>

namespace platform {

void LineEdit::dragEnterEvent(QDragEnterEvent* event) {
    // Qt gives the edit no more of a drag whose entry it refuses. A text that goes in at
    // another place keeps the drag; the move that follows the entry answers for this place.
    if (!TakesHere(*event) && TakesSomewhere(*event)) {
        event->acceptProposedAction();
        return;
    }
    DragOver(event);
}

void LineEdit::dragMoveEvent(QDragMoveEvent* event) {
    DragOver(event);
}

void LineEdit::dragLeaveEvent(QDragLeaveEvent* event) {
    dropCursor_ = false;
    QLineEdit::dragLeaveEvent(event);
}

void LineEdit::dropEvent(QDropEvent* event) {
    if (!TakesHere(*event)) {
        Refuse(*event);
        return;
    }
    HideDropCursor();
    QLineEdit::dropEvent(event);
}

void LineEdit::Refuse(QDropEvent& event) {
    HideDropCursor();
    event.setDropAction(Qt::IgnoreAction);
    event.ignore();
}

// As the line edit inserts a drop, with no selection: kept only if it fits in whole and the
// validator does not refuse the result.
bool LineEdit::Takes(const QString& text, int position) const {
    if (isReadOnly() || text.isEmpty() || text.size() + this->text().size() > maxLength()) {
        return false;
    }
    QString result = this->text();
    result.insert(position, text);
    int cursor = position + static_cast<int>(text.size());
    return validator() == nullptr || validator()->validate(result, cursor) != QValidator::Invalid;
}

bool LineEdit::TakesHere(const QDropEvent& event) {
    const QMimeData* data = event.mimeData();
    return data != nullptr && data->hasText() &&
           Takes(data->text(), cursorPositionAt(event.position().toPoint()));
}

bool LineEdit::TakesSomewhere(const QDropEvent& event) const {
    const QMimeData* data = event.mimeData();
    if (data == nullptr || !data->hasText()) {
        return false;
    }
    const QString dragged = data->text();
    for (int position = 0; position <= text().size(); ++position) {
        if (Takes(dragged, position)) {
            return true;
        }
    }
    return false;
}

void LineEdit::DragOver(QDragMoveEvent* event) {
    if (!TakesHere(*event)) {
        Refuse(*event);
        return;
    }
    // The line edit accepts by showing its cursor where the text would go.
    event->ignore();
    QLineEdit::dragMoveEvent(event);
    dropCursor_ = dropCursor_ || event->isAccepted();
}

void LineEdit::HideDropCursor() {
    if (dropCursor_) {
        QDragLeaveEvent leave;
        QLineEdit::dragLeaveEvent(&leave);
        dropCursor_ = false;
    }
}

} // namespace platform
