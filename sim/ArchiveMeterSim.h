#pragma once

// A heat meter of one family with whole archives in its memory, and the builders of those
// archives: the older family's 64 KB segment memory and 128-byte blocks, its pointer,
// parameter and bounds blocks and its error register, and the Tervi meter's archive and
// error-log entries. Everything is built here from the meter's own layouts, apart from the
// program's decoders.

#include "sim/MeterSim.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

enum class MeterFamily {
    Zrm,   // the older family: commands 0x01, 0x02, 0x10
    Tervi, // commands 0x21, 0x2E, 0x2F
    Both,
};

// How a meter answers the commands of the other family.
enum class OtherFamilyAnswer {
    Refusal, // a frame with one data byte, which no command of the program accepts
    Silent,
};

class ArchiveMeterSim : public MeterSim {
public:
    explicit ArchiveMeterSim(MeterFamily family,
                             OtherFamilyAnswer other = OtherFamilyAnswer::Refusal);

    // With a newest entry missing from the memory, 0x2E with selector 1 is answered with
    // the pointer answer (default) or not at all.
    void SetPointerForMissingNewest(bool pointer);

protected:
    std::optional<Bytes> AnswerData(const meterwire::Frame& request,
                                    const MeterMemory& memory) const override;

private:
    MeterFamily family_;
    OtherFamilyAnswer other_;
    std::atomic<bool> pointerForMissingNewest_{true};
};

namespace zrm {

// A BCD byte of two decimal digits.
std::uint8_t Bcd(int value);

// One archive entry of 128 or 256 bytes, all 0x00 until set.
class Entry {
public:
    explicit Entry(std::size_t size = 128) : bytes_(size, 0x00) {}

    // Bytes 0..3: year from 2000, hour, day, month, each BCD.
    Entry& Date(int year, int month, int day, int hour);
    // A value of `bytes` BCD bytes (least significant first) at `offset`.
    Entry& Value(std::size_t offset, std::size_t bytes, std::uint64_t value);
    Entry& Byte(std::size_t offset, std::uint8_t value);
    // Date stamp j (bytes 128 + 4j..): day, month, year low, year high, BCD.
    Entry& Stamp(int j, int year, int month, int day);
    // The raw stamp bytes.
    Entry& StampBytes(int j, std::array<std::uint8_t, 4> bytes);
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// An entry of `size` bytes 0xFF, as the meter keeps an empty place.
Bytes EmptyEntry(std::size_t size);

// The 64 KB address space of the segment memory, 0xFF where nothing was put.
class SegmentMemory {
public:
    SegmentMemory() : bytes_(0x10000, 0xFF) {}

    void Put(std::size_t address, const Bytes& bytes);
    // Segment s holds the 512 bytes from (128 - s) x 512.
    static std::size_t AddressOf(int segment) {
        return static_cast<std::size_t>(128 - segment) * 512;
    }
    Bytes Segment(int segment) const;
    // Segments first..last (first >= last) into the meter's blocks.
    void Export(MeterMemory& memory, int first, int last) const;

private:
    Bytes bytes_;
};

// A slot of block 0x37: the newest hourly address and three counters.
struct PointerSlot {
    std::uint16_t newestHourly = 0;
    std::array<std::uint32_t, 3> counters{};
};

// Block 0x37 (128 bytes): slots 0..n-1 filled, the rest empty (byte 14 0xFF), the error
// pointer and the newest daily, monthly and yearly addresses.
Bytes PointerBlock(const std::vector<PointerSlot>& slotList, std::uint16_t newestDaily,
                   std::uint16_t newestMonthly, std::uint16_t newestYearly,
                   std::uint16_t errorPointer = 0);

// Block 0x36 (37 bytes) with the layout flag and the five unit codes at 31..36.
Bytes ParameterBlock(std::uint8_t layoutFlag, std::array<std::uint8_t, 5> unitCodes);

// Block 0x21 of variant 4 (128 bytes): the words W0..W5 low byte first.
Bytes BoundsBlock(std::array<std::uint16_t, 6> words);

// A 16-bit block answer of 132 data bytes holding the first 128 bytes of `contents`.
Bytes Block16(const Bytes& contents);

// The version data of command 0x01: date and version byte (0x62 for "6.2").
std::array<std::uint8_t, 5> VersionData(std::uint8_t version);

// Events of an error-register entry.
inline constexpr std::uint8_t kErrorStarted = 1;
inline constexpr std::uint8_t kErrorEnded = 0;

// One 16-byte entry of the error register: the error code (low byte first), the event
// byte, minute, year from 2000, hour, day and month in BCD, and the energy counter of eight
// BCD digits, least significant byte first.
Bytes ErrorEntry(std::uint16_t code, std::uint8_t event, int year, int month, int day, int hour,
                 int minute, std::uint32_t energy = 0);

// The ring of the error register: the 1536 memory addresses from 0x9400, 0xFF where nothing
// was put, held by the blocks 0x38 (from 0x9400), 0x35 (from 0x9600) and 0x34 (from 0x9800).
class ErrorRegisterMemory {
public:
    static constexpr std::size_t kBottom = 0x9400;

    ErrorRegisterMemory() : bytes_(3 * 512, 0xFF) {}

    void Put(std::size_t address, const Bytes& bytes);
    // The three blocks into the meter's memory.
    void Export(MeterMemory& memory) const;

private:
    Bytes bytes_;
};

} // namespace zrm

namespace tervi {

struct Input {
    std::uint8_t high = 0;
    std::uint32_t whole = 0;
    std::uint32_t fraction = 0;
};

struct Stamp {
    std::uint8_t year = 0, month = 0, day = 0, hour = 0;
};

// The values of one Tervi entry; each layout uses its part.
struct EntryValues {
    std::uint32_t index = 0;
    std::uint8_t year = 0, hour = 0, minute = 0, day = 0, month = 0;
    std::uint32_t energy = 0, volume = 0, hours1 = 0, hours2 = 0;
    std::array<Input, 4> inputs{};
    std::array<std::uint16_t, 4> current{}; // power, flow, temperature 1, temperature 2
    // Extremes 1 and 2 of power, flow, temperature 1, temperature 2, and their stamps.
    std::array<std::uint16_t, 8> extremes{};
    std::array<Stamp, 8> stamps{};
    std::uint8_t period = 0;
    std::uint8_t state1 = 0, state2 = 0;
};

// The data of an entry answer without the check byte the meter appends: 65 bytes daily, 73
// hourly, 113 monthly or yearly, 67 error log.
Bytes DailyEntry(const EntryValues& v);
Bytes HourlyEntry(const EntryValues& v);
Bytes PeriodEntry(const EntryValues& v);
Bytes ErrorLogEntry(const EntryValues& v);

// The error log (archive type 5): `stored` entries counted by the meter, the newest index
// `newest`, and the entries given, entries[k] for the index newest - k (its index is set
// here).
void PutErrorLog(MeterMemory& memory, std::uint16_t stored, std::uint32_t newest,
                 std::vector<EntryValues> entries);

} // namespace tervi

} // namespace sim
