/*
 * Builds a QDialog from a resource dialog template and exposes its controls by numeric id. Build
 * looks up the template, derives base units from the template font, asks MakeControl for one
 * widget per control (a widget given to BindControl, or a default Qt widget chosen by the control
 * kind and styles), places it in dialog units mapped to pixels, and records it in items_. Create
 * and DoModal set childPage_ before building, because that flag decides default-button handling,
 * key handling and whether the size is fixed. The handler hookups and control calls look widgets
 * up in items_, so they only find controls after a build. Writes go through Post and reads through
 * Read, and both run on the GUI thread, where signals are blocked during program changes so only
 * user actions reach the handlers.
 */
#include "platform/Dialog.h"

#include "platform/FlexGrid.h"
#include "platform/IconButton.h"
#include "platform/Icons.h"
#include "platform/IpAddressEdit.h"
#include "platform/LineEdit.h"
#include "platform/TabControl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>

#include <cmath>

namespace platform {

namespace {

// Dynamic property set on combo and list widgets in MakeControl from the "sort" style; AddString
// reads it to choose where a new item goes.
constexpr char kSortedProperty[] = "habitraSorted";

// "right" wins when both "right" and "center" are present; a control with neither is left-aligned.
Qt::Alignment HorizontalAlignment(const ControlTemplate& c) {
    if (c.Has(QStringLiteral("right"))) {
        return Qt::AlignRight;
    }
    if (c.Has(QStringLiteral("center"))) {
        return Qt::AlignHCenter;
    }
    return Qt::AlignLeft;
}

// Win32 list and combo boxes with the sort style keep their items in order.
int SortedPosition(const QStringList& items, const QString& text) {
    // Linear scan that assumes the items are already in order; it stops after the last item that
    // compares case-insensitively less than or equal to the text, so equal items keep their
    // insertion order. For example, items {"a", "C"} with text "b" stop at 1, because "C" compares
    // greater than "b".
    int pos = 0;
    while (pos < items.size() && items[pos].compare(text, Qt::CaseInsensitive) <= 0) {
        ++pos;
    }
    return pos;
}

// Snapshot of the item texts that SortedPosition scans.
QStringList ItemsOf(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    return items;
}

QStringList ItemsOf(QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->item(i)->text();
    }
    return items;
}

} // namespace

// Only the template id is stored; no widgets exist until Create or DoModal runs Build.
Dialog::Dialog(int templateId, QWidget* parent) : QDialog(parent), templateId_(templateId) {}

Dialog::~Dialog() = default;

// A later bind for the same id replaces the earlier one. MakeControl skips null entries and builds
// the default widget instead.
void Dialog::BindControl(int id, QWidget* widget) {
    bound_[id] = widget;
}

// A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the base
// height. With the default 6x13 base units, x = 10 becomes lround(10 * 6 / 4.0) = 15 and a height
// of 8 becomes 13. Each value is rounded on its own.
QRect Dialog::MapDialogRect(const QRect& du) const {
    const auto mapX = [this](int v) {
        return static_cast<int>(std::lround(v * baseUnits_.width() / 4.0));
    };
    const auto mapY = [this](int v) {
        return static_cast<int>(std::lround(v * baseUnits_.height() / 8.0));
    };
    return QRect(mapX(du.x()), mapY(du.y()), mapX(du.width()), mapY(du.height()));
}

// template_ is only set by Build, so before that the size is empty.
QSize Dialog::TemplateSize() const {
    return template_ != nullptr ? MapDialogRect(QRect(QPoint(0, 0), template_->size)).size()
                                : QSize();
}

