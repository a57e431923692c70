/*
 * Simulates the ZQK device as a DeviceModel. OnBytes collects bytes into six-byte frames, records
 * every frame for tests, and answers valid frames for its own address through AnswerTo and Shape.
 * Settings and variant are shared between the setters and the transport thread under one mutex.
 * AnswerTo and Shape expect that mutex to be held already.
 */
#include "sim/ZqkSim.h"

#include <cstdio>

namespace sim {

namespace {

Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Gives three uppercase hex digits of the low 12 bits, for example 25 gives "019" and 255 gives
// "0FF".
std::string Hex3(int value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%03X", value & 0xFFF);
    return text;
}

} // namespace

ZqkDevice::ZqkDevice(std::uint8_t address) : address_(address) {}

// cutAfter is used only while the variant is Cut.
void ZqkDevice::SetVariant(Variant variant, std::size_t cutAfter) {
    std::lock_guard lock(mutex_);
    variant_ = variant;
    cutAfter_ = cutAfter;
}

void ZqkDevice::SetAnswer(Bytes answer) {
    std::lock_guard lock(mutex_);
    fixedAnswer_ = std::move(answer);
}

void ZqkDevice::SetAnswerDelay(Millis delay) {
    std::lock_guard lock(mutex_);
    answerDelay_ = delay;
}

void ZqkDevice::SetVersion(std::string version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
}

int ZqkDevice::TimeoutTenths() const {
    std::lock_guard lock(mutex_);
    return timeoutTenths_;
}

int ZqkDevice::DelayMs() const {
    std::lock_guard lock(mutex_);
    return delayMs_;
}

std::vector<ZqkDevice::Frame> ZqkDevice::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

// The wait relies on OnBytes notifying framesChanged_ after each recorded frame.
bool ZqkDevice::WaitForFrames(std::size_t count, Millis timeout) const {
    std::unique_lock lock(mutex_);
    return framesChanged_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

Bytes ZqkDevice::CommandFrame(std::uint8_t command, std::uint8_t parameter, std::uint8_t address) {
    // The check is the sum modulo 256. For example, command 0x1B, parameter 0x14 and address 0x01
    // give 0x30.
    const auto check = static_cast<std::uint8_t>(command + parameter + address);
    return {kStart, command, parameter, address, check, kEnd};
}

// Expects exactly kFrameSize bytes; OnBytes calls it only when pending_ has reached that size.
ZqkDevice::Frame ZqkDevice::Check(const Bytes& bytes) const {
    Frame frame{.bytes = bytes};
    frame.command = bytes[1];
    frame.parameter = bytes[2];
    frame.address = bytes[3];
    // Start, check and end byte as the device's own encoder gives them.
    frame.valid = bytes == CommandFrame(frame.command, frame.parameter, frame.address);
    return frame;
}

// Runs under mutex_, which OnBytes holds; locking here would deadlock on the non-recursive mutex.
// A fixed answer replaces the reply to every valid frame, including unknown commands.
Bytes ZqkDevice::AnswerTo(const Frame& frame) {
    if (fixedAnswer_) {
        return *fixedAnswer_;
    }
    const std::string timeout = "TO UART1:" + Hex3(timeoutTenths_);
    const std::string delay = "DELQ:" + Hex3(delayMs_);
    switch (frame.command) {
    case kReadSettings: {
        // A zero byte between the settings and the version line, as the device sends it.
        Bytes text = TextBytes(timeout + " " + delay);
        text.push_back(0);
        const Bytes version = TextBytes("\r\n" + version_);
        text.insert(text.end(), version.begin(), version.end());
        return text;
    }
    case kTimeout:
        // A parameter above 99 leaves the time-out unchanged but still gets the current value
        // back, as kAskOnly does.
        if (frame.parameter != kAskOnly && frame.parameter <= 99) {
            timeoutTenths_ = frame.parameter;
        }
        return TextBytes("TO UART1:" + Hex3(timeoutTenths_) + "\r\n");
    case kDelay:
        // Unlike the time-out, any parameter other than kAskOnly is accepted, up to 255 (reported
        // as "0FF").
        if (frame.parameter != kAskOnly) {
            delayMs_ = frame.parameter;
        }
        return TextBytes("DELQ:" + Hex3(delayMs_) + "\r\n");
    default:
        return {};
    }
}

// Adds the answer delay to every reply. A cut and a close are mutually exclusive because they come
// from different variants.
Reply ZqkDevice::Shape(Bytes text) const {
    Reply reply{.bytes = std::move(text), .delay = answerDelay_};
    if (variant_ == Variant::Cut) {
        reply.cutAfter = cutAfter_;
    } else if (variant_ == Variant::CloseAfterAnswer) {
        reply.after = After::Close;
    }
    return reply;
}

Replies ZqkDevice::OnConnect() {
    std::lock_guard lock(mutex_);
    // Drops a partial frame left by the previous connection so it cannot be joined with new bytes.
    pending_.clear();
    return {};
}

Replies ZqkDevice::OnBytes(std::span<const std::uint8_t> bytes) {
    Replies replies;
    std::lock_guard lock(mutex_);
    for (const std::uint8_t byte : bytes) {
        const auto now = Clock::now();
        // Frame boundaries come only from the byte count and this gap. A byte that arrives more
        // than kFrameGap after the previous one starts a new frame.
        if (!pending_.empty() && now - lastByte_ > kFrameGap) {
            pending_.clear();
        }
        // Bytes after this one in the same call are discarded. Replies already collected in the
        // call are returned together with the reset.
        if (variant_ == Variant::DropAtFirstByte) {
            pending_.clear();
            replies.push_back(Reply{.after = After::Reset});
            return replies;
        }
        lastByte_ = now;
        pending_.push_back(byte);
        if (pending_.size() < kFrameSize) {
            continue;
        }
        const Frame frame = Check(pending_);
        pending_.clear();
        frames_.push_back(frame);
        framesChanged_.notify_all();
        // Invalid, foreign and silenced frames are still recorded above, so tests can see what
        // arrived even when nothing is answered.
        if (!frame.valid || frame.address != address_ || variant_ == Variant::Silent) {
            continue;
        }
        Bytes text = AnswerTo(frame);
        if (!text.empty()) {
            replies.push_back(Shape(std::move(text)));
        }
    }
    return replies;
}

} // namespace sim
