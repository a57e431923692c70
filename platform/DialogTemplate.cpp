/*
 * Reads the dialog templates stored as JSON files under the :/dialogs resource folder, checks each
 * one and keeps it for lookup by id. The first call of FindDialogTemplate or DialogTemplateIds
 * loads every file once, guarded by std::call_once. ParseDialogTemplate turns each file's text
 * into a DialogTemplate. A file that fails goes into a separate error map, keyed by the id taken
 * from its file name. Lookups return pointers into the map of a function-local static store.
 */
#include "platform/DialogTemplate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <mutex>
#include <set>

// The templates are compiled into the platform library; naming their initialiser here also
// keeps the linker from dropping them.
static void InitTemplateResources() {
    // Q_INIT_RESOURCE has to be used outside any namespace, which is why this helper sits before
    // namespace platform.
    Q_INIT_RESOURCE(dialog_templates);
}

namespace platform {

namespace {

// The control kinds ParseDialogTemplate accepts; a control with any other kind, or with no kind at
// all, rejects the whole template.
const QStringList kKinds = {
    QStringLiteral("static"), QStringLiteral("picture"),   QStringLiteral("group"),
    QStringLiteral("button"), QStringLiteral("defbutton"), QStringLiteral("iconbutton"),
    QStringLiteral("check"),  QStringLiteral("radio"),     QStringLiteral("edit"),
    QStringLiteral("combo"),  QStringLiteral("list"),      QStringLiteral("progress"),
    QStringLiteral("tab"),    QStringLiteral("ipaddress"), QStringLiteral("grid"),
    QStringLiteral("slider"), QStringLiteral("spin"),
};

// Accepts only an array of exactly four numbers, read as x, y, width and height, so [10, 20, 50,
// 14] gives a rect at 10,20 of 50 by 14. rect is written before the size check, so on a negative
// width or height the caller's rect already holds the rejected value when false comes back.
bool ReadRect(const QJsonValue& value, QRect& rect) {
    const QJsonArray a = value.toArray();
    if (a.size() != 4) {
        return false;
    }
    for (const auto& v : a) {
        if (!v.isDouble()) {
            return false;
        }
    }
    rect = QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
    return rect.width() >= 0 && rect.height() >= 0;
}

// A missing or non-array value gives an empty list; an element that is not a string adds an empty
// string rather than failing.
QStringList ReadStyle(const QJsonValue& value) {
    QStringList style;
    for (const auto& v : value.toArray()) {
        style << v.toString();
    }
    return style;
}

// loaded guards the single LoadAll; both maps are keyed by dialog id, so a lookup can tell a
// broken template from an absent one.
struct Store {
    std::once_flag loaded;
    std::map<int, DialogTemplate> templates;
    std::map<int, QString> errors;
};

Store& store() {
    static Store instance;
    return instance;
}

// A file that cannot be opened is skipped and leaves no entry in either map. For a file that fails
// to parse, the id comes from the file name without its extensions, so 101.json gives 101, and a
// name that is not a number gives 0. emplace keeps the first entry when two files share an id.
void LoadAll(Store& s) {
    InitTemplateResources();
    const QDir dir(QStringLiteral(":/dialogs"));
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        DialogTemplate t;
        QString error;
        const bool ok = ParseDialogTemplate(file.readAll(), t, error);
        const int id = ok ? t.id : QFileInfo(name).completeBaseName().toInt();
        if (ok) {
            s.templates.emplace(id, std::move(t));
        } else {
            s.errors.emplace(id, name + QStringLiteral(": ") + error);
        }
    }
}

} // namespace

// Linear search in creation order that returns the first control with that id, or null. Asking for
// kIdStatic returns the first of the unaddressed controls, since only they may share an id.
const ControlTemplate* DialogTemplate::Control(int controlId) const {
    for (const auto& control : controls) {
        if (control.id == controlId) {
            return &control;
        }
    }
    return nullptr;
}

// Everything is built in a local DialogTemplate and moved into out only at the end, so a failed
// parse leaves out untouched and error holds the first problem found. Controls are checked in
// array order and parsing stops at the first bad one.
bool ParseDialogTemplate(const QByteArray& json, DialogTemplate& out, QString& error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // Both text that is not valid JSON and a document whose top level is an array end here.
    if (!doc.isObject()) {
        error = QStringLiteral("not a JSON object: ") + parseError.errorString();
        return false;
    }
    const QJsonObject o = doc.object();
    DialogTemplate t;
    // Absent or mistyped fields fall back to the defaults given to toInt and toString; id, width
    // and height default to 0, so the check below rejects a template that lacks any of them.
    t.id = o.value(QStringLiteral("id")).toInt(0);
    t.title = o.value(QStringLiteral("title")).toString();
    t.size = QSize(o.value(QStringLiteral("width")).toInt(0),
                   o.value(QStringLiteral("height")).toInt(0));
    t.fontName = o.value(QStringLiteral("font")).toString(QStringLiteral("MS Shell Dlg"));
    t.pointSize = o.value(QStringLiteral("pointSize")).toInt(8);
    t.style = ReadStyle(o.value(QStringLiteral("style")));
    if (t.id <= 0 || t.size.width() <= 0 || t.size.height() <= 0) {
        error = QStringLiteral("missing id or size");
        return false;
    }
    std::set<int> ids;
    for (const auto& value : o.value(QStringLiteral("controls")).toArray()) {
        const QJsonObject c = value.toObject();
        ControlTemplate control;
        // A control without an id becomes kIdStatic, which the duplicate check exempts, so any
        // number of unaddressed controls may appear.
        control.id = c.value(QStringLiteral("id")).toInt(kIdStatic);
        control.kind = c.value(QStringLiteral("kind")).toString();
        control.text = c.value(QStringLiteral("text")).toString();
        control.style = ReadStyle(c.value(QStringLiteral("style")));
        control.image = c.value(QStringLiteral("image")).toInt(0);
        if (!kKinds.contains(control.kind)) {
            error =
                QStringLiteral("control %1: unknown kind \"%2\"").arg(control.id).arg(control.kind);
            return false;
        }
        if (!ReadRect(c.value(QStringLiteral("rect")), control.rect)) {
            error = QStringLiteral("control %1: bad rect").arg(control.id);
            return false;
        }
        if (control.id != kIdStatic && !ids.insert(control.id).second) {
            error = QStringLiteral("control %1 appears twice").arg(control.id);
            return false;
        }
        t.controls.push_back(std::move(control));
    }
    out = std::move(t);
    return true;
}

// error is written only when it is given and the lookup fails: with the parse reason for a broken
// file, otherwise with a not-found text.
const DialogTemplate* FindDialogTemplate(int id, QString* error) {
    Store& s = store();
    std::call_once(s.loaded, [&] { LoadAll(s); });
    if (auto it = s.templates.find(id); it != s.templates.end()) {
        return &it->second;
    }
    if (error) {
        auto it = s.errors.find(id);
        *error =
            it != s.errors.end() ? it->second : QStringLiteral("no dialog template %1").arg(id);
    }
    return nullptr;
}

// Ids of loaded templates come first in ascending order, then those of broken files, also
// ascending, so tests also see templates that failed to parse.
std::vector<int> DialogTemplateIds() {
    Store& s = store();
    std::call_once(s.loaded, [&] { LoadAll(s); });
    std::vector<int> ids;
    for (const auto& [id, t] : s.templates) {
        ids.push_back(id);
    }
    for (const auto& [id, e] : s.errors) {
        ids.push_back(id);
    }
    return ids;
}

} // namespace platform
