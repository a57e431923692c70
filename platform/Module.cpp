/*
 * Wraps dlopen, dlclose and dlsym, and finds the running program's file, its folder and its name.
 */
#include "platform/Module.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <dlfcn.h>

namespace platform {

ModuleHandle LoadModule(const QString& path) {
    if (path.isEmpty()) {
        return nullptr;
    }
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at a later
    // call.
    return dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
}

bool FreeModule(ModuleHandle module) {
    return module != nullptr && dlclose(module) == 0;
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
    return module != nullptr ? dlsym(module, name) : nullptr;
}

QString ProgramPath() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationFilePath();
    }
    // Without an application object, the resolved /proc/self/exe link gives the path.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString ProgramName() {
    return QFileInfo(ProgramPath()).completeBaseName();
}

QString ProgramDir() {
    return QFileInfo(ProgramPath()).absolutePath();
}

} // namespace platform
