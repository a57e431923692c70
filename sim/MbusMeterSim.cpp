/*
 * Builds the answer frames of simulated M-Bus devices and plays a bus segment that parses REQ_UD2
 * requests out of a byte stream. Devices live in a map by primary address, each with its normal
 * frame, optional second address byte, mode, queued modes and reply shape. OnBytes buffers bytes
 * across calls, skips noise, logs every parsed request and lets Answer pick and alter the frame.
 * Test-side setters and readers share the same mutex.
 */
#include "sim/MbusMeterSim.h"

#include <algorithm>

namespace sim {

using namespace mbuswire;

Bytes MbusCalculatorBody(const MbusCalculatorData& d) {
    Bytes body =
        VariableHeader(d.identification, d.manufacturer, d.version, d.medium, d.access, d.status);
    // Records follow the header in a fixed order, and each Bcd width matches its DIF: four bytes
    // for 0x0C, three for 0x0B and two for 0x0A.
    Append(body, Record(0x0C, {}, 0x78, Bcd(d.fabricationNumber, 4)));
    Append(body, Record(0x0C, {}, 0x06, Bcd(d.energyKwh, 4)));
    Append(body, Record(0x0C, {}, 0x14, Bcd(d.volumeCentiM3, 4)));
    Append(body, Record(0x0B, {}, 0x2D, Bcd(d.powerHectoW, 3)));
    Append(body, Record(0x0B, {}, 0x3B, Bcd(d.flowLitresPerHour, 3)));
    Append(body, Record(0x0A, {}, 0x5A, Bcd(d.flowTempDeciC, 2)));
    Append(body, Record(0x0A, {}, 0x5E, Bcd(d.returnTempDeciC, 2)));
    Append(body, Record(0x0C, {}, 0x22, Bcd(d.operatingHours, 4)));
    Append(body, Record(0x02, {}, 0x6C, DateG(d.year, d.month, d.day)));
    Append(body, d.extraRecords);
    return body;
}

Bytes MbusConcentratorBody(const MbusConcentratorData& d) {
    Bytes body =
        VariableHeader(d.identification, d.manufacturer, d.version, d.medium, d.access, d.status);
    Append(body, Record(0x0C, {}, 0x78, Bcd(d.fabricationNumber, 4)));
    // The storage bits of the DIFE choose the counter: 1, 2, 3 the first three, 5 the fourth.
    constexpr std::uint8_t kCounterDifes[4] = {0x10, 0x20, 0x30, 0x50};
    // inputLitres has four entries and kCounterDifes has four DIFEs, so i stays in range.
    for (std::size_t i = 0; i < d.inputLitres.size(); ++i) {
        Append(body, Record(0x8C, {kCounterDifes[i]}, 0x13, Bcd(d.inputLitres[i], 4)));
    }
    Append(body, Record(0x0C, {}, 0x22, Bcd(d.operatingHours, 4)));
    Append(body, Record(0x8C, {0x10}, 0x22, Bcd(d.operatingHours, 4)));
    // Idle filler up to the concentrator's fixed length (C and A count too).
    body.resize(kConcentratorLength - 2, 0x2F);
    return body;
}

void MbusBus::AddCalculator(std::uint8_t address, MbusCalculatorData data,
                            std::optional<std::uint8_t> second) {
    std::lock_guard lock(mutex_);
    // operator[] creates the entry when the address is new. Re-adding replaces frame and second
    // but keeps any mode, queue and shape already set.
    Device& device = devices_[address];
    device.frame = LongFrame(kRspUd, address, MbusCalculatorBody(data));
    device.second = second;
}

void MbusBus::AddConcentrator(std::uint8_t address, MbusConcentratorData data) {
    std::lock_guard lock(mutex_);
    // Leaves second untouched, so an entry that had one still answers only requests carrying that
    // byte.
    devices_[address].frame = LongFrame(kRspUd, address, MbusConcentratorBody(data));
}

void MbusBus::AddFrame(std::uint8_t address, Bytes frame) {
    std::lock_guard lock(mutex_);
    devices_[address].frame = std::move(frame);
}

void MbusBus::Remove(std::uint8_t address) {
    std::lock_guard lock(mutex_);
    devices_.erase(address);
}

void MbusBus::SetMode(std::uint8_t address, MbusMode mode) {
    std::lock_guard lock(mutex_);
    // Like the other setters, this creates an entry with an empty frame for an unknown address,
    // and Answer then treats it as a device whose frame is empty.
    devices_[address].mode = mode;
}

void MbusBus::QueueModes(std::uint8_t address, std::vector<MbusMode> modes) {
    std::lock_guard lock(mutex_);
    auto& queued = devices_[address].queued;
    queued.insert(queued.end(), modes.begin(), modes.end());
}

void MbusBus::SetShape(std::uint8_t address, MbusReplyShape shape) {
    std::lock_guard lock(mutex_);
    devices_[address].shape = std::move(shape);
}

void MbusBus::AnswerBreaks(bool answer, Millis delay) {
    std::lock_guard lock(mutex_);
    answerBreaks_ = answer;
    breakDelay_ = delay;
}

std::optional<Bytes> MbusBus::NormalAnswer(std::uint8_t address) const {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(address);
    if (it == devices_.end()) {
        return std::nullopt;
    }
    return it->second.frame;
}

std::vector<MbusRequest> MbusBus::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t MbusBus::RequestsTo(std::uint8_t address) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [address](const MbusRequest& request) {
            return request.address == address;
        }));
}