void Dialog::GrowControl(int id, QSize extra) {
    QWidget* control = GetDlgItem(id);
    // Clamping first lets a purely negative request fall into the null check below and change
    // nothing.
    extra = extra.expandedTo(QSize(0, 0));
    // isNull is true only when both parts are 0, so a request that grows a single direction still
    // goes ahead.
    if (control == nullptr || extra.isNull()) {
        return;
    }
    const QRect old = control->geometry();
    // Only direct children are moved; any that are windows of their own are left where they are.
    for (QWidget* other : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other == control || other->isWindow()) {
            continue;
        }
        const QRect g = other->geometry();
        // The comparisons are strict and use the old geometry, so a sibling that overlaps the
        // control's column or row span stays put. A sibling lying both below and to the right
        // moves diagonally.
        const int dx = g.left() > old.right() ? extra.width() : 0;
        const int dy = g.top() > old.bottom() ? extra.height() : 0;
        if (dx != 0 || dy != 0) {
            other->move(g.topLeft() + QPoint(dx, dy));
        }
    }
    // The control grows only after the scan, so the tests above compare against its old edges.
    control->resize(old.size() + extra);
    const QSize grown = size() + extra;
    // A modal dialog was given a fixed size in Build, so only setFixedSize can enlarge it; a page
    // is resized normally.
    if (childPage_) {
        resize(grown);
    } else {
        setFixedSize(grown);
    }
}

bool Dialog::Build() {
    // Build runs once; a second Create or DoModal reuses the widgets already made.
    if (built_) {
        return true;
    }
    template_ = FindDialogTemplate(templateId_);
    if (template_ == nullptr) {
        return false;
    }
    QFont font(template_->fontName, template_->pointSize);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    const QFontMetrics metrics(font);
    // The average character width is the advance of the 52 letters divided by 52 and rounded. For
    // example, an advance of 312 px gives 6; the minimum of 1 keeps dialog-unit mapping from
    // collapsing to zero.
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseUnits_ = QSize(
        std::max(1, static_cast<int>(std::lround(metrics.horizontalAdvance(alphabet) / 52.0))),
        std::max(1, metrics.height()));
    setWindowTitle(template_->title);

    // Kept across loop iterations, so consecutive radio buttons without the group style join the
    // same QButtonGroup, which is exclusive by default.
    QButtonGroup* radioGroup = nullptr;
    std::vector<QGroupBox*> groupBoxes;
    for (const auto& control : template_->controls) {
        // MakeControl maps picture sizes with MapDialogRect, so baseUnits_ must be set before this
        // loop.
        QWidget* widget = MakeControl(control, this);
        widget->setFont(font);
        QRect geometry = MapDialogRect(control.rect);
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // A combo box's template height is that of its open list; closed it is one line.
            const int closed = std::min(geometry.height(), combo->sizeHint().height());
            const int itemHeight = std::max(1, combo->fontMetrics().height());
            // For example, a template height of 100 px, a closed height of 24 and items 16 px high
            // give 76 / 16 = 4, which is raised to the minimum of 5 visible items.
            combo->setMaxVisibleItems(std::max(5, (geometry.height() - closed) / itemHeight));
            geometry.setHeight(closed);
        }
        widget->setGeometry(geometry);
        if (control.Has(QStringLiteral("disabled"))) {
            widget->setEnabled(false);
        }
        if (control.Has(QStringLiteral("hidden"))) {
            widget->hide();
        }
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            // A radio group runs from a control with the group style to the next one.
            if (radioGroup == nullptr || control.Has(QStringLiteral("group"))) {
                radioGroup = new QButtonGroup(this);
            }
            radioGroup->addButton(radio);
        } else if (control.Has(QStringLiteral("group"))) {
            // A non-radio control with the group style closes the open radio group, so the next
            // radio button starts a new one.
            radioGroup = nullptr;
        }
        if (auto* box = qobject_cast<QGroupBox*>(widget)) {
            groupBoxes.push_back(box);
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            // On a page no button acts as a default, so Enter is handled only by keyPressEvent.
            if (childPage_) {
                button->setAutoDefault(false);
                button->setDefault(false);
            }
            // The OK and Cancel buttons call the overridables, not accept or reject, so subclasses
            // decide whether the run ends.
            if (control.id == kIdOk) {
                connect(button, &QPushButton::clicked, this, [this] { OnOK(); });
            } else if (control.id == kIdCancel) {
                connect(button, &QPushButton::clicked, this, [this] { OnCancel(); });
            }
        }
        // Controls with the kIdStatic id are left out of items_, so GetDlgItem and every control
        // call never reach them.
        if (control.id != kIdStatic) {
            items_[control.id] = widget;
        }
    }
    // Group boxes are frames behind the controls they surround.
    for (auto* box : groupBoxes) {
        // This is done after all controls exist, so each box also goes behind siblings created
        // after it.
        box->lower();
    }

    const QSize size = MapDialogRect(QRect(QPoint(0, 0), template_->size)).size();
    if (childPage_) {
        resize(size);
    } else {
        // CustomizeWindowHint with only a title hint leaves out the default title-bar buttons;
        // close and minimize appear only for the matching template styles.
        Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (template_->Has(QStringLiteral("sysmenu"))) {
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        }
        if (template_->Has(QStringLiteral("minimizebox"))) {
            flags |= Qt::WindowMinimizeButtonHint;
        }
        setWindowFlags(flags);
        setFixedSize(size);
    }
    built_ = true;
    return true;
}

