#include "platform/IpAddressEdit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

#include <algorithm>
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

} // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) {
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        }
        auto* field = new QLineEdit(this);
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

void IpAddressEdit::SetText(const QString& text) {
    const QStringList parts = text.split(u'.');
    for (int i = 0; i < 4; ++i) {
        SetField(i, i < parts.size() ? OctetValidator::Octet(parts[i].trimmed()).value_or(-1) : -1);
    }
}

} // namespace platform
