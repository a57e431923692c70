/*
 * Installs Qt's qtbase translation for the system locale from Qt's translations folder, with the
 * locale joined to the name by an underscore.
 */
#include "platform/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace platform {

void InstallQtTranslation() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    // Owned by the application object, which outlives every window.
    auto* translator = new QTranslator(app);
    if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator)) {
        return;
    }
    // A translator that failed to load or install is freed at once.
    delete translator;
}

} // namespace platform