QWidget* Dialog::MakeControl(const ControlTemplate& c, QWidget* parent) {
    // A bound widget is reparented and shown again. It takes the template text only when it is a
    // button and the text is non-empty, so a bound widget keeps its own text otherwise.
    if (auto it = bound_.find(c.id); it != bound_.end() && it->second != nullptr) {
        QWidget* widget = it->second;
        widget->setParent(parent);
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !c.text.isEmpty()) {
            button->setText(c.text);
        }
        widget->show();
        return widget;
    }
    const QString& kind = c.kind;
    if (kind == u"static") {
        auto* label = new QLabel(c.text, parent);
        label->setAlignment(HorizontalAlignment(c) | Qt::AlignTop);
        // Labels wrap by default; only the "nowrap" style turns wrapping off.
        label->setWordWrap(!c.Has(QStringLiteral("nowrap")));
        if (c.Has(QStringLiteral("sunken")) || c.Has(QStringLiteral("border"))) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        }
        return label;
    }
    if (kind == u"picture") {
        auto* label = new QLabel(parent);
        // The bitmap is requested at the control's size in pixels.
        label->setPixmap(ProgramBitmap(c.image, MapDialogRect(c.rect).size()));
        return label;
    }
    if (kind == u"group") {
        return new QGroupBox(c.text, parent);
    }
    if (kind == u"button" || kind == u"defbutton") {
        auto* button = new QPushButton(c.text, parent);
        button->setDefault(kind == u"defbutton");
        return button;
    }
    if (kind == u"iconbutton") {
        auto* button = new IconButton(parent);
        if (c.image != 0) {
            button->SetIcon(c.image);
        }
        if (!c.text.isEmpty()) {
            button->setText(c.text);
        }
        return button;
    }
    if (kind == u"check") {
        auto* box = new QCheckBox(c.text, parent);
        box->setTristate(c.Has(QStringLiteral("3state")));
        return box;
    }
    if (kind == u"radio") {
        return new QRadioButton(c.text, parent);
    }
    if (kind == u"edit") {
        // Multi-line edits become QPlainTextEdit, which the text calls handle separately from
        // QLineEdit.
        if (c.Has(QStringLiteral("multiline"))) {
            auto* edit = new QPlainTextEdit(parent);
            edit->setPlainText(c.text);
            edit->setReadOnly(c.Has(QStringLiteral("readonly")));
            return edit;
        }
        auto* edit = new LineEdit(c.text, parent);
        edit->setReadOnly(c.Has(QStringLiteral("readonly")));
        edit->setAlignment(HorizontalAlignment(c) | Qt::AlignVCenter);
        if (c.Has(QStringLiteral("password"))) {
            edit->setEchoMode(QLineEdit::Password);
        }
        if (c.Has(QStringLiteral("number"))) {
            // The pattern accepts digits only, including the empty string, so typing anything else
            // is refused.
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]*")), edit));
        }
        return edit;
    }
    if (kind == u"combo") {
        auto* combo = new QComboBox(parent);
        // Only the "dropdown" style gives an editable combo; SetItemText changes the text of
        // editable ones only.
        combo->setEditable(c.Has(QStringLiteral("dropdown")));
        combo->setProperty(kSortedProperty, c.Has(QStringLiteral("sort")));
        return combo;
    }
    if (kind == u"list") {
        auto* list = new QListWidget(parent);
        list->setProperty(kSortedProperty, c.Has(QStringLiteral("sort")));
        // When several selection styles are present, "multiple" wins over "extended", which wins
        // over "noselect".
        if (c.Has(QStringLiteral("multiple"))) {
            list->setSelectionMode(QAbstractItemView::MultiSelection);
        } else if (c.Has(QStringLiteral("extended"))) {
            list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        } else if (c.Has(QStringLiteral("noselect"))) {
            list->setSelectionMode(QAbstractItemView::NoSelection);
        } else {
            list->setSelectionMode(QAbstractItemView::SingleSelection);
        }
        return list;
    }
    if (kind == u"progress") {
        auto* bar = new QProgressBar(parent);
        // Progress bars start at a 0..100 range, like sliders below, until SetRange changes it.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    if (kind == u"tab") {
        return new TabControl(parent);
    }
    if (kind == u"ipaddress") {
        return new IpAddressEdit(parent);
    }
    if (kind == u"grid") {
        return new FlexGrid(parent);
    }
    if (kind == u"slider") {
        auto* slider = new QSlider(Qt::Horizontal, parent);
        slider->setRange(0, 100);
        return slider;
    }
    if (kind == u"spin") {
        return new QSpinBox(parent);
    }
    // Unknown kinds still get a blank widget, so the control takes its place in the layout and its
    // id is recorded.
    return new QWidget(parent);
}

