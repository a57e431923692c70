// Feeds arbitrary bytes as "config.ini" to its reader: every key the program looks up, and
// the key readers of the reading and initial-states tabs.

#include "fuzz/FuzzSupport.h"

#include "platform/ScanText.h"
#include "reading/COdczytDlg.h"
#include "reading/CStanyDlg.h"
#include "shell/CParserPlikowINI.h"

#include <cstddef>
#include <cstdint>

namespace {

const char* const kKeys[] = {
    "COM",    "PARITY",     "SPEED",    "NUMBER",   "OPTO",   "ZQK_CONF", "STATE_CONF",
    "T1",     "T2",         "T3",       "T4",       "ZQK",    "IP",       "PORT",
    "REPEAT", "RECURRENCE", "INTERVAL", "CIRCULAR", "SERWIS", "REGISTER", "KONCENTRATOR"};

// The longest line the reader keeps, in UTF-16 units.
constexpr qsizetype kMaxLineUnits = 300;

COdczytDlg* readingTab = nullptr;
CStanyDlg* statesTab = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize();
    // Pages without their controls: only their key readers run.
    readingTab = new COdczytDlg();
    statesTab = new CStanyDlg();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::Check;
    fuzzsupport::WriteFile(QStringLiteral("config.ini"), fuzzsupport::BytesOf(data, size));

    CParserPlikowINI ini;
    Check(ini.Open(QStringLiteral("config.ini")) == 0, "config.ini not opened");
    for (const char* key : kKeys) {
        const QString name = QString::fromLatin1(key);
        const QString value = ini.GetString(name);
        // Either the missing mark or the rest of one line after the key and its "=".
        Check(value == u"?" || (!value.contains(u'\n') && value.size() < kMaxLineUnits),
              "value of a key");
        Check(ini.GetInt(name) == platform::ScanDecimal(value).value_or(-1), "number of a key");
        const auto alone = platform::DottedQuadAlone(value);
        Check(!alone || platform::ScanDottedQuad(value.trimmed()) == alone, "address of a key");
        platform::ScanHex(value);
    }
    // An empty key matches nothing.
    Check(ini.GetString(QString()) == u"?", "empty key");
    ini.Close();

    readingTab->ReadConfigKeys();
    statesTab->ReadConfigKeys();
    return 0;
}
