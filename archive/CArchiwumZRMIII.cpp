/*
 * Identifies an older-family meter by its firmware version, maps that version to one of four
 * memory variants and reads the archive counts, the newest-entry pointers with their counters, and
 * the unit codes that set the scale factors and unit texts. Every request goes through m_protocol,
 * whose link OpenLink opens. The results stay in the reader's members (m_lastStatus, m_ranges,
 * m_boundsV4, the m_newest pointers, the scales and m_units) for the archive readers to use.
 * ReadMeterInfoZRM and ReadMeterInfoV4 pair a pointer or bounds read with the units read and copy
 * the results out.
 */
#include "archive/CArchiwumZRMIII.h"

#include "archive/ArchiveBcd.h"
#include "platform/Dialog.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/SafeFormat.h"
#include "platform/Tick.h"
#include "shell/CMatrix.h"

#include <algorithm>
#include <locale>
#include <optional>

namespace {

const QString kTab5 = QStringLiteral("TAB5");

constexpr unsigned kPauseAfterOpenMs = 300;
constexpr unsigned kPauseBeforeInfoMs = 100;
constexpr int kPointerBlockBytes = 128;
// Twelve bytes hold exactly the six little-endian words of m_boundsV4.
constexpr int kBoundsBytes = 12;
constexpr int kPointerSlots = 7;
constexpr int kSlotSize = 16;
// A pointer slot counts as unused when this byte of it holds 0xFF.
constexpr int kSlotEmptyByte = 14;

struct VariantVersions {
    int variant;
    std::initializer_list<const char*> versions;
};

// SelectMemoryVariant compares the version text exactly and takes the first match, so "1.0" gives
// variant 1 but "1.00" gives no variant.
const VariantVersions kVariants[] = {
    {1,
     {"1.0", "1.1", "1.2", "1.3", "1.6", "1.7", "4.0", "4.1", "4.3", "4.4", "5.0", "6.0", "6.1",
      "7.0", "7.2", "7.5", "9.0", "9.5"}},
    {2, {"6.2"}},
    {3, {"1.8", "4.2"}},
    {4, {"2.0", "2.1", "2.5", "2.6", "4.5", "4.6", "4.8", "4.9"}},
};

// Every code from 0 to 8 gives GJ; other codes are named only when odd, e.g. 11 gives kWh, 13
// gives MWh and 10 gives "?".
QString EnergyText(std::uint8_t code) {
    if (code <= 8) {
        return QStringLiteral("GJ");
    }
    if (code == 9 || code == 11) {
        return QStringLiteral("kWh");
    }
    if (code == 13 || code == 15) {
        return QStringLiteral("MWh");
    }
    return QStringLiteral("?");
}

// Codes up to 8 mean a volume counter (m3); above that the counter shares the energy text, e.g. 15
// gives MWh.
QString CounterText(std::uint8_t code) {
    return code <= 8 ? QStringLiteral("m3") : EnergyText(code);
}

QString PowerText(std::uint8_t code) {
    switch (code) {
    case 1:
    case 3:
    case 9:
    case 11:
        return QStringLiteral("kW");
    case 5:
    case 7:
    case 13:
    case 15:
        return QStringLiteral("MW");
    default:
        return QStringLiteral("?");
    }
}

struct EnergyScales {
    double a, b, c;
};

// The three scales of an energy channel's unit code; empty for a code outside the table.
std::optional<EnergyScales> EnergyScalesOf(std::uint8_t code) {
    switch (code) {
    case 1:
        return EnergyScales{0.001, 0.01, 0.001};
    case 3:
        return EnergyScales{0.01, 0.1, 0.01};
    case 5:
        return EnergyScales{0.1, 0.001, 0.1};
    case 7:
        return EnergyScales{1.0, 0.01, 1.0};
    case 9:
        return EnergyScales{0.1, 0.01, 0.001};
    case 11:
        return EnergyScales{1.0, 0.1, 0.01};
    case 13:
        return EnergyScales{0.01, 0.001, 0.1};
    case 15:
        return EnergyScales{0.1, 0.01, 1.0};
    default:
        return std::nullopt;
    }
}

// The scale of a counter's unit code, defined only for the eight odd codes 1 to 15; e.g. 9 gives
// 0.1. Empty leaves the caller's previous scale in place.
std::optional<double> CounterScaleOf(std::uint8_t code) {
    switch (code) {
    case 1:
        return 0.001;
    case 3:
    case 13:
        return 0.01;
    case 5:
    case 9:
    case 15:
        return 0.1;
    case 7:
    case 11:
        return 1.0;
    default:
        return std::nullopt;
    }
}

// A little-endian 16-bit word: bytes 0x34, 0x12 at offset and offset + 1 give 0x1234. The caller
// keeps offset + 1 inside data.
std::uint16_t Word(std::span<const std::uint8_t> data, int offset) {
    return static_cast<std::uint16_t>(data[static_cast<std::size_t>(offset)] |
                                      (data[static_cast<std::size_t>(offset) + 1] << 8));
}

} // namespace