bool Dialog::Create(QWidget* parent) {
    // Set before Build, which reads it for button defaults and sizing. Qt::Widget embeds the
    // dialog in the parent instead of making it a window.
    childPage_ = true;
    setParent(parent, Qt::Widget);
    if (!Build()) {
        return false;
    }
    // OnInitDialog's result is ignored, and it runs again on every Create even though Build runs
    // only once.
    OnInitDialog();
    return true;
}

int Dialog::DoModal() {
    // exec returns the value that EndDialog passed to done.
    childPage_ = false;
    if (!Build()) {
        return -1;
    }
    OnInitDialog();
    return exec();
}

void Dialog::EndDialog(int result) {
    // On a page there is no modal run to end, so this does nothing.
    if (!childPage_) {
        done(result);
    }
}

void Dialog::ShowPage(bool show) {
    // pageShown_ is empty until the first call, so that call always notifies. Repeating the
    // current state only calls setVisible.
    const bool changed = !pageShown_.has_value() || *pageShown_ != show;
    pageShown_ = show;
    setVisible(show);
    if (changed) {
        OnShowWindow(show);
    }
}

// Esc and the close box arrive here and go to OnCancel; the default OnCancel ends the run through
// EndDialog and done.
void Dialog::reject() {
    OnCancel();
}

void Dialog::accept() {
    OnOK();
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool dialogKey = key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
    if (childPage_ && dialogKey) {
        // A page handles Enter and Esc itself; by default they neither close nor change it.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (key == Qt::Key_Escape) {
            OnCancel();
        } else if (focused != nullptr && isAncestorOf(focused) && focused->isEnabled()) {
            focused->click();
        } else {
            OnOK();
        }
        return;
    }
    // Modal dialogs and other keys keep QDialog's handling, which routes Esc and Enter through
    // reject and the default button.
    QDialog::keyPressEvent(event);
}

QWidget* Dialog::GetDlgItem(int id) const {
    auto it = items_.find(id);
    // items_ holds QPointers, so a control deleted elsewhere yields null here.
    return it != items_.end() ? it->second.data() : nullptr;
}

