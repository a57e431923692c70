#include "shell/CParserPlikowINI.h"

#include <climits>

namespace {

constexpr int kMaxLineUnits = 300;

} // namespace

int CParserPlikowINI::Open(const QString& path) {
    return m_file.Open(path) ? 0 : 1;
}

int CParserPlikowINI::Close() {
    m_file.Close();
    return 0;
}

QString CParserPlikowINI::FindValue(const QString& key) {
    const QString missing = QStringLiteral("?");
    if (key.isEmpty() || !m_file.IsOpen()) {
        return missing;
    }
    m_file.Rewind();
    for (;;) {
        QString line;
        bool ended = false;
        bool any = false;
        while (line.size() < kMaxLineUnits) {
            auto unit = m_file.ReadUnit();
            if (!unit) {
                ended = true;
                break;
            }
            any = true;
            if (*unit == u'\n') {
                break;
            }
            line.append(QChar(*unit));
        }
        if (!any && ended) {
            return missing;
        }
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (!line.startsWith(u'#') && line.startsWith(key)) {
            // The unit after the key (the "=") is skipped unseen.
            return line.mid(key.size() + 1);
        }
        if (ended) {
            return missing;
        }
    }
}

int CParserPlikowINI::ParseLeadingInt(const QString& text) {
    qsizetype i = 0;
    const auto isBlank = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        value = std::min<long long>(value * 10 + (text[i].unicode() - u'0'), 1LL << 40);
        digits = true;
        ++i;
    }
    if (!digits) {
        return -1;
    }
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

int CParserPlikowINI::GetInt(const QString& key) {
    return ParseLeadingInt(GetString(key));
}
