/*
 * Decodes a received M-Bus long frame into display texts and numbers held in CAnalizaMBUS members.
 * AnalyzeFrame resets the per-frame counters and result arrays and reads the fixed header at
 * offsets from the first 0x68: address, CI, identification, manufacturer, version, medium, access
 * number and status. It then searches the whole buffer for a tagged value and walks the data
 * records. LayoutOf measures each record, and DecodeRecord, DecodeRecordWithDife or
 * DecodeRecordWithDifeChain route it by DIF and VIF into slots of the energy, volume, power, flow,
 * temperature, time and counter groups. Group counters and difeChainDepth carry state from record
 * to record within one frame. The CI field chooses the byte order of every multi-byte value, and
 * MbusBytes limits the received count to the buffer.
 */
#include "links/CAnalizaMBUS.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Frame positions from the first 0x68.
constexpr int kAddressPos = 5;
constexpr int kCiPos = 6;
constexpr int kIdPos = 7;
constexpr int kManufacturerPos = 11;
constexpr int kVersionPos = 13;
constexpr int kMediumPos = 14;
constexpr int kAccessPos = 15;
constexpr int kStatusPos = 16;
constexpr int kRecordsPos = 19;

// The CI field decides byte order for every multi-byte value: 0x72 is read from the last byte
// backwards, 0x76 in frame order. With any other CI, integer texts read 0, hex and character texts
// stay empty, and raw values stay 0.
constexpr std::uint8_t kCiLsbFirst = 0x72;
constexpr std::uint8_t kCiMsbFirst = 0x76;

// Function field of the DIF.
constexpr int kInstantaneous = 0x00;
constexpr int kMinimum = 0x20;
constexpr int kErrorState = 0x30;

// Data length in bytes by data-field code; 0xD (variable length) carries its length in its
// first data byte (see VariableLength).
constexpr int kVariableLengthCode = 0xD;
// Indexed by the low nibble of the DIF: 0x04 gives 4 bytes, 0x0C (8-digit BCD) also 4, and 0x0E
// gives 6.
constexpr std::array<int, 16> kDataLength = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, 0, 6, 0};

// Length of the data of a variable-length record by its LVAR byte (EN 13757-3), the LVAR byte
// included; -1 for a reserved or undefined LVAR, whose length is unknown.
int VariableLength(std::uint8_t lvar) {
    // For example, LVAR 0x03 gives 4 (itself and three characters), and 0xF0 gives 1 + 4 * 4 = 17.
    if (lvar <= 0xBF) {
        return 1 + lvar; // text
    }
    if ((lvar >= 0xC0 && lvar <= 0xC9) || (lvar >= 0xD0 && lvar <= 0xD9)) {
        return 1 + (lvar & 0x0F); // positive or negative BCD
    }
    if (lvar >= 0xE0 && lvar <= 0xEF) {
        return 1 + (lvar - 0xE0); // binary
    }
    if (lvar >= 0xF0 && lvar <= 0xFA) {
        return 1 + 4 * (lvar - 0xEC); // binary in four-byte steps
    }
    return -1;
}

// DIF of the idle filler: one byte with no VIF or data, passed over (EN 13757-3). Every other
// special-function DIF (0x0F, 0x1F: manufacturer-specific data to the end) ends the records.
constexpr std::uint8_t kIdleFiller = 0x2F;

constexpr int kGroupSlots = 3;

// Records with codes 0, 5, 8, 0xD and 0xF are walked over by length only; they are never passed to
// the decoders.
bool IsDecodedCode(int code) {
    return code != 0x0 && code != 0x5 && code != 0x8 && code != 0xD && code != 0xF;
}

// Codes up to 7 are binary; the decoded codes above 8 (9 to 0xC and 0xE) are BCD.
bool IsIntegerCode(int code) {
    return code <= 0x7;
}

// The function field is bits 4 and 5 of the DIF: 0x00 instantaneous, 0x10 maximum, 0x20 minimum,
// 0x30 error state.
bool InstantOrError(int function) {
    return function == kInstantaneous || function == kErrorState;
}

// 10^shift, exact for the powers of ten a record can carry.
double PowerOfTen(int shift) {
    double p = 1.0;
    for (int i = 0; i < std::abs(shift); ++i) {
        p *= 10.0;
    }
    return p;
}

// A printf-style pattern: 3 gives "%.3f".
QString NumberFormatOf(int decimals) {
    return QStringLiteral("%.%1f").arg(decimals);
}

QString FormatNumber(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    CAnalizaMBUS::DotToComma(text);
    return text;
}

// Two lower-case hex digits: 0x0A gives "0a".
QString Hex2(std::uint8_t byte) {
    return QStringLiteral("%1").arg(int{byte}, 2, 16, QLatin1Char('0'));
}

// Slot of the next record of a three-slot group: the count moves on past a slot that already
// holds a text. -1 when the group is full.
int NextGroupSlot(std::span<const QString> texts, std::int32_t& count) {
    if (count >= 0 && count < kGroupSlots && !texts[static_cast<std::size_t>(count)].isEmpty()) {
        ++count;
    }
    return count >= 0 && count < kGroupSlots ? count : -1;
}

template <std::size_t N> bool InRange(int slot) {
    return slot >= 0 && slot < static_cast<int>(N);
}

