#pragma once

// The M-Bus request of a reading run and the checks of its long answer (EN 13757-2).

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace reading {

// Answer bytes a reading collects per query, at most.
inline constexpr int kAnswerBufferSize = 512;

// A text read as "%x" reads it (blanks, an optional 0x, hexadecimal digits), cut to its low
// byte; 0 when it holds no hexadecimal number.
std::uint8_t HexAddressByte(const QString& text);

// The request REQ_UD2 of one queue entry: 10 7B A CS 16, or 10 7B A B CS 16 when the second
// address is not "bb".
std::vector<std::uint8_t> MbusReqUd2(const QString& primaryAddress,
                                     const QString& secondaryAddress);

// Where an answer's long frame begins and whose it is.
enum class FrameKind : int {
    None = 0,         // no frame header in the bytes
    Meter = 1,        // a heat-meter calculator's answer
    Concentrator = 2, // a pulse concentrator's answer: header 68 8C 8C 68
};

struct FrameStart {
    int start = 0; // index of the frame's first 68; 0 when none was found
    FrameKind kind = FrameKind::None;
};

// The first header 68 L L 68 in the first `received` bytes; a concentrator header
// 68 8C 8C 68 anywhere takes precedence over it.
FrameStart FindLongFrame(std::span<const std::uint8_t> buffer, int received);

// The frame at `start` ends exactly with the last received byte (L + 6 bytes) and comes from
// `address`. The bytes from `start` must lie in the buffer.
bool LengthAndAddressFit(std::span<const std::uint8_t> buffer, int received, int start,
                         std::uint8_t address);

// The checksum and the stop byte of a frame whose length fits.
bool ChecksumAndStopFit(std::span<const std::uint8_t> buffer, int start);

// The received bytes as the run's hex dump writes them: " %x" each, then CR LF.
QString HexDumpLine(std::span<const std::uint8_t> buffer, int received);

} // namespace reading
