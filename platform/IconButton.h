#pragma once

#include <QPushButton>

namespace platform {

// A push button of the owner-drawn kit: an icon, a tool tip, a flat or raised look and,
// for toggle buttons, a check state.
class IconButton : public QPushButton {
    Q_OBJECT

public:
    explicit IconButton(QWidget* parent = nullptr);

    void SetIcon(int iconId);
    int IconId() const { return iconId_; }
    void SetTooltipText(const QString& text);
    void ActivateTooltip(bool active);
    // Flat buttons show their frame only under the mouse; raised ones always.
    void SetFlat(bool flat, bool repaint = true);
    bool IsFlat() const { return isFlat(); }
    // A button with a check state stays pressed while checked.
    void SetCheckable(bool checkable) { setCheckable(checkable); }
    void SetCheck(bool checked);
    bool GetCheck() const { return isChecked(); }

private:
    int iconId_ = 0;
    QString tooltip_;
    bool tooltipActive_ = true;
};

} // namespace platform
