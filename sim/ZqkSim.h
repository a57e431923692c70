#pragma once

// A simulated ZQK device: it takes six-byte command frames (0x10, command, parameter,
// device address, the sum of those three modulo 256, 0x16) and answers each valid frame
// addressed to it with a text. Command 0x0B reports the answer time-out, the delay between
// query bytes and the version; 0x1B sets the time-out (tenths of a second, 0 to 99) and
// reports it; 0x2B sets the delay (milliseconds) and reports it. The parameter 0x7B only
// asks for the value.

#include "sim/DeviceModel.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class ZqkDevice : public DeviceModel {
public:
    static constexpr std::size_t kFrameSize = 6;
    static constexpr std::uint8_t kStart = 0x10;
    static constexpr std::uint8_t kEnd = 0x16;
    static constexpr std::uint8_t kReadSettings = 0x0B;
    static constexpr std::uint8_t kTimeout = 0x1B;
    static constexpr std::uint8_t kDelay = 0x2B;
    static constexpr std::uint8_t kAskOnly = 0x7B;
    // A frame whose bytes stop for this long is dropped unanswered.
    static constexpr Millis kFrameGap{500};

    enum class Variant {
        Answer,           // answers every valid frame
        Silent,           // takes the frames and answers nothing
        Cut,              // sends only the first bytes of each answer
        CloseAfterAnswer, // answers, then ends the connection (serial: hangs up)
        DropAtFirstByte,  // ends the connection at the first byte (TCP: a reset)
    };

    // One frame as the device took it.
    struct Frame {
        Bytes bytes{};
        bool valid = false; // start, check and end byte right
        std::uint8_t command = 0;
        std::uint8_t parameter = 0;
        std::uint8_t address = 0;
    };

    explicit ZqkDevice(std::uint8_t address = 0x01);

    void SetVariant(Variant variant, std::size_t cutAfter = 0);
    // Every valid frame gets these bytes instead of the device's own answer.
    void SetAnswer(Bytes answer);
    void SetAnswerDelay(Millis delay);
    void SetVersion(std::string version);

    int TimeoutTenths() const;
    int DelayMs() const;
    std::vector<Frame> Frames() const;
    // Waits until `count` frames have come; false when the time ran out.
    bool WaitForFrames(std::size_t count, Millis timeout) const;

    Replies OnBytes(std::span<const std::uint8_t> bytes) override;
    Replies OnConnect() override;

    // The frame a program should send; the device's own encoder.
    static Bytes CommandFrame(std::uint8_t command, std::uint8_t parameter, std::uint8_t address);

private:
    Frame Check(const Bytes& bytes) const;
    // The text the device answers to a valid frame; empty for an unknown command.
    Bytes AnswerTo(const Frame& frame);
    Reply Shape(Bytes text) const;

    const std::uint8_t address_;
    mutable std::mutex mutex_;
    mutable std::condition_variable framesChanged_;
    Variant variant_ = Variant::Answer;
    std::size_t cutAfter_ = 0;
    std::optional<Bytes> fixedAnswer_;
    Millis answerDelay_{0};
    std::string version_ = "ver 2.1";
    int timeoutTenths_ = 25;
    int delayMs_ = 10;
    Bytes pending_;
    Clock::time_point lastByte_{};
    std::vector<Frame> frames_;
};

} // namespace sim
