/*
 * Builds, transforms, escapes, finds and checks meter-protocol frames in caller buffers. A request
 * goes out through Build, Scramble and Stuff; an answer comes back through Extract, Unstuff,
 * Unscramble and Check. The marker and the end byte stay outside the transform and the escape,
 * which is why IsBody and the loops leave out the first and last offsets. Each routine that fills
 * `out` checks that it has room before writing any byte.
 */
#include "links/MeterFrame.h"

#include "links/Crc8.h"

#include <algorithm>

namespace {

// For a 7-byte frame, offsets 1 to 5 are body; offsets 0 and 6 are not.
bool IsBody(std::size_t offset, std::size_t length) {
    return offset != 0 && offset + 1 != length;
}

} // namespace

int MeterFrame::Build(std::uint8_t marker, std::uint8_t address, std::uint8_t command,
                      std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
    if (data.size() > static_cast<std::size_t>(kMaxDataLength)) {
        return -1;
    }
    const int dataLength = static_cast<int>(data.size());
    const int length = LengthFor(dataLength);
    if (out.size() < static_cast<std::size_t>(length)) {
        return -1;
    }
    out[0] = marker;
    out[1] = address;
    out[2] = command;
    // Low byte first: 300 data bytes give 0x2C, then 0x01.
    out[3] = static_cast<std::uint8_t>(dataLength & 0xFF);
    out[4] = static_cast<std::uint8_t>(dataLength >> 8);
    // The header check is computed only after the address, command and length bytes are written,
    // because it covers offsets 1 to 4.
    out[5] = Crc8(out.subspan(1, 4));
    // Without data the frame is 7 bytes with the end byte at 6. With 3 data bytes it is 11 bytes:
    // data at 6 to 8, data check at 9, end byte at 10.
    if (dataLength != 0) {
        std::copy(data.begin(), data.end(), out.begin() + kDataOffset);
        out[static_cast<std::size_t>(length - 2)] = Crc8(data);
    }
    out[static_cast<std::size_t>(length - 1)] = kEndByte;
    return length;
}

void MeterFrame::Scramble(std::span<std::uint8_t> frame) {
    // The bound i + 1 < size keeps the last byte as it is; a frame of 0 or 1 byte is left
    // unchanged.
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        frame[i] = ScrambleByte(frame[i]);
    }
}

void MeterFrame::Unscramble(std::span<std::uint8_t> frame) {
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        frame[i] = UnscrambleByte(frame[i]);
    }
}

// Makes two passes: the first counts the escapes, so that on -1 nothing has been written to `out`.
int MeterFrame::Stuff(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
    const std::size_t length = frame.size();
    std::size_t needed = length;
    for (std::size_t i = 0; i < length; ++i) {
        if (IsBody(i, length) && NeedsEscape(frame[i])) {
            ++needed;
        }
    }
    if (out.size() < needed) {
        return -1;
    }
    std::size_t written = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (IsBody(i, length) && NeedsEscape(frame[i])) {
            out[written++] = kEscape;
            // 0x16 in the body goes out as 0x6E followed by 0xE9.
            out[written++] = static_cast<std::uint8_t>(~frame[i]);
        } else {
            out[written++] = frame[i];
        }
    }
    return static_cast<int>(written);
}

// Unescaping never lengthens the bytes, so room for the whole received span is enough.
int MeterFrame::Unstuff(std::span<const std::uint8_t> received, std::span<std::uint8_t> out) {
    const std::size_t count = received.size();
    if (out.size() < count) {
        return -1;
    }
    std::size_t written = 0;
    for (std::size_t j = 0; j < count; ++j) {
        // An escape is recognised only in the body, so a 0x6E marker or end byte is copied as it
        // is.
        if (IsBody(j, count) && received[j] == kEscape) {
            // j is below count-1, so the escaped byte is within the received bytes.
            out[written++] = static_cast<std::uint8_t>(~received[++j]);
        } else {
            out[written++] = received[j];
        }
    }
    return static_cast<int>(written);
}

int MeterFrame::Extract(std::span<const std::uint8_t> received, std::span<std::uint8_t> out) {
    const std::size_t n = received.size();
    if (n == 0) {
        return -1;
    }
    // When the bytes already begin with 'S' and end with 0x16, they are used in place and nothing
    // is copied.
    if (received.front() == kAnswerMarker && received.back() == kEndByte) {
        return 0;
    }
    // The last byte is left out of the marker search because a frame needs an end byte after its
    // marker.
    const auto searchEnd = received.begin() + static_cast<std::ptrdiff_t>(n - 1);
    const auto start = std::find(received.begin(), searchEnd, kAnswerMarker);
    if (start == searchEnd) {
        return -1;
    }
    // Stuff escapes 0x16 in the body, so in an escaped frame the first raw 0x16 after the marker
    // is its end byte.
    const auto end = std::find(start + 1, received.end(), kEndByte);
    if (end == received.end()) {
        return -1;
    }
    // A marker at 2 and an end byte at 9 give 8 bytes.
    const auto length = static_cast<std::size_t>(end - start) + 1;
    if (out.size() < length) {
        return -1;
    }
    std::copy(start, end + 1, out.begin());
    return static_cast<int>(length);
}

int MeterFrame::DataLengthField(std::span<const std::uint8_t> frame) {
    if (frame.size() < static_cast<std::size_t>(kHeaderLength)) {
        return 0;
    }
    return frame[3] | (frame[4] << 8);
}

// Checks in this order: header, data check, residue rule, end byte. Only the first failure found
// is reported, so a frame with a wrong data check and a wrong end byte reports the data error.
MeterFrame::CheckResult MeterFrame::Check(std::span<const std::uint8_t> frame, Rule rule) {
    const std::size_t length = frame.size();
    // A frame shorter than 7 bytes fails here before any of its bytes are read.
    if (length < static_cast<std::size_t>(kMinLength) || Crc8(frame.subspan(1, 4)) != frame[5]) {
        return {kCheckHeader, kHeaderText};
    }
    // The data check is taken from the second-last byte by position, whatever the length field
    // says.
    const std::uint8_t dataCheck = frame[length - 2];
    if (DataLengthField(frame) != 0) {
        // The data lies between the header and the data check byte of this frame.
        const std::size_t dataCount = length >= 8 ? length - 8 : 0;
        if (Crc8(frame.subspan(kDataOffset, dataCount)) != dataCheck) {
            // Under the residue rule a wrong data check gets the transfer text instead of the data
            // text.
            return {kCheckData, rule == Rule::Residue ? kTransferText : kDataText};
        }
    }
    // A residue answer over 14 bytes must also carry 0 in its second-last byte, even when its data
    // check matched or its length field is 0.
    if (rule == Rule::Residue && length > static_cast<std::size_t>(kResidueAbove) &&
        dataCheck != 0) {
        return {kCheckData, kDataText};
    }
    if (frame[length - 1] != kEndByte) {
        return {kCheckEnd, kEndText};
    }
    return {kCheckValid, nullptr};
}
