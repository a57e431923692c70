#include "fuzz/FuzzSupport.h"

#include "platform/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

namespace {

// In memory where the system has a memory file system: the readers open their files for
// every input.
QTemporaryDir& WorkDir() {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/habitra-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/habitra-fuzz-XXXXXX"));
    return dir;
}

} // namespace

void Initialize() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process, past every static that holds widgets or texts.
    static auto* const app = new QApplication(argc, argv);
    Check(app != nullptr, "no application");
    platform::SetMessageBoxResponder(
        [](const platform::MessageBoxCall& call) { return platform::RefusingAnswer(call.type); });
    Check(WorkDir().isValid() && QDir::setCurrent(WorkDir().path()), "no working directory");
}

QString PathOf(const QString& name) {
    return WorkDir().filePath(name);
}

void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile file(PathOf(name));
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
              file.write(bytes) == bytes.size(),
          "cannot write a file");
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

} // namespace fuzzsupport