// On TCP the wake-up mode plays no part; on a serial link any mode other than optical or break
// falls to the default and tries both families.
MeterFamilies FamiliesToTry(LinkKind kind, int wakeUpMode) {
    if (kind == kLinkTcp) {
        return MeterFamilies::TerviThenZrm;
    }
    switch (wakeUpMode) {
    case kWakeUpOptical:
        return MeterFamilies::ZrmOnly;
    case kWakeUpBreak:
        return MeterFamilies::TerviOnly;
    default:
        return MeterFamilies::TerviThenZrm;
    }
}

void ReadProgress::SetRange(int lower, int upper) const {
    if (page != nullptr) {
        page->SetRange(barId, lower, upper);
    }
}

void ReadProgress::SetPos(int pos) const {
    if (page != nullptr) {
        page->SetPos(barId, pos);
    }
}

void ReadProgress::SetStatus(const QString& text) const {
    if (page != nullptr) {
        page->SetItemText(kStatusLine, text);
    }
}

CArchiwumZRMIII::CArchiwumZRMIII(const SerialLinkSettings& serial, const TcpLinkSettings& tcp,
                                 LinkKind kind) {
    // The classic locale keeps locale-specific separators out of numbers written to the address
    // stream.
    m_addressStream.imbue(std::locale::classic());
    m_protocol.m_link.SetLink(serial, &tcp, kind);
    m_texts.SetFileName(theMatrix.languagePath);
}

CArchiwumZRMIII::~CArchiwumZRMIII() = default;

void CArchiwumZRMIII::CloseLink() {
    m_protocol.m_link.Close();
}

QString CArchiwumZRMIII::Tab5(int key) const {
    return m_texts.GetValue(key, kTab5);
}

void CArchiwumZRMIII::ShowEntryProgress(const ReadProgress& progress, int entry, int count) {
    m_progressText = platform::SafeFormat(Tab5(85), {entry, count});
    progress.SetStatus(m_progressText);
}

int CArchiwumZRMIII::OpenLink() {
    m_lastStatus = m_protocol.m_link.Open();
    return m_lastStatus;
}

// Negative protocol statuses pass through as they are; a short answer becomes PT_ERR_NO_ANSWER,
// e.g. 100 bytes when 128 are needed.
int CArchiwumZRMIII::ReadBlockOf(int address, int block, std::span<std::uint8_t> data, int needed) {
    int count = 0;
    const int status = m_protocol.ReadBlock(address, block, data, &count);
    if (status < 0) {
        return status;
    }
    // A shorter answer would leave the rest of the buffer from an earlier block.
    return count >= needed ? 0 : PT_ERR_NO_ANSWER;
}

