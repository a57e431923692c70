#pragma once

#include "platform/TextFiles.h"

#include <QString>

// Reads key=value lines of "config.ini", decoded as "language.ini" is (UTF-16LE with or without
// mark, UTF-8, Windows-1250). A key matches every line that begins with it; the first such
// line wins.
class CParserPlikowINI {
public:
    CParserPlikowINI() = default;
    virtual ~CParserPlikowINI() = default;

    // 0 when the file was opened for reading, 1 when it could not be opened.
    int Open(const QString& path);
    int Close();

    // The value of the first line that begins with `key`, or "?".
    QString FindValue(const QString& key);
    QString GetString(const QString& key) { return FindValue(key); }
    // The number at the start of the value, read as "%d" reads it, or -1.
    int GetInt(const QString& key);

private:
    platform::DecodedTextReader m_file;
};
