/*
 * Wraps a push button with a fixed 20×20 icon size, an icon looked up by number, and a tool tip
 * that can be switched off without losing its text.
 */
#include "platform/IconButton.h"

#include "platform/Icons.h"

namespace platform {

IconButton::IconButton(QWidget* parent) : QPushButton(parent) {
    setIconSize(QSize(20, 20));
}

void IconButton::SetIcon(int iconId) {
    iconId_ = iconId;
    setIcon(ProgramIcon(iconId));
}

void IconButton::SetTooltipText(const QString& text) {
    tooltip_ = text;
    setToolTip(tooltipActive_ ? tooltip_ : QString());
}

void IconButton::ActivateTooltip(bool active) {
    tooltipActive_ = active;
    setToolTip(tooltipActive_ ? tooltip_ : QString());
}

void IconButton::SetFlat(bool flat, bool repaint) {
    setFlat(flat);
    if (repaint) {
        update();
    }
}

void IconButton::SetCheck(bool checked) {
    // A check state first makes the button checkable, because setChecked has no effect on one that
    // is not.
    if (!isCheckable()) {
        setCheckable(true);
    }
    setChecked(checked);
}

} // namespace platform
