#pragma once

#include "platform/TextFiles.h"

#include <QString>

// Reads key=value lines of "config.ini" (UTF-16LE). A key matches every line that begins with
// it; the first such line wins.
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
    platform::Utf16Reader m_file;
};
