#include "platform/ProfileString.h"

#include "platform/TextFiles.h"

#include <QFile>
#include <QStringView>

namespace platform {

namespace {

QStringView Trimmed(QStringView text) {
    return text.trimmed();
}

QString Unquoted(QStringView value) {
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first) {
            return value.mid(1, value.size() - 2).toString();
        }
    }
    return value.toString();
}

std::optional<QString> Lookup(const QString& text, const QString& section, const QString& key) {
    const QStringView wantedSection = Trimmed(section);
    const QStringView wantedKey = Trimmed(key);
    bool inSection = false;
    bool sectionSeen = false;
    qsizetype pos = 0;
    while (pos <= text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') {
            ++end;
        }
        const QStringView line = Trimmed(QStringView(text).mid(pos, end - pos));
        pos = end + 1;
        if (end < text.size() && text[end] == u'\r' && pos < text.size() && text[pos] == u'\n') {
            ++pos;
        }
        if (line.isEmpty() || line.front() == u';') {
            continue;
        }
        if (line.front() == u'[') {
            if (sectionSeen) {
                // Only the first section of that name is searched.
                return std::nullopt;
            }
            const qsizetype close = line.indexOf(u']');
            const QStringView name = Trimmed(line.mid(1, close < 0 ? -1 : close - 1));
            inSection = name.compare(wantedSection, Qt::CaseInsensitive) == 0;
            sectionSeen = inSection;
            continue;
        }
        if (!inSection) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        if (Trimmed(line.left(equals)).compare(wantedKey, Qt::CaseInsensitive) == 0) {
            return Unquoted(Trimmed(line.mid(equals + 1)));
        }
    }
    return std::nullopt;
}

} // namespace

QString GetPrivateProfileString(const QString& section, const QString& key,
                                const QString& defaultValue, const QString& path, int bufferSize) {
    QString value = defaultValue;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        if (auto found = Lookup(DecodeText(file.readAll()), section, key)) {
            value = *found;
        }
    }
    const int limit = bufferSize > 0 ? bufferSize - 1 : 0;
    if (value.size() > limit) {
        value.truncate(limit);
    }
    return value;
}

} // namespace platform
