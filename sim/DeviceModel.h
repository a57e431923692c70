#pragma once

// The base of the device simulators: what a simulated device answers and when. Transports
// (PtyDevice, TcpDevice) feed a model the bytes they receive and deliver its replies.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;
using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How the connection goes on after a reply.
enum class After {
    Stay,  // keep talking
    Close, // the device ends the connection (TCP: orderly close; serial: the line hangs up)
    Reset, // TCP: the connection is reset; serial: as Close
};

// One answer of a device and how it goes out. An empty reply says nothing.
struct Reply {
    static constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

    Bytes bytes{};
    Millis delay{0};               // silence before the first byte
    Millis byteGap{0};             // pause between bytes; 0 sends them in one write
    std::size_t cutAfter = kWhole; // only this many bytes go out: a cut answer
    After after = After::Stay;
};
using Replies = std::vector<Reply>;

// A simulated device. The transport calls it on its own thread only, one call at a time,
// and sends the replies in order before it reads on; a model guards what tests read.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    // Bytes as they arrive, in chunks of any size (a serial wake-up burst included).
    virtual Replies OnBytes(std::span<const std::uint8_t> bytes) = 0;
    // The serial line was put into break. The default stays silent.
    virtual Replies OnBreak() { return {}; }
    // A TCP client connected. The default says nothing.
    virtual Replies OnConnect() { return {}; }
    // The program closed its last descriptor of the serial line (a real line drops DTR
    // then). The default does nothing.
    virtual void OnHangUp() {}
};

// One request as a RequestDevice collected it.
struct Request {
    Bytes bytes{};
    Clock::time_point firstByte; // when its first byte reached the device
    Clock::time_point lastByte;
};

// A device that answers whole requests: bytes are collected until `complete` says the
// request is whole, then `answer` gives the reply. Bytes chosen by SkipLeading (a wake-up
// burst) are dropped while no request has begun.
class RequestDevice : public DeviceModel {
public:
    using Complete = std::function<bool(const Bytes& pending)>;
    using Answer = std::function<Reply(const Bytes& request)>;

    RequestDevice(Complete complete, Answer answer);

    // Completion rules: the request ends with this byte / has this many bytes.
    static Complete EndsWith(std::uint8_t endByte);
    static Complete LengthIs(std::size_t length);

    void SkipLeading(std::uint8_t byte);
    // Every break gets this reply, such as one wake byte after a short delay.
    void AnswerBreakWith(Reply reply);

    std::vector<Request> Requests() const;
    // Waits until `count` requests have come; false when the time ran out.
    bool WaitForRequests(std::size_t count, Millis timeout) const;
    std::size_t Breaks() const;
    std::size_t SkippedBytes() const;
    // The bytes of a request begun but not complete.
    Bytes Pending() const;

    Replies OnBytes(std::span<const std::uint8_t> bytes) override;
    Replies OnBreak() override;

private:
    Complete complete_;
    Answer answer_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Request> requests_;
    Request pending_;
    std::vector<std::uint8_t> skipBytes_;
    std::size_t skippedCount_ = 0;
    std::size_t breaks_ = 0;
    bool answerBreak_ = false;
    Reply breakReply_;
};

} // namespace sim
