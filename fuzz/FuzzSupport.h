#pragma once

// Shared pieces of the fuzz targets that drive the program's own readers: a working folder
// of their own, files written into it, and a check that stops the run.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

// Sets up what the readers need once: a Qt application on the offscreen platform, message
// boxes answered at once, and an empty temporary working directory (removed at exit), which
// becomes the current directory so that the readers find their files by their plain names.
void Initialize();

// The path of a file in the working directory.
QString PathOf(const QString& name);

// Writes the bytes to the file of that name in the working directory (replacing it).
void WriteFile(const QString& name, const QByteArray& bytes);

// The fuzz input as bytes.
inline QByteArray BytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Stops the run with the message when the condition fails.
void Check(bool condition, const char* what);

} // namespace fuzzsupport
