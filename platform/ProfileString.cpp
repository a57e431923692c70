#include "platform/ProfileString.h"

#include "platform/TextFiles.h"

#include <QFile>
#include <QHash>
#include <QStringView>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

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

// The sections of a file's text: for the first section of each name (case-folded) its keys
// (case-folded) with the value of their first line.
using Sections = QHash<QString, QHash<QString, QString>>;

Sections Parse(const QString& text) {
    Sections sections;
    QHash<QString, QString>* current = nullptr; // the keys of the section being read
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
            const qsizetype close = line.indexOf(u']');
            const QString name =
                Trimmed(line.mid(1, close < 0 ? -1 : close - 1)).toString().toCaseFolded();
            // Only the first section of a name counts; a later one is passed over.
            current = sections.contains(name) ? nullptr : &sections[name];
            continue;
        }
        if (current == nullptr) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        const QString name = Trimmed(line.left(equals)).toString().toCaseFolded();
        if (!current->contains(name)) {
            current->insert(name, Unquoted(Trimmed(line.mid(equals + 1))));
        }
    }
    return sections;
}

// The files read last, parsed: a lookup reads its file every time but parses it only when
// its bytes changed.
class ParsedFiles {
public:
    std::optional<QString> Lookup(const QString& path, const QByteArray& bytes,
                                  const QString& section, const QString& key) {
        const std::lock_guard lock(mutex_);
        auto found = std::find_if(files_.begin(), files_.end(),
                                  [&](const File& f) { return f.path == path; });
        if (found == files_.end() || found->bytes != bytes) {
            if (found != files_.end()) {
                files_.erase(found);
            } else if (files_.size() == kKept) {
                files_.pop_back();
            }
            files_.insert(files_.begin(), File{path, bytes, Parse(DecodeText(bytes))});
            found = files_.begin();
        }
        const auto keys = found->sections.constFind(Trimmed(section).toString().toCaseFolded());
        if (keys == found->sections.cend()) {
            return std::nullopt;
        }
        const auto value = keys->constFind(Trimmed(key).toString().toCaseFolded());
        if (value == keys->cend()) {
            return std::nullopt;
        }
        return *value;
    }

private:
    static constexpr std::size_t kKept = 8;
    struct File {
        QString path;
        QByteArray bytes;
        Sections sections;
    };
    std::mutex mutex_;
    std::vector<File> files_; // the one read last first
};

ParsedFiles& parsedFiles() {
    static ParsedFiles files;
    return files;
}

} // namespace

QString GetPrivateProfileString(const QString& section, const QString& key,
                                const QString& defaultValue, const QString& path, int bufferSize) {
    QString value = defaultValue;
    QFile file(path);
    // Unbuffered: the whole file in one read call, without a copy through Qt's buffer.
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (auto found = parsedFiles().Lookup(path, file.readAll(), section, key)) {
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
