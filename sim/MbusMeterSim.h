#pragma once

// M-Bus devices for the reading tests and the demo: heat-meter calculators and PX-7 pulse
// concentrators on one bus segment, answering the request REQ_UD2 (short frame, also with a
// second address byte) with a long answer RSP_UD built by the simulators' own encoder
// (MbusWire.h), in a chosen mode.

#include "sim/DeviceModel.h"
#include "sim/MbusWire.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

// What a heat-meter calculator reports. Every value has its usual record; the defaults
// decode to easily checked texts.
struct MbusCalculatorData {
    std::uint32_t identification = 12345678;
    std::uint16_t manufacturer = 0x3A4F; // the maker's code NRO
    std::uint8_t version = 0x41;         // the Tervi family
    std::uint8_t medium = 0x0C;          // heat, flow side
    std::uint8_t access = 0x01;
    std::uint8_t status = 0x00;
    std::uint32_t fabricationNumber = 87654321;
    std::uint32_t energyKwh = 12345;        // 0C 06, 8-digit BCD, kWh
    std::uint32_t volumeCentiM3 = 123456;   // 0C 14, 0.01 m3
    std::uint32_t powerHectoW = 125;        // 0B 2D, 100 W
    std::uint32_t flowLitresPerHour = 1500; // 0B 3B, 0.001 m3/h
    std::uint16_t flowTempDeciC = 553;      // 0A 5A, 0.1 degrees C
    std::uint16_t returnTempDeciC = 401;    // 0A 5E
    std::uint32_t operatingHours = 4321;    // 0C 22
    int year = 2009, month = 3, day = 5;    // 02 6C, type G
    Bytes extraRecords{};                   // appended after the others
};

// The CI field, header and records of a calculator's answer.
Bytes MbusCalculatorBody(const MbusCalculatorData& data);

// What a PX-7 pulse concentrator reports: the volumes of its first four pulse inputs as
// counter records. Its answer always has the length field 0x8C.
struct MbusConcentratorData {
    std::uint32_t identification = 7001;
    std::uint16_t manufacturer = 0x3A4F;
    std::uint8_t version = 0x07;
    std::uint8_t medium = 0x07; // water
    std::uint8_t access = 0x01;
    std::uint8_t status = 0x00;
    std::uint32_t fabricationNumber = 70010001;                        // 0C 78
    std::array<std::uint32_t, 4> inputLitres = {1000, 2500, 0, 12345}; // 8C t0 13, 0.001 m3
    std::uint32_t operatingHours = 100; // 0C 22, and 8C 10 22 with a DIFE
};

Bytes MbusConcentratorBody(const MbusConcentratorData& data);

// How a device answers a request.
enum class MbusMode {
    Normal,
    Silent,        // no answer
    WrongChecksum, // the checksum byte is off by one
    WrongStop,     // the stop byte is not 16
    ExtraByte,     // one byte follows the stop byte: the length no longer fits
    WrongAddress,  // the A field names the next address (the checksum fits)
    Truncated,     // the last byte is missing
};

// How an answer goes out, whatever the mode.
struct MbusReplyShape {
    Millis delay{0};
    Millis byteGap{0};
    Bytes before{}; // noise before the frame
    After after = After::Stay;
};

// One request the bus received.
struct MbusRequest {
    std::uint8_t address = 0;
    std::optional<std::uint8_t> second;
    Clock::time_point at;
};

// Devices on one bus segment, by primary address. Bytes that do not begin a request (the
// 0x55 of an optical wake-up, noise) are passed over. Thread-safe.
class MbusBus : public DeviceModel {
public:
    // A calculator; with `second` it answers only requests that carry that second address
    // byte, without one it answers both request forms.
    void AddCalculator(std::uint8_t address, MbusCalculatorData data = {},
                       std::optional<std::uint8_t> second = std::nullopt);
    void AddConcentrator(std::uint8_t address, MbusConcentratorData data = {});
    // A device that answers with exactly these bytes (the mode still applies).
    void AddFrame(std::uint8_t address, Bytes frame);
    void Remove(std::uint8_t address);

    // The mode of every answer of that device from now on.
    void SetMode(std::uint8_t address, MbusMode mode);
    // Modes for that device's next answers, one each, before its set mode.
    void QueueModes(std::uint8_t address, std::vector<MbusMode> modes);
    void SetShape(std::uint8_t address, MbusReplyShape shape);
    // A break is answered with one byte after `delay` (a device waking up).
    void AnswerBreaks(bool answer, Millis delay = Millis(5));

    // The whole answer a device gives in normal mode.
    std::optional<Bytes> NormalAnswer(std::uint8_t address) const;

    std::vector<MbusRequest> Requests() const;
    std::size_t RequestsTo(std::uint8_t address) const;
    bool WaitForRequests(std::size_t count, Millis timeout) const;
    std::size_t Breaks() const;
    void ClearRequests();

    Replies OnBytes(std::span<const std::uint8_t> bytes) override;
    Replies OnBreak() override;

private:
    struct Device {
        Bytes frame; // the normal answer
        std::optional<std::uint8_t> second;
        MbusMode mode = MbusMode::Normal;
        std::deque<MbusMode> queued;
        MbusReplyShape shape;
    };

    std::optional<Reply> Answer(const mbuswire::ParsedRequest& request);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::uint8_t, Device> devices_;
    Bytes pending_;
    std::vector<MbusRequest> requests_;
    std::size_t breaks_ = 0;
    bool answerBreaks_ = false;
    Millis breakDelay_{5};
};

} // namespace sim