constexpr QLatin1String kUnitKwh(" [KWh]: ");
constexpr QLatin1String kUnitMwh(" [MWh]: ");
constexpr QLatin1String kUnitGj(" [GJ]: ");
constexpr QLatin1String kUnitGjChain(" [GJ] : ");
constexpr QLatin1String kUnitGcal(" [Gcal]: ");
constexpr QLatin1String kUnitKw(" [kW]: ");
constexpr QLatin1String kUnitMw(" [MW]: ");
constexpr QLatin1String kUnitKwReset(" [kW] : ");
constexpr QLatin1String kCounterKwh("[KWh]:");
constexpr QLatin1String kCounterMwh("[MWh]:");
constexpr QLatin1String kCounterM3("[m3]:");
constexpr QLatin1String kErrorSuffix(" (!)");

// Scaling of one record: the value is raw * 10^shift, shown with `decimals` decimals.
struct Scale {
    int shift = 0;
    int decimals = 0;
};

// VIF 0x00–0x07 is 10^(n-3) Wh for n = vif & 7, shown in kWh, or in MWh for n = 7. VIF 0x03 gives
// shift -3 and 3 decimals, so raw 12345 is 12.345 kWh; 0x07 gives shift -2 and 2 decimals.
Scale EnergyWhScale(int vif) {
    const int e = (vif & 7) - 3;
    const int divisor = (vif & 7) < 7 ? 3 : 6;
    return {e - divisor, divisor - e};
}

// VIF 0x08–0x0F is 10^n J, shown in GJ: 0x0E (n = 6, MJ) gives shift -3 and 3 decimals.
Scale EnergyJScale(int vif) {
    const int e = vif & 7;
    return {e - 9, 9 - e};
}

// 10^(n-6) m3 for volume and m3/h for flow: 0x13 (litres) gives shift -3 and 3 decimals, and 0x16
// gives shift 0.
Scale VolumeScale(int vif) {
    const int e = (vif & 7) - 6;
    return {e, std::abs(e)};
}

// 10^(n-3) W, shown in kW, or in MW from n = 6: 0x2B gives shift -3 and 3 decimals in kW; 0x2E
// gives shift -3 in MW.
Scale PowerScale(int vif) {
    const int e = (vif & 7) - 3;
    const int divisor = (vif & 7) < 6 ? 3 : 6;
    return {e - divisor, divisor - e};
}

// 10^(n-3) °C for the two low bits n: 0x59 gives shift -2 and 2 decimals.
Scale TemperatureScale(int vif) {
    const int e = (vif & 3) - 3;
    return {e, std::abs(e)};
}

QLatin1String EnergyWhUnit(int vif) {
    return (vif & 7) < 7 ? kUnitKwh : kUnitMwh;
}
QLatin1String EnergyCounterUnit(int vif) {
    return (vif & 7) < 7 ? kCounterKwh : kCounterMwh;
}
QLatin1String PowerUnit(int vif) {
    return (vif & 7) < 6 ? kUnitKw : kUnitMw;
}

// Counter slot of a volume record by the tariff and subunit bits of its DIFE.
int VolumeCounterOf(int dife) {
    const int t = (dife >> 4) & 7;
    return t >= 1 && t <= 3 ? t - 1 : 3;
}

// How a record lies in the frame, from its DIF on.
struct RecordLayout {
    int difes = 0;    // DIFE bytes
    int vifBytes = 1; // VIF, VIFEs and the length and text of a plain-text unit
    bool decodable = false;
};

// Walks the DIFE and VIFE chains of the record at `at` (EN 13757-3) and tells whether the
// record has a form the decoder reads: at most two DIFEs, and a VIF with no VIFE, or 0xFD or
// 0xFC followed by their one VIFE (0xFD repeated before it).
RecordLayout LayoutOf(const MbusBytes& bytes, std::int64_t at) {
    RecordLayout layout;
    // The DIF's extension bit starts the DIFE chain; each DIFE with its own extension bit set adds
    // one more.
    if (bytes[at] & 0x80) {
        do {
            ++layout.difes;
        } while ((bytes[at + layout.difes] & 0x80) && at + layout.difes < bytes.size());
    }
    const std::int64_t vifAt = at + 1 + layout.difes;
    const std::uint8_t vif = bytes[vifAt];
    // A plain-text VIF (0x7C or 0xFC) is followed by a length byte and that many characters,
    // counted into vifBytes before any VIFE: length 3 gives vifBytes 5.
    if ((vif & 0x7F) == 0x7C) {
        layout.vifBytes += 1 + bytes[vifAt + 1];
    }
    int vifes = 0;
    bool onlyRepeatedFd = true;
    bool extended = (vif & 0x80) != 0;
    // The extension bit of the VIF, then of each VIFE, decides whether another VIFE follows;
    // extended stays true when the data ends first.
    while (extended && vifAt + layout.vifBytes < bytes.size()) {
        const std::uint8_t vife = bytes[vifAt + layout.vifBytes];
        extended = (vife & 0x80) != 0;
        if (extended && vife != 0xFD) {
            onlyRepeatedFd = false;
        }
        ++layout.vifBytes;
        ++vifes;
    }
    const bool plainVif = (vif & 0x80) == 0 && vif != 0x7C;
    // 0xFD and 0xFC records are read only with at most one DIFE, a chain that ended inside the
    // data, and 0xFD as every VIFE but the last.
    const bool extensionVif = (vif == 0xFD || vif == 0xFC) && vifes >= 1 && !extended &&
                              onlyRepeatedFd && layout.difes <= 1;
    // For example, DIF 0x04 with VIF 0x13 has no DIFE, vifBytes 1, and is decodable.
    layout.decodable = layout.difes <= 2 && (plainVif || extensionVif);
    return layout;
}

} // namespace

