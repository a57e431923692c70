/*
 * Reads numbers from the start of a text: decimal and hexadecimal integers after optional blanks
 * and a sign, and four dotted octets. Each scanner returns nullopt when it finds no digit. When
 * used is given, each stores how many characters it read and leaves the rest of the text alone.
 * DottedQuadAlone instead requires the whole trimmed text to be an address.
 */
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

// Only ASCII digits and letters count; any other character gives -1.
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
        // Saturating at 2^40 keeps the long long from overflowing; the clamp below then gives
        // INT_MAX for "99999999999".
        value = std::min<long long>(value * 10 + (text[i].unicode() - u'0'), 1LL << 40);
        digits = true;
    }
    if (!digits) {
        return std::nullopt;
    }
    // used counts the skipped blanks and sign too: "  -5x" gives -5 with used 4.
    if (used != nullptr) {
        *used = i;
    }
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::optional<unsigned> ScanHex(QStringView text, qsizetype* used) {
    qsizetype i = 0;
    const bool negative = SkipBlanksAndSign(text, i);
    // The 0x is skipped only when a hex digit follows, so "0xg" reads 0 with used 1.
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
    // A minus negates in unsigned arithmetic, so "-1" gives 0xFFFFFFFF.
    return negative ? 0U - value : value;
}

std::optional<std::array<int, 4>> ScanDottedQuad(QStringView text, qsizetype* used) {
    constexpr int kMaxOctet = 255;
    std::array<int, 4> numbers{};
    qsizetype pos = 0;
    // Blanks are not skipped, and any text after the fourth number is left alone; "010" reads as
    // 10.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != u'.') {
                return std::nullopt;
            }
            ++pos;
        }
        const qsizetype start = pos;
        int value = 0;
        for (; pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9'; ++pos) {
            // Saturates past a byte: a number beyond one would wrap to another host.
            value = std::min(value * 10 + (text[pos].unicode() - u'0'), kMaxOctet + 1);
        }
        if (pos == start || value > kMaxOctet) {
            return std::nullopt;
        }
        numbers[i] = value;
    }
    if (used != nullptr) {
        *used = pos;
    }
    return numbers;
}

std::optional<std::array<int, 4>> DottedQuadAlone(QStringView text) {
    const auto blank = [](QChar c) { return IsBlank(c); };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    // An empty or all-blank text leaves first at or past last.
    if (first >= last) {
        return std::nullopt;
    }
    const QStringView address = text.sliced(first - text.begin(), last - first);
    qsizetype used = 0;
    const auto numbers = ScanDottedQuad(address, &used);
    return numbers && used == address.size() ? numbers : std::nullopt;
}

} // namespace platform
