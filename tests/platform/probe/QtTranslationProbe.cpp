// Starts as the program starts, with Qt's translation for the system locale, asks a yes/no
// question through the platform's message box and prints what its buttons say, then some of
// the file dialog's and the edit fields' texts, one "name=text" a line.

#include "platform/MessageBox.h"
#include "platform/QtTranslation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

void Print(const char* name, const QString& text) {
    std::printf("%s=%s\n", name, QString(text).remove(u'&').toUtf8().constData());
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::InstallQtTranslation();

    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        Print("Yes", box->button(QMessageBox::Yes)->text());
        Print("No", box->button(QMessageBox::No)->text());
        box->button(QMessageBox::No)->click();
    });
    answer.start(10);
    const int pressed = platform::MessageBox(nullptr, QStringLiteral("Zakończyć?"),
                                             QStringLiteral("Habitra"), platform::mb::YesNo);
    answer.stop();
    Print("Answer", pressed == platform::IDNO ? QStringLiteral("No") : QStringLiteral("other"));
    Print("SaveAs", QCoreApplication::translate("QFileDialog", "Save As"));
    Print("LookIn", QCoreApplication::translate("QFileDialog", "Look in:"));
    Print("FileName", QCoreApplication::translate("QFileDialog", "File &name:"));
    Print("Undo", QCoreApplication::translate("QLineEdit", "&Undo"));
    return 0;
}