// A negative count becomes 0, and one beyond the buffer becomes its size; the INT_MAX / 2 cap
// keeps record positions within int.
MbusBytes::MbusBytes(std::span<const std::uint8_t> buffer, int received)
    : buffer_(buffer), size_(std::clamp<std::int64_t>(
                           received, 0, std::min<std::int64_t>(buffer.size(), INT_MAX / 2))) {}

CAnalizaManager::CAnalizaManager() {
    errorLabels[0] = QStringLiteral("E 2 : ");
    errorLabels[1] = QStringLiteral("E 3 : ");
    errorLabels[2] = QStringLiteral("E 4 : ");
    errorLabels[3] = QStringLiteral("E 5 : ");
}

void CAnalizaMBUS::DotToComma(QString& text) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        text[dot] = QLatin1Char(',');
    }
}

// Bits 1–7 are listed by their values, bit 0 is not: 0x06 gives "2, 4", and 0x01 alone gives the
// empty text.
QString CAnalizaMBUS::ErrorFlagList(std::uint8_t flags) {
    if (flags == 0) {
        return QStringLiteral("0");
    }
    QString list;
    for (int bit = 1; bit < 8; ++bit) {
        if (flags & (1 << bit)) {
            list += QString::number(1 << bit) + QStringLiteral(", ");
        }
    }
    list.chop(2);
    return list;
}

void CAnalizaMBUS::AnalyzeFrame(std::span<const std::uint8_t> buffer, int frameOffset,
                                int received) {
    const MbusBytes bytes(buffer, received);
    // Group counters and temperature slots start afresh for each frame; flow temperatures fill
    // slots from 3, return temperatures from 0.
    flowCount = 0;
    powerCount = 0;
    volumeCount = 0;
    energyCount = 0;
    returnTempSlot = 0;
    tariffEnergyCount = 0;
    difeChainDepth = 0;
    counterIndex = 0;
    flowTempSlot = 3;
    // Stays set until the first energy or volume record with one DIFE has been stored;
    // StoreEnergyWithDife reads it.
    firstDifeRecord = 1;
    ResetResults();
    DecodeHeader(bytes, frameOffset);
    DecodeStatus(bytes, frameOffset);
    FindTaggedValue(bytes);
    // Records are walked only from a non-negative offset.
    if (frameOffset < 0) {
        return;
    }
    int position = 0;
    // The last two received bytes, the checksum and stop byte of the long frame, are never taken
    // as a record.
    while (std::int64_t{frameOffset} + kRecordsPos + position < bytes.size() - 2) {
        const std::int64_t at = std::int64_t{frameOffset} + kRecordsPos + position;
        const std::uint8_t dif = bytes[at];
        const int code = dif & 0x0F;
        if (dif == kIdleFiller) {
            ++position;
            continue;
        }
        if (code == 0x0F) {
            break;
        }
        const RecordLayout layout = LayoutOf(bytes, at);
        int length = kDataLength[static_cast<std::size_t>(code)];
        if (code == kVariableLengthCode) {
            // Passed over by its real length; a length that is unknown or runs past the data
            // ends the records.
            const std::int64_t data = at + 1 + layout.difes + layout.vifBytes;
            length = VariableLength(bytes[data]);
            if (length < 0 || data + length > bytes.size() - 2) {
                break;
            }
        }
        // The next record follows the DIF, the DIFEs, the VIF part and the data: DIF 0x04 with VIF
        // 0x13 at position 0 gives next 6.
        const std::int64_t next =
            std::int64_t{position} + 1 + layout.difes + layout.vifBytes + length;
        // Undecodable records are only stepped over; with two or more DIFEs, only 8-digit BCD
        // (code 0xC) is decoded.
        if (layout.decodable && IsDecodedCode(code)) {
            const bool integer = IsIntegerCode(code);
            // A copy, because the decoders may move their position past 0xFD or a plain text; the
            // walk itself goes by next.
            int recordPosition = position;
            // Start adds this depth, so data reads skip the DIFEs; it is zeroed again before the
            // next record.
            difeChainDepth = layout.difes;
            if (layout.difes == 0) {
                DecodeRecord(bytes, frameOffset, recordPosition, length, integer);
            } else if (layout.difes == 1) {
                DecodeRecordWithDife(bytes, frameOffset, recordPosition, length, integer);
            } else if (code == 0xC) {
                DecodeRecordWithDifeChain(bytes, frameOffset, recordPosition, length, integer);
            }
            difeChainDepth = 0;
        }
        // next is below the size, which MbusBytes caps at INT_MAX / 2, so the cast cannot
        // overflow.
        if (next >= bytes.size()) {
            break;
        }
        position = static_cast<int>(next);
    }
}

