#include "reading/ReportFiles.h"

#include "platform/FileDialog.h"
#include "platform/TextFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace report {

QString Field(const QString& text, int width, int precision) {
    const QString cut = text.left(std::max(0, precision));
    return cut.rightJustified(std::max(0, width), u' ');
}

QString PlainFileName(const QString& name) {
    return platform::PlainFileName(name);
}

QString DataPath(const QString& name) {
    const QString plain = PlainFileName(name);
    return plain.isEmpty() ? QString() : QStringLiteral("%1/%2").arg(kDataFolder, plain);
}

int OpenForWriting(QFile& file, const QString& path, OpenMode mode) {
    if (file.isOpen()) {
        file.close();
    }
    if (path.isEmpty()) {
        return EINVAL;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    flags |= mode == OpenMode::kAppend ? O_APPEND : O_TRUNC;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0) {
        return errno != 0 ? errno : EIO;
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        return EIO;
    }
    return 0;
}

bool WriteLine(QFile& file, const QString& line) {
    const QByteArray bytes = platform::ToUtf16Le(line + QStringLiteral("\r\n"));
    return file.write(bytes) == bytes.size();
}

} // namespace report
