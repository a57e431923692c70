#pragma once

#include <cstdint>

// Settings of one serial link, in milliseconds where a time is meant.
struct SerialLinkSettings {
    std::int32_t portIndex = 0;   // 0 is COM1
    std::int32_t baudIndex = 0;   // 0..7 for 300 .. 19200 baud
    std::int32_t parityIndex = 0; // 0 even, 1 mark, 2 none, 3 odd, 4 space
    std::int32_t delayBetweenBytes = 0;
    std::int32_t answerTimeout = 0;
    std::int32_t nextQueryDelay = 0;
    std::int32_t wakeUpMode = 0; // a WakeUpMode
};

// An IPv4 address (first written octet first) and a TCP port.
struct TcpLinkSettings {
    std::int32_t octets[4] = {0, 0, 0, 0};
    std::int32_t port = 0;
};

enum LinkKind : std::int32_t {
    kLinkSerial = 100,
    kLinkTcp = 101,
};

enum WakeUpMode : std::int32_t {
    kWakeUpNone = 0,
    kWakeUpOptical = 1, // 0x55 bytes for 2200 ms, then a pause by the baud rate
    kWakeUpBreak = 2,   // the line held in break until a byte arrives or 2000 ms pass
};

inline constexpr int kBaudCount = 8;
inline constexpr int kParityCount = 5;

// The baud rate of a baud index, or 0 outside the table.
int BaudRateOf(int baudIndex);

// The pause after the optical wake-up, by baud index (41 ms for 19200 baud and any other).
int WakeUpPauseMs(int baudIndex);
