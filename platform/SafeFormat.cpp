/*
 * A printf-style formatter that reads a format one character at a time, parses each % directive
 * into a Spec and hands it, with the next unused FormatArg, to Convert. Convert picks a formatter
 * by conversion letter and variant kind. Each formatter builds the digits or text body, and Pad
 * applies width, justification and zero fill. A directive whose value does not fit is copied as
 * written and does not use up the value.
 */
#include "platform/SafeFormat.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace platform {

namespace {

// Flags, width and precision of one directive; a precision of -1 means none was given.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;
};

QString Pad(const QString& body, const Spec& spec, bool numeric) {
    if (body.size() >= spec.width) {
        return body;
    }
    const qsizetype fill = spec.width - body.size();
    if (spec.left) {
        return body + QString(fill, u' ');
    }
    // For example, body "-42" at width 6 with zero fill gives "-00042", and "0x1f" at width 6
    // gives "0x001f".
    if (numeric && spec.zero) {
        // Zeros go after a sign or a 0x prefix.
        qsizetype prefix = 0;
        if (!body.isEmpty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) {
            prefix = 1;
        }
        if (body.mid(prefix, 2).compare(u"0x", Qt::CaseInsensitive) == 0) {
            prefix += 2;
        }
        return body.left(prefix) + QString(fill, u'0') + body.mid(prefix);
    }
    return QString(fill, u' ') + body;
}

QString Digits(std::uint64_t magnitude, int base, bool upper, int precision) {
    QString digits = QString::number(magnitude, base);
    if (upper) {
        digits = digits.toUpper();
    }
    // As in printf, precision 0 with a zero value prints no digits; a larger precision pads with
    // zeros, so 42 at precision 5 gives "00042".
    if (precision == 0 && magnitude == 0) {
        digits.clear();
    }
    if (precision > digits.size()) {
        digits.prepend(QString(precision - digits.size(), u'0'));
    }
    return digits;
}

std::optional<QString> FormatSigned(std::int64_t v, Spec spec) {
    const bool negative = v < 0;
    // Computing -(v + 1) + 1 avoids negating INT64_MIN: its magnitude 2^63 is built in unsigned
    // arithmetic.
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    QString body = Digits(magnitude, 10, false, spec.precision);
    if (negative) {
        body.prepend(u'-');
    } else if (spec.plus) {
        body.prepend(u'+');
    } else if (spec.space) {
        body.prepend(u' ');
    }
    // A given precision turns off zero fill, as in printf: "%05.3d" of 7 gives "  007".
    if (spec.precision >= 0) {
        spec.zero = false;
    }
    return Pad(body, spec, true);
}

std::optional<QString> FormatUnsigned(std::uint64_t v, char conversion, Spec spec) {
    const int base = conversion == 'u' ? 10 : 16;
    QString body = Digits(v, base, conversion == 'X', spec.precision);
    // The 0x prefix is left off for zero, as printf's # does.
    if (spec.alternate && base == 16 && v != 0) {
        body.prepend(conversion == 'X' ? u"0X" : u"0x");
    }
    if (spec.precision >= 0) {
        spec.zero = false;
    }
    return Pad(body, spec, true);
}

std::optional<QString> FormatDouble(double v, const Spec& spec) {
    if (!std::isfinite(v)) {
        QString body = std::isnan(v) ? QStringLiteral("nan") : QStringLiteral("inf");
        if (std::signbit(v)) {
            body.prepend(u'-');
        }
        Spec plain = spec;
        plain.zero = false;
        return Pad(body, plain, false);
    }
    // Precision defaults to 6 and is capped at 60; QString::number with 'f' uses the C conventions
    // whatever the locale.
    const int precision = spec.precision < 0 ? 6 : std::min(spec.precision, 60);
    QString body = QString::number(v, 'f', precision);
    // With # and precision 0 the point stays, so 3 gives "3.".
    if (spec.alternate && precision == 0) {
        body.append(u'.');
    }
    if (!body.startsWith(u'-')) {
        if (spec.plus) {
            body.prepend(u'+');
        } else if (spec.space) {
            body.prepend(u' ');
        }
    }
    return Pad(body, spec, true);
}

