#pragma once

// A Tervi heat meter as the meter service library talks to it: parameter segments,
// calibration table, regulation segment, clock, summer/winter switch, numbers addressed by
// factory number, start values, modes, M-Bus interface. Writes change its memory, so that
// read-backs verify. Frames are built with the simulator's own encoder (TerviLibWire.h).

#include "sim/DeviceModel.h"
#include "sim/TerviLibWire.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

struct TerviLibMemory {
    // Command 0x21: minor, major ("1.05").
    std::array<std::uint8_t, 2> version = {0x05, 0x01};
    // Parameter segments by field (big-endian on the line by the segment's widths).
    std::array<int, 9> segmentA{};
    std::array<int, 16> segmentB1{};
    std::array<int, 16> segmentB2{};
    std::array<int, 256> calibration{};
    std::array<int, 38> regulation{};
    // The clock record as the meter sends it.
    std::array<std::uint8_t, 7> clock{};
    std::uint8_t summerWinter = 0;
    // The factory number in the form requests carry (905 -> 0x905) and the numbers it keys.
    std::uint32_t factoryNumber = 0x905;
    std::uint8_t networkNumber = 1;
    std::array<std::uint8_t, 4> clientNumber{}; // as the meter sends it
    std::uint32_t receiveCounter = 0;
    std::uint8_t crc = 0;
    std::array<std::uint8_t, 4> coils{};
    std::uint16_t supplyAverage = 1200;
    std::uint16_t returnAverage = 1100;
    std::array<std::uint8_t, 7> mbusInterface{};
    // Byte 0 of the echo of an M-Bus interface write.
    std::uint8_t mbusEcho = 0x06;
    // The data of the reply to a write or a mode command.
    Bytes ack = {0x06};
};

// How the next reply to one command goes out instead of the meter's own.
struct TerviReplyPlan {
    bool silent = false;
    std::optional<Bytes> data{};           // the reply's data
    std::optional<std::uint8_t> command{}; // the reply's command
    std::optional<std::uint8_t> address{}; // the reply's address
    terviwire::Faults faults{};
    std::optional<Bytes> wire{}; // these bytes instead of a frame
    bool applyWrite = true;      // a write request changes the memory
};

struct TerviLibRequest {
    terviwire::Frame frame;
    bool headerOverAddressOne = false;
    Clock::time_point at;
};

class TerviLibSim : public RequestDevice {
public:
    TerviLibSim();

    TerviLibMemory Memory() const;
    void SetMemory(TerviLibMemory memory);
    void EditMemory(const std::function<void(TerviLibMemory&)>& edit);

    // Whether the meter's frames use the transform (the library's scramble flag).
    void SetScramble(bool scramble);
    // The next request with this command is answered by the plan (plans queue up).
    void Plan(std::uint8_t command, TerviReplyPlan plan);
    // Every request with this command is answered by the plan, after queued ones.
    void PlanAlways(std::uint8_t command, TerviReplyPlan plan);
    // Whether a break is answered with one wake byte (default yes).
    void SetAnswerBreak(bool answer);

    std::vector<TerviLibRequest> Received() const;
    // Waits until `count` requests have decoded; false when the time ran out.
    bool WaitForReceived(std::size_t count, Millis timeout) const;
    std::vector<std::uint8_t> Commands() const;
    std::size_t BadRequests() const;
    std::size_t BreakCount() const;

    Replies OnBreak() override;

    static Bytes EncodeFields(std::span<const int> widths, std::span<const int> values);
    static std::span<const int> WidthsA();
    static std::span<const int> WidthsB1();
    static std::span<const int> WidthsB2();

private:
    Reply Answer(const Bytes& wire);
    // The reply data for a request, the memory changed by a write; empty: no reply.
    std::optional<Bytes> AnswerData(const terviwire::Frame& request, bool applyWrite,
                                    std::uint8_t& address);

    mutable std::mutex mutex_;
    mutable std::condition_variable decoded_;
    TerviLibMemory memory_;
    bool scramble_ = true;
    bool answerBreak_ = true;
    std::size_t breaks_ = 0;
    std::map<std::uint8_t, std::deque<TerviReplyPlan>> plans_;
    std::map<std::uint8_t, TerviReplyPlan> always_;
    std::vector<TerviLibRequest> received_;
    std::size_t badRequests_ = 0;
};

} // namespace sim
