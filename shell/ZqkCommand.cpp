#include "shell/ZqkCommand.h"

#include "platform/SafeFormat.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

namespace {

constexpr QStringView kTimeoutMarker = u"TO UART1:";
constexpr QStringView kDelayMarker = u"DELQ:";
constexpr QStringView kVersionMarker = u"ver";
// Characters of a value after its marker.
constexpr qsizetype kValueLength = 3;

constexpr int kMaxTimeoutTenths = 99;
constexpr int kMaxDelayMs = 255;

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

qsizetype SkipBlanks(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    return i;
}

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

// "%lf" of a text in the "C" conventions; empty when it holds no number.
std::optional<double> LeadingReal(QStringView text) {
    qsizetype i = SkipBlanks(text);
    if (i < text.size() && text[i] == u'+' && !(i + 1 < text.size() && text[i + 1] == u'-')) {
        ++i;
    }
    const QByteArray latin = text.mid(i).toLatin1();
    double value = 0;
    const auto result = std::from_chars(latin.constData(), latin.constData() + latin.size(), value,
                                        std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) {
        return std::nullopt;
    }
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond a double: by the sign of its exponent too small or too large.
        const QByteArray matched(latin.constData(), result.ptr - latin.constData());
        if (matched.contains("e-") || matched.contains("E-")) {
            return 0.0;
        }
        return matched.startsWith('-') ? -HUGE_VAL : HUGE_VAL;
    }
    return value;
}

} // namespace

ZqkCommandFrame ZqkCommandFrame::Build(std::uint8_t command, std::uint8_t parameter,
                                       std::uint8_t address) {
    const auto check = static_cast<std::uint8_t>((command + parameter + address) & 0xFF);
    return ZqkCommandFrame{{kStart, command, parameter, address, check, kEnd}};
}

namespace zqk {

std::optional<int> ParseDecimal(QStringView text, qsizetype* used) {
    qsizetype i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = std::min<long long>(value * 10 + (text[i].unicode() - u'0'), 1LL << 40);
        digits = true;
    }
    if (!digits) {
        return std::nullopt;
    }
    if (used != nullptr) {
        *used = i;
    }
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

unsigned ParseHex(QStringView text) {
    qsizetype i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        i += 2;
    }
    unsigned value = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
        value = value * 16U + static_cast<unsigned>(HexDigit(text[i]));
    }
    return negative ? 0U - value : value;
}

Parameter ParameterByte(int entry, bool readMode, const QString& text) {
    if (entry == kEntryVersion) {
        return {};
    }
    if (readMode) {
        return {static_cast<std::uint8_t>(ParseHex(text) & 0xFF)};
    }
    if (entry == kEntryTimeout) {
        QString seconds = text;
        seconds.replace(u',', u'.');
        const double tenths = LeadingReal(seconds).value_or(0.0) * 10.0;
        // NaN and infinity fail the test as well.
        if (!(tenths > -1.0 && tenths < kMaxTimeoutTenths + 1.0)) {
            return {0, ParameterError::Timeout};
        }
        return {static_cast<std::uint8_t>(static_cast<int>(std::trunc(tenths)))};
    }
    const int ms = ParseDecimal(text).value_or(0);
    if (ms < 0 || ms > kMaxDelayMs) {
        return {0, ParameterError::Delay};
    }
    return {static_cast<std::uint8_t>(ms)};
}

QString AnswerText(std::span<const std::uint8_t> answer) {
    QString text;
    text.reserve(static_cast<qsizetype>(answer.size()));
    for (const std::uint8_t byte : answer) {
        if (byte != 0) {
            text.append(QChar(static_cast<char16_t>(byte)));
        }
    }
    return text;
}

QString AnswerStatus(const QString& answer, int entry, const QString& previous) {
    QString status = previous;
    // The value is read from at most three characters, never past the answer's end.
    const auto valueAfter = [&answer](qsizetype markerPos, QStringView marker) {
        return static_cast<int>(
            ParseHex(QStringView(answer).mid(markerPos + marker.size()).left(kValueLength)));
    };
    if (const qsizetype pos = answer.indexOf(kTimeoutMarker); pos >= 0) {
        const int tenths = valueAfter(pos, kTimeoutMarker);
        status = platform::SafeFormat(QStringLiteral("TimeOut : %1.1f s"), {tenths / 10.0});
    }
    if (const qsizetype pos = answer.indexOf(kDelayMarker); pos >= 0) {
        status =
            platform::SafeFormat(QStringLiteral("DELQ : %d ms"), {valueAfter(pos, kDelayMarker)});
    }
    if (entry == kEntryVersion) {
        if (const qsizetype pos = answer.indexOf(kVersionMarker); pos >= 2) {
            status = answer.mid(pos - 2);
        }
    }
    return status;
}

} // namespace zqk
