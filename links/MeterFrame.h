#pragma once

#include <cstdint>
#include <span>

// The frame of the meter protocol of both meter families, before the transform and escape:
//
//   0      marker: 'M' in a request, 'S' in an answer
//   1      meter address
//   2      command
//   3..4   data length L, low byte first
//   5      header check: Crc8 of offsets 1..4
//   6..    the L data bytes
//          data check: Crc8 of the data, present only when L is not 0
//   last   end byte 0x16
//
// On the wire the body (offsets 1 to the second-last) is first transformed, then escaped;
// the marker and the end byte go as they are. Every operation works on caller buffers and
// never writes past the span it is given.
class MeterFrame {
public:
    static constexpr std::uint8_t kRequestMarker = 0x4D; // 'M'
    static constexpr std::uint8_t kAnswerMarker = 0x53;  // 'S'
    static constexpr std::uint8_t kEndByte = 0x16;
    static constexpr std::uint8_t kEscape = 0x6E;
    static constexpr int kHeaderLength = 6; // marker to header check
    static constexpr int kDataOffset = kHeaderLength;
    static constexpr int kMinLength = 7; // a frame without data
    static constexpr int kMaxDataLength = 0xFFFF;

    // The frame length for `dataLength` data bytes: 7 without data, else dataLength + 8.
    static constexpr int LengthFor(int dataLength) {
        return dataLength == 0 ? kMinLength : dataLength + 8;
    }
    // The longest escaped form of a frame of `frameLength` bytes: every body byte escaped.
    static constexpr int MaxStuffedLength(int frameLength) {
        return frameLength < 2 ? frameLength : 2 * frameLength - 2;
    }

    // True for the transformed body bytes that go out escaped: 0x10, 0x16, 'M', 'S', 0x68, 'n'.
    static constexpr bool NeedsEscape(std::uint8_t byte) {
        return byte == 0x10 || byte == 0x16 || byte == 0x4D || byte == 0x53 || byte == 0x68 ||
               byte == 0x6E;
    }
    // The keyless transform: ROR8(NOT b, 2), and its inverse ROL8(NOT b, 2).
    static constexpr std::uint8_t ScrambleByte(std::uint8_t byte) {
        const auto inverted = static_cast<std::uint8_t>(~byte);
        return static_cast<std::uint8_t>((inverted >> 2) | (inverted << 6));
    }
    static constexpr std::uint8_t UnscrambleByte(std::uint8_t byte) {
        const auto inverted = static_cast<std::uint8_t>(~byte);
        return static_cast<std::uint8_t>((inverted << 2) | (inverted >> 6));
    }

    // Writes the frame with its checks and end byte into `out`; its length, or -1 when the
    // data is longer than the length field holds or `out` has no room for the frame.
    static int Build(std::uint8_t marker, std::uint8_t address, std::uint8_t command,
                     std::span<const std::uint8_t> data, std::span<std::uint8_t> out);

    // Transforms offsets 1 to size-2 in place (back again for Unscramble).
    static void Scramble(std::span<std::uint8_t> frame);
    static void Unscramble(std::span<std::uint8_t> frame);

    // Escapes the body of a transformed frame into `out`: each byte of the escape set becomes
    // kEscape and its complement. The escaped length, or -1 (nothing written) when `out` has
    // no room for it.
    static int Stuff(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);
    // Removes the escapes: in the body kEscape and a byte x stand for NOT x (an escape in the
    // second-last place takes the end byte). The unescaped length, or -1 (nothing written)
    // when `out` is smaller than the received frame.
    static int Unstuff(std::span<const std::uint8_t> received, std::span<std::uint8_t> out);

    // Finds the answer frame among received bytes. 0 when they begin with 'S' and end with
    // 0x16 (the frame is the bytes in place, `out` untouched); otherwise the bytes from the
    // first 'S' among offsets 0 to n-2 up to the first 0x16 after it are copied to `out` and
    // their count returned; -1 (nothing copied) when there is no such frame or `out` has no
    // room for it.
    static int Extract(std::span<const std::uint8_t> received, std::span<std::uint8_t> out);

    enum class Rule {
        Plain,   // the older family
        Residue, // the Tervi meter: answers over 14 bytes carry a data block ending in its CRC
    };
    // The result of a frame check: 0 valid, 1 header check wrong, 2 data check wrong, 3 end
    // byte wrong, with the fixed text (UTF-8) of a failure.
    struct CheckResult {
        int code = 0;
        const char* text = nullptr;
    };
    static constexpr int kCheckValid = 0;
    static constexpr int kCheckHeader = 1;
    static constexpr int kCheckData = 2;
    static constexpr int kCheckEnd = 3;
    static constexpr const char* kHeaderText = "Błąd crc nagłówka.\nBłąd komunikacji.";
    static constexpr const char* kDataText = "Błąd crc danych.\nBłąd komunikacji.";
    static constexpr const char* kTransferText = "Błąd crc transmisji danych.\nBłąd komunikacji.";
    static constexpr const char* kEndText = "Błąd znaku końca ramki.\nBłąd komunikacji.";
    // The residue rule holds for answers longer than this.
    static constexpr int kResidueAbove = 14;

    // Checks an unescaped, untransformed frame. The data check is located by the frame's
    // length, not by its length field. A frame shorter than kMinLength has no whole header
    // and fails the header check.
    static CheckResult Check(std::span<const std::uint8_t> frame, Rule rule);

    // The data length field of a frame of at least kHeaderLength bytes.
    static int DataLengthField(std::span<const std::uint8_t> frame);
};
