#include "platform/IpAddressEdit.h"

#include "platform/LineEdit.h"
#include "platform/ScanText.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QValidator>

#include <algorithm>
#include <functional>
#include <optional>

namespace platform {

namespace {

constexpr int kMaxOctet = 255;

// A field's text: blank or a decimal number of 0 to 255. An edit that leaves anything else
// is not taken, so no field ever holds a number beyond a byte.
class OctetValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& /*pos*/) const override {
        return Octet(input) || input.isEmpty() ? Acceptable : Invalid;
    }

    static std::optional<int> Octet(const QString& text) {
        if (text.isEmpty() || text.size() > 3 ||
            !std::all_of(text.begin(), text.end(),
                         [](QChar c) { return c >= u'0' && c <= u'9'; })) {
            return std::nullopt;
        }
        const int value = text.toInt();
        return value <= kMaxOctet ? std::optional(value) : std::nullopt;
    }
};

// What the control makes of a pasted or dropped text: one with a dot is an address for the
// whole control, taken whole or not at all; one without is the field's.
enum class Pasted { Address, NotTaken, FieldsOwn };

Pasted ReadPasted(const QString& text) {
    if (!text.contains(u'.')) {
        return Pasted::FieldsOwn;
    }
    return DottedQuadAlone(text) ? Pasted::Address : Pasted::NotTaken;
}

// One field of the address. A typed '.' and a pasted or dropped text go to the control first;
// what it does not take is the line edit's, under the field's validator, and a drag is
// refused wherever the line edit would not take its text whole.
class OctetField : public LineEdit {
public:
    OctetField(QWidget* parent, std::function<void()> dot,
               std::function<bool(const QString&)> paste)
        : LineEdit(parent), dot_(std::move(dot)), paste_(std::move(paste)) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Paste) && !isReadOnly() &&
            paste_(QGuiApplication::clipboard()->text())) {
            event->accept();
            return;
        }
        if (event->text() == QStringLiteral(".")) {
            dot_();
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

    // The middle button pastes the selection where the system has one.
    void mouseReleaseEvent(QMouseEvent* event) override {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() &&
            !isReadOnly() && paste_(clipboard->text(QClipboard::Selection))) {
            event->accept();
            return;
        }
        QLineEdit::mouseReleaseEvent(event);
    }

    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!AnswerAddress(*event)) {
            LineEdit::dragEnterEvent(event);
        }
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (!AnswerAddress(*event)) {
            LineEdit::dragMoveEvent(event);
        }
    }
    void dropEvent(QDropEvent* event) override {
        if (!AnswerAddress(*event)) {
            LineEdit::dropEvent(event);
        } else if (event->isAccepted()) {
            paste_(event->mimeData()->text()); // a sound address
        }
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = createStandardContextMenu();
        if (QAction* action = PasteAction(*menu)) {
            disconnect(action, &QAction::triggered, this, nullptr);
            connect(action, &QAction::triggered, this, [this] {
                if (!paste_(QGuiApplication::clipboard()->text())) {
                    paste();
                }
            });
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

private:
    // Answers the drag of a text with a dot, an address for the whole control: accepted when
    // it is one, else refused. False leaves any other drag to the field.
    bool AnswerAddress(QDropEvent& event) {
        const QMimeData* data = event.mimeData();
        if (isReadOnly() || data == nullptr || !data->hasText()) {
            return false;
        }
        switch (ReadPasted(data->text())) {
        case Pasted::Address:
            event.acceptProposedAction();
            return true;
        case Pasted::NotTaken:
            Refuse(event);
            return true;
        case Pasted::FieldsOwn:
            break;
        }
        return false;
    }

    // The paste entry of the line edit's own menu: named since Qt 6.5, known by its text before.
    static QAction* PasteAction(const QMenu& menu) {
        if (auto* named = menu.findChild<QAction*>(QStringLiteral("edit-paste"))) {
            return named;
        }
        const QString paste = QLineEdit::tr("&Paste");
        for (QAction* action : menu.actions()) {
            if (action->text().section(u'\t', 0, 0) == paste) {
                return action;
            }
        }
        return nullptr;
    }

    std::function<void()> dot_;
    std::function<bool(const QString&)> paste_;
};

} // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) {
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        }
        const int index = static_cast<int>(i);
        auto* field = new OctetField(
            this, [this, index] { NextField(index); },
            [this](const QString& text) { return PasteAddress(text); });
        field->setValidator(new OctetValidator(field));
        field->setMaxLength(3);
        field->setAlignment(Qt::AlignCenter);
        connect(field, &QLineEdit::textEdited, this, &IpAddressEdit::AddressEdited);
        layout->addWidget(field, 1);
        fields_[i] = field;
    }
}

void IpAddressEdit::SetAddress(int a, int b, int c, int d) {
    SetField(0, a);
    SetField(1, b);
    SetField(2, c);
    SetField(3, d);
}

int IpAddressEdit::Field(int index) const {
    if (index < 0 || index >= 4) {
        return -1;
    }
    return OctetValidator::Octet(fields_[index]->text()).value_or(-1);
}

void IpAddressEdit::SetField(int index, int value) {
    if (index < 0 || index >= 4) {
        return;
    }
    fields_[index]->setText(value >= 0 && value <= kMaxOctet ? QString::number(value) : QString());
}

int IpAddressEdit::GetAddress(std::array<int, 4>& octets) const {
    int filled = 0;
    for (int i = 0; i < 4; ++i) {
        const int value = Field(i);
        octets[i] = value < 0 ? 0 : value;
        filled += value < 0 ? 0 : 1;
    }
    return filled;
}

void IpAddressEdit::ClearAddress() {
    for (auto* field : fields_) {
        field->clear();
    }
}

bool IpAddressEdit::IsBlank() const {
    for (auto* field : fields_) {
        if (!field->text().isEmpty()) {
            return false;
        }
    }
    return true;
}

QString IpAddressEdit::Text() const {
    QStringList parts;
    for (auto* field : fields_) {
        parts << field->text();
    }
    return parts.join(u'.');
}

void IpAddressEdit::NextField(int index) {
    if (index + 1 >= static_cast<int>(fields_.size()) || fields_[index]->text().isEmpty()) {
        return;
    }
    QLineEdit* next = fields_[index + 1];
    next->setFocus(Qt::TabFocusReason);
    next->selectAll();
}

bool IpAddressEdit::PasteAddress(const QString& text) {
    if (ReadPasted(text) == Pasted::FieldsOwn) {
        return false;
    }
    const auto octets = DottedQuadAlone(text);
    if (!octets) {
        return true;
    }
    const QString before = Text();
    SetAddress((*octets)[0], (*octets)[1], (*octets)[2], (*octets)[3]);
    if (Text() != before) {
        emit AddressEdited();
    }
    return true;
}

void IpAddressEdit::SetText(const QString& text) {
    if (const auto octets = DottedQuadAlone(text)) {
        SetAddress((*octets)[0], (*octets)[1], (*octets)[2], (*octets)[3]);
    } else if (text.trimmed().isEmpty()) {
        ClearAddress();
    }
}

} // namespace platform