void Dialog::OnClicked(int id, std::function<void()> handler) {
    // An unknown id or a non-button control is ignored. With this as context, the connection ends
    // when the dialog is destroyed.
    if (auto* button = Item<QAbstractButton>(id)) {
        connect(button, &QAbstractButton::clicked, this, [handler] { handler(); });
    }
}

void Dialog::OnSelChange(int id, std::function<void()> handler) {
    QWidget* widget = GetDlgItem(id);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // activated is emitted for user choices only, not for setCurrentIndex.
        connect(combo, &QComboBox::activated, this, [handler](int) { handler(); });
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        // Program changes block the list's signals, so only the user's reach the handler.
        connect(list, &QListWidget::itemSelectionChanged, this, [handler] { handler(); });
    } else if (auto* tabs = qobject_cast<TabControl*>(widget)) {
        connect(tabs, &TabControl::SelectionChanged, this, [handler](int) { handler(); });
    }
}

void Dialog::OnEditChange(int id, std::function<void()> handler) {
    QWidget* widget = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // textEdited is emitted only for user edits. editTextChanged below also fires on program
        // changes, which is why the write calls block signals.
        connect(edit, &QLineEdit::textEdited, this, [handler](const QString&) { handler(); });
    } else if (auto* ip = qobject_cast<IpAddressEdit*>(widget)) {
        connect(ip, &IpAddressEdit::AddressEdited, this, [handler] { handler(); });
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        connect(combo, &QComboBox::editTextChanged, this, [handler](const QString&) { handler(); });
    }
}

void Dialog::Post(std::function<void(Dialog&)> write) const {
    // The QPointer lets a write queued to the GUI thread notice that the dialog was destroyed
    // meanwhile and skip it. The const_cast lets const calls post.
    QPointer<Dialog> self(const_cast<Dialog*>(this));
    PostToGui([self, write = std::move(write)] {
        if (self) {
            write(*self);
        }
    });
}

// ---- control calls ----

void Dialog::SetItemText(int id, const QString& text) {
    Post([id, text](Dialog& d) {
        QWidget* w = d.GetDlgItem(id);
        // Blocking signals keeps program changes from reaching the OnSelChange and OnEditChange
        // handlers. An unknown id gives a null widget, and nothing below matches it.
        const QSignalBlocker blocker(w);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            label->setText(text);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            button->setText(text);
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            edit->setText(text);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            plain->setPlainText(text);
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            box->setTitle(text);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // The text of a non-editable combo comes from its items, so it is left unchanged.
            if (combo->isEditable()) {
                combo->setEditText(text);
            }
        } else if (auto* ip = qobject_cast<IpAddressEdit*>(w)) {
            ip->SetText(text);
        }
    });
}

QString Dialog::ItemText(int id) const {
    return Read<QString>(
        [id](Dialog& d) -> QString {
            QWidget* w = d.GetDlgItem(id);
            if (auto* label = qobject_cast<QLabel*>(w)) {
                return label->text();
            }
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                return button->text();
            }
            if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                return edit->text();
            }
            if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
                return plain->toPlainText();
            }
            if (auto* box = qobject_cast<QGroupBox*>(w)) {
                return box->title();
            }
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                // For a non-editable combo this is the selected item's text, or empty when nothing
                // is selected.
                return combo->currentText();
            }
            if (auto* ip = qobject_cast<IpAddressEdit*>(w)) {
                return ip->Text();
            }
            return QString();
        },
        QString());
}

void Dialog::EnableItem(int id, bool enable) {
    Post([id, enable](Dialog& d) {
        if (QWidget* w = d.GetDlgItem(id)) {
            w->setEnabled(enable);
        }
    });
}

bool Dialog::IsItemEnabled(int id) const {
    return Read<bool>(
        [id](Dialog& d) {
            QWidget* w = d.GetDlgItem(id);
            return w != nullptr && w->isEnabled();
        },
        false);
}

