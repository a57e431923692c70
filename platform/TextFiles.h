#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace platform {

// Decodes a text file's bytes: UTF-16LE (with or without byte-order mark), UTF-16BE with
// its mark, UTF-8 (with or without mark), and otherwise Windows-1250. The mark is dropped.
QString DecodeText(const QByteArray& bytes);

// Windows-1250 to UTF-16 and back (a character outside the code page becomes '?').
QString FromWindows1250(const QByteArray& bytes);
QByteArray ToWindows1250(const QString& text);

// Reads a UTF-16LE file one 16-bit unit at a time, as the data files are read. A leading
// byte-order mark is skipped, also after Rewind.
class Utf16Reader {
public:
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return file_.isOpen(); }
    // Back to the first unit after a byte-order mark.
    void Rewind();
    // The next unit; empty at the end of the file (a last odd byte is dropped).
    std::optional<char16_t> ReadUnit();

private:
    bool Fill();

    QFile file_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    qint64 start_ = 0;
};

// Encodes text as UTF-16LE without byte-order mark.
QByteArray ToUtf16Le(const QString& text);

// Writes `bytes` to `path` through a temporary file beside it that is renamed over the old
// one only when every write succeeded; the old file keeps its permissions. On failure the
// old file is untouched and `error` (when given) holds the reason.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace platform