void CAnalizaMBUS::ResetResults() {
    fabricationNumberText.clear();
    dateText.clear();
    // Only unitTexts[4] gets a default here; the other unit texts keep what an earlier frame set
    // until a record replaces them.
    unitTexts[4] = kUnitKwReset;
    auto clear = [](auto& texts, auto& values) {
        for (auto& t : texts) {
            t.clear();
        }
        values.fill(0.0);
    };
    clear(timeTexts, timeValues);
    clear(flowTexts, flowValues);
    clear(counterTexts, counterValues);
    for (auto& unit : counterUnits) {
        unit.clear();
    }
    clear(powerTexts, powerValues);
    clear(temperatureTexts, temperatureValues);
    for (auto& text : headerTexts) {
        text.clear();
    }
    clear(energyTexts, energyValues);
    clear(volumeTexts, volumeValues);
    clear(inputTexts, inputValues);
}

// The identification and manufacturer are printed most significant byte first in either byte
// order. For an unknown CI both stay empty, so the meter kind becomes kMeterKindOther.
void CAnalizaMBUS::DecodeHeader(const MbusBytes& bytes, int frameOffset) {
    const auto at = [&](int pos) { return bytes[std::int64_t{frameOffset} + pos]; };
    ci_ = at(kCiPos);
    if (ci_ == kCiMsbFirst) {
        for (int i = 0; i < 4; ++i) {
            headerTexts[0] += Hex2(at(kIdPos + i));
        }
        headerTexts[1] = Hex2(at(kManufacturerPos)) + Hex2(at(kManufacturerPos + 1));
    } else if (ci_ == kCiLsbFirst) {
        for (int i = 3; i >= 0; --i) {
            headerTexts[0] += Hex2(at(kIdPos + i));
        }
        headerTexts[1] = Hex2(at(kManufacturerPos + 1)) + Hex2(at(kManufacturerPos));
    }
    const std::uint8_t address = at(kAddressPos);
    // headerTexts[4] is the address in hex, [5] the address in decimal with two digits, and [6]
    // the access number in hex without padding.
    headerTexts[4] = Hex2(address);
    headerTexts[5] = QStringLiteral("%1").arg(int{address}, 2, 10, QLatin1Char('0'));
    headerTexts[6] = QString::number(int{at(kAccessPos)}, 16);

    const std::uint8_t version = at(kVersionPos);
    const std::uint8_t medium = at(kMediumPos);
    const std::uint8_t status = at(kStatusPos);
    // The manufacturer text, in Hex2's lower case, picks the meter kind; the version, medium and
    // status texts are set only for the two codes compared.
    if (headerTexts[1] == QLatin1String("0000")) {
        meterKind = kMeterKindZeroCode;
        headerTexts[2] = QString::number(int{version});
        // Any other medium prints as 0, its hex digits and h: 0x07 gives "07h".
        headerTexts[3] = medium == 0x04 ? QStringLiteral("ciepłomierz")
                                        : QStringLiteral("0%1h").arg(int{medium}, 0, 16);
        headerTexts[7] = QString::number(int{status}, 16);
    } else if (headerTexts[1] == QLatin1String("3a4f")) {
        meterKind = kMeterKindMaker;
        // The top three bits of the version pick a name; other versions print in decimal.
        switch (version & 0xE0) {
        case 0x40:
            headerTexts[2] = QStringLiteral("TERVI");
            break;
        case 0x20:
            headerTexts[2] = QStringLiteral("ZRM");
            break;
        default:
            headerTexts[2] = QString::number(int{version});
        }
        switch (medium) {
        case 0x0C:
            headerTexts[3] = QStringLiteral("ciepło zasilanie");
            break;
        case 0x04:
            headerTexts[3] = QStringLiteral("ciepło powrót");
            break;
        case 0x0B:
            headerTexts[3] = QStringLiteral("chłodzenie zasilanie");
            break;
        case 0x0A:
            headerTexts[3] = QStringLiteral("chłodzenie powrót");
            break;
        default:
            headerTexts[3] = Hex2(medium) + QLatin1Char('h');
        }
        headerTexts[7] = status == 0 ? QStringLiteral("brak") : QStringLiteral("wystąpił");
    } else {
        meterKind = kMeterKindOther;
    }
}

void CAnalizaMBUS::DecodeStatus(const MbusBytes& bytes, int frameOffset) {
    // Weights added for each set status bit; bits 0 and 1 add nothing. Status 0x0C (bits 2 and 3)
    // gives 128 + 16 = 144.
    static constexpr std::array<int, 8> kBitValues = {0, 0, 128, 16, 256, 8, 4, 2};
    const std::uint8_t status = bytes[std::int64_t{frameOffset} + kStatusPos];
    int code = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (status & (1 << bit)) {
            code += kBitValues[static_cast<std::size_t>(bit)];
        }
    }
    statusCodeText = QString::number(code);
    // errorCodeText starts as this number; a record with VIFE 0x17 later replaces it with a flag
    // list.
    errorCodeText = statusCodeText;
}

