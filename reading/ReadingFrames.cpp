#include "reading/ReadingFrames.h"

#include <algorithm>

namespace reading {

namespace {

constexpr std::uint8_t kShortStart = 0x10;
constexpr std::uint8_t kReqUd2 = 0x7B;
constexpr std::uint8_t kLongStart = 0x68;
constexpr std::uint8_t kStop = 0x16;
constexpr std::uint8_t kConcentratorLength = 0x8C;

int HexDigit(QChar ch) {
    const char16_t u = ch.unicode();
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

bool IsBlank(QChar ch) {
    return ch == u' ' || (ch >= u'\t' && ch <= u'\r');
}

std::uint8_t At(std::span<const std::uint8_t> buffer, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < buffer.size()
               ? buffer[static_cast<std::size_t>(index)]
               : 0;
}

} // namespace

std::uint8_t HexAddressByte(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        HexDigit(text[i + 2]) >= 0) {
        i += 2;
    }
    unsigned value = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
        value = value * 16 + static_cast<unsigned>(HexDigit(text[i]));
    }
    if (negative) {
        value = 0U - value;
    }
    return static_cast<std::uint8_t>(value & 0xFF);
}

std::vector<std::uint8_t> MbusReqUd2(const QString& primaryAddress,
                                     const QString& secondaryAddress) {
    const std::uint8_t a = HexAddressByte(primaryAddress);
    std::vector<std::uint8_t> frame = {kShortStart, kReqUd2, a};
    unsigned sum = kReqUd2 + a;
    if (secondaryAddress != u"bb") {
        const std::uint8_t b = HexAddressByte(secondaryAddress);
        frame.push_back(b);
        sum += b;
    }
    frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    frame.push_back(kStop);
    return frame;
}

FrameStart FindLongFrame(std::span<const std::uint8_t> buffer, int received) {
    FrameStart found;
    const int last = std::min<int>(received, static_cast<int>(buffer.size())) - 4;
    for (int s = 0; s <= last; ++s) {
        if (At(buffer, s) == kLongStart && At(buffer, s + 3) == kLongStart &&
            At(buffer, s + 1) == At(buffer, s + 2)) {
            found = {s, FrameKind::Meter};
            break;
        }
    }
    for (int s = 0; s <= last; ++s) {
        if (At(buffer, s) == kLongStart && At(buffer, s + 1) == kConcentratorLength &&
            At(buffer, s + 2) == kConcentratorLength && At(buffer, s + 3) == kLongStart) {
            found = {s, FrameKind::Concentrator};
            break;
        }
    }
    return found;
}

bool LengthAndAddressFit(std::span<const std::uint8_t> buffer, int received, int start,
                         std::uint8_t address) {
    const int length = At(buffer, start + 1);
    return received - start == length + 6 && At(buffer, start + 5) == address;
}

bool ChecksumAndStopFit(std::span<const std::uint8_t> buffer, int start) {
    const int length = At(buffer, start + 1);
    unsigned sum = 0;
    for (int i = start + 4; i <= start + 3 + length; ++i) {
        sum += At(buffer, i);
    }
    return (sum & 0xFF) == At(buffer, start + 4 + length) &&
           At(buffer, start + 5 + length) == kStop;
}

QString HexDumpLine(std::span<const std::uint8_t> buffer, int received) {
    QString line;
    const int count = std::min<int>(received, static_cast<int>(buffer.size()));
    for (int i = 0; i < count; ++i) {
        line += u' ';
        line += QString::number(buffer[static_cast<std::size_t>(i)], 16);
    }
    line += QStringLiteral("\r\n");
    return line;
}

} // namespace reading
