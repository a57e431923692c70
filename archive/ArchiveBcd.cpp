/*
 * Reads BCD fields as numbers by writing the bytes as hex text, last byte first, and reading the
 * leading decimal digits of that text.
 */
#include "archive/ArchiveBcd.h"

namespace bcd {

QString HexHighFirst(std::span<const std::uint8_t> bytes) {
    QString text;
    // Bytes {0x34, 0x12} give "1234", read as 1234; {0x1a, 0x12} give "121a", read as 121.
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        text += QString::asprintf("%.2x", *it);
    }
    return text;
}

long long LeadingDecimal(QStringView text) {
    long long value = 0;
    for (const QChar ch : text) {
        if (ch < u'0' || ch > u'9') {
            break;
        }
        // At most 16 digits come from eight bytes; larger numbers are not formed.
        if (value > 99999999999999999LL) {
            break;
        }
        value = value * 10 + (ch.unicode() - u'0');
    }
    return value;
}

long long DecimalValue(std::span<const std::uint8_t> bytes) {
    return LeadingDecimal(HexHighFirst(bytes));
}

} // namespace bcd
