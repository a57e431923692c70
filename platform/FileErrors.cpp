/*
 * Turns a C library errno value into the Polish reason text the program shows, followed by the
 * number. ReasonText maps the known values, several of them in pairs, to fixed texts and gives a
 * general text for anything else; FileErrorReason appends the number.
 */
#include "platform/FileErrors.h"

#include <cerrno>

namespace platform {

namespace {

// EACCES and EPERM share one text, as do EMFILE and ENFILE, and EBUSY and ETXTBSY; zero and every
// unlisted value take the default.
QString ReasonText(int error) {
    switch (error) {
    case ENOSPC:
        return QStringLiteral("brak miejsca na dysku");
    case EDQUOT:
        return QStringLiteral("wyczerpany przydział miejsca na dysku");
    case EFBIG:
        return QStringLiteral("plik przekroczyłby największy dozwolony rozmiar");
    case EACCES:
    case EPERM:
        return QStringLiteral("brak prawa zapisu (plik lub folder jest tylko do odczytu)");
    case EROFS:
        return QStringLiteral("dysk jest tylko do odczytu");
    case EISDIR:
        return QStringLiteral("w miejscu pliku jest folder");
    case ENOENT:
        return QStringLiteral("nie ma takiego pliku ani folderu");
    case ENOTDIR:
        return QStringLiteral("część ścieżki nie jest folderem");
    case EINVAL:
        return QStringLiteral("to nie jest zwykły plik");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("otwartych jest zbyt wiele plików");
    case EIO:
        return QStringLiteral("błąd odczytu lub zapisu urządzenia");
    case ENAMETOOLONG:
        return QStringLiteral("nazwa pliku jest za długa");
    case EXDEV:
        return QStringLiteral("pliku nie można przenieść na inny dysk");
    case ELOOP:
        return QStringLiteral("za dużo dowiązań symbolicznych w ścieżce");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("plik jest używany");
    default:
        return QStringLiteral("błąd systemu");
    }
}

} // namespace

// The two-argument arg fills %1 and %2 in one pass, so a percent sign inside the reason text is
// never taken for a placeholder.
QString FileErrorReason(int error) {
    return QStringLiteral("%1 (errno %2)").arg(ReasonText(error), QString::number(error));
}

} // namespace platform