void Dialog::SetCheck(int id, int state) {
    Post([id, state](Dialog& d) {
        auto* button = d.Item<QAbstractButton>(id);
        if (button == nullptr) {
            return;
        }
        const QSignalBlocker blocker(button);
        // For a tristate check box, 2 means partially checked, any other nonzero value checked,
        // and 0 unchecked.
        if (auto* box = qobject_cast<QCheckBox*>(button); box && box->isTristate()) {
            box->setCheckState(state == 2 ? Qt::PartiallyChecked
                                          : (state ? Qt::Checked : Qt::Unchecked));
            return;
        }
        // A plain push button is made checkable so it can show the state.
        if (!button->isCheckable()) {
            button->setCheckable(true);
        }
        auto* radio = qobject_cast<QRadioButton*>(button);
        if (radio != nullptr && state == 0 && radio->group() != nullptr) {
            // An exclusive group cannot uncheck its last button; the group lets go briefly.
            QButtonGroup* group = radio->group();
            group->setExclusive(false);
            radio->setChecked(false);
            group->setExclusive(true);
            return;
        }
        // For a non-tristate button any nonzero state checks it.
        button->setChecked(state != 0);
    });
}

int Dialog::GetCheck(int id) const {
    return Read<int>(
        [id](Dialog& d) {
            if (auto* box = d.Item<QCheckBox>(id); box && box->isTristate()) {
                // Returns 2, 1 or 0 in the same encoding that SetCheck accepts.
                return box->checkState() == Qt::PartiallyChecked ? 2 : (box->isChecked() ? 1 : 0);
            }
            auto* button = d.Item<QAbstractButton>(id);
            return button != nullptr && button->isChecked() ? 1 : 0;
        },
        0);
}

void Dialog::AddString(int id, const QString& text) {
    Post([id, text](Dialog& d) {
        QWidget* w = d.GetDlgItem(id);
        const QSignalBlocker blocker(w);
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            const bool sorted = combo->property(kSortedProperty).toBool();
            combo->insertItem(sorted ? SortedPosition(ItemsOf(combo), text) : combo->count(), text);
            // Inserting the first item makes it current in a non-editable combo, so the selection
            // is reset to none until SetCurSel picks one.
            if (!combo->isEditable() && combo->count() == 1) {
                combo->setCurrentIndex(-1);
            }
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            const bool sorted = list->property(kSortedProperty).toBool();
            list->insertItem(sorted ? SortedPosition(ItemsOf(list), text) : list->count(), text);
        }
    });
}

void Dialog::DeleteString(int id, int index) {
    Post([id, index](Dialog& d) {
        QWidget* w = d.GetDlgItem(id);
        const QSignalBlocker blocker(w);
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (index >= 0 && index < combo->count()) {
                combo->removeItem(index);
            }
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            if (index >= 0 && index < list->count()) {
                // takeItem hands the item over to the caller, so it is deleted here. Out-of-range
                // indexes are ignored.
                delete list->takeItem(index);
            }
        }
    });
}

void Dialog::ResetContent(int id) {
    Post([id](Dialog& d) {
        QWidget* w = d.GetDlgItem(id);
        const QSignalBlocker blocker(w);
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            combo->clear();
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            list->clear();
        }
    });
}

int Dialog::GetCount(int id) const {
    return Read<int>(
        [id](Dialog& d) {
            QWidget* w = d.GetDlgItem(id);
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                return combo->count();
            }
            if (auto* list = qobject_cast<QListWidget*>(w)) {
                return list->count();
            }
            return 0;
        },
        0);
}

int Dialog::GetCurSel(int id) const {
    return Read<int>(
        [id](Dialog& d) {
            QWidget* w = d.GetDlgItem(id);
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                return combo->currentIndex();
            }
            if (auto* list = qobject_cast<QListWidget*>(w)) {
                const auto selected = list->selectedItems();
                // Takes the row of the first entry of selectedItems, or -1 when nothing is
                // selected.
                return selected.isEmpty() ? -1 : list->row(selected.front());
            }
            if (auto* tabs = qobject_cast<TabControl*>(w)) {
                return tabs->GetCurSel();
            }
            return -1;
        },
        -1);
}

