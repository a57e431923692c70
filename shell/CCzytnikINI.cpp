/*
 * Reads one text from the set INI file and turns each literal backslash-n into a real line break.
 */
#include "shell/CCzytnikINI.h"

#include "platform/ProfileString.h"

QString CCzytnikINI::GetValue(const QString& key, const QString& section) const {
    QString text = platform::GetPrivateProfileString(section, key, QString(), m_path, 255);
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return text;
}
