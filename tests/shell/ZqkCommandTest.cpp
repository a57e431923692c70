/*
 * Checks the pure helpers behind the device-command panel, table by table, with no device or
 * window involved. It covers how a command entry, read or write mode and parameter text become a
 * parameter byte or an error. It also covers how that byte is framed with the command byte and an
 * address, how address text scans as hexadecimal, and how the device's answer bytes become text
 * and then the status line.
 */
#include "shell/ZqkCommand.h"
#include "platform/ScanText.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the frame for one command entry. The EXPECT fails the calling test when the parameter
// text is rejected, but the frame is still built from whatever value came back.
Bytes FrameOf(int entry, bool readMode, const QString& parameter, std::uint8_t address) {
    const zqk::Parameter p = zqk::ParameterByte(entry, readMode, parameter);
    EXPECT_EQ(p.error, zqk::ParameterError::None);
    const auto frame = ZqkCommandFrame::Build(zqk::kCommandBytes[entry], p.value, address);
    return Bytes(frame.bytes.begin(), frame.bytes.end());
}

TEST(ZqkFrame, BytesOfTheCommands) {
    // Each frame is 0x10, the command byte, the parameter, the address, a check byte and 0x16. The
    // check is the sum of the three middle bytes: 0x0B + 0x00 + 0x01 = 0x0C here, and 0x1B + 0x7B
    // + 0x01 = 0x97 on the next line.
    EXPECT_EQ(FrameOf(0, true, "7b", 0x01), (Bytes{0x10, 0x0B, 0x00, 0x01, 0x0C, 0x16}));
    EXPECT_EQ(FrameOf(1, true, "7b", 0x01), (Bytes{0x10, 0x1B, 0x7B, 0x01, 0x97, 0x16}));
    // In write mode the time-out is decimal seconds counted in tenths: "2,5" becomes 25, which is
    // 0x19, so the check is 0x1B + 0x19 + 0x01 = 0x35.
    EXPECT_EQ(FrameOf(1, false, "2,5", 0x01), (Bytes{0x10, 0x1B, 0x19, 0x01, 0x35, 0x16}));
    // 0x2B + 0xFF + 0x01 = 0x12B, of which only the low byte 0x2B is sent.
    EXPECT_EQ(FrameOf(2, false, "255", 0x01), (Bytes{0x10, 0x2B, 0xFF, 0x01, 0x2B, 0x16}));
    // The check byte wraps at 256.
    EXPECT_EQ(FrameOf(2, true, "ff", 0xFE), (Bytes{0x10, 0x2B, 0xFF, 0xFE, 0x28, 0x16}));
}

TEST(ZqkFrame, ParameterRules) {
    using zqk::ParameterError;
    struct Case {
        int entry;
        bool readMode;
        const char* text;
        int value;
        ParameterError error;
    };
    // Read mode takes the text as hexadecimal and write mode as a decimal number. Entry 1 writes 0
    // to 9.9 seconds (0 to 99 tenths) and entry 2 writes 0 to 255. Anything past that range,
    // infinities and NaN included, gives the entry's error instead of a value. " 1" reads as one
    // second, hence 10.
    const Case cases[] = {
        {0, false, "55", 0, ParameterError::None}, // entry 0 always sends 0
        {0, true, "7b", 0, ParameterError::None},
        {1, true, "7b", 0x7B, ParameterError::None},
        {2, true, "7B", 0x7B, ParameterError::None},
        {1, true, "zz", 0, ParameterError::None}, // not hexadecimal
        {1, false, "2,5", 25, ParameterError::None},
        {1, false, "2.5", 25, ParameterError::None},
        {1, false, "9.95", 99, ParameterError::None}, // truncated toward zero
        {1, false, "9.9", 99, ParameterError::None},
        {1, false, "0", 0, ParameterError::None},
        {1, false, "", 0, ParameterError::None},    // no number counts 0
        {1, false, "abc", 0, ParameterError::None}, // as "%lf" reads it
        {1, false, " 1", 10, ParameterError::None},
        {1, false, "10", 0, ParameterError::Timeout},
        {1, false, "-1", 0, ParameterError::Timeout},
        {1, false, "inf", 0, ParameterError::Timeout},
        {1, false, "nan", 0, ParameterError::Timeout},
        {1, false, "1e9", 0, ParameterError::Timeout},
        {1, false, "1e999", 0, ParameterError::Timeout},
        {1, false, "1e-999", 0, ParameterError::None},
        {2, false, "255", 255, ParameterError::None},
        {2, false, "0", 0, ParameterError::None},
        {2, false, "12ms", 12, ParameterError::None},
        {2, false, "", 0, ParameterError::None},
        {2, false, "256", 0, ParameterError::Delay},
        {2, false, "-1", 0, ParameterError::Delay},
        {2, false, "99999999999", 0, ParameterError::Delay},
    };
    for (const auto& c : cases) {
        const zqk::Parameter p = zqk::ParameterByte(c.entry, c.readMode, c.text);
        EXPECT_EQ(p.error, c.error) << c.entry << " " << c.readMode << " '" << c.text << "'";
        // The value is compared only where no error is expected; a rejected parameter's value has
        // no rule here.
        if (c.error == ParameterError::None) {
            EXPECT_EQ(p.value, c.value) << c.entry << " " << c.readMode << " '" << c.text << "'";
        }
    }
}

