#pragma once

#include <QString>

namespace platform {

// Why a file could not be read or written, as the program shows it: a short Polish text for
// the C library's error number `error`, followed by the number ("brak miejsca na dysku
// (errno 28)"). A number without a text of its own gets a general one, with the number too.
QString FileErrorReason(int error);

} // namespace platform
