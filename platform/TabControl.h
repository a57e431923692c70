#pragma once

#include <QWidget>

class QTabBar;

namespace platform {

// A tab strip over a framed area that holds the pages as child widgets.
class TabControl : public QWidget {
    Q_OBJECT

public:
    explicit TabControl(QWidget* parent = nullptr);

    int InsertItem(int index, const QString& text);
    void SetItemText(int index, const QString& text);
    QString ItemText(int index) const;
    int GetItemCount() const;
    int GetCurSel() const;
    void SetCurSel(int index);
    // The rectangle of a tab item in this control's coordinates.
    QRect GetItemRect(int index) const;
    QTabBar* Bar() const { return bar_; }

signals:
    // The selected tab changed, by mouse, keyboard or program.
    void SelectionChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTabBar* bar_;
};

} // namespace platform