void Dialog::SetCurSel(int id, int index) {
    Post([id, index](Dialog& d) {
        QWidget* w = d.GetDlgItem(id);
        const QSignalBlocker blocker(w);
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // An out-of-range index, including -1, clears the selection.
            combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            // The old selection is cleared first, so afterwards only the requested row is
            // selected, or none when the index is out of range.
            list->clearSelection();
            if (index >= 0 && index < list->count()) {
                list->setCurrentRow(index);
                list->item(index)->setSelected(true);
            }
        } else if (auto* tabs = qobject_cast<TabControl*>(w)) {
            tabs->SetCurSel(index);
        }
    });
}

QString Dialog::GetLBText(int id, int index) const {
    return Read<QString>(
        [id, index](Dialog& d) -> QString {
            QWidget* w = d.GetDlgItem(id);
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                return index >= 0 && index < combo->count() ? combo->itemText(index) : QString();
            }
            if (auto* list = qobject_cast<QListWidget*>(w)) {
                return index >= 0 && index < list->count() ? list->item(index)->text() : QString();
            }
            return QString();
        },
        QString());
}

void Dialog::SetSel(int id, int index, bool selected) {
    Post([id, index, selected](Dialog& d) {
        auto* list = d.Item<QListWidget>(id);
        if (list == nullptr) {
            return;
        }
        const QSignalBlocker blocker(list);
        // A negative index applies the change to every item; an index past the end changes
        // nothing.
        if (index < 0) {
            for (int i = 0; i < list->count(); ++i) {
                list->item(i)->setSelected(selected);
            }
        } else if (index < list->count()) {
            list->item(index)->setSelected(selected);
        }
    });
}

bool Dialog::GetSel(int id, int index) const {
    return Read<bool>(
        [id, index](Dialog& d) {
            auto* list = d.Item<QListWidget>(id);
            return list != nullptr && index >= 0 && index < list->count() &&
                   list->item(index)->isSelected();
        },
        false);
}

int Dialog::GetSelCount(int id) const {
    return Read<int>(
        [id](Dialog& d) {
            auto* list = d.Item<QListWidget>(id);
            // Counts the selected items of a list control; any other control gives 0.
            return list != nullptr ? static_cast<int>(list->selectedItems().size()) : 0;
        },
        0);
}

void Dialog::SetRange(int id, int lower, int upper) {
    Post([id, lower, upper](Dialog& d) {
        QWidget* w = d.GetDlgItem(id);
        const QSignalBlocker blocker(w);
        if (auto* bar = qobject_cast<QProgressBar*>(w)) {
            // Sliders and spin boxes clamp their own value to the new range; the progress bar is
            // clamped in SetPos.
            bar->setRange(lower, upper);
        } else if (auto* slider = qobject_cast<QSlider*>(w)) {
            slider->setRange(lower, upper);
        } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            spin->setRange(lower, upper);
        }
    });
}

void Dialog::SetPos(int id, int pos) {
    Post([id, pos](Dialog& d) {
        QWidget* w = d.GetDlgItem(id);
        const QSignalBlocker blocker(w);
        if (auto* bar = qobject_cast<QProgressBar*>(w)) {
            // QProgressBar ignores values outside its range, so the value is clamped. With the
            // default 0..100, a position of 150 shows as 100.
            bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
        } else if (auto* slider = qobject_cast<QSlider*>(w)) {
            slider->setValue(pos);
        } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            spin->setValue(pos);
        }
    });
}

int Dialog::GetPos(int id) const {
    return Read<int>(
        [id](Dialog& d) {
            QWidget* w = d.GetDlgItem(id);
            if (auto* bar = qobject_cast<QProgressBar*>(w)) {
                return bar->value();
            }
            if (auto* slider = qobject_cast<QSlider*>(w)) {
                return slider->value();
            }
            if (auto* spin = qobject_cast<QSpinBox*>(w)) {
                return spin->value();
            }
            // Controls without a position, or an unknown id, give 0.
            return 0;
        },
        0);
}

} // namespace platform
