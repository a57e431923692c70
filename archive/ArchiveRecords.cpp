/*
 * Provides the units lookup, the per-type entry counts, the resets and copies of the record types,
 * and the slot store of ArchiveRecords, where each slot is empty or holds one record. Units are
 * reached by index through a table of member pointers, each archive type picks its entry count,
 * and reset records get one fixed time.
 */
#include "archive/ArchiveRecords.h"

#include "archive/ArchiveTime.h"

namespace {

// The time of a record that was reset and never filled.
std::int64_t ResetTime() {
    // FillGridZRM treats records whose year reads 1970 as holding no data.
    return archivetime::LocalTime(1970, 1, 2, 1);
}

} // namespace

namespace {

// Table order fixes the unit indices the grids use: 0 is energyUnit1, 7 powerUnit1, 9 flowUnit and
// 10 temperatureUnit.
constexpr QString CJednostkiLicznika::*kUnits[CJednostkiLicznika::kCount] = {
    &CJednostkiLicznika::energyUnit1,     &CJednostkiLicznika::energyUnit2,
    &CJednostkiLicznika::volumeUnit,      &CJednostkiLicznika::counterUnit1,
    &CJednostkiLicznika::counterUnit2,    &CJednostkiLicznika::counterUnit3,
    &CJednostkiLicznika::counterUnit4,    &CJednostkiLicznika::powerUnit1,
    &CJednostkiLicznika::powerUnit2,      &CJednostkiLicznika::flowUnit,
    &CJednostkiLicznika::temperatureUnit,
};

} // namespace

QString CJednostkiLicznika::Unit(int index) const {
    // An index outside 0 to kCount - 1 gives an empty text, and SetUnit ignores it.
    return index >= 0 && index < kCount ? this->*kUnits[index] : QString();
}

void CJednostkiLicznika::SetUnit(int index, const QString& text) {
    if (index >= 0 && index < kCount) {
        this->*kUnits[index] = text;
    }
}

// Type 0 is hourly, 1 daily, 2 monthly and 3 yearly; any other type gives 0.
std::uint16_t CZakresyArchiwum::CountOfType(int archiveType) const {
    switch (archiveType) {
    case 0:
        return hourlyCount;
    case 1:
        return dailyCount;
    case 2:
        return monthlyCount;
    case 3:
        return yearlyCount;
    default:
        return 0;
    }
}

void CRekordCykluZRM::Reset() {
    time = ResetTime();
    for (auto& text : texts) {
        text.clear();
    }
}

void CRekordOkresuZRM::Reset() {
    time = ResetTime();
    for (auto& text : texts) {
        text.clear();
    }
    // Every stamp time of the period takes the same reset time.
    times.fill(time);
}

// entryIndex and the power, flow and temperature quantities are not copied and keep their values.
void CRekordTervi::CopyFrom(const CRekordTervi& other) {
    minute = other.minute;
    hour = other.hour;
    day = other.day;
    month = other.month;
    year = other.year;
    energy = other.energy;
    volume = other.volume;
    hoursCounter1 = other.hoursCounter1;
    hoursCounter2 = other.hoursCounter2;
    inputs = other.inputs;
    flagsByte = other.flagsByte;
    unread = other.unread;
    codeList = other.codeList;
    appearedBits = other.appearedBits;
    stateList = other.stateList;
    durationText = other.durationText;
}

void ArchiveRecords::Resize(int count) {
    slots_.clear();
    // Clearing first makes every slot new; a count of 0 or below leaves no slots.
    slots_.resize(count > 0 ? static_cast<std::size_t>(count) : 0U);
}

void ArchiveRecords::SetEmpty(int slot) {
    if (InRange(slot)) {
        slots_[static_cast<std::size_t>(slot)] = std::monostate{};
    }
}

bool ArchiveRecords::IsEmpty(int slot) const {
    // An index out of range counts as empty.
    return !InRange(slot) ||
           std::holds_alternative<std::monostate>(slots_[static_cast<std::size_t>(slot)]);
}

int ArchiveRecords::FilledCount() const {
    int filled = 0;
    for (const auto& slot : slots_) {
        filled += std::holds_alternative<std::monostate>(slot) ? 0 : 1;
    }
    return filled;
}
