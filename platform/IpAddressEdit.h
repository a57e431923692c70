#pragma once

#include <QWidget>

#include <array>

class QLineEdit;

namespace platform {

// An IPv4 address entry of four fields, each blank or 0 to 255. A '.' typed in a field that
// is not blank moves to the next field and selects it. A pasted dotted address (blanks around
// it allowed) fills all four fields; any other paste goes into the one field, under its rule.
// AddressEdited follows every change the user makes, typed or pasted.
class IpAddressEdit : public QWidget {
    Q_OBJECT

public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    void SetAddress(int a, int b, int c, int d);
    // Fills the four fields (blank ones read 0); returns how many fields are not blank.
    int GetAddress(std::array<int, 4>& octets) const;
    // -1 for a blank field.
    int Field(int index) const;
    void SetField(int index, int value);
    void ClearAddress();
    bool IsBlank() const;
    // The fields joined by dots, a blank field as an empty text.
    QString Text() const;
    // Fills the fields from a dotted text; a part that is not digits of 0 to 255 leaves its
    // field blank.
    void SetText(const QString& text);

signals:
    void AddressEdited();

private:
    void NextField(int index);
    // Takes `text` when it is a dotted address; false leaves it to the field.
    bool PasteAddress(const QString& text);

    std::array<QLineEdit*, 4> fields_{};
};

} // namespace platform
