// Feeds arbitrary meter bytes to the entry decoders of the older meter family: the hourly,
// daily and period archive entries and the entries of the error register with their pairing.
// Entries built from the input's values by the simulator's encoder must decode to those
// values.

#include "fuzz/FuzzArchiveInput.h"
#include "fuzz/FuzzSupport.h"

#include "archive/ArchiveTime.h"
#include "archive/CArchiwumZRMIII.h"
#include "archive/ErrorRegister.h"
#include "shell/CMatrix.h"
#include "sim/ArchiveMeterSim.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using fuzzsupport::Check;
namespace zrm = sim::zrm;

constexpr std::size_t kEntrySize = 16;

CArchiwumZRMIII* reader = nullptr;

// Archive entries as they come from the meter: no crash, no read outside the entry.
void DecodeEntries(std::span<const std::uint8_t> bytes) {
    CRekordCykluZRM cycle;
    reader->DecodeHourlyZRM(cycle, bytes);
    reader->DecodeDailyZRM(cycle, bytes);
    CRekordOkresuZRM period;
    reader->DecodePeriodZRM(period, bytes);
    // The exact sizes of the entries, from the input's start.
    for (const std::size_t size : {std::size_t{128}, std::size_t{256}}) {
        if (bytes.size() >= size) {
            const std::vector<std::uint8_t> entry(bytes.begin(), bytes.begin() + size);
            reader->DecodeDailyZRM(cycle, entry);
            reader->DecodePeriodZRM(period, entry);
        }
    }
}

// The error register: the input's 16-byte entries, newest first, as a read takes them.
void DecodeRegister(std::span<const std::uint8_t> bytes) {
    reader->ResetErrorRows();
    reader->m_pairRowCount = 0;
    const std::vector<std::uint8_t> block(bytes.begin(), bytes.end());
    const int entries = static_cast<int>(std::min<std::size_t>(
        block.size() / kEntrySize, static_cast<std::size_t>(CArchiwumZRMIII::kErrorRows)));
    for (int row = 0; row < entries; ++row) {
        reader->DecodeErrorEntryZRM(block, row * static_cast<int>(kEntrySize),
                                    static_cast<std::uint8_t>(row));
    }
    // Offsets and rows outside the register are refused.
    reader->DecodeErrorEntryZRM(block, static_cast<int>(block.size()), 0);
    reader->DecodeErrorEntryZRM(block, -1, 0);
    reader->DecodeErrorEntryZRM(block, 0, CArchiwumZRMIII::kErrorRows);
    Check(reader->m_pairRowCount <= CArchiwumZRMIII::kPairRows, "pair rows");
}

// A daily entry and an error-register entry of valid values, built by the simulator.
void RoundTrip(std::span<const std::uint8_t> bytes) {
    fuzzsupport::InputValues in(bytes);
    const int year = in.Between(0, 99);
    const int month = in.Between(1, 12);
    const int day = in.Between(1, 28);
    const int hour = in.Between(0, 23);
    zrm::Entry entry(128);
    entry.Date(2000 + year, month, day, hour);
    std::vector<std::uint32_t> values;
    for (int i = 0; i < 9; ++i) {
        values.push_back(static_cast<std::uint32_t>(in.Between(0, 99999999)));
        entry.Value(4 + 4 * static_cast<std::size_t>(i), 4, values.back());
    }
    for (int k = 0; k < 30; ++k) {
        values.push_back(static_cast<std::uint32_t>(in.Between(0, 9999)));
        entry.Value(40 + 2 * static_cast<std::size_t>(k), 2, values.back());
    }
    CRekordCykluZRM daily;
    Check(reader->DecodeDailyZRM(daily, entry.bytes()) == 0, "daily entry refused");
    Check(daily.time == archivetime::LocalTime(2000 + year, month, day, hour), "entry time");
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double value = static_cast<double>(values[i]);
        const QString expected =
            i < 21 ? QString::asprintf("%.3f", value) : QString::asprintf("%.1f", value * 0.1);
        Check(daily.texts[i] == expected, "entry value");
    }

    const auto code = static_cast<std::uint16_t>(in.Word32());
    const std::uint8_t event = in.Byte() & 1;
    const int minute = in.Between(0, 59);
    const auto energy = static_cast<std::uint32_t>(in.Between(0, 99999999));
    reader->ResetErrorRows();
    reader->m_pairRowCount = 0;
    reader->DecodeErrorEntryZRM(
        zrm::ErrorEntry(code, event, year, month, day, hour, minute, energy), 0, 0);
    const CWpisRejestru& row = reader->m_errorRows[0];
    Check(row.minute == minute && row.hour == hour && row.day == day && row.month == month &&
              row.year == year,
          "error stamp");
    Check(row.dateText == QString::asprintf("20%02d-%02d-%02d", year, month, day) &&
              row.timeText == QString::asprintf("%02d:%02d", hour, minute),
          "error date and time");
    Check(row.energyText.startsWith(QString::asprintf("%.3f", static_cast<double>(energy))),
          "error energy");
    Check(reader->m_pairRowCount == (event == 1 ? 2 : 0), "pair rows of one entry");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize();
    // Texts of the error register, so that the errors are told apart by their texts.
    QString language = QStringLiteral("[TAB6]\r\n");
    for (int key = 24; key <= 36; ++key) {
        language += QStringLiteral("%1=text %1\r\n").arg(key);
    }
    fuzzsupport::WriteFile(QStringLiteral("language.ini"), language.toUtf8());
    theMatrix.languagePath = fuzzsupport::PathOf(QStringLiteral("language.ini"));
    reader = new CArchiwumZRMIII(SerialLinkSettings{}, TcpLinkSettings{}, kLinkTcp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    DecodeEntries(bytes);
    DecodeRegister(bytes);
    RoundTrip(bytes);
    return 0;
}
