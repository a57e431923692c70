// The unit texts of a Tervi meter, read through the meter service library.

#include "archive/CArchiwumZRMIII.h"
#include "archive/TerviLibrary.h"

#include <string>

namespace {

constexpr int kSegmentAFields = 9;
constexpr int kSegmentB1Fields = 16;
constexpr int kEnergyUnitField = 7;
constexpr int kFirstInputUnitField = 12;
constexpr int kFirstInputUnit = 3; // counterUnit1
constexpr int kInputs = 4;

// Index 5 gives 9600; any index outside 0..7 gives 2400.
int BaudRate(int baudIndex) {
    static constexpr int kRates[] = {300, 600, 1200, 2400, 4800, 9600, 14400, 19200};
    return baudIndex >= 0 && baudIndex < 8 ? kRates[baudIndex] : 2400;
}

// Index 2 gives 'N'; any index outside 0..4 gives 'E'.
char ParityLetter(int parityIndex) {
    static constexpr char kLetters[] = {'E', 'M', 'N', 'O', 'S'};
    return parityIndex >= 0 && parityIndex < 5 ? kLetters[parityIndex] : 'E';
}

// Any code other than 0 or 1, including a negative one, gives Gcal.
QString EnergyUnit(int code) {
    switch (code) {
    case 0:
        return QStringLiteral("kWh");
    case 1:
        return QStringLiteral("GJ");
    default:
        return QStringLiteral("Gcal");
    }
}

QString InputUnit(int code) {
    return code == 2 ? QStringLiteral("Wh") : QStringLiteral("l");
}

// Clears unit slot 0 (energy) and slots 3 to 6 (the four inputs), the slots a successful read
// would fill.
void ClearReadUnits(CJednostkiLicznika& units) {
    units.SetUnit(0, QString());
    for (int i = 0; i < kInputs; ++i) {
        units.SetUnit(kFirstInputUnit + i, QString());
    }
}

} // namespace

// Returns 1 only when the library refuses the serial or TCP settings. A missing function or a
// failed read returns 0 with the read units cleared.
int CArchiwumZRMIII::ReadUnitsTervi(int address, CJednostkiLicznika& units) {
    // The library has one connection and no lock: one conversation at a time in the program.
    const tervilib::Session session;
    // The reference is valid only while session lives, and the session holds the call mutex until
    // the function returns.
    const tervilib::Binding& library = session.Functions();
    const CKomunikacja& link = m_protocol.m_link;
    const bool serial = link.m_kind == kLinkSerial;
    const bool tcp = link.m_kind == kLinkTcp;
    // segmentRecv is always needed; a serial link also needs portSet, and a TCP link tcpipSet. Any
    // other link kind reads without setting a connection first.
    const bool bound = library.segmentRecv != nullptr &&
                       (serial ? library.portSet != nullptr : !tcp || library.tcpipSet != nullptr);
    if (!bound) {
        ClearReadUnits(units);
    } else {
        // Only the low byte is passed; for example, 0x1FA gives 250.
        const int meterAddress = address & 0xFF;
        const int timeout = link.m_serial.answerTimeout;
        if (serial) {
            m_parityLetter = ParityLetter(link.m_serial.parityIndex);
            const int wake = link.m_serial.wakeUpMode == kWakeUpBreak ? 1 : 0;
            // portIndex 0 becomes COM1. The call passes scramble flag 1 and header-CRC flag 0.
            if (library.portSet(link.m_serial.portIndex + 1, BaudRate(link.m_serial.baudIndex),
                                m_parityLetter, wake, meterAddress, 1, 0, timeout) != 0) {
                return 1;
            }
        } else if (tcp) {
            // The member stream is emptied first, so text from an earlier call does not stay in
            // front of the address.
            m_addressStream.str(std::string());
            m_addressStream << link.m_tcp.octets[0] << '.' << link.m_tcp.octets[1] << '.'
                            << link.m_tcp.octets[2] << '.' << link.m_tcp.octets[3] << ':'
                            << link.m_tcp.port;
            const std::string text = m_addressStream.str();
            if (library.tcpipSet(text.c_str(), meterAddress, 1, 0, 0, timeout) != 0) {
                return 1;
            }
        }
        std::array<int, kSegmentAFields> segmentA{};
        std::array<int, kSegmentB1Fields> segmentB1{};
        // Segment B2 is not requested. B1 fields 12 to 15 fill input slots 3 to 6.
        if (library.segmentRecv(segmentA.data(), segmentB1.data(), nullptr) == 0) {
            units.SetUnit(0, EnergyUnit(segmentA[kEnergyUnitField]));
            for (int i = 0; i < kInputs; ++i) {
                units.SetUnit(
                    kFirstInputUnit + i,
                    InputUnit(segmentB1[static_cast<std::size_t>(kFirstInputUnitField + i)]));
            }
        } else {
            if (library.getLastError != nullptr) {
                // The library's own error text address is kept in m_libraryError before the units
                // are cleared.
                library.getLastError(&m_libraryError);
            }
            ClearReadUnits(units);
        }
    }
    // These fixed units are set on every path that returns 0, including the cleared ones, but not
    // when the settings are refused.
    units.temperatureUnit = QStringLiteral("C");
    units.powerUnit1 = QStringLiteral("kW");
    units.flowUnit = QStringLiteral("m3/h");
    return 0;
}