TEST(ZqkFrame, HexadecimalAddress) {
    struct Case {
        const char* text;
        unsigned value;
    };
    // Leading blanks and an "0x" prefix are passed over and scanning stops at the first
    // non-hexadecimal character, so "7g" gives 7. "-1" wraps to 0xFFFFFFFF.
    const Case cases[] = {{"01", 1}, {"1f", 0x1F},       {"FE", 0xFE}, {"", 0},
                          {"zz", 0}, {" a", 0xA},        {"0x", 0},    {"0x1f", 0x1F},
                          {"7g", 7}, {"-1", 0xFFFFFFFFU}};
    for (const auto& c : cases) {
        // value_or(0) makes a text with no usable digit compare as 0, whether the scan gave 0 or
        // nothing.
        EXPECT_EQ(platform::ScanHex(QString::fromLatin1(c.text)).value_or(0), c.value) << c.text;
    }
}

TEST(ZqkAnswer, TextSkipsZeroBytes) {
    // Zero bytes anywhere are dropped and the text closes up around them.
    const Bytes answer = {'T', 0, 'O', 0, 0, ' ', 'v', 'e', 'r'};
    EXPECT_EQ(zqk::AnswerText(answer), "TO ver");
    EXPECT_EQ(zqk::AnswerText(Bytes{0, 0}), "");
    // Bytes above 0x7F stand for the character of that code.
    EXPECT_EQ(zqk::AnswerText(Bytes{0xB3}), QString(QChar(0xB3)));
}

TEST(ZqkAnswer, StatusOfTheAnswerParts) {
    struct Case {
        const char* answer;
        int entry;
        const char* status;
    };
    // The number after "TO UART1:" or "DELQ:" is three hexadecimal characters: 019 is 25 tenths,
    // shown as 2.5 s, and 00A is 10 ms. For entry 0 the status runs from two characters before
    // "ver" to the end, which keeps the line break in "\r\nver 2.1".
    const Case cases[] = {
        {"TO UART1:019\r\n", 1, "TimeOut : 2.5 s"},
        {"DELQ:00A\r\n", 2, "DELQ : 10 ms"},
        {"TO UART1:063", 1, "TimeOut : 9.9 s"},
        // The delay wins over the time-out.
        {"TO UART1:019 DELQ:0FF", 1, "DELQ : 255 ms"},
        // The version wins for entry 0 only.
        {"TO UART1:019 DELQ:00A\r\nver 2.1", 0, "\r\nver 2.1"},
        {"TO UART1:019 DELQ:00A\r\nver 2.1", 2, "DELQ : 10 ms"},
        {"TO UART1:019 DELQ:00A\r\nver 2.1", 1, "DELQ : 10 ms"},
        // "ver" closer than two characters to the start is not taken.
        {"ver 1", 0, "previous"},
        {"v ver 1", 0, "v ver 1"},
        // The value after a marker never reaches past the answer's end.
        {"TO UART1:", 1, "TimeOut : 0.0 s"},
        {"TO UART1:1", 1, "TimeOut : 0.1 s"},
        {"DELQ:1F", 2, "DELQ : 31 ms"},
        {"DELQ:zz9", 2, "DELQ : 0 ms"},
        // Only three characters count.
        {"DELQ:0011", 2, "DELQ : 1 ms"},
        {"nothing known", 1, "previous"},
        {"", 0, "previous"},
    };
    for (const auto& c : cases) {
        // The third argument is the status to keep; "previous" in the table marks each answer that
        // yielded nothing.
        EXPECT_EQ(zqk::AnswerStatus(QString::fromLatin1(c.answer), c.entry, "previous"), c.status)
            << c.answer << " entry " << c.entry;
    }
}

} // namespace
