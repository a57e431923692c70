#pragma once

// A heat meter that speaks the meter frame protocol: the older family's commands 0x01
// (version), 0x02 (block) and 0x10 (16-bit block) and the Tervi meter's 0x21 (version),
// 0x2E (archive pointers) and 0x2F (archive entry), answered from a memory the test fills,
// in a chosen mode. It builds its frames with its own encoder (MeterSimWire.h).

#include "sim/DeviceModel.h"
#include "sim/MeterSimWire.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

// What the meter answers from.
struct MeterMemory {
    // Command 0x01: five data bytes, the date (day, month, year low, year high) and the
    // version.
    std::array<std::uint8_t, 5> version = {0x15, 0x06, 0x09, 0x20, 0x21};
    // Command 0x02: the data of each block number (37, 128 or 512 bytes, or any length).
    std::map<std::uint8_t, Bytes> blocks;
    // Command 0x10: the data of each 16-bit block number (132 bytes).
    std::map<std::uint16_t, Bytes> blocks16;
    // Command 0x21: two data bytes, minor then major.
    std::array<std::uint8_t, 2> terviVersion = {0x05, 0x02};

    // One archive of the Tervi meter (types 1 hourly .. 5 error log).
    struct Archive {
        std::uint16_t stored = 0; // entries stored
        std::uint32_t newest = 0; // index of the newest entry
        // Entry contents by index, without the check byte the meter appends.
        std::map<std::uint32_t, Bytes> entries;
    };
    std::map<std::uint8_t, Archive> archives;
};

// How the meter answers a request.
enum class MeterMode {
    Normal,
    Silent,           // no answer at all
    WrongHeaderCheck, // the header check byte is wrong
    WrongDataCheck,   // the data check byte is wrong
    WrongBlockCheck,  // the check byte that ends a data block of over 6 bytes is wrong
    WrongAddress,     // the answer comes from the next address
    WrongCommand,     // the answer carries the next command
    EscapeEveryByte,  // every body byte goes out escaped (but 0xE9: see meterwire::Faults)
    EscapeBeforeEnd,  // an escape byte before the end byte: the end byte is lost
};

// How an answer goes out, whatever the mode.
struct MeterReplyShape {
    Millis delay{0};
    Millis byteGap{0};
    Bytes before{}; // noise before the frame
    Bytes after{};  // noise after it
    std::size_t cutAfter = Reply::kWhole;
    After afterReply = After::Stay;
};

class MeterSim : public RequestDevice {
public:
    MeterSim();

    MeterMemory Memory() const;
    void SetMemory(MeterMemory memory);
    // Changes the memory under the meter's lock.
    void EditMemory(const std::function<void(MeterMemory&)>& edit);

    // The mode of every answer from now on.
    void SetMode(MeterMode mode);
    // Modes for the next requests, one each (a silent first try, ...), before the set mode.
    void QueueModes(std::vector<MeterMode> modes);
    void SetShape(MeterReplyShape shape);

    // The requests that decoded, in order, and how many did not.
    std::vector<meterwire::Frame> Frames() const;
    std::size_t BadRequests() const;

    // The data of a Tervi data block: the contents and the check byte that makes the CRC-8
    // of the whole block 0.
    static Bytes WithBlockCheck(Bytes contents);

protected:
    // The answer's data for a request; empty keeps the meter silent. Further commands and
    // memory layouts go here.
    virtual std::optional<Bytes> AnswerData(const meterwire::Frame& request,
                                            const MeterMemory& memory) const;

private:
    Reply Answer(const Bytes& wire);

    mutable std::mutex mutex_;
    MeterMemory memory_;
    MeterMode mode_ = MeterMode::Normal;
    std::deque<MeterMode> queued_;
    MeterReplyShape shape_;
    std::vector<meterwire::Frame> frames_;
    std::size_t badRequests_ = 0;
};

} // namespace sim
