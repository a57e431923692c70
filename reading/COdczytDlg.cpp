#include "reading/COdczytDlg.h"

#include "platform/Module.h"
#include "platform/TextFiles.h"
#include "shell/CMatrix.h"
#include "shell/CParserPlikowINI.h"

#include <QByteArray>

#include <array>
#include <charconv>
#include <climits>
#include <optional>

namespace {

const QString kTimeoutFile = QStringLiteral("timeout.ini");
// Units a line of "timeout.ini" keeps; the rest of a longer line is passed over.
constexpr qsizetype kMaxLineUnits = 255;

// The next line of a UTF-16 file. It ends at a line feed after a carriage return (the
// carriage return ends its text) or where the file ends; empty when the file has ended.
std::optional<QString> ReadLine(platform::Utf16Reader& file) {
    QString text;
    bool any = false;
    char16_t previous = 0;
    bool previousKept = false;
    while (const auto unit = file.ReadUnit()) {
        any = true;
        if (*unit == u'\n' && previous == u'\r') {
            if (previousKept) {
                text.chop(1);
            }
            return text;
        }
        previous = *unit;
        previousKept = text.size() < kMaxLineUnits;
        if (previousKept) {
            text.append(QChar(*unit));
        }
    }
    return any ? std::optional<QString>(text) : std::nullopt;
}

// The number at the start of a text as "%d" reads it: blanks, a sign, digits; empty when
// there is none. Values beyond int stop at its limits.
std::optional<int> LeadingNumber(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) {
        ++i;
    }
    if (i < text.size() && text[i] == u'+') {
        ++i;
        if (i < text.size() && text[i] == u'-') {
            return std::nullopt;
        }
    }
    const QByteArray digits = text.mid(i).toLatin1();
    int value = 0;
    const auto result =
        std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
    if (result.ec == std::errc::invalid_argument) {
        return std::nullopt;
    }
    if (result.ec == std::errc::result_out_of_range) {
        return digits.startsWith('-') ? INT_MIN : INT_MAX;
    }
    return value;
}

} // namespace

COdczytDlg::COdczytDlg(QWidget* parent) : platform::Dialog(129, parent) {}

COdczytDlg::~COdczytDlg() = default;

bool COdczytDlg::OnInitDialog() {
    platform::Dialog::OnInitDialog();
    m_texts.SetFileName(theMatrix.languagePath);
    ReadTimeoutFile();
    ReadConfigKeys();
    return true;
}

void COdczytDlg::ReadTimeoutFile() {
    platform::Utf16Reader file;
    if (!file.Open(kTimeoutFile)) {
        platform::MessageBox(
            this, m_texts.GetValue(2, QStringLiteral("MSG_TEMPLATE")) + u'\n' + kTimeoutFile,
            platform::ProgramName(), platform::mb::Ok | platform::mb::IconError);
        return;
    }
    SettingsBlock& settings = theMatrix.settings;
    // Line 0 is the header; lines 1 to 3 hold the three timings.
    const std::array<int*, 3> targets = {&settings.delayBetweenBytes, &settings.answerTimeout,
                                         &settings.nextQueryDelay};
    if (ReadLine(file)) {
        for (int* target : targets) {
            const auto line = ReadLine(file);
            if (!line) {
                break;
            }
            if (const auto value = LeadingNumber(*line)) {
                *target = *value;
            }
        }
    }
    file.Close();
}

void COdczytDlg::ReadConfigKeys() {
    CParserPlikowINI ini;
    if (ini.Open(QStringLiteral("config.ini")) != 0) {
        return;
    }
    SettingsBlock& settings = theMatrix.settings;
    settings.repeat = ini.GetInt(QStringLiteral("REPEAT"));
    settings.recurrence = ini.GetInt(QStringLiteral("RECURRENCE"));
    settings.interval = ini.GetInt(QStringLiteral("INTERVAL"));
    m_intervalText = QString::number(settings.interval);
    m_cyclic = ini.GetString(QStringLiteral("CIRCULAR")) == u"TRUE" ? 1 : 0;
    settings.circular = m_cyclic;
    settings.serwis = ini.GetString(QStringLiteral("SERWIS")) == u"TRUE" ? 1 : 0;
    ini.Close();
}
