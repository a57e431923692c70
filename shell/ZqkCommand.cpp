/*
 * Builds and reads the text and bytes of ZQK device commands. ParameterByte turns the parameter
 * text of a command entry into the byte that Build puts in a frame, and it flags values out of
 * range. After the device answers, AnswerText turns the raw bytes into text, and AnswerStatus
 * pulls the time-out, delay or version line out of that text.
 */
#include "shell/ZqkCommand.h"

#include "platform/SafeFormat.h"
#include "platform/ScanText.h"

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

// Both limits fit in the single parameter byte.
constexpr int kMaxTimeoutTenths = 99;
constexpr int kMaxDelayMs = 255;

qsizetype SkipBlanks(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && platform::IsBlank(text[i])) {
        ++i;
    }
    return i;
}

// "%lf" of a text in the "C" conventions; empty when it holds no number.
std::optional<double> LeadingReal(QStringView text) {
    qsizetype i = SkipBlanks(text);
    // A '+' is skipped for from_chars, which rejects it. In "+-", the '+' is kept so that the text
    // still counts as no number.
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
    // On overflow, from_chars leaves the value unset but marks how far the number went. So
    // "1e-400" gives 0.0, and "-1e400" gives -HUGE_VAL.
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
    // The check byte wraps modulo 256. For command 0x1B, parameter 0x19 and address 0x01, it is
    // 0x35, so the frame is 10 1B 19 01 35 16.
    const auto check = static_cast<std::uint8_t>((command + parameter + address) & 0xFF);
    return ZqkCommandFrame{{kStart, command, parameter, address, check, kEnd}};
}

namespace zqk {

Parameter ParameterByte(int entry, bool readMode, const QString& text) {
    if (entry == kEntryVersion) {
        return {};
    }
    if (readMode) {
        // Only the low byte of the hexadecimal value is kept, and text that does not parse gives
        // 0. For example, "7b" gives 0x7B.
        return {static_cast<std::uint8_t>(platform::ScanHex(text).value_or(0) & 0xFF)};
    }
    if (entry == kEntryTimeout) {
        QString seconds = text;
        seconds.replace(u',', u'.');
        // "2,5" becomes "2.5" and then 25 tenths. Text that does not parse counts as 0 s.
        const double tenths = LeadingReal(seconds).value_or(0.0) * 10.0;
        // NaN and infinity fail the test as well.
        if (!(tenths > -1.0 && tenths < kMaxTimeoutTenths + 1.0)) {
            return {0, ParameterError::Timeout};
        }
        // The open bounds let -0.5 tenths truncate to 0 and 99.9 truncate to 99, while 100 tenths
        // (10 s) fails the test above.
        return {static_cast<std::uint8_t>(static_cast<int>(std::trunc(tenths)))};
    }
    // In write mode, every entry other than 0 and 1 is read as a delay in milliseconds, and
    // unreadable text counts as 0.
    const int ms = platform::ScanDecimal(text).value_or(0);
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
            // Each byte becomes the character of the same code, so {'v', 0, 'e'} gives "ve".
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
            platform::ScanHex(QStringView(answer).mid(markerPos + marker.size()).left(kValueLength))
                .value_or(0));
    };
    // The three characters after the marker are read as hexadecimal. "TO UART1:019" gives 0x19,
    // which is 25 tenths or 2.5 s.
    if (const qsizetype pos = answer.indexOf(kTimeoutMarker); pos >= 0) {
        const int tenths = valueAfter(pos, kTimeoutMarker);
        status = platform::SafeFormat(QStringLiteral("TimeOut : %1.1f s"), {tenths / 10.0});
    }
    // This test runs after the time-out test, so an answer holding both markers shows the delay.
    if (const qsizetype pos = answer.indexOf(kDelayMarker); pos >= 0) {
        status =
            platform::SafeFormat(QStringLiteral("DELQ : %d ms"), {valueAfter(pos, kDelayMarker)});
    }
    if (entry == kEntryVersion) {
        // pos >= 2 keeps mid from starting before the text. A "ver" at position 0 or 1 leaves the
        // status as it was.
        if (const qsizetype pos = answer.indexOf(kVersionMarker); pos >= 2) {
            status = answer.mid(pos - 2);
        }
    }
    return status;
}

} // namespace zqk
