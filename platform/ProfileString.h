#pragma once

#include <QString>

namespace platform {

// The private-profile lookup of an INI file: the value of `key` in `section`, or
// `defaultValue` when the file, section or key is missing. Section and key match without
// regard to case, blanks around names and values are trimmed and one pair of surrounding
// quotes is removed; the first matching section and its first matching key win. At most
// `bufferSize` - 1 units come back. The file may be UTF-16LE, UTF-8 or Windows-1250.
// Safe to call from several threads at once.
QString GetPrivateProfileString(const QString& section, const QString& key,
                                const QString& defaultValue, const QString& path,
                                int bufferSize = 255);

} // namespace platform
