/*
 * Simulates a meter that answers by family and builds the memory images its archives are read
 * from. AnswerData refuses or ignores commands of the other family, passes the rest to MeterSim,
 * and can fall back to the pointer answer of 0x2E. The zrm builders write BCD values and
 * low-byte-first words into entries, blocks and two memory images, which Export copies into
 * MeterMemory.blocks. The tervi builders write archive entries big-endian and place error-log
 * entries into archive 5.
 */
#include "sim/ArchiveMeterSim.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// A Both meter matches neither family test in AnswerData, so it passes every command on.
bool IsTerviCommand(std::uint8_t command) {
    return command == 0x21 || command == 0x2E || command == 0x2F;
}

bool IsZrmCommand(std::uint8_t command) {
    return command == 0x01 || command == 0x02 || command == 0x10;
}

// Writes the most significant byte first, keeping only the low `size` bytes. 0x12345 with size 2
// gives 23 45.
void PutBig(Bytes& bytes, std::uint32_t value, int size) {
    for (int i = size - 1; i >= 0; --i) {
        bytes.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
    }
}

// Each input takes 10 bytes: a zero byte, high, then whole and fraction as 4 bytes each.
void PutInput(Bytes& bytes, const tervi::Input& input) {
    bytes.push_back(0x00);
    bytes.push_back(input.high);
    PutBig(bytes, input.whole, 4);
    PutBig(bytes, input.fraction, 4);
}

// Index, stamp (with the minute when `withMinute`), counters and inputs.
Bytes CommonPart(const tervi::EntryValues& v, bool withMinute) {
    Bytes bytes;
    PutBig(bytes, v.index, 4);
    bytes.push_back(v.year);
    bytes.push_back(v.hour);
    if (withMinute) {
        bytes.push_back(v.minute);
    }
    bytes.push_back(v.day);
    bytes.push_back(v.month);
    PutBig(bytes, v.energy, 4);
    PutBig(bytes, v.volume, 4);
    PutBig(bytes, v.hours1, 4);
    PutBig(bytes, v.hours2, 4);
    for (const auto& input : v.inputs) {
        PutInput(bytes, input);
    }
    return bytes;
}

} // namespace

ArchiveMeterSim::ArchiveMeterSim(MeterFamily family, OtherFamilyAnswer other)
    : family_(family), other_(other) {}

void ArchiveMeterSim::SetPointerForMissingNewest(bool pointer) {
    pointerForMissingNewest_ = pointer;
}

std::optional<Bytes> ArchiveMeterSim::AnswerData(const meterwire::Frame& request,
                                                 const MeterMemory& memory) const {
    // The same command code can belong to one family's command set and not the other's, so the
    // test depends on family_.
    const bool foreign = (family_ == MeterFamily::Zrm && IsTerviCommand(request.command)) ||
                         (family_ == MeterFamily::Tervi && IsZrmCommand(request.command));
    if (foreign) {
        if (other_ == OtherFamilyAnswer::Silent) {
            return std::nullopt;
        }
        // A refusal is data of one byte, 0x00.
        return Bytes{0x00};
    }
    auto data = MeterSim::AnswerData(request, memory);
    // The fallback applies only when the base gives no data for a two-byte 0x2E request whose
    // selector is 1. The request is sent again as a copy with selector 0.
    if (!data && request.command == 0x2E && request.data.size() == 2 && request.data[1] == 1 &&
        pointerForMissingNewest_) {
        meterwire::Frame pointer = request;
        pointer.data[1] = 0;
        return MeterSim::AnswerData(pointer, memory);
    }
    return data;
}

