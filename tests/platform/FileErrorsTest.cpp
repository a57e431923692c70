/*
 * Tests FileErrorReason, which turns an errno number into a Polish reason followed by "(errno N)".
 * Known numbers get specific reasons, and anything else gets one general reason.
 */
#include "platform/FileErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

namespace {

// Every error a file write meets has its own Polish reason, and each names the number.
TEST(FileErrorReason, APolishReasonWithTheNumber) {
    const struct {
        int error;
        const char* reason;
    } cases[] = {
        {ENOSPC, "brak miejsca na dysku"},
        {EDQUOT, "wyczerpany przydział miejsca na dysku"},
        {EFBIG, "plik przekroczyłby największy dozwolony rozmiar"},
        {EACCES, "brak prawa zapisu (plik lub folder jest tylko do odczytu)"},
        {EPERM, "brak prawa zapisu (plik lub folder jest tylko do odczytu)"},
        {EROFS, "dysk jest tylko do odczytu"},
        {EISDIR, "w miejscu pliku jest folder"},
        {ENOENT, "nie ma takiego pliku ani folderu"},
        {ENOTDIR, "część ścieżki nie jest folderem"},
        {EINVAL, "to nie jest zwykły plik"},
        {EMFILE, "otwartych jest zbyt wiele plików"},
        {ENFILE, "otwartych jest zbyt wiele plików"},
        {EIO, "błąd odczytu lub zapisu urządzenia"},
        {ENAMETOOLONG, "nazwa pliku jest za długa"},
        {EXDEV, "pliku nie można przenieść na inny dysk"},
        {ELOOP, "za dużo dowiązań symbolicznych w ścieżce"},
        {EBUSY, "plik jest używany"},
        {ETXTBSY, "plik jest używany"},
    };
    // Collecting the expected reasons in a set counts how many distinct texts the cases use.
    std::set<QString> reasons;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(platform::FileErrorReason(c.error),
                  QStringLiteral("%1 (errno %2)").arg(QString::fromUtf8(c.reason)).arg(c.error));
        reasons.insert(QString::fromUtf8(c.reason));
    }
    // The 18 cases have three pairs with the same text: EACCES/EPERM, EMFILE/ENFILE and
    // EBUSY/ETXTBSY. That leaves 15 distinct reasons, so no other two errors share one.
    EXPECT_EQ(reasons.size(), std::size(cases) - 3) << "only the three pairs share a reason";
}

TEST(FileErrorReason, AnyOtherErrorGetsTheGeneralReasonWithItsNumber) {
    // Zero and 9999, which is outside the table, take the same general path as unlisted real
    // errors.
    for (const int error : {EPIPE, ECONNRESET, 0, 9999}) {
        EXPECT_EQ(platform::FileErrorReason(error),
                  QStringLiteral("błąd systemu (errno %1)").arg(error));
    }
}

} // namespace
