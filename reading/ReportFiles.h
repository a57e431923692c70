#pragma once

#include <QByteArray>
#include <QString>

class CCzytnikINI;
class QWidget;

// Helpers of the run reports written into the Data folder.
namespace report {

// The folder of every report, relative to the working directory; the program never creates it.
inline constexpr char kDataFolder[] = "Data";

// A text as printf's "%W.Ps" writes it: cut to its first `precision` units and right-aligned
// in `width` units.
QString Field(const QString& text, int width, int precision);

// "Data/<name>" with `name` (file contents: network names, language texts) made one plain
// name in its folder by platform::PlainFileName; empty when no usable name is left ("", "."
// or "..").
QString DataPath(const QString& name);

// The name a message shows for the report file `name`: its DataPath, or "Data/<name>" as
// given when the name is refused.
QString ShownDataPath(const QString& name);

// `line` and its CR LF as UTF-16LE, as every line of a report is stored.
QByteArray Utf16Line(const QString& line);

// Shows that a report file could not be written, in an error box under the program's name:
// the text `MSG_TEMPLATE` 2 of `texts`, the file's name and, when given, the extra line.
// Returns the text shown.
QString ShowWriteFailure(QWidget* owner, const CCzytnikINI& texts, const QString& shownName,
                         const QString& extraLine = QString());

} // namespace report
