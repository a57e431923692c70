#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Decodes a text file's bytes: UTF-16LE, UTF-16BE or UTF-8 by their byte-order mark (which is
// dropped); without a mark UTF-16LE when its zero bytes say so, else UTF-8 when the bytes are
// valid UTF-8, else Windows-1250. The zero bytes say UTF-16LE when the byte pairs (offsets
// 2k, 2k+1) whose high byte is zero outnumber both those whose low byte is zero and those
// whose high byte is above 0x20. A unit below U+0100 has a zero high byte, a Polish letter
// 0x01 and typographic punctuation 0x20, so UTF-16LE text passes however rich in Polish
// letters as long as its units below U+0100 (line ends among them) outnumber those from
// U+2100 on; the odd bytes of 8-bit text are mostly its characters above 0x20, so zero bytes
// strayed into it leave it 8-bit text unless they outnumber those characters.
QString DecodeText(const QByteArray& bytes);

// Windows-1250 to UTF-16 and back (a character outside the code page becomes '?').
QString FromWindows1250(const QByteArray& bytes);
QByteArray ToWindows1250(const QString& text);

// Encodes text as UTF-16LE without byte-order mark.
QByteArray ToUtf16Le(const QString& text);

// How a file write ended: `error` is 0 when every step succeeded, else the C library's error
// number of the step that failed, and `text` then names the file and the reason. `partLeft`
// tells a failed append that left some of its bytes in the file (its text then says so).
struct FileWriteResult {
    int error = 0;
    QString text;
    bool partLeft = false;

    explicit operator bool() const { return error == 0; }
};

// The writes below are those of filewrite/FileWrite.h: through symbolic links to their final
// target, but never through a link that the kernel's rule for links in shared folders
// (fs.protected_symlinks) would refuse, whatever the system's setting, nor to another user's
// file in a shared folder (fs.protected_regular): EACCES, told as "brak uprawnień"; nothing
// swapped in after a link was judged is followed; only a regular file is written, without
// waiting for a FIFO in its place; no write goes past the file-size limit (EFBIG, never
// SIGXFSZ); a file on a read-only file system gives EROFS.

// Why `path` must not be written: a symbolic link on the way to it that may not be followed
// or another user's file in a shared folder (EACCES), or an existing target that is not a
// plain file (EISDIR for a folder, EINVAL otherwise) or not writable (EACCES: refused to the
// effective user, or no write bit at all, which also holds for the superuser; EROFS on a
// read-only file system). 0 for a missing file or one that may be written.
int RefusedTarget(const QString& path);

// Writes `bytes` as the whole new contents of `path`: into a temporary file beside it (beside
// the final target of a link), every write checked, flushed to the disk and closed, and only
// then renamed over the old file. On any failure the temporary file is removed and the old
// file stays untouched. A target that RefusedTarget refuses is refused before anything is
// written. An existing target's new content is readable by this process's user alone until
// it is whole; the target keeps its owner and group where this process may set them (the
// superuser always may), its access ACL and its permissions, without set-ID bits when the
// owner or group changed. A new file gets what any file created there gets (umask, or the
// folder's default ACL).
FileWriteResult WriteFileAtomically(const QString& path, const QByteArray& bytes);

// Adds `bytes` at the end of `path`, which is created when missing; links and refusals as in
// WriteFileAtomically. The bytes go in with one write on a file opened for appending, so
// appends of the program's threads and of other programs never interleave, and nothing is
// locked or waited for, so no lock anyone holds on the file delays them
// (filewrite::AppendToFile). A write that fails part way (a full disk) is not continued, and
// its part stays: `partLeft` is set and the text says that part of the new lines stayed. On a
// local file system a full disk ends the part at a block boundary, so a UTF-16 file keeps an
// even length and the lines appended after the part stay aligned. An append past the
// file-size limit fails before any byte. The bytes are flushed to the disk.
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