namespace zrm {

std::uint8_t Bcd(int value) {
    // Only the last two decimal digits are kept, so 45 gives 0x45 and 123 gives 0x23.
    return static_cast<std::uint8_t>(((value / 10) % 10) << 4 | (value % 10));
}

Entry& Entry::Date(int year, int month, int day, int hour) {
    // The year is reduced to two digits, so 2024 is stored as 0x24.
    bytes_[0] = Bcd(year % 100);
    bytes_[1] = Bcd(hour);
    bytes_[2] = Bcd(day);
    bytes_[3] = Bcd(month);
    return *this;
}

Entry& Entry::Value(std::size_t offset, std::size_t bytes, std::uint64_t value) {
    for (std::size_t i = 0; i < bytes; ++i) {
        // at() throws when the value runs past the entry. 123456 over 3 bytes gives 56 34 12.
        bytes_.at(offset + i) = Bcd(static_cast<int>(value % 100));
        value /= 100;
    }
    return *this;
}

Entry& Entry::Byte(std::size_t offset, std::uint8_t value) {
    bytes_.at(offset) = value;
    return *this;
}

Entry& Entry::Stamp(int j, int year, int month, int day) {
    // The century is stored in the last byte, so 2024 gives 0x24 then 0x20.
    return StampBytes(j, {Bcd(day), Bcd(month), Bcd(year % 100), Bcd(year / 100)});
}

Entry& Entry::StampBytes(int j, std::array<std::uint8_t, 4> bytes) {
    // Stamps start at byte 128, so they belong only in 256-byte entries. Stamp j takes bytes 128 +
    // 4j to 131 + 4j.
    const std::size_t at = 128 + 4 * static_cast<std::size_t>(j);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
}

Bytes EmptyEntry(std::size_t size) {
    return Bytes(size, 0xFF);
}

void SegmentMemory::Put(std::size_t address, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // at() throws for any byte past the 64 KB space.
        bytes_.at(address + i) = bytes[i];
    }
}

Bytes SegmentMemory::Segment(int segment) const {
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(AddressOf(segment));
    // Segment 128 starts at address 0, and segment 1 starts at 65024, ending at the end of the
    // space.
    return Bytes(begin, begin + 512);
}

void SegmentMemory::Export(MeterMemory& memory, int first, int last) const {
    // The loop counts down, so nothing is exported when first is less than last. Each segment is
    // stored under its own number as the block key.
    for (int s = first; s >= last; --s) {
        memory.blocks[static_cast<std::uint8_t>(s)] = Segment(s);
    }
}

