#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Decodes a text file's bytes: UTF-16LE (with or without byte-order mark; without it, bytes
// with more zeros at odd offsets than at even ones), UTF-16BE with its mark, UTF-8 (with or
// without mark), and otherwise Windows-1250. The mark is dropped.
QString DecodeText(const QByteArray& bytes);

// Windows-1250 to UTF-16 and back (a character outside the code page becomes '?').
QString FromWindows1250(const QByteArray& bytes);
QByteArray ToWindows1250(const QString& text);

// Encodes text as UTF-16LE without byte-order mark.
QByteArray ToUtf16Le(const QString& text);

// How a file write ended: `error` is 0 when every step succeeded, else the C library's error
// number of the step that failed, and `text` then names the file and the reason.
struct FileWriteResult {
    int error = 0;
    QString text;

    explicit operator bool() const { return error == 0; }
};

// Why an existing `path` must not be written: not a plain file (EISDIR for a folder, EINVAL
// otherwise) or not writable (EACCES: refused to this process, or no write bit at all, which
// also holds for the superuser). 0 for a missing file or one that may be written.
int RefusedTarget(const QString& path);

// Writes `bytes` as the whole new contents of `path`: into a temporary file beside it, every
// write checked, flushed to the disk and closed, and only then renamed over the old file. On
// any failure the temporary file is removed and the old file stays untouched. An existing
// target that may not be written is refused before anything is written. The target keeps
// its permissions; a new file gets those the umask gives. A symbolic link is written through.
FileWriteResult WriteFileAtomically(const QString& path, const QByteArray& bytes);

// Adds `bytes` at the end of `path`, which is created when missing. A write that fails part
// way cuts the file back to its size before the call (a file the call created is removed),
// so the file holds only whole appends.
FileWriteResult AppendToFile(const QString& path, const QByteArray& bytes);

// Reads a text file whole, decoded as DecodeText decodes it, one 16-bit unit or one line at a
// time: the settings and data files, which an editor may have saved as UTF-16LE, UTF-8 or
// Windows-1250.
class DecodedTextReader {
public:
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return open_; }
    // Back to the first unit.
    void Rewind() { pos_ = 0; }
    // The next unit; empty at the end of the text.
    std::optional<char16_t> ReadUnit();
    // The next line: the units up to a line feed or to the end of the text, without the line
    // feed and a carriage return just before it (any other carriage return stays in the
    // line). The line keeps its first `capacity` units; the rest is passed over. Empty when
    // the text has ended.
    std::optional<QString> ReadLine(qsizetype capacity);

private:
    QString text_;
    qsizetype pos_ = 0;
    bool open_ = false;
};

} // namespace platform
