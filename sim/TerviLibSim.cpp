/*
 * Simulates a Tervi meter for the service library. Each request frame cut at terviwire::kEnd
 * reaches Answer, which decodes it, records it for waiting tests, and picks a reply plan. Plans
 * queued with Plan are used once each and come before the PlanAlways plan for that command.
 * AnswerData then builds the meter's own reply and applies writes to memory_. Every member that
 * touches state holds mutex_, and AnswerData runs under Answer's lock. Parameter segments travel
 * as big-endian fields of fixed widths, while calibration and regulation travel as 16-bit
 * little-endian words.
 */
#include "sim/TerviLibSim.h"

#include <algorithm>

namespace sim {

namespace {

// Byte widths of the fields of each parameter segment: A totals 24 bytes, B1 totals 52 and B2
// totals 26.
constexpr int kWidthsA[] = {4, 4, 4, 2, 4, 2, 2, 1, 1};
constexpr int kWidthsB1[] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 1, 1, 1, 1};
constexpr int kWidthsB2[] = {2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, 1, 2};

// Fails unless the byte count equals the sum of the widths exactly; in that case `fields` is left
// untouched. Each field is read most significant byte first, so width 2 with bytes 01 02 gives
// 258. A 4-byte value above INT_MAX turns negative in the int cast.
template <std::size_t N>
bool DecodeFields(std::span<const int> widths, std::span<const std::uint8_t> bytes,
                  std::array<int, N>& fields) {
    std::size_t total = 0;
    for (const int width : widths) {
        total += static_cast<std::size_t>(width);
    }
    if (bytes.size() != total) {
        return false;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        std::uint32_t value = 0;
        for (int k = 0; k < widths[i]; ++k) {
            value = (value << 8) | bytes[at++];
        }
        fields[i] = static_cast<int>(value);
    }
    return true;
}

// Each word goes out low byte first as two bytes, keeping only its low 16 bits: 0x1234 gives 34
// 12.
Bytes Words(std::span<const int> words) {
    Bytes bytes;
    for (const int word : words) {
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((word >> 8) & 0xFF));
    }
    return bytes;
}

void StoreWords(std::span<const std::uint8_t> bytes, std::span<int> words) {
    // Stops at the shorter of the word span and the complete byte pairs, so a trailing odd byte is
    // ignored and words beyond the data keep their values.
    for (std::size_t i = 0; i < words.size() && 2 * i + 1 < bytes.size(); ++i) {
        words[i] = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    }
}

// Reads four bytes least significant first. Callers check that at least four bytes exist.
std::uint32_t Little32(const Bytes& data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
           (static_cast<std::uint32_t>(data[at + 2]) << 16) |
           (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

} // namespace

TerviLibSim::TerviLibSim()
    : RequestDevice(EndsWith(terviwire::kEnd), [this](const Bytes& wire) { return Answer(wire); }) {
}

TerviLibMemory TerviLibSim::Memory() const {
    std::lock_guard lock(mutex_);
    return memory_;
}

void TerviLibSim::SetMemory(TerviLibMemory memory) {
    std::lock_guard lock(mutex_);
    memory_ = std::move(memory);
}

void TerviLibSim::EditMemory(const std::function<void(TerviLibMemory&)>& edit) {
    // The edit runs while mutex_ is held, so it must not call other members of this object;
    // std::mutex is not recursive and would deadlock.
    std::lock_guard lock(mutex_);
    edit(memory_);
}

void TerviLibSim::SetScramble(bool scramble) {
    std::lock_guard lock(mutex_);
    scramble_ = scramble;
}

void TerviLibSim::Plan(std::uint8_t command, TerviReplyPlan plan) {
    std::lock_guard lock(mutex_);
    // Plans for one command form a queue; Answer takes them from the front, one per request.
    plans_[command].push_back(std::move(plan));
}

void TerviLibSim::PlanAlways(std::uint8_t command, TerviReplyPlan plan) {
    std::lock_guard lock(mutex_);
    always_[command] = std::move(plan);
}

void TerviLibSim::SetAnswerBreak(bool answer) {
    std::lock_guard lock(mutex_);
    answerBreak_ = answer;
}

std::vector<TerviLibRequest> TerviLibSim::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool TerviLibSim::WaitForReceived(std::size_t count, Millis timeout) const {
    std::unique_lock lock(mutex_);
    // Answer notifies after each recorded request. Requests that failed to decode are not counted
    // here.
    return decoded_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

std::vector<std::uint8_t> TerviLibSim::Commands() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> commands;
    for (const auto& request : received_) {
        commands.push_back(request.frame.command);
    }
    return commands;
}

std::size_t TerviLibSim::BadRequests() const {
    std::lock_guard lock(mutex_);
    return badRequests_;
}

std::size_t TerviLibSim::BreakCount() const {
    std::lock_guard lock(mutex_);
    return breaks_;
}

Replies TerviLibSim::OnBreak() {
    std::lock_guard lock(mutex_);
    // Every break is counted, even when it gets no answer. When answered, it gets one 0x00 byte
    // after 2 ms.
    ++breaks_;
    if (!answerBreak_) {
        return {};
    }
    return {Reply{.bytes = {0x00}, .delay = Millis(2)}};
}

Bytes TerviLibSim::EncodeFields(std::span<const int> widths, std::span<const int> values) {
    Bytes bytes;
    // Pairs widths and values up to the shorter of the two. Each value is written most significant
    // byte first in its width, so width 2 and value 258 give 01 02. A negative value keeps its low
    // bytes.
    for (std::size_t i = 0; i < widths.size() && i < values.size(); ++i) {
        const auto value = static_cast<std::uint32_t>(values[i]);
        for (int k = widths[i] - 1; k >= 0; --k) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
        }
    }
    return bytes;
}

