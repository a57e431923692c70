#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The command frame of a ZQK device: start byte, command, parameter, device address, the
// sum of those three modulo 256, end byte.
struct ZqkCommandFrame {
    static constexpr std::size_t kSize = 6;
    static constexpr std::uint8_t kStart = 0x10;
    static constexpr std::uint8_t kEnd = 0x16;

    std::array<std::uint8_t, kSize> bytes{};

    static ZqkCommandFrame Build(std::uint8_t command, std::uint8_t parameter,
                                 std::uint8_t address);
};

namespace zqk {

// The commands of the device-command list, by entry: settings and version, answer
// time-out, delay between query bytes.
inline constexpr std::array<std::uint8_t, 3> kCommandBytes = {0x0B, 0x1B, 0x2B};
inline constexpr int kEntryVersion = 0;
inline constexpr int kEntryTimeout = 1;
inline constexpr int kEntryDelay = 2;

// The most answer bytes one read takes.
inline constexpr std::size_t kMaxAnswer = 512;

// The parameter text that asks the device for its settings.
inline constexpr char16_t kReadParameter[] = u"7b";

enum class ParameterError {
    None,
    Timeout, // answer time-out outside 0 to 9.9 s
    Delay,   // delay outside 0 to 255 ms
};

struct Parameter {
    std::uint8_t value = 0;
    ParameterError error = ParameterError::None;
};

// The parameter byte of command entry `entry` from the parameter text. In read mode the
// text is hexadecimal; in write mode entry 1 takes seconds ("2,5" or "2.5": 25 tenths,
// 0 to 99) and entry 2 milliseconds (0 to 255). Entry 0 always sends 0.
Parameter ParameterByte(int entry, bool readMode, const QString& text);

// The answer bytes as text: every byte that is not 0 becomes one character.
QString AnswerText(std::span<const std::uint8_t> answer);

// The status line for an answer of command entry `entry`: the time-out, the delay (which
// wins over the time-out) or, for entry 0, the text from two characters before "ver" on;
// `previous` when the answer holds none of them.
QString AnswerStatus(const QString& answer, int entry, const QString& previous);

} // namespace zqk
