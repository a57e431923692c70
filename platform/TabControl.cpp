/*
 * Wraps a QTabBar laid along the top edge of a plain widget and draws a tab-widget frame around
 * the area below it, where the pages sit as child widgets. The bar's currentChanged is passed on
 * as SelectionChanged, and resizeEvent keeps the bar across the whole width at its hinted height.
 */
#include "platform/TabControl.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

namespace platform {

TabControl::TabControl(QWidget* parent) : QWidget(parent), bar_(new QTabBar(this)) {
    // No base line, because paintEvent draws the frame whose top edge runs under the tabs.
    bar_->setDrawBase(false);
    bar_->setExpanding(false);
    bar_->setFocusPolicy(Qt::StrongFocus);
    connect(bar_, &QTabBar::currentChanged, this, &TabControl::SelectionChanged);
}

int TabControl::InsertItem(int index, const QString& text) {
    const int at = bar_->insertTab(index, text);
    bar_->adjustSize();
    return at;
}

void TabControl::SetItemText(int index, const QString& text) {
    bar_->setTabText(index, text);
    bar_->adjustSize();
}

QString TabControl::ItemText(int index) const {
    return bar_->tabText(index);
}

int TabControl::GetItemCount() const {
    return bar_->count();
}

int TabControl::GetCurSel() const {
    return bar_->currentIndex();
}

void TabControl::SetCurSel(int index) {
    bar_->setCurrentIndex(index);
}

QRect TabControl::GetItemRect(int index) const {
    const QRect r = bar_->tabRect(index);
    // An index with no tab gives a zero-width rectangle at the origin with the bar's height.
    return r.isValid() ? r.translated(bar_->pos()) : QRect(0, 0, 0, bar_->sizeHint().height());
}

void TabControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    bar_->setGeometry(0, 0, width(), bar_->sizeHint().height());
}

void TabControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // The frame starts one pixel above the bar's bottom, so its top line lies beneath the tabs.
    frame.rect = rect().adjusted(0, bar_->sizeHint().height() - 1, 0, 0);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

} // namespace platform
