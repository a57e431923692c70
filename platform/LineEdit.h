#pragma once

#include <QLineEdit>

namespace platform {

// A line edit that takes a dropped text whole or not at all. The drag of a text it would not
// take where the mouse is (one its validator refuses, one its maximum length would cut, any
// text for a read-only edit) is refused from its entry on, so a source that moves its text
// keeps it. A text it takes is inserted where it is dropped, as the line edit inserts it,
// onto the selection too: the selected text stays.
class LineEdit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // Refuses the drag of `event`, so its source keeps its text, and takes away the cursor the
    // edit shows for it.
    void Refuse(QDropEvent& event);

private:
    // Whether `text` inserted at `position` goes in whole.
    bool Takes(const QString& text, int position) const;
    // Whether the event's text goes in whole where the event is.
    bool TakesHere(const QDropEvent& event);
    bool TakesSomewhere(const QDropEvent& event) const;
    void DragOver(QDragMoveEvent* event);
    // Takes away the cursor the line edit shows over a drag, as a drag leaving it does.
    void HideDropCursor();

    // The line edit shows its cursor for the drag over it.
    bool dropCursor_ = false;
};

} // namespace platform