// Clears m_archiveEnd first. The link stays open for the reads that follow, and
// SelectMemoryVariant's result is not checked, so an unknown version still returns 0.
int CArchiwumZRMIII::IdentifyZRM(int address) {
    m_archiveEnd = false;
    if (OpenLink() < 0) {
        return m_lastStatus;
    }
    // Gives the meter this pause after the link opens, before the first request.
    platform::PauseMs(kPauseAfterOpenMs);
    m_lastStatus = m_protocol.ReadVersion(address, m_versionText, m_dateText);
    if (m_lastStatus < 0) {
        return m_lastStatus;
    }
    SelectMemoryVariant();
    return 0;
}

int CArchiwumZRMIII::SelectMemoryVariant() {
    for (const auto& entry : kVariants) {
        for (const char* version : entry.versions) {
            if (m_versionText == QLatin1String(version)) {
                m_memoryVariant = entry.variant;
                return m_memoryVariant;
            }
        }
    }
    platform::MessageBox(nullptr, platform::SafeFormat(Tab5(87), {m_versionText, m_dateText}),
                         platform::ProgramName(), platform::mb::Ok);
    m_memoryVariant = -1;
    return -1;
}

// Unlike IdentifyZRM there is no pause after opening, and an unknown version ends the run with
// kArchiveBadArgument. Only a full run closes the link; on every failure it stays open.
int CArchiwumZRMIII::ReadRangesZRM(int address) {
    if (OpenLink() < 0) {
        return m_lastStatus;
    }
    m_lastStatus = m_protocol.ReadVersion(address, m_versionText, m_dateText);
    if (m_lastStatus < 0) {
        return m_lastStatus;
    }
    m_lastStatus = SelectMemoryVariant();
    if (m_lastStatus < 0) {
        return kArchiveBadArgument;
    }
    if (m_memoryVariant == 4) {
        m_lastStatus = ReadBoundsV4(address);
        if (m_lastStatus < 0) {
            return m_lastStatus;
        }
        // Variant 4 derives the counts from bounds words 2 and 4. For example, w2 = 100 and w4 =
        // 900 give 100 hourly entries, 800 daily entries and (4096 - 900) / 2 = 1598 monthly
        // entries.
        const int w2 = m_boundsV4[2];
        const int w4 = m_boundsV4[4];
        m_ranges.hourlyCount = static_cast<std::uint16_t>(w2);
        m_ranges.dailyCount = static_cast<std::uint16_t>(w4 - w2);
        m_ranges.monthlyCount = static_cast<std::uint16_t>((4096 - w4) / 2);
    } else {
        // Variants 1 to 3 have fixed archive sizes.
        m_ranges.hourlyCount = 52;
        m_ranges.dailyCount = 64;
        m_ranges.monthlyCount = 26;
    }
    // Variant 3 keeps 8 yearly entries; the others keep 16.
    m_ranges.yearlyCount = m_memoryVariant == 3 ? 8 : 16;
    CloseLink();
    return 0;
}

// The bounds go into m_blockBuffer, so that buffer's earlier contents are overwritten.
int CArchiwumZRMIII::ReadBoundsV4(int address) {
    const int status = ReadBlockOf(address, BLOCK_BOUNDS_V4, m_blockBuffer, kBoundsBytes);
    if (status < 0) {
        return status;
    }
    for (int i = 0; i < static_cast<int>(m_boundsV4.size()); ++i) {
        m_boundsV4[static_cast<std::size_t>(i)] = Word(m_blockBuffer, 2 * i);
    }
    return 0;
}

