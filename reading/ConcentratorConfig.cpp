#include "reading/ConcentratorConfig.h"

#include "platform/ScanText.h"
#include "shell/ZqkCommand.h"

namespace concentrator {

namespace {

bool IsHexDigit(QChar ch) {
    const char16_t c = ch.unicode();
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int DigitValue(QChar ch) {
    const char16_t c = ch.unicode();
    return c >= u'0' && c <= u'9' ? c - u'0' : 0;
}

QString TwoHexDigits(std::uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
}

std::uint8_t Code(int position) {
    return static_cast<std::uint8_t>(position + 1);
}

} // namespace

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
        values.constants[static_cast<std::size_t>(k)] = buffer[kConstantsOffset + k] - 1;
    }
    for (int i = 0; i < kFactoryBytes; ++i) {
        values.factoryNumber += TwoHexDigits(buffer[kFactoryOffset + i]);
    }
    values.parity = buffer[kParityOffset] - 1;
    values.speed = buffer[kSpeedOffset] - 1;
    values.address = TwoHexDigits(buffer[kAddressOffset]);
    return values;
}

bool IsWritable(const QString& address, const QString& factoryNumber) {
    return address.size() == kAddressChars && IsHexDigit(address[0]) && IsHexDigit(address[1]) &&
           factoryNumber.size() == kFactoryChars;
}

void Fill(ConcentratorConfigBuffer& buffer, const ConfigValues& values) {
    buffer[kAddressOffset] =
        static_cast<std::uint8_t>(platform::ScanHex(values.address).value_or(0) & 0xFF);
    buffer[kSpeedOffset] = Code(values.speed);
    buffer[kParityOffset] = Code(values.parity);
    for (int k = 0; k < kInputs; ++k) {
        buffer[kConstantsOffset + k] = Code(values.constants[static_cast<std::size_t>(k)]);
    }
    for (int k = 0; k < kFactoryBytes; ++k) {
        const int high =
            2 * k < values.factoryNumber.size() ? DigitValue(values.factoryNumber[2 * k]) : 0;
        const int low = 2 * k + 1 < values.factoryNumber.size()
                            ? DigitValue(values.factoryNumber[2 * k + 1])
                            : 0;
        buffer[kFactoryOffset + k] = static_cast<std::uint8_t>((16 * high + low) & 0xFF);
    }
}

} // namespace concentrator
