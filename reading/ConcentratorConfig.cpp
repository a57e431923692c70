/*
 * Converts between the raw PX-7 configuration bytes and the values the controls show. ValuesOf
 * turns stored codes into list positions and bytes into lower-case hexadecimal text, and Fill
 * turns them back. IsWritable decides from the two texts whether a write may go ahead. The three
 * list functions supply the entries whose positions the stored codes count from. Fill overwrites a
 * byte only when its value is valid, so the rest of a buffer from a good read stays as it was.
 */
#include "reading/ConcentratorConfig.h"

#include "platform/ScanText.h"

#include <algorithm>

namespace concentrator {

namespace {

// Empty text also passes, so callers check the length first.
bool AllHexDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar ch) { return platform::HexDigit(ch) >= 0; });
}

// Zero-padded lower-case hexadecimal, so 0x0A gives "0a".
QString TwoHexDigits(std::uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
}

// The code of a list position; a list without a selection keeps the byte it has.
void PutCode(std::uint8_t& byte, int position, const QStringList& entries) {
    // For example, position 2 in Parities stores the code 3.
    if (position >= 0 && position < entries.size()) {
        byte = static_cast<std::uint8_t>(position + 1);
    }
}

} // namespace

// A function-local static, built once on the first call and shared by every caller after that.
const QStringList& PulseConstants() {
    static const QStringList names = {
        QStringLiteral("1 dm3/imp"),    QStringLiteral("2,5 dm3/imp"),
        QStringLiteral("10 dm3/imp"),   QStringLiteral("25 dm3/imp"),
        QStringLiteral("100 dm3/imp"),  QStringLiteral("250 dm3/imp"),
        QStringLiteral("1000 dm3/imp"), QStringLiteral("2500 dm3/imp")};
    return names;
}

const QStringList& Speeds() {
    static const QStringList names = {QStringLiteral("300"),  QStringLiteral("600"),
                                      QStringLiteral("1200"), QStringLiteral("2400"),
                                      QStringLiteral("4800"), QStringLiteral("9600")};
    return names;
}

const QStringList& Parities() {
    static const QStringList names = {QStringLiteral("No parity"), QStringLiteral("Even"),
                                      QStringLiteral("Odd")};
    return names;
}

ConfigValues ValuesOf(const ConcentratorConfigBuffer& buffer) {
    ConfigValues values;
    for (int k = 0; k < kInputs; ++k) {
        // The byte is promoted to int before the subtraction, so code 0 gives -1 (no selection)
        // rather than wrapping.
        values.constants[static_cast<std::size_t>(k)] = buffer[kConstantsOffset + k] - 1;
    }
    for (int i = 0; i < kFactoryBytes; ++i) {
        // Bytes 21 to 24 are joined in order, so 0x12 0x34 0x56 0x78 gives "12345678".
        values.factoryNumber += TwoHexDigits(buffer[kFactoryOffset + i]);
    }
    values.parity = buffer[kParityOffset] - 1;
    values.speed = buffer[kSpeedOffset] - 1;
    values.address = TwoHexDigits(buffer[kAddressOffset]);
    return values;
}

bool IsWritable(const QString& address, const QString& factoryNumber) {
    return address.size() == kAddressChars && AllHexDigits(address) &&
           factoryNumber.size() == kFactoryChars && AllHexDigits(factoryNumber);
}

void Fill(ConcentratorConfigBuffer& buffer, const ConfigValues& values) {
    if (values.address.size() == kAddressChars && AllHexDigits(values.address)) {
        // The first digit is the high nibble, so "3f" gives 16*3+15 = 63.
        buffer[kAddressOffset] = static_cast<std::uint8_t>(
            16 * platform::HexDigit(values.address[0]) + platform::HexDigit(values.address[1]));
    }
    PutCode(buffer[kSpeedOffset], values.speed, Speeds());
    PutCode(buffer[kParityOffset], values.parity, Parities());
    for (int k = 0; k < kInputs; ++k) {
        PutCode(buffer[kConstantsOffset + k], values.constants[static_cast<std::size_t>(k)],
                PulseConstants());
    }
    // Digit pair k goes into byte kFactoryOffset+k, which mirrors ValuesOf; a factory text of the
    // wrong length leaves all four bytes alone.
    if (values.factoryNumber.size() == kFactoryChars && AllHexDigits(values.factoryNumber)) {
        for (int k = 0; k < kFactoryBytes; ++k) {
            buffer[kFactoryOffset + k] =
                static_cast<std::uint8_t>(16 * platform::HexDigit(values.factoryNumber[2 * k]) +
                                          platform::HexDigit(values.factoryNumber[2 * k + 1]));
        }
    }
}

} // namespace concentrator