bool MbusBus::WaitForRequests(std::size_t count, Millis timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t MbusBus::Breaks() const {
    std::lock_guard lock(mutex_);
    return breaks_;
}

void MbusBus::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Runs with mutex_ held by OnBytes. A device with a second byte ignores requests without one or
// with another value. Queued modes are used up first, one per request that passes the address
// checks, Silent included.
std::optional<Reply> MbusBus::Answer(const ParsedRequest& request) {
    const auto it = devices_.find(request.address);
    if (it == devices_.end()) {
        return std::nullopt;
    }
    Device& device = it->second;
    if (device.second && request.second != device.second) {
        return std::nullopt;
    }
    MbusMode mode = device.mode;
    if (!device.queued.empty()) {
        mode = device.queued.front();
        device.queued.pop_front();
    }
    Bytes frame = device.frame;
    const std::size_t size = frame.size();
    switch (mode) {
    case MbusMode::Normal:
        break;
    case MbusMode::Silent:
        return std::nullopt;
    case MbusMode::WrongChecksum:
        // size − 2 is the checksum byte; the increment wraps 0xFF to 0x00, which still differs.
        if (size >= 2) {
            ++frame[size - 2];
        }
        break;
    case MbusMode::WrongStop:
        if (size >= 1) {
            frame[size - 1] = 0x17;
        }
        break;
    case MbusMode::ExtraByte:
        frame.push_back(0x00);
        break;
    case MbusMode::WrongAddress:
        // Index 5 is the A field of 68 L L 68 C A. Because the checksum covers A, raising both
        // keeps the sum valid: address 5 answers as 6 with CS one higher.
        if (size >= 8) {
            ++frame[5];
            ++frame[size - 2];
        }
        break;
    case MbusMode::Truncated:
        // Removes the stop byte.
        if (!frame.empty()) {
            frame.pop_back();
        }
        break;
    }
    Reply reply;
    // The shape's noise goes in front of the possibly altered frame, and cutAfter stays kWhole, so
    // the whole reply goes out.
    reply.bytes = device.shape.before;
    Append(reply.bytes, frame);
    reply.delay = device.shape.delay;
    reply.byteGap = device.shape.byteGap;
    reply.after = device.shape.after;
    return reply;
}

Replies MbusBus::OnBytes(std::span<const std::uint8_t> bytes) {
    Replies replies;
    bool received = false;
    {
        std::lock_guard lock(mutex_);
        // Bytes stay in pending_ between calls, so a request split over several chunks is still
        // found.
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        while (!pending_.empty()) {
            if (pending_.front() != kShortStart) {
                pending_.erase(pending_.begin());
                continue;
            }
            const auto request = ParseReqUd2(pending_);
            if (!request) {
                // Fewer than six bytes may still become the six-byte form, so the loop waits.
                // Example: 55 10 7B 05 80 16 first drops 55, then parses 10 7B 05 80 16 (0x7B +
                // 0x05 = 0x80) as a five-byte request to address 5.
                if (pending_.size() < 6) {
                    break; // wait for the rest
                }
                pending_.erase(pending_.begin()); // no request here: resynchronise
                continue;
            }
            pending_.erase(pending_.begin(),
                           pending_.begin() + static_cast<std::ptrdiff_t>(request->length));
            // The request is logged before Answer runs, so silent devices and unknown addresses
            // still show up in Requests and RequestsTo.
            requests_.push_back({request->address, request->second, Clock::now()});
            received = true;
            if (auto reply = Answer(*request)) {
                replies.push_back(std::move(*reply));
            }
        }
    }
    // Waiters are woken only when a request was parsed, and only after the lock is released.
    if (received) {
        changed_.notify_all();
    }
    return replies;
}

Replies MbusBus::OnBreak() {
    std::lock_guard lock(mutex_);
    ++breaks_;
    if (!answerBreaks_) {
        return {};
    }
    Reply reply;
    // The reply is one 0x00 byte after breakDelay_. The break is counted whether or not it is
    // answered.
    reply.bytes = {0x00};
    reply.delay = breakDelay_;
    return {reply};
}

} // namespace sim
