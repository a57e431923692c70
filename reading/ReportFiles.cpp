/*
 * Builds the pieces the run reports share: printf-style fixed-width fields, the Data path of a
 * report name, UTF-16LE lines ending in CR LF, and the error box for a failed write. DataPath is
 * empty for a refused name, so messages name the file through ShownDataPath.
 */
#include "reading/ReportFiles.h"

#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/TextFiles.h"
#include "shell/CCzytnikINI.h"

namespace report {

QString Field(const QString& text, int width, int precision) {
    // Clamping to 0 makes a negative precision give an empty text; left() alone would keep the
    // whole string. For example, Field("abcdef", 5, 3) gives "  abc".
    const QString cut = text.left(std::max(0, precision));
    return cut.rightJustified(std::max(0, width), u' ');
}

QString DataPath(const QString& name) {
    const QString plain = platform::PlainFileName(name);
    return plain.isEmpty() ? QString() : QStringLiteral("%1/%2").arg(kDataFolder, plain);
}

QString ShownDataPath(const QString& name) {
    const QString path = DataPath(name);
    return path.isEmpty() ? QStringLiteral("%1/%2").arg(kDataFolder, name) : path;
}

QByteArray Utf16Line(const QString& line) {
    return platform::ToUtf16Le(line + QStringLiteral("\r\n"));
}

QString ShowWriteFailure(QWidget* owner, const CCzytnikINI& texts, const QString& shownName,
                         const QString& extraLine) {
    QString text = texts.GetValue(2, QStringLiteral("MSG_TEMPLATE")) + u'\n' + shownName;
    if (!extraLine.isEmpty()) {
        text += u'\n' + extraLine;
    }
    platform::MessageBox(owner, text, platform::ProgramName(),
                         platform::mb::Ok | platform::mb::IconError);
    return text;
}

} // namespace report
