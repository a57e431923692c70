#pragma once

#include <QString>

// Looks up the user texts of "language.ini" by section and numeric key.
class CCzytnikINI {
public:
    CCzytnikINI() = default;
    ~CCzytnikINI() = default;

    void SetFileName(const QString& path) { m_path = path; }
    const QString& FileName() const { return m_path; }

    // The text of `key` in `section` (at most 254 characters, backslash-n as a line break);
    // empty when the file, section or key is missing.
    QString GetValue(const QString& key, const QString& section) const;
    QString GetValue(int key, const QString& section) const {
        return GetValue(QString::number(key), section);
    }

private:
    QString m_path;
};