std::span<const int> TerviLibSim::WidthsA() {
    return kWidthsA;
}
std::span<const int> TerviLibSim::WidthsB1() {
    return kWidthsB1;
}
std::span<const int> TerviLibSim::WidthsB2() {
    return kWidthsB2;
}

std::optional<Bytes> TerviLibSim::AnswerData(const terviwire::Frame& request, bool apply,
                                             std::uint8_t& address) {
    TerviLibMemory& m = memory_;
    const Bytes& d = request.data;
    // A write that decodes gets the memory's ack data; one that does not gets no reply.
    const auto ackIf = [&](bool valid) -> std::optional<Bytes> {
        if (!valid) {
            return std::nullopt;
        }
        return m.ack;
    };
    switch (request.command) {
    case 0x21:
        return Bytes(m.version.begin(), m.version.end());
    case 0x2A:
        return EncodeFields(kWidthsA, m.segmentA);
    case 0x29: {
        // The decode fills a copy, so a failed decode or applyWrite false leaves memory unchanged.
        auto fields = m.segmentA;
        const bool valid = DecodeFields(kWidthsA, d, fields);
        if (valid && apply) {
            m.segmentA = fields;
        }
        return ackIf(valid);
    }
    case 0x2C:
        // One selector byte picks the segment: 1 for B1, 2 for B2. Anything else gets no reply.
        if (d.size() == 1 && d[0] == 1) {
            return EncodeFields(kWidthsB1, m.segmentB1);
        }
        if (d.size() == 1 && d[0] == 2) {
            return EncodeFields(kWidthsB2, m.segmentB2);
        }
        return std::nullopt;
    case 0x2B: {
        if (d.empty() || (d[0] != 1 && d[0] != 2)) {
            return std::nullopt;
        }
        auto fields = d[0] == 1 ? m.segmentB1 : m.segmentB2;
        // The selector byte is skipped, and the rest must match that segment's total width.
        const bool valid = DecodeFields(d[0] == 1 ? std::span<const int>(kWidthsB1)
                                                  : std::span<const int>(kWidthsB2),
                                        std::span(d).subspan(1), fields);
        if (valid && apply) {
            (d[0] == 1 ? m.segmentB1 : m.segmentB2) = fields;
        }
        return ackIf(valid);
    }
    case 0x27:
        if (d.size() == 1 && d[0] >= 1 && d[0] <= 8) {
            // Pages 1 to 8 each cover 32 words of the 256-word table. Page 3 covers words 64 to
            // 95, sent as 64 bytes.
            return Words(std::span(m.calibration).subspan(32u * (d[0] - 1u), 32));
        }
        return std::nullopt;
    case 0x26:
        // A single 0 byte is acknowledged without any change. A full write is the page byte plus
        // 32 words of two bytes each, 65 bytes in all.
        if (d.size() == 1 && d[0] == 0) {
            return m.ack;
        }
        if (d.size() == 65 && d[0] >= 1 && d[0] <= 8) {
            if (apply) {
                StoreWords(std::span(d).subspan(1),
                           std::span(m.calibration).subspan(32u * (d[0] - 1u), 32));
            }
            return m.ack;
        }
        return std::nullopt;
    case 0x25:
        return Words(m.regulation);
    case 0x24:
        // 38 regulation words at two bytes each make 76 bytes.
        if (d.size() != 76) {
            return std::nullopt;
        }
        if (apply) {
            StoreWords(d, m.regulation);
        }
        return m.ack;
    case 0x2D:
        return Bytes(m.clock.begin(), m.clock.end());
    case 0x28:
        if (d.size() != 7) {
            return std::nullopt;
        }
        if (apply) {
            std::copy(d.begin(), d.end(), m.clock.begin());
        }
        return m.ack;
    case 0x3B:
        if (d.size() == 1 && d[0] == 0) {
            return Bytes{m.summerWinter};
        }
        if (d.size() == 2 && d[0] == 1) {
            if (apply) {
                m.summerWinter = d[1];
            }
            return m.ack;
        }
        return std::nullopt;
    case 0x0E:
        // The first four data bytes must equal the factory number, least significant first; with
        // the default 0x905 they are 05 09 00 00. A 1 in byte 4 with a sixth byte sets the network
        // number. The reply has empty data and carries the network number as its address, already
        // updated by the write.
        if (d.size() < 5 || Little32(d, 0) != m.factoryNumber) {
            return std::nullopt;
        }
        if (d[4] == 1 && d.size() == 6 && apply) {
            m.networkNumber = d[5];
        }
        address = m.networkNumber;
        return Bytes{};
    case 0x37:
        if (d.size() < 5 || Little32(d, 0) != m.factoryNumber) {
            return std::nullopt;
        }
        address = m.networkNumber;
        // A 1 in byte 4 with exactly four more bytes writes the client number. Any other form
        // reads it back.
        if (d[4] == 1 && d.size() == 9) {
            if (apply) {
                std::copy(d.begin() + 5, d.end(), m.clientNumber.begin());
            }
            return m.ack;
        }
        return Bytes(m.clientNumber.begin(), m.clientNumber.end());
    case 0x31:
    case 0x32:
    case 0x30:
    case 0x22:
    case 0x39:
    case 0x33:
    case 0x38:
    case 0x3A:
        return m.ack;
    case 0x23:
        return std::nullopt; // no reply to the end of the regulation mode
    case 0x34:
        // The counter goes out least significant byte first.
        return Bytes{static_cast<std::uint8_t>(m.receiveCounter),
                     static_cast<std::uint8_t>(m.receiveCounter >> 8),
                     static_cast<std::uint8_t>(m.receiveCounter >> 16),
                     static_cast<std::uint8_t>(m.receiveCounter >> 24)};
    case 0x36:
        return Bytes{m.crc};
    case 0x35:
        return Bytes(m.coils.begin(), m.coils.end());
    case 0x40:
        return Bytes{static_cast<std::uint8_t>(m.supplyAverage & 0xFF),
                     static_cast<std::uint8_t>(m.supplyAverage >> 8),
                     static_cast<std::uint8_t>(m.returnAverage & 0xFF),
                     static_cast<std::uint8_t>(m.returnAverage >> 8)};
    case 0xF0:
        return Bytes(m.mbusInterface.begin(), m.mbusInterface.end());
    case 0xF1:
        if (d.size() != 6) {
            return std::nullopt;
        }
        if (apply) {
            // Data bytes 0 and 1 go to interface bytes 0 and 1, and bytes 2 to 5 go to interface
            // bytes 3 to 6; interface byte 2 is not written. The echo repeats data bytes 1 to 5
            // with '=' after the first of them.
            m.mbusInterface[0] = d[0];
            m.mbusInterface[1] = d[1];
            std::copy(d.begin() + 2, d.end(), m.mbusInterface.begin() + 3);
        }
        return Bytes{m.mbusEcho, d[1], '=', d[2], d[3], d[4], d[5]};
    default:
        return std::nullopt;
    }
}