// Scans the whole received data from byte 0, not from the frame, for 0x04 0x7E. It takes the next
// four bytes most significant first, whatever the CI, as a signed 32-bit number. Only the first
// match counts, and a 0x7E record met in the walk replaces the text.
void CAnalizaMBUS::FindTaggedValue(const MbusBytes& bytes) {
    taggedValueText = QStringLiteral("0");
    for (std::int64_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0x04 && bytes[i + 1] == 0x7E) {
            std::uint32_t value = 0;
            for (int k = 2; k < 6; ++k) {
                value = (value << 8) | bytes[i + k];
            }
            taggedValueText = QString::number(static_cast<std::int32_t>(value));
            return;
        }
    }
}

// Absolute offset of a record byte: skip 1 is the VIF, skip 2 the first data byte, and skip 3 the
// byte after a text length. difeChainDepth moves all of them past the DIFEs.
std::int64_t CAnalizaMBUS::Start(int position, int frameOffset, int skip) const {
    return std::int64_t{frameOffset} + kRecordsPos + position + skip + difeChainDepth;
}

// Fields of up to four bytes print as signed 32-bit, longer ones as signed 64-bit. So FF FF
// (length 2) prints 65535, while four FF bytes print -1; an unknown CI prints 0.
QString CAnalizaMBUS::ValueToInteger(const MbusBytes& bytes, int length, int position,
                                     int frameOffset) {
    const std::int64_t start = Start(position, frameOffset, 2);
    std::uint64_t value = 0;
    if (ci_ == kCiLsbFirst) {
        for (int i = length - 1; i >= 0; --i) {
            value = (value << 8) | bytes[start + i];
        }
    } else if (ci_ == kCiMsbFirst) {
        for (int i = 0; i < length; ++i) {
            value = (value << 8) | bytes[start + i];
        }
    }
    valueText = length <= 4 ? QString::number(static_cast<std::int32_t>(value))
                            : QString::number(static_cast<std::int64_t>(value));
    return valueText;
}

QString CAnalizaMBUS::ValueToHex(const MbusBytes& bytes, int length, int position,
                                 int frameOffset) {
    const std::int64_t start = Start(position, frameOffset, 2);
    valueText.clear();
    if (ci_ == kCiLsbFirst) {
        for (int i = length - 1; i >= 0; --i) {
            valueText += Hex2(bytes[start + i]);
        }
    } else if (ci_ == kCiMsbFirst) {
        for (int i = 0; i < length; ++i) {
            valueText += Hex2(bytes[start + i]);
        }
    }
    return valueText;
}

// Reads the characters after a text length byte, one Latin-1 character per byte; with CI 0x72 the
// text comes out in reverse frame order.
QString CAnalizaMBUS::ValueToChars(const MbusBytes& bytes, int length, int position,
                                   int frameOffset) {
    const std::int64_t start = Start(position, frameOffset, 3);
    valueText.clear();
    if (ci_ == kCiLsbFirst) {
        for (int i = length - 1; i >= 0; --i) {
            valueText += QChar(bytes[start + i]);
        }
    } else if (ci_ == kCiMsbFirst) {
        for (int i = 0; i < length; ++i) {
            valueText += QChar(bytes[start + i]);
        }
    }
    return valueText;
}

// Sets rawValue from the record's data and, as a side effect, valueText: decimal for integer
// codes, hex digits for BCD. The date and fabrication number use that text.
void CAnalizaMBUS::ReadValue(const MbusBytes& bytes, int length, int position, int frameOffset,
                             bool integer) {
    const std::int64_t start = Start(position, frameOffset, 2);
    // Byte i counted from the most significant one.
    const auto byteAt = [&](int i) {
        return ci_ == kCiLsbFirst ? bytes[start + length - 1 - i] : bytes[start + i];
    };
    rawValue = 0;
    if (integer) {
        ValueToInteger(bytes, length, position, frameOffset);
        // An unknown CI or a length outside 1–8 leaves rawValue at 0.
        if ((ci_ != kCiLsbFirst && ci_ != kCiMsbFirst) || length <= 0 || length > 8) {
            return;
        }
        // Two's complement of the field's own length (EN 13757-3 type B): the top bit of the
        // most significant byte is the sign.
        std::uint64_t value = 0;
        for (int i = 0; i < length; ++i) {
            value = (value << 8) | byteAt(i);
        }
        const int unused = 64 - 8 * length;
        // Shifting the field to the top and back spreads its sign: 2 bytes FE FF with CI 0x72 give
        // 0xFFFE, then -2.
        rawValue = static_cast<std::int64_t>(value << unused) >> unused;
        return;
    }
    ValueToHex(bytes, length, position, frameOffset);
    if (ci_ != kCiLsbFirst && ci_ != kCiMsbFirst) {
        return;
    }
    // BCD digits, most significant first. A most significant digit 0xF makes the number the
    // negative of the other digits (EN 13757-3); any other digit above 9 ends the number.
    const bool negative = length > 0 && (byteAt(0) >> 4) == 0xF;
    // For example, with CI 0x72, bytes 34 12 give 1234, and 34 F2 give -234.
    for (int n = negative ? 1 : 0; n < 2 * length; ++n) {
        const std::uint8_t byte = byteAt(n / 2);
        const int digit = n % 2 == 0 ? byte >> 4 : byte & 0x0F;
        if (digit > 9) {
            break;
        }
        rawValue = rawValue * 10 + digit;
    }
    if (negative) {
        rawValue = -rawValue;
    }
}

