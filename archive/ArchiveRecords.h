#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

// The unit texts of one meter and its column-layout flag.
struct CJednostkiLicznika {
    static constexpr int kCount = 11;

    // Unit text by index: 0 energy, 1 second energy, 2 volume, 3..6 the four further
    // counters, 7 power, 8 second power, 9 flow, 10 temperature. Outside 0..10 an empty text,
    // and setting it does nothing.
    QString Unit(int index) const;
    void SetUnit(int index, const QString& text);
    void CopyFrom(const CJednostkiLicznika& other) { *this = other; }

    QString energyUnit1;
    QString energyUnit2;
    QString volumeUnit;
    QString counterUnit1;
    QString counterUnit2;
    QString counterUnit3;
    QString counterUnit4;
    QString powerUnit1;
    QString powerUnit2;
    QString flowUnit;
    QString temperatureUnit;
    std::uint8_t longLayout = 0;
};

// Entry counts of the four archives and the error log, and the newest indexes of the Tervi
// archives 1..4.
struct CZakresyArchiwum {
    void Reset() { *this = CZakresyArchiwum{}; }
    // The count of archive type 0 hourly .. 3 yearly; 0 for any other type.
    std::uint16_t CountOfType(int archiveType) const;

    std::uint16_t hourlyCount = 0;
    std::uint16_t dailyCount = 0;
    std::uint16_t monthlyCount = 0;
    std::uint16_t yearlyCount = 0;
    std::uint16_t errorLogCount = 0;
    std::array<std::uint32_t, 4> newestIndex{};
};

// The newest slot of block 0x37 of an older-family meter.
struct MeterInfoZRM {
    std::array<std::uint32_t, 3> counters{};
    std::uint8_t firstByte = 0;
};

// A decoded hourly or daily entry of the older family: the entry's local date and hour as
// seconds since 1970 and 67 value texts.
struct CRekordCykluZRM {
    static constexpr int kTexts = 67;

    // Time 1970-01-02 01:00:00 local, every text empty.
    void Reset();

    std::int64_t time = 0;
    std::array<QString, kTexts> texts;
};

// A decoded monthly or yearly entry of the older family: as CRekordCykluZRM, and 28 date
// stamps.
struct CRekordOkresuZRM {
    static constexpr int kTexts = 67;
    static constexpr int kStamps = 28;

    // As CRekordCykluZRM::Reset; every stamp gets the same time.
    void Reset();

    std::int64_t time = 0;
    std::array<QString, kTexts> texts;
    std::array<std::int64_t, kStamps> times{};
};

// The five-byte time stamp of an error event, plain numbers (not BCD).
struct ErrorStamp {
    std::uint8_t minute = 0;
    std::uint8_t hour = 0;
    std::uint8_t day = 0;
    std::uint8_t month = 0;
    std::uint8_t year = 0; // from 2000
};

// The stamp of an extreme value of a Tervi period entry.
struct TerviStamp {
    std::uint8_t year = 0; // from 2000
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
};

// One pulse input of a Tervi entry.
struct TerviInputValue {
    std::int32_t fraction = 0;
    std::int32_t whole = 0;
    std::int32_t high = 0; // the byte 0..255
};

// One measured quantity of a Tervi entry: the hourly value or the two extremes of a period.
struct TerviQuantity {
    std::int32_t current = 0;
    std::int32_t extreme1 = 0;
    TerviStamp extreme1Stamp;
    std::int32_t extreme2 = 0;
    TerviStamp extreme2Stamp;
};

// A decoded Tervi archive or error-log entry.
struct CRekordTervi {
    // Copies the stamp, counters, inputs, flagsByte, the unread mark and the error-log texts
    // and bits; entryIndex, the quantities and the two state bytes stay.
    void CopyFrom(const CRekordTervi& other);
    ErrorStamp Stamp() const { return {minute, hour, day, month, year}; }

    std::int32_t entryIndex = 0;
    std::uint8_t minute = 0;
    std::uint8_t hour = 0;
    std::uint8_t day = 0;
    std::uint8_t month = 0;
    std::uint8_t year = 0; // from 2000
    std::int32_t energy = 0;
    std::int32_t volume = 0;
    std::int32_t hoursCounter1 = 0;
    std::int32_t hoursCounter2 = 0;
    std::array<TerviInputValue, 4> inputs{};
    TerviQuantity power;
    TerviQuantity flow;
    TerviQuantity temperature1;
    TerviQuantity temperature2;
    std::uint8_t flagsByte = 0;
    QString codeList;
    std::uint8_t appearedBits = 0;
    QString stateList;
    std::uint8_t state1 = 0;
    std::uint8_t state2 = 0;
    QString durationText;
    // An error-log entry whose answer never came or was not an entry: it has no date and
    // takes no part in the pairs.
    bool unread = false;
};

// One row of the older family's error register.
struct CWpisRejestru {
    void CopyFrom(const CWpisRejestru& other) { *this = other; }
    ErrorStamp Stamp() const { return {minute, hour, day, month, year}; }

    std::uint8_t minute = 0;
    std::uint8_t hour = 0;
    std::uint8_t day = 0;
    std::uint8_t month = 0;
    std::uint8_t year = 0; // from 2000
    QString errorText;
    QString eventText;
    QString timeText;
    QString dateText;
    QString durationText;
    QString energyText;
};

// The records of one archive read, one slot per entry asked for; a slot holds one decoded
// record or nothing. The list owns its records; slots outside the list are never written.
class ArchiveRecords {
public:
    using Record = std::variant<std::monostate, CRekordCykluZRM, CRekordOkresuZRM, CRekordTervi>;

    // `count` empty slots (none for a negative count); records held before are released.
    void Resize(int count);
    // Releases every record and leaves no slot.
    void Clear() { slots_.clear(); }
    int Size() const { return static_cast<int>(slots_.size()); }

    // Puts a record into a slot (released when the slot lies outside the list).
    template <class R> void Place(int slot, R record) {
        if (InRange(slot)) {
            slots_[static_cast<std::size_t>(slot)] = std::move(record);
        }
    }
    void SetEmpty(int slot);
    bool IsEmpty(int slot) const;
    // The record of a slot when it is of that kind, else null.
    template <class R> const R* Get(int slot) const {
        return InRange(slot) ? std::get_if<R>(&slots_[static_cast<std::size_t>(slot)]) : nullptr;
    }
    // Slots that hold a record.
    int FilledCount() const;

private:
    bool InRange(int slot) const { return slot >= 0 && slot < Size(); }

    std::vector<Record> slots_;
};
