#include "platform/IpAddressEdit.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

namespace platform {

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) {
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        }
        auto* field = new QLineEdit(this);
        field->setValidator(new QIntValidator(0, 255, field));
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
    if (index < 0 || index >= 4 || fields_[index]->text().isEmpty()) {
        return -1;
    }
    return fields_[index]->text().toInt();
}

void IpAddressEdit::SetField(int index, int value) {
    if (index < 0 || index >= 4) {
        return;
    }
    fields_[index]->setText(value >= 0 && value <= 255 ? QString::number(value) : QString());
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

void IpAddressEdit::SetText(const QString& text) {
    const QStringList parts = text.split(u'.');
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int value = i < parts.size() ? parts[i].trimmed().toInt(&ok) : -1;
        SetField(i, ok ? value : -1);
    }
}

} // namespace platform
