#pragma once

#include "serialline/SerialLine.h"

#include <cstdint>
#include <optional>

// Settings of one serial link, in milliseconds where a time is meant.
struct SerialLinkSettings {
    std::int32_t portIndex = 0;      // 0 is COM1
    std::int32_t baudIndex = 0;      // 0..7 for 300 .. 19200 baud
    std::int32_t parityIndex = 0;    // 0 even, 1 mark, 2 none, 3 odd, 4 space
    std::int32_t byteDelay = 0;      // pause after every byte sent; also the TCP send time-out
    std::int32_t answerTimeout = 0;  // restarts with every byte; also the TCP receive time-out
    std::int32_t nextQueryDelay = 0; // kept for the protocols, not used by the link
    std::int32_t wakeUpMode = 0;     // a WakeUpMode
};

// An IPv4 address (first written octet first, each used as one byte) and a TCP port.
struct TcpLinkSettings {
    std::int32_t octets[4] = {0, 0, 0, 0};
    std::int32_t port = 0;
};

enum LinkKind : std::int32_t {
    kLinkNone = 0, // a link on which no kind has been set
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
// How long the optical wake-up sends 0x55 bytes.
inline constexpr std::uint32_t kOpticalWakeUpMs = 2200;

// The baud rate of a baud index, or 0 outside the table.
int BaudRateOf(int baudIndex);

// The baud rate as decimal text ("300" .. "19200"), empty outside the table.
const char* BaudTextOf(int baudIndex);

// The parity of a parity index; empty outside the table.
std::optional<serialline::Parity> ParityOf(int parityIndex);

// The parity's name ("EVENPARITY" ..), empty outside the table.
const char* ParityNameOf(int parityIndex);

// The pause after the optical wake-up, by baud index (41 ms for 19200 baud and any other).
std::uint32_t WakeUpPauseMs(int baudIndex);
