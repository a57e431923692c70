#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

// The PX-7 configuration of the initial-states tab: the last read answer from its header on,
// and the bytes of the next configuration write (offsets 4 to 27).
using ConcentratorConfigBuffer = std::array<std::uint8_t, 516>;

namespace concentrator {

inline constexpr int kInputs = 16;

// Offsets of the configuration bytes in the buffer.
inline constexpr int kConstantsOffset = 4; // one pulse-constant code per input
inline constexpr int kAddressOffset = 20;
inline constexpr int kFactoryOffset = 21; // eight hexadecimal digits, first digit high
inline constexpr int kFactoryBytes = 4;
inline constexpr int kSpeedOffset = 26;
inline constexpr int kParityOffset = 27;

inline constexpr int kAddressChars = 2;
inline constexpr int kFactoryChars = 8;

// The pulse-constant lists of inputs 1 to 16, in input order (input 4 is 1086, input 5 1085).
inline constexpr std::array<int, kInputs> kConstantLists = {
    1082, 1083, 1084, 1086, 1085, 1087, 1088, 1089, 1090, 1091, 1092, 1093, 1094, 1095, 1096, 1097};

// The entries of the three lists; a choice is stored as its position plus 1.
const QStringList& PulseConstants();
const QStringList& Speeds();
const QStringList& Parities();

// A configuration as the controls show it: list positions (-1 or beyond the list: no
// selection), the address and the factory number as lower-case hexadecimal digits.
struct ConfigValues {
    std::array<int, kInputs> constants{};
    QString address;
    QString factoryNumber;
    int speed = -1;
    int parity = -1;
};

// What a configuration read shows.
ConfigValues ValuesOf(const ConcentratorConfigBuffer& buffer);

// True when the address is two hexadecimal digits and the factory number eight.
bool IsWritable(const QString& address, const QString& factoryNumber);

// Puts the values of the controls into the configuration bytes. A list without a selection,
// an address or a factory number that IsWritable refuses, byte 25 and the bytes outside the
// configuration keep what the buffer holds (the last good read's bytes).
void Fill(ConcentratorConfigBuffer& buffer, const ConfigValues& values);

} // namespace concentrator
