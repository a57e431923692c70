#pragma once

#include <QFile>
#include <QString>

// Helpers of the run reports written into the Data folder.
namespace report {

// The folder of every report, relative to the working directory; the program never creates it.
inline constexpr char kDataFolder[] = "Data";

// A text as printf's "%W.Ps" writes it: cut to its first `precision` units and right-aligned
// in `width` units.
QString Field(const QString& text, int width, int precision);

// A file name made of file contents (network names, language texts) as one plain name in its
// folder (platform::PlainFileName). Empty when no usable name is left ("", "." or "..").
QString PlainFileName(const QString& name);

// "Data/<name>" with `name` made plain; empty when the name is refused.
QString DataPath(const QString& name);

// How a report opens its file.
enum class OpenMode {
    kTruncate, // created, or emptied when it exists
    kAppend,   // created when missing; every write goes to its end
};

// Opens `path` for writing into `file`. On failure `file` stays closed and the result is the
// C library's errno of the failed open (EINVAL for an empty path); 0 on success.
int OpenForWriting(QFile& file, const QString& path, OpenMode mode);

// Writes `line` and its CR LF as UTF-16LE in one write call; false when not all of it went.
bool WriteLine(QFile& file, const QString& line);

} // namespace report
