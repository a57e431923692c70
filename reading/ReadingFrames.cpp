/*
 * Builds the M-Bus REQ_UD2 request and checks the received answer. FindLongFrame locates a
 * long-frame header, then LengthAndAddressFit and ChecksumAndStopFit test it, and HexDumpLine
 * renders the raw bytes. Every read goes through At, which returns 0 outside the buffer, so an
 * index taken from a corrupt length byte never reads past the buffer.
 */
#include "reading/ReadingFrames.h"
#include "platform/ScanText.h"

#include <algorithm>

namespace reading {

namespace {

constexpr std::uint8_t kShortStart = 0x10;
constexpr std::uint8_t kReqUd2 = 0x7B;
constexpr std::uint8_t kLongStart = 0x68;
constexpr std::uint8_t kStop = 0x16;
constexpr std::uint8_t kConcentratorLength = 0x8C;

std::uint8_t At(std::span<const std::uint8_t> buffer, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < buffer.size()
               ? buffer[static_cast<std::size_t>(index)]
               : 0;
}

} // namespace

std::uint8_t HexAddressByte(const QString& text) {
    // Text that does not scan gives address 0, and only the low byte of the scanned number is
    // kept.
    return static_cast<std::uint8_t>(platform::ScanHex(text).value_or(0) & 0xFF);
}

std::vector<std::uint8_t> MbusReqUd2(const QString& primaryAddress,
                                     const QString& secondaryAddress) {
    const std::uint8_t a = HexAddressByte(primaryAddress);
    std::vector<std::uint8_t> frame = {kShortStart, kReqUd2, a};
    unsigned sum = kReqUd2 + a;
    // Secondary "bb" adds no byte, so primary "01" gives 10 7B 01 7C 16; any other secondary adds
    // one byte, which also goes into the check sum.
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
    // The last start index leaves room for the four header bytes; fewer than four bytes give a
    // negative limit, no scan, and the default FrameStart.
    const int last = std::min<int>(received, static_cast<int>(buffer.size())) - 4;
    for (int s = 0; s <= last; ++s) {
        if (At(buffer, s) == kLongStart && At(buffer, s + 3) == kLongStart &&
            At(buffer, s + 1) == At(buffer, s + 2)) {
            found = {s, FrameKind::Meter};
            break;
        }
    }
    // This scan runs after the first and overrides it, so a concentrator header (length 0x8C
    // twice) anywhere wins over an earlier meter header.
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
    // A frame is 4 header bytes, the length, a check byte and a stop byte, so length 0x8C (140)
    // needs exactly 146 bytes from the start; the address is the byte after the control byte.
    return received - start == length + 6 && At(buffer, start + 5) == address;
}

bool ChecksumAndStopFit(std::span<const std::uint8_t> buffer, int start) {
    const int length = At(buffer, start + 1);
    unsigned sum = 0;
    // The check sum covers the length bytes that begin at start+4; the check byte and then the
    // stop byte follow them.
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
        // Each byte is preceded by a blank and not zero-padded, so 0x0A shows as " a".
        line += u' ';
        line += QString::number(buffer[static_cast<std::size_t>(i)], 16);
    }
    line += QStringLiteral("\r\n");
    return line;
}

} // namespace reading