// Stores the scaled number in value and the pattern for decimals in numberFormat, and returns its
// comma text: raw 12345 with shift -3 and 3 decimals gives 12.345 and "12,345".
QString CAnalizaMBUS::ScaledText(int shift, int decimals, double& value) {
    const double raw = static_cast<double>(rawValue);
    value = shift < 0 ? raw / PowerOfTen(shift) : raw * PowerOfTen(shift);
    numberFormat = NumberFormatOf(decimals);
    return FormatNumber(value, decimals);
}

void CAnalizaMBUS::DecodeRecord(const MbusBytes& bytes, int frameOffset, int& position, int length,
                                bool integer) {
    const std::int64_t at = std::int64_t{frameOffset} + kRecordsPos + position;
    const int function = bytes[at] & 0x30;
    const std::uint8_t vif = bytes[at + 1];
    const auto read = [&] { ReadValue(bytes, length, position, frameOffset, integer); };
    // Error-state values get " (!)" on power, flow and temperature texts; energy and volume texts
    // go without it.
    const QLatin1String suffix = function == kErrorState ? kErrorSuffix : QLatin1String();

    // Moving position by one makes Start(position, 1) the VIFE, and data reads skip it.
    if (vif == 0xFD) {
        ++position;
        DecodeVifExtension(bytes, frameOffset, position, length, integer, false);
    } else if ((vif & 0x70) == 0 && InstantOrError(function)) {
        read();
        const int slot = NextGroupSlot(energyTexts, energyCount);
        if (slot < 0) {
            return;
        }
        const bool joule = (vif & 0x08) != 0;
        const Scale scale = joule ? EnergyJScale(vif) : EnergyWhScale(vif);
        energyTexts[slot] = ScaledText(scale.shift, scale.decimals, energyValues[slot]);
        unitTexts[0] = joule ? kUnitGj : EnergyWhUnit(vif);
    } else if (vif == 0xFC) {
        DecodePlainTextUnit(bytes, frameOffset, position, length, integer);
    } else if ((vif & 0x78) == 0x10 && InstantOrError(function)) {
        read();
        StoreVolume(vif);
    } else if ((vif & 0x78) == 0x28 && InstantOrError(function)) {
        read();
        const int slot = NextGroupSlot(powerTexts, powerCount);
        if (slot < 0) {
            return;
        }
        const Scale scale = PowerScale(vif);
        powerTexts[slot] = ScaledText(scale.shift, scale.decimals, powerValues[slot]) + suffix;
        unitTexts[2] = PowerUnit(vif);
    } else if ((vif & 0x78) == 0x38 && function != kMinimum) {
        read();
        const int slot = NextGroupSlot(flowTexts, flowCount);
        if (slot < 0) {
            return;
        }
        const Scale scale = VolumeScale(vif);
        flowTexts[slot] = ScaledText(scale.shift, scale.decimals, flowValues[slot]) + suffix;
    } else if (((vif & 0x7C) == 0x58 || (vif & 0x7C) == 0x5C) && function != kMinimum) {
        // 0x58–0x5B are flow temperatures and 0x5C–0x5F return temperatures; each advances its own
        // slot through the same seven entries, up to slot 6.
        std::int32_t& slot = (vif & 0x7C) == 0x58 ? flowTempSlot : returnTempSlot;
        if (!InRange<7>(slot)) {
            return;
        }
        read();
        const Scale scale = TemperatureScale(vif);
        temperatureTexts[slot] =
            ScaledText(scale.shift, scale.decimals, temperatureValues[slot]) + suffix;
        ++slot;
    } else if ((vif & 0x7C) == 0x60 && InstantOrError(function)) {
        read();
        const Scale scale = TemperatureScale(vif);
        temperatureTexts[6] = ScaledText(scale.shift, scale.decimals, temperatureValues[6]);
    } else if ((vif & 0x7C) == 0x20 || (vif & 0x7C) == 0x24) {
        if (!InstantOrError(function)) {
            return;
        }
        read();
        const int slot = function == kInstantaneous ? 0 : 2;
        timeTexts[slot] = ScaledText(0, 0, timeValues[slot]);
    } else if ((vif & 0x7C) == 0x6C && meterKind == kMeterKindZeroCode) {
        read();
        QString date = valueText;
        date.insert(std::min<qsizetype>(4, date.size()), QLatin1Char('-'));
        date.insert(std::min<qsizetype>(7, date.size()), QLatin1Char('-'));
        dateText = date;
    } else if (vif == 0x6C) {
        const std::int64_t data = Start(position, frameOffset, 2);
        const std::uint8_t b0 = bytes[data];
        const std::uint8_t b1 = bytes[data + 1];
        const int day = b0 & 0x1F;
        const int month = (b1 & 0x0F) == 15 ? 0 : b1 & 0x0F;
        const int year = 2000 + (b1 >> 4) * 8 + (b0 >> 5);
        dateText = QStringLiteral("%1-%2-%3")
                       .arg(year)
                       .arg(month, 2, 10, QLatin1Char('0'))
                       .arg(day, 2, 10, QLatin1Char('0'));
    } else if (vif == 0x78) {
        // The fabrication number is kept as read: hex digits for BCD, decimal for binary.
        read();
        fabricationNumberText = valueText;
    } else if (vif == 0x7E) {
        read();
        // A signed number like the one the search finds; BCD keeps its digits.
        taggedValueText = integer ? QString::number(rawValue) : valueText;
    }
}