Bytes PointerBlock(const std::vector<PointerSlot>& slotList, std::uint16_t newestDaily,
                   std::uint16_t newestMonthly, std::uint16_t newestYearly,
                   std::uint16_t errorPointer) {
    Bytes block(128, 0x00);
    for (std::size_t j = 0; j < 7; ++j) {
        Bytes::iterator slot = block.begin() + static_cast<std::ptrdiff_t>(16 * j);
        // Only 7 slots of 16 bytes fit in bytes 0 to 111. Slots the list lacks are marked empty,
        // and list items beyond the seventh are ignored.
        if (j >= slotList.size()) {
            slot[14] = 0xFF;
            continue;
        }
        slot[0] = static_cast<std::uint8_t>(slotList[j].newestHourly & 0xFF);
        slot[1] = static_cast<std::uint8_t>(slotList[j].newestHourly >> 8);
        // Each counter takes 8 BCD digits, least significant pair first, so 12345678 gives 78 56
        // 34 12. Higher digits are lost.
        for (std::size_t c = 0; c < 3; ++c) {
            std::uint32_t value = slotList[j].counters[c];
            for (std::size_t i = 0; i < 4; ++i) {
                slot[static_cast<std::ptrdiff_t>(2 + 4 * c + i)] =
                    Bcd(static_cast<int>(value % 100));
                value /= 100;
            }
        }
        slot[14] = 0x00;
    }
    const auto word = [&block](std::size_t at, std::uint16_t value) {
        block[at] = static_cast<std::uint8_t>(value & 0xFF);
        block[at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    // The trailing words are stored low byte first: the error pointer at 112 and the newest daily,
    // monthly and yearly addresses at 122, 124 and 126.
    word(112, errorPointer);
    word(122, newestDaily);
    word(124, newestMonthly);
    word(126, newestYearly);
    return block;
}

Bytes ParameterBlock(std::uint8_t layoutFlag, std::array<std::uint8_t, 5> unitCodes) {
    Bytes block(37, 0x00);
    block[31] = layoutFlag;
    std::copy(unitCodes.begin(), unitCodes.end(), block.begin() + 32);
    return block;
}

Bytes BoundsBlock(std::array<std::uint16_t, 6> words) {
    Bytes block(128, 0x00);
    for (std::size_t i = 0; i < words.size(); ++i) {
        block[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        block[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    return block;
}

Bytes Block16(const Bytes& contents) {
    Bytes block(132, 0x00);
    // Contents longer than 128 bytes are cut. Any shortfall, and the last 4 bytes, stay 0x00.
    std::copy_n(contents.begin(), std::min<std::size_t>(128, contents.size()), block.begin());
    return block;
}

std::array<std::uint8_t, 5> VersionData(std::uint8_t version) {
    // Four fixed bytes come first and the version byte last.
    return {0x15, 0x06, 0x09, 0x20, version};
}

Bytes ErrorEntry(std::uint16_t code, std::uint8_t event, int year, int month, int day, int hour,
                 int minute, std::uint32_t energy) {
    Bytes entry(16, 0x00);
    entry[0] = static_cast<std::uint8_t>(code & 0xFF);
    entry[1] = static_cast<std::uint8_t>(code >> 8);
    entry[2] = event;
    entry[3] = Bcd(minute);
    entry[4] = Bcd(year % 100);
    entry[5] = Bcd(hour);
    entry[6] = Bcd(day);
    entry[7] = Bcd(month);
    for (std::size_t i = 0; i < 4; ++i) {
        // The energy takes bytes 8 to 11, least significant pair first, so 1234 gives 34 12 00 00.
        // Bytes 12 to 15 stay zero.
        entry[8 + i] = Bcd(static_cast<int>(energy % 100));
        energy /= 100;
    }
    return entry;
}

void ErrorRegisterMemory::Put(std::size_t address, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The address is taken relative to 0x9400. An address below 0x9400 wraps to a huge offset,
        // and one from 0x9A00 on is past the end, so at() throws in both cases.
        bytes_.at(address - kBottom + i) = bytes[i];
    }
}

void ErrorRegisterMemory::Export(MeterMemory& memory) const {
    // Each 512-byte third of the ring goes to its block: offset 0 to 0x38, 512 to 0x35 and 1024 to
    // 0x34.
    const std::pair<std::uint8_t, std::size_t> blocks[] = {{0x38, 0}, {0x35, 512}, {0x34, 1024}};
    for (const auto& [block, offset] : blocks) {
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
        memory.blocks[block] = Bytes(begin, begin + 512);
    }
}

} // namespace zrm

namespace tervi {

Bytes DailyEntry(const EntryValues& v) {
    return CommonPart(v, true);
}

Bytes HourlyEntry(const EntryValues& v) {
    Bytes bytes = CommonPart(v, true);
    // The four current values follow as 2 big-endian bytes each, which gives 73 bytes.
    for (const std::uint16_t value : v.current) {
        PutBig(bytes, value, 2);
    }
    return bytes;
}

Bytes PeriodEntry(const EntryValues& v) {
    // The stamp here has no minute. Eight 2-byte extremes, eight 4-byte stamps and the period byte
    // follow, for 64 + 16 + 32 + 1 = 113 bytes.
    Bytes bytes = CommonPart(v, false);
    for (const std::uint16_t value : v.extremes) {
        PutBig(bytes, value, 2);
    }
    for (const Stamp& stamp : v.stamps) {
        bytes.insert(bytes.end(), {stamp.year, stamp.month, stamp.day, stamp.hour});
    }
    bytes.push_back(v.period);
    return bytes;
}

Bytes ErrorLogEntry(const EntryValues& v) {
    Bytes bytes = CommonPart(v, true);
    bytes.push_back(v.state1);
    bytes.push_back(v.state2);
    return bytes;
}

void PutErrorLog(MeterMemory& memory, std::uint16_t stored, std::uint32_t newest,
                 std::vector<EntryValues> entries) {
    auto& log = memory.archives[5];
    log.stored = stored;
    log.newest = newest;
    // Entries put earlier are dropped, so each call replaces the whole log.
    log.entries.clear();
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // Entries are taken by value, so setting the index leaves the caller's list untouched.
        // With newest 10, three entries get the indices 10, 9 and 8.
        entries[k].index = newest - static_cast<std::uint32_t>(k);
        log.entries[entries[k].index] = ErrorLogEntry(entries[k]);
    }
}

} // namespace tervi

} // namespace sim