std::optional<QString> Convert(char conversion, const Spec& spec, const FormatArg& arg) {
    const auto& value = arg.value();
    switch (conversion) {
    case 'd':
    case 'i':
        if (auto* s = std::get_if<std::int64_t>(&value)) {
            return FormatSigned(*s, spec);
        }
        if (auto* u = std::get_if<std::uint64_t>(&value)) {
            return FormatSigned(static_cast<std::int64_t>(*u), spec);
        }
        return std::nullopt;
    case 'u':
    case 'x':
    case 'X':
        if (auto* u = std::get_if<std::uint64_t>(&value)) {
            return FormatUnsigned(*u, conversion, spec);
        }
        if (auto* s = std::get_if<std::int64_t>(&value)) {
            // A negative int reads as its 32-bit pattern, as printf shows it.
            const bool fits32 = *s >= INT32_MIN && *s <= INT32_MAX;
            // Under %x, -1 gives ffffffff; a value outside the 32-bit range keeps all 64 bits.
            const std::uint64_t bits =
                fits32 ? static_cast<std::uint32_t>(*s) : static_cast<std::uint64_t>(*s);
            return FormatUnsigned(bits, conversion, spec);
        }
        return std::nullopt;
    // Integers are accepted for %f by conversion to double.
    case 'f':
        if (auto* d = std::get_if<double>(&value)) {
            return FormatDouble(*d, spec);
        }
        if (auto* s = std::get_if<std::int64_t>(&value)) {
            return FormatDouble(static_cast<double>(*s), spec);
        }
        if (auto* u = std::get_if<std::uint64_t>(&value)) {
            return FormatDouble(static_cast<double>(*u), spec);
        }
        return std::nullopt;
    case 's':
        if (auto* text = std::get_if<QString>(&value)) {
            // Precision limits a string to that many UTF-16 units; zero fill never applies to
            // text.
            QString body = spec.precision >= 0 ? text->left(spec.precision) : *text;
            Spec plain = spec;
            plain.zero = false;
            return Pad(body, plain, false);
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

QString SafeFormat(const QString& format, std::initializer_list<FormatArg> argList) {
    // The values are copied into a vector so they can be indexed; next is the first one not yet
    // used.
    const std::vector<FormatArg> args(argList);
    std::size_t next = 0;
    QString out;
    out.reserve(format.size() + 16);
    qsizetype i = 0;
    const qsizetype n = format.size();
    while (i < n) {
        const QChar ch = format[i];
        if (ch != u'%') {
            out.append(ch);
            ++i;
            continue;
        }
        const qsizetype start = i++;
        if (i < n && format[i] == u'%') {
            out.append(u'%');
            ++i;
            continue;
        }
        Spec spec;
        for (; i < n; ++i) {
            const QChar f = format[i];
            if (f == u'-') {
                spec.left = true;
            } else if (f == u'+') {
                spec.plus = true;
            } else if (f == u' ') {
                spec.space = true;
            } else if (f == u'0') {
                spec.zero = true;
            } else if (f == u'#') {
                spec.alternate = true;
            } else {
                break;
            }
        }
        // Only ASCII digits count, since isDigit also accepts the digits of other scripts; the
        // value saturates at 1000, so a long run of digits cannot overflow.
        auto readNumber = [&](int& target) {
            int value = 0;
            bool any = false;
            while (i < n && format[i].isDigit() && format[i].unicode() < 0x80) {
                value = std::min(value * 10 + (format[i].unicode() - u'0'), 1000);
                ++i;
                any = true;
            }
            if (any) {
                target = value;
            }
            return any;
        };
        readNumber(spec.width);
        // A point with no digits after it means precision 0, as in printf.
        if (i < n && format[i] == u'.') {
            ++i;
            spec.precision = 0;
            readNumber(spec.precision);
        }
        // Length modifiers change nothing here: every value keeps its own width.
        while (i < n && (format[i] == u'l' || format[i] == u'h')) {
            ++i;
        }
        // A directive cut off by the end of the format, as in "50%", is copied as written.
        if (i >= n) {
            out.append(QStringView(format).mid(start));
            break;
        }
        // A '*' is read as the conversion letter and so stays as written.
        const QChar conversion = format[i++];
        std::optional<QString> converted;
        // next advances only on success, so "%s %d" with the single value 5 gives "%s 5": %s
        // rejects the int, and %d then takes it.
        if (conversion.unicode() < 0x80 && next < args.size()) {
            converted = Convert(static_cast<char>(conversion.unicode()), spec, args[next]);
        }
        if (converted) {
            ++next;
            out.append(*converted);
        } else {
            out.append(QStringView(format).mid(start, i - start));
        }
    }
    return out;
}

} // namespace platform
