#pragma once

#include "platform/TextFiles.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace testsupport {

// A text as an editor may have saved it.
struct EncodedText {
    const char* what;
    QByteArray bytes;
};

// `text` in each encoding a settings file may have, as "language.ini" may: UTF-16LE with and
// without mark, UTF-8 with and without mark, Windows-1250.
inline std::vector<EncodedText> EditorEncodings(const QString& text) {
    return {
        {"UTF-16LE", platform::ToUtf16Le(text)},
        {"UTF-16LE with mark", QByteArray("\xFF\xFE") + platform::ToUtf16Le(text)},
        {"UTF-8", text.toUtf8()},
        {"UTF-8 with mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"Windows-1250", platform::ToWindows1250(text)},
    };
}

// `bytes` with `count` zero bytes strayed in from offset `from` on, each at an odd offset with
// three bytes of the text between two of them: within the 3 * `count` + 1 bytes after `from`,
// which should be ASCII for UTF-8 text to stay valid.
inline QByteArray WithStrayZeros(QByteArray bytes, int count, qsizetype from) {
    for (qsizetype at = from | 1; count > 0; --count, at += 4) {
        bytes.insert(at, '\0');
    }
    return bytes;
}

} // namespace testsupport
