/*
 * Looks up key=value lines in a decoded text file. Every lookup rewinds and scans from the start,
 * so lookups may come in any order between Open and Close.
 */
#include "shell/CParserPlikowINI.h"

#include "platform/ScanText.h"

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
        // A line is cut at 300 units, and the rest of a longer line is then read as the next line.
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
        // Only an end of file reached before any unit was read stops the search at once; a last
        // line without a line end is still checked.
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

int CParserPlikowINI::GetInt(const QString& key) {
    return platform::ScanDecimal(GetString(key)).value_or(-1);
}
