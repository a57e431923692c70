// Feeds arbitrary bytes as "language.ini" to the text lookup, as they stand and as the same
// text in each encoding a site may use.
//
// The bytes as they stand may be read in any encoding. Their text read as Windows-1250 and
// written as UTF-16LE, UTF-16BE or UTF-8, each with its byte-order mark, must give the same
// texts in every encoding.

#include "fuzz/FuzzSupport.h"

#include "platform/TextFiles.h"
#include "shell/CCzytnikINI.h"

#include <QStringEncoder>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using fuzzsupport::Check;

// The section of the first "[...]" line and the key of the first "...=" line of the text,
// beside sections and keys of the program.
std::vector<std::pair<QString, QString>> Lookups(const QString& text) {
    std::vector<std::pair<QString, QString>> lookups = {
        {QStringLiteral("ADDITIONAL"), QStringLiteral("1")},
        {QStringLiteral("MSG_TEMPLATE"), QStringLiteral("2")},
        {QStringLiteral("TAB1"), QStringLiteral("26")}};
    QString section;
    QString key;
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (section.isEmpty() && trimmed.startsWith(u'[')) {
            section = trimmed.mid(1, trimmed.indexOf(u']') - 1);
        } else if (key.isEmpty() && trimmed.contains(u'=')) {
            key = trimmed.left(trimmed.indexOf(u'='));
        }
    }
    lookups.emplace_back(section, key);
    return lookups;
}

QString ValueIn(const QString& name, const QString& section, const QString& key) {
    CCzytnikINI texts;
    texts.SetFileName(fuzzsupport::PathOf(name));
    const QString value = texts.GetValue(key, section);
    Check(value.size() <= 254, "text longer than its buffer");
    return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzzsupport::BytesOf(data, size);
    const QString text = platform::FromWindows1250(bytes);
    const auto lookups = Lookups(text);

    fuzzsupport::WriteFile(QStringLiteral("raw.ini"), bytes);
    fuzzsupport::WriteFile(QStringLiteral("utf16le.ini"),
                           QByteArray("\xFF\xFE", 2) + platform::ToUtf16Le(text));
    QStringEncoder toUtf16Be(QStringEncoder::Utf16BE, QStringEncoder::Flag::WriteBom);
    fuzzsupport::WriteFile(QStringLiteral("utf16be.ini"), toUtf16Be.encode(text));
    fuzzsupport::WriteFile(QStringLiteral("utf8.ini"), QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    // Windows-1250 and UTF-16LE without marks, as a site may write them.
    fuzzsupport::WriteFile(QStringLiteral("cp1250.ini"), platform::ToWindows1250(text));
    fuzzsupport::WriteFile(QStringLiteral("utf16le-bare.ini"), platform::ToUtf16Le(text));

    for (const auto& [section, key] : lookups) {
        ValueIn(QStringLiteral("raw.ini"), section, key);
        ValueIn(QStringLiteral("cp1250.ini"), section, key);
        ValueIn(QStringLiteral("utf16le-bare.ini"), section, key);
        const QString value = ValueIn(QStringLiteral("utf16le.ini"), section, key);
        Check(ValueIn(QStringLiteral("utf16be.ini"), section, key) == value, "UTF-16BE text");
        Check(ValueIn(QStringLiteral("utf8.ini"), section, key) == value, "UTF-8 text");
    }

    // Windows-1250 back and forth keeps every character of the code page.
    Check(platform::FromWindows1250(platform::ToWindows1250(text)) ==
              QString(text).replace(QChar(0xFFFD), u'?'),
          "Windows-1250 round trip");
    return 0;
}