Reply TerviLibSim::Answer(const Bytes& wire) {
    std::lock_guard lock(mutex_);
    const auto decoded = terviwire::Decode(wire, scramble_);
    // Frames that fail to decode, and decoded frames not marked as requests, are only counted, and
    // a default Reply is returned.
    if (!decoded || decoded->frame.marker != terviwire::kRequest) {
        ++badRequests_;
        return {};
    }
    // Recorded before any plan is chosen, so requests that a silent plan swallows still show in
    // Received.
    received_.push_back({decoded->frame, decoded->headerOverAddressOne, Clock::now()});
    decoded_.notify_all();
    const terviwire::Frame& request = decoded->frame;
    TerviReplyPlan plan;
    // A queued plan wins. Without one, the always plan applies. Without either, the default plan
    // lets the meter answer normally and apply writes.
    if (auto queued = plans_.find(request.command);
        queued != plans_.end() && !queued->second.empty()) {
        plan = std::move(queued->second.front());
        queued->second.pop_front();
    } else if (auto always = always_.find(request.command); always != always_.end()) {
        plan = always->second;
    }
    std::uint8_t address = request.address;
    // AnswerData runs even when the plan is silent or sends raw bytes, so writes still change
    // memory unless applyWrite is false.
    auto data = AnswerData(request, plan.applyWrite, address);
    if (plan.silent) {
        return {};
    }
    if (plan.wire) {
        return Reply{.bytes = *plan.wire};
    }
    // Plan data replaces the meter's data even when AnswerData gave none, so a normally silent
    // command such as 0x23 can be made to answer.
    if (plan.data) {
        data = plan.data;
    }
    if (!data) {
        return {};
    }
    // The plan may override the address, which otherwise is the request's or the one AnswerData
    // set for factory-number commands.
    const terviwire::Frame answer{terviwire::kAnswer, plan.address.value_or(address),
                                  plan.command.value_or(request.command), std::move(*data)};
    return Reply{.bytes = terviwire::Encode(answer, scramble_, plan.faults)};
}

} // namespace sim