int CArchiwumZRMIII::ReadPointerBlockZRM(int address) {
    // A local buffer, so m_blockBuffer keeps what it held.
    std::array<std::uint8_t, kSegmentSize> data{};
    const int status = ReadBlockOf(address, BLOCK_POINTERS, data, kPointerBlockBytes);
    if (status < 0) {
        return status;
    }
    // The daily, monthly and yearly pointers are the last three words of the 128 bytes.
    m_newestDaily = Word(data, 122);
    m_newestMonthly = Word(data, 124);
    m_newestYearly = Word(data, 126);
    int slot = 0;
    // Searches from slot 6 down for the highest slot in use; when all seven are unused, slot 0 is
    // taken.
    for (int j = kPointerSlots - 1; j >= 0; --j) {
        if (data[static_cast<std::size_t>(kSlotSize * j + kSlotEmptyByte)] != 0xFF) {
            slot = j;
            break;
        }
    }
    const auto slotData = std::span<const std::uint8_t>(data).subspan(
        static_cast<std::size_t>(kSlotSize * slot), kSlotSize);
    // A slot holds the newest hourly pointer in word 0, then three 4-byte BCD counters at offsets
    // 2, 6 and 10.
    m_newestHourly = Word(slotData, 0);
    for (int c = 0; c < 3; ++c) {
        m_slotCounters.counters[static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(
            bcd::DecimalValue(slotData.subspan(static_cast<std::size_t>(2 + 4 * c), 4)));
    }
    // Byte 0 of the block, which is also the first byte of slot 0.
    m_slotCounters.firstByte = data[0];
    return 0;
}

int CArchiwumZRMIII::ReadUnitsZRM(int address) {
    const int status = m_protocol.ReadBlock36(address, m_parameterBlock);
    if (status < 0) {
        return status;
    }
    const auto code = [this](int offset) { return m_parameterBlock.Byte(offset); };
    m_units.longLayout = code(31) != 0 ? 1 : 0;
    if (const auto scales = EnergyScalesOf(code(32))) {
        m_scaleA1 = scales->a;
        m_scaleB1 = scales->b;
        m_scaleC1 = scales->c;
    }
    if (const auto scales = EnergyScalesOf(code(33))) {
        m_scaleA2 = scales->a;
        m_scaleB2 = scales->b;
        m_scaleC2 = scales->c;
    }
    double* const counterScales[] = {&m_scaleCounter1, &m_scaleCounter2, &m_scaleCounter3};
    // Code byte 34 + i sets counter scale i + 1; e.g. a code of 9 in byte 35 gives m_scaleCounter2
    // = 0.1.
    for (int i = 0; i < 3; ++i) {
        if (const auto scale = CounterScaleOf(code(34 + i))) {
            *counterScales[i] = *scale;
        }
    }
    m_units.energyUnit1 = EnergyText(code(32));
    m_units.energyUnit2 = EnergyText(code(33));
    m_units.volumeUnit = QStringLiteral("m3");
    m_units.counterUnit1 = CounterText(code(33));
    m_units.counterUnit2 = CounterText(code(34));
    m_units.counterUnit3 = CounterText(code(35));
    m_units.counterUnit4 = CounterText(code(36));
    m_units.flowUnit = QStringLiteral("m3/h");
    m_units.powerUnit1 = PowerText(code(32));
    m_units.powerUnit2 = PowerText(code(33));
    m_units.temperatureUnit = QStringLiteral("'C");
    return 0;
}

// The pointer block comes first and its counters reach info even when the units read then fails;
// units are copied out only after both reads succeed.
int CArchiwumZRMIII::ReadMeterInfoZRM(int address, MeterInfoZRM& info, CJednostkiLicznika& units) {
    platform::PauseMs(kPauseBeforeInfoMs);
    m_lastStatus = ReadPointerBlockZRM(address);
    if (m_lastStatus < 0) {
        return m_lastStatus;
    }
    info = m_slotCounters;
    m_lastStatus = ReadUnitsZRM(address);
    if (m_lastStatus < 0) {
        return m_lastStatus;
    }
    units.CopyFrom(m_units);
    return 0;
}

// The same as ReadMeterInfoZRM, with the bounds in place of the pointer block; there are no
// counters to copy out.
int CArchiwumZRMIII::ReadMeterInfoV4(int address, CJednostkiLicznika& units) {
    platform::PauseMs(kPauseBeforeInfoMs);
    m_lastStatus = ReadBoundsV4(address);
    if (m_lastStatus < 0) {
        return m_lastStatus;
    }
    m_lastStatus = ReadUnitsZRM(address);
    if (m_lastStatus < 0) {
        return m_lastStatus;
    }
    units.CopyFrom(m_units);
    return 0;
}
