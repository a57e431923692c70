#pragma once

#include <QWidget>

#include <array>

class QLineEdit;

namespace platform {

// An IPv4 address entry of four fields, each blank or 0 to 255. A '.' typed in a field that
// is not blank moves to the next field and selects it. A text pasted or dropped with a dot in
// it is an address for the whole control: a dotted address (blanks around it allowed) fills
// all four fields, and any other such text is not taken at all, the control staying as it
// was. A text without a dot goes into the one field, under its rule. A drag of a text the
// control would not take is refused, so a source that moves its text keeps it. AddressEdited
// follows every change the user makes, typed, pasted or dropped.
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
    // Fills the four fields from a dotted address (blanks around it allowed) and clears them
    // for an empty or blank text; any other text is not taken, the control staying as it was.
    void SetText(const QString& text);

signals:
    void AddressEdited();

private:
    void NextField(int index);
    // Takes a pasted `text` that holds a dot, as a whole address or not at all; false leaves
    // a text without a dot to the field.
    bool PasteAddress(const QString& text);

    std::array<QLineEdit*, 4> fields_{};
};

} // namespace platform
