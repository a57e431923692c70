#include "platform/ScanText.h"

#include <algorithm>
#include <climits>

namespace platform {

namespace {

// Skips blanks and a sign; true for a minus.
bool SkipBlanksAndSign(QStringView text, qsizetype& i) {
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        return text[i++] == u'-';
    }
    return false;
}

} // namespace

int HexDigit(QChar ch) {
    const char16_t c = ch.unicode();
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

std::optional<int> ScanDecimal(QStringView text, qsizetype* used) {
    qsizetype i = 0;
    const bool negative = SkipBlanksAndSign(text, i);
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

std::optional<unsigned> ScanHex(QStringView text, qsizetype* used) {
    qsizetype i = 0;
    const bool negative = SkipBlanksAndSign(text, i);
    if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        HexDigit(text[i + 2]) >= 0) {
        i += 2;
    }
    unsigned value = 0;
    bool digits = false;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
        value = value * 16U + static_cast<unsigned>(HexDigit(text[i]));
        digits = true;
    }
    if (!digits) {
        return std::nullopt;
    }
    if (used != nullptr) {
        *used = i;
    }
    return negative ? 0U - value : value;
}

std::optional<std::array<int, 4>> ScanDottedQuad(QStringView text, qsizetype* used) {
    std::array<int, 4> numbers{};
    qsizetype pos = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != u'.') {
                return std::nullopt;
            }
            ++pos;
        }
        qsizetype length = 0;
        const auto number = ScanDecimal(text.mid(pos), &length);
        // A number beyond a byte would wrap to another host.
        if (!number || *number < 0 || *number > 255) {
            return std::nullopt;
        }
        numbers[i] = *number;
        pos += length;
    }
    if (used != nullptr) {
        *used = pos;
    }
    return numbers;
}

} // namespace platform