// Handles records with one DIFE, whose data lies one byte further on through difeChainDepth. The
// first energy or volume record stored here clears firstDifeRecord, which changes where a later
// energy record with DIFE 0x20 goes.
void CAnalizaMBUS::DecodeRecordWithDife(const MbusBytes& bytes, int frameOffset, int& position,
                                        int length, bool integer) {
    const std::int64_t at = std::int64_t{frameOffset} + kRecordsPos + position;
    const int function = bytes[at] & 0x30;
    const std::uint8_t dife = bytes[at + 1];
    const std::uint8_t vif = bytes[at + 2];
    const auto read = [&] { ReadValue(bytes, length, position, frameOffset, integer); };

    // A 0xFD record with a DIFE is stepped over; nothing is decoded.
    if (vif == 0xFD) {
        ++position;
    } else if ((vif & 0x70) == 0 && InstantOrError(function)) {
        read();
        StoreEnergyWithDife(vif, dife);
        firstDifeRecord = 0;
    } else if (vif == 0xFC) {
        DecodePlainTextUnit(bytes, frameOffset, position, length, integer);
    } else if ((vif & 0x78) == 0x10 && InstantOrError(function)) {
        read();
        // DIFE 0x40 on a meter that is not of the zero-code kind fills the ordinary volume group.
        // Every other volume goes to the counter VolumeCounterOf picks and is copied to the inputs
        // too.
        if (meterKind != kMeterKindZeroCode && dife == 0x40) {
            StoreVolume(vif);
        } else {
            StoreVolumeCounter(vif, VolumeCounterOf(dife), true);
        }
        firstDifeRecord = 0;
    } else if ((vif & 0x7C) == 0x20 || (vif & 0x7C) == 0x24) {
        if (!InstantOrError(function)) {
            return;
        }
        read();
        timeTexts[3] = ScaledText(0, 0, timeValues[3]);
    } else if ((vif & 0x78) == 0x38 && dife == 0x1F) {
        read();
        const Scale scale = VolumeScale(vif);
        flowTexts[3] = ScaledText(scale.shift, scale.decimals, flowValues[3]);
    } else if ((vif & 0x78) == 0x28 && dife == 0x1F) {
        read();
        const Scale scale = PowerScale(vif);
        powerTexts[4] = ScaledText(scale.shift, scale.decimals, powerValues[4]);
        unitTexts[4] = PowerUnit(vif);
    }
}

// Reads only chains whose second DIFE is 0x10, with the VIF after it. Joule energy takes the next
// tariff slot from 3, watt-hour energy takes the next counter, and volume takes counter 3 without
// copying to the inputs.
void CAnalizaMBUS::DecodeRecordWithDifeChain(const MbusBytes& bytes, int frameOffset, int position,
                                             int length, bool integer) {
    const std::int64_t at = std::int64_t{frameOffset} + kRecordsPos + position;
    if (bytes[at + 2] != 0x10) {
        return;
    }
    const std::uint8_t vif = bytes[at + 3];
    if ((vif & 0x70) == 0) {
        ReadValue(bytes, length, position, frameOffset, integer);
        if (vif & 0x08) {
            const int slot = 3 + tariffEnergyCount;
            if (!InRange<20>(slot)) {
                return;
            }
            const Scale scale = EnergyJScale(vif);
            energyTexts[slot] = ScaledText(scale.shift, scale.decimals, energyValues[slot]);
            unitTexts[1] = kUnitGjChain;
            ++tariffEnergyCount;
        } else {
            StoreEnergyCounter(vif);
        }
    } else if ((vif & 0x78) == 0x10) {
        ReadValue(bytes, length, position, frameOffset, integer);
        StoreVolumeCounter(vif, 3, false);
    }
}

void CAnalizaMBUS::DecodePlainTextUnit(const MbusBytes& bytes, int frameOffset, int& position,
                                       int length, bool integer) {
    // The byte after VIF 0xFC is the text length; an integer code reads the text as a number of
    // that many bytes.
    const int textLength = bytes[Start(position, frameOffset, 2)];
    plainUnitText = integer ? ValueToInteger(bytes, textLength, position, frameOffset)
                            : ValueToChars(bytes, textLength, position, frameOffset);
    // Moves past the length byte and the text, so Start(position, 1) lands on the VIFE after the
    // text. With length 3 at position 0, the VIFE sits at +6 from the DIF, and position 5 gives 5
    // + 1.
    position += textLength + 2;
    DecodeVifExtension(bytes, frameOffset, position, length, integer, true);
}

void CAnalizaMBUS::DecodeVifExtension(const MbusBytes& bytes, int frameOffset, int& position,
                                      int length, bool integer, bool afterPlainText) {
    std::uint8_t vife = bytes[Start(position, frameOffset, 1)];
    while (vife == 0xFD) {
        ++position;
        vife = bytes[Start(position, frameOffset, 1)];
    }
    // After any 0xFD bytes, VIFE 0x17 takes the data byte after it as error flags. After a
    // plain-text unit, VIFEs 0x00–0x07 and 0x70–0x77 read a value that is stored as calorie
    // energy.
    if (vife == 0x17) {
        errorCodeText = ErrorFlagList(bytes[Start(position, frameOffset, 2)]);
    } else if (afterPlainText && ((vife & 0x78) == 0x70 || (vife & 0x78) == 0x00)) {
        ReadValue(bytes, length, position, frameOffset, integer);
        StoreCalorie(vife);
    }
}

