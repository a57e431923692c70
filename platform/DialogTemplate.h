#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

namespace platform {

// Control identifiers shared by every template.
inline constexpr int kIdStatic = -1; // a control nobody addresses
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// One control of a dialog template; position and size in dialog units.
struct ControlTemplate {
    int id = kIdStatic;
    QString kind; // static, picture, group, button, defbutton, iconbutton, check, radio,
                  // edit, combo, list, progress, tab, ipaddress, grid, slider, spin
    QRect rect;
    QString text;
    QStringList style;
    int image = 0; // bitmap or icon of a picture or icon button

    bool Has(const QString& flag) const { return style.contains(flag); }
};

// A dialog template: size in dialog units, font and controls in creation order.
struct DialogTemplate {
    int id = 0;
    QString title;
    QSize size;
    QString fontName;
    int pointSize = 8;
    QStringList style; // child, popup, caption, sysmenu, minimizebox, modalframe, ...
    std::vector<ControlTemplate> controls;

    bool Has(const QString& flag) const { return style.contains(flag); }
    const ControlTemplate* Control(int controlId) const;
};

// The template with that id from the program's resources, or null. Templates are read once
// and checked: an unknown control kind or a doubled id makes the template unusable, with the
// reason in `error` when given.
const DialogTemplate* FindDialogTemplate(int id, QString* error = nullptr);

// Every template id found in the resources (tests).
std::vector<int> DialogTemplateIds();

// Parses one template from its JSON text (tests and the resource loader).
bool ParseDialogTemplate(const QByteArray& json, DialogTemplate& out, QString& error);

} // namespace platform