// Joule energy takes tariff slot tariffEnergyCount, counted from 0 for DIFE 0x40 on a meter not of
// the zero-code kind and from 3 otherwise. The count is shared with the chain decoder and the
// watt-hour case below.
void CAnalizaMBUS::StoreEnergyWithDife(int vif, int dife) {
    const bool ordinarySlot = meterKind != kMeterKindZeroCode && dife == 0x40;
    if (vif & 0x08) {
        const int slot = ordinarySlot ? tariffEnergyCount : 3 + tariffEnergyCount;
        if (!InRange<20>(slot)) {
            return;
        }
        const Scale scale = EnergyJScale(vif);
        energyTexts[slot] = ScaledText(scale.shift, scale.decimals, energyValues[slot]);
        if (ordinarySlot) {
            unitTexts[0] = kUnitGj;
        }
        unitTexts[1] = kUnitGj;
        ++tariffEnergyCount;
        return;
    }
    const Scale scale = EnergyWhScale(vif);
    // DIFE 0x20 opens a tariff slot only while no DIFE energy or volume record has been stored;
    // the ordinarySlot branch writes slot tariffEnergyCount without advancing it.
    if (firstDifeRecord && dife == 0x20) {
        const int slot = 3 + tariffEnergyCount;
        if (!InRange<20>(slot)) {
            return;
        }
        energyTexts[slot] = ScaledText(scale.shift, scale.decimals, energyValues[slot]);
        unitTexts[1] = EnergyWhUnit(vif);
        ++tariffEnergyCount;
    } else if (ordinarySlot) {
        const int slot = tariffEnergyCount;
        if (!InRange<20>(slot)) {
            return;
        }
        energyTexts[slot] = ScaledText(scale.shift, scale.decimals, energyValues[slot]);
        unitTexts[0] = EnergyWhUnit(vif);
    } else {
        StoreEnergyCounter(vif);
    }
}

// Counters fill in order, up to four; numberFormats 3 to 6 keep each counter's pattern beside it.
void CAnalizaMBUS::StoreEnergyCounter(int vif) {
    const int k = counterIndex;
    if (!InRange<4>(k)) {
        return;
    }
    const Scale scale = EnergyWhScale(vif);
    counterTexts[k] = ScaledText(scale.shift, scale.decimals, counterValues[k]);
    counterUnits[k] = EnergyCounterUnit(vif);
    numberFormats[3 + k] = numberFormat;
    ++counterIndex;
}

void CAnalizaMBUS::StoreVolume(int vif) {
    const int slot = NextGroupSlot(volumeTexts, volumeCount);
    if (slot < 0) {
        return;
    }
    const Scale scale = VolumeScale(vif);
    volumeTexts[slot] = ScaledText(scale.shift, scale.decimals, volumeValues[slot]);
}

// counter is 0–3, from VolumeCounterOf or the fixed 3, so the four-entry counter arrays are
// indexed without a check. The value is mirrored into volume slot 3 + counter and, with withInput,
// into the inputs.
void CAnalizaMBUS::StoreVolumeCounter(int vif, int counter, bool withInput) {
    const Scale scale = VolumeScale(vif);
    counterIndex = static_cast<std::uint8_t>(counter);
    counterTexts[counter] = ScaledText(scale.shift, scale.decimals, counterValues[counter]);
    counterUnits[counter] = kCounterM3;
    numberFormats[3 + counter] = numberFormat;
    volumeTexts[3 + counter] = counterTexts[counter];
    volumeValues[3 + counter] = counterValues[counter];
    if (withInput) {
        inputTexts[counter] = counterTexts[counter];
        inputValues[counter] = counterValues[counter];
    }
}

void CAnalizaMBUS::StoreCalorie(int vife) {
    const int slot = NextGroupSlot(energyTexts, energyCount);
    if (slot < 0) {
        return;
    }
    // The VIFE's low bits give 10^(n-6), and the unit text picks the divisor: VIFE 0x06 with
    // "kcal" gives shift -6 and 6 decimals. An unknown unit leaves the slot's value unchanged and
    // only formats it.
    const int e = (vife & 7) - 6;
    const int decimals = 6 - e;
    int divisor = -1;
    if (plainUnitText == QLatin1String("cal") || plainUnitText == QLatin1String("kcal")) {
        divisor = 6;
    } else if (plainUnitText == QLatin1String("mcal")) {
        divisor = 3;
    } else if (plainUnitText == QLatin1String("gcal")) {
        divisor = 0;
    }
    if (divisor >= 0) {
        double value = 0.0;
        ScaledText(e - divisor, decimals, value);
        energyValues[slot] = value;
    }
    numberFormat = NumberFormatOf(decimals);
    energyTexts[slot] = FormatNumber(energyValues[slot], decimals);
    unitTexts[0] = kUnitGcal;
}
