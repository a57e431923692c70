/*
 * Simulates a device that answers three requests. The first is a fixed read request. The second is
 * a write carrying a new configuration, its sum and a closing 0xAA. The third is an initial-state
 * request that sets one input's counter. RequestDevice is given RequestComplete to find where a
 * request ends and Answer to reply to it. Answer shapes each reply and queues one split per
 * request, and OnBytes takes those splits in order to cut each reply into timed pieces.
 */
#include "sim/Px07Sim.h"

#include <algorithm>
#include <numeric>

namespace sim {

namespace {

constexpr std::uint8_t kStart = 0x10;
constexpr std::uint8_t kWriteControl = 0x01;
constexpr std::uint8_t kInitialStateControl = 0x03;
constexpr std::uint8_t kHeaderEnd = 0x16;
const Bytes kReadRequest = {0x10, 0x02, 0xFE, 0x00, 0x16};
const Bytes kWriteHeader = {0x10, 0x01, 0xFE, 0xFF, 0x16};

// Expects at least one byte. The second byte picks the length to wait for. Until that byte
// arrives, or for any other control byte, the read length applies.
bool RequestComplete(const Bytes& pending) {
    if (pending[0] != kStart) {
        return true; // a stray byte: dropped as a request of its own
    }
    if (pending.size() >= 2 && pending[1] == kWriteControl) {
        return pending.size() >= Px07Sim::kWriteRequestLength;
    }
    if (pending.size() >= 2 && pending[1] == kInitialStateControl) {
        return pending.size() >= Px07Sim::kInitialStateRequestLength;
    }
    return pending.size() >= Px07Sim::kReadRequestLength;
}

} // namespace

Px07Sim::Px07Sim()
    : RequestDevice(RequestComplete, [this](const Bytes& request) { return Answer(request); }) {}

Px07Sim::Config Px07Sim::Configuration() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void Px07Sim::SetConfiguration(const Config& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
}

void Px07Sim::SetReadShape(Px07Shape shape) {
    std::lock_guard lock(mutex_);
    readShape_ = std::move(shape);
}

void Px07Sim::SetWriteShape(Px07Shape shape) {
    std::lock_guard lock(mutex_);
    writeShape_ = std::move(shape);
}

void Px07Sim::SetWriteAnswer(Bytes answer) {
    std::lock_guard lock(mutex_);
    writeAnswer_ = std::move(answer);
}

std::size_t Px07Sim::Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::size_t Px07Sim::BadRequests() const {
    std::lock_guard lock(mutex_);
    return badRequests_;
}

void Px07Sim::SetInitialStateShape(Px07Shape shape) {
    std::lock_guard lock(mutex_);
    initialStateShape_ = std::move(shape);
}

void Px07Sim::SetInitialStateAnswer(Bytes answer) {
    std::lock_guard lock(mutex_);
    initialStateAnswer_ = std::move(answer);
}

std::vector<Px07Sim::InitialState> Px07Sim::InitialStates() const {
    std::lock_guard lock(mutex_);
    return initialStates_;
}

std::array<std::int32_t, Px07Sim::kInputs> Px07Sim::Counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

// Lays out the request in this order: start, control, address, their sum, header end, zero-based
// input, then the value in little-endian order. It ends with the low byte of the sum of the input
// and value bytes. For example, address 1, input 1 and value -1 give 10 03 01 04 16 00 FF FF FF FF
// FC.
Bytes Px07Sim::InitialStateRequest(std::uint8_t address, int input, std::int32_t value) {
    const auto raw = static_cast<std::uint32_t>(value);
    Bytes request = {kStart,     kInitialStateControl,
                     address,    static_cast<std::uint8_t>(address + kInitialStateControl),
                     kHeaderEnd, static_cast<std::uint8_t>(input - 1)};
    for (int shift = 0; shift < 32; shift += 8) {
        request.push_back(static_cast<std::uint8_t>(raw >> shift));
    }
    request.push_back(
        static_cast<std::uint8_t>(std::accumulate(request.begin() + 5, request.end(), 0u)));
    return request;
}

std::optional<Px07Sim::InitialState> Px07Sim::DecodeInitialState(const Bytes& request) {
    // Besides the layout, the input byte must be below kInputs, so the one-based input falls in
    // 1..kInputs. The value's bits come back as a signed number.
    if (request.size() != kInitialStateRequestLength || request[0] != kStart ||
        request[1] != kInitialStateControl ||
        request[3] != static_cast<std::uint8_t>(request[1] + request[2]) ||
        request[4] != kHeaderEnd || request[5] >= kInputs ||
        request[10] != static_cast<std::uint8_t>(
                           std::accumulate(request.begin() + 5, request.begin() + 10, 0u))) {
        return std::nullopt;
    }
    std::uint32_t raw = 0;
    for (int i = 0; i < 4; ++i) {
        raw |= static_cast<std::uint32_t>(request[6 + static_cast<std::size_t>(i)]) << (8 * i);
    }
    return InitialState{
        .address = request[2], .input = request[5] + 1, .value = static_cast<std::int32_t>(raw)};
}

Bytes Px07Sim::ReadAnswer(const Config& config) {
    // 68 L L 68, 26 bytes, then the sum of those 26 bytes and the end byte.
    Bytes answer(32, 0x00);
    answer[0] = 0x68;
    answer[1] = 0x1A;
    answer[2] = 0x1A;
    answer[3] = 0x68;
    std::copy(config.begin(), config.end(), answer.begin() + 4);
    answer[30] =
        static_cast<std::uint8_t>(std::accumulate(answer.begin() + 4, answer.begin() + 30, 0u));
    answer[31] = 0x16;
    return answer;
}

Reply Px07Sim::Shaped(Bytes answer, const Px07Shape& shape) {
    // A silent shape still queues an empty split, so the splits stay matched to later replies.
    if (shape.silent) {
        splits_.push_back({});
        return {};
    }
    if (shape.withoutHeader) {
        // At most the first four bytes are overwritten with 0x55; in a read answer these are its
        // 0x68 L L 0x68 header.
        std::fill_n(answer.begin(), std::min<std::size_t>(4, answer.size()), std::uint8_t{0x55});
    }
    Bytes bytes = shape.before;
    bytes.insert(bytes.end(), answer.begin(), answer.end());
    bytes.insert(bytes.end(), shape.trailing.begin(), shape.trailing.end());
    // The cut counts the leading noise too, so it can fall before any answer byte.
    if (shape.cutAfter < bytes.size()) {
        bytes.resize(shape.cutAfter);
    }
    splits_.push_back({shape.pieces, shape.pieceGap});
    return Reply{.bytes = std::move(bytes),
                 .delay = shape.delay,
                 .byteGap = shape.byteGap,
                 .after = shape.afterReply};
}

Reply Px07Sim::Answer(const Bytes& request) {
    std::lock_guard lock(mutex_);
    if (request == kReadRequest) {
        return Shaped(ReadAnswer(config_), readShape_);
    }
    const bool write = request.size() == kWriteRequestLength &&
                       std::equal(kWriteHeader.begin(), kWriteHeader.end(), request.begin());
    const auto first = request.begin() + static_cast<std::ptrdiff_t>(kWriteHeader.size());
    const auto last = first + static_cast<std::ptrdiff_t>(config_.size());
    // A write needs the exact header and length, the configuration's sum at index 29 and 0xAA at
    // index 30. Only then does the configuration change and writeAnswer_ go out.
    if (write && request[29] == static_cast<std::uint8_t>(std::accumulate(first, last, 0u)) &&
        request[30] == 0xAA) {
        std::copy(first, last, config_.begin());
        ++writes_;
        return Shaped(writeAnswer_, writeShape_);
    }
    // A decoded state is recorded and sets its input's counter, with input 1 at index 0.
    if (const auto state = DecodeInitialState(request)) {
        initialStates_.push_back(*state);
        counters_[static_cast<std::size_t>(state->input - 1)] = state->value;
        return Shaped(initialStateAnswer_, initialStateShape_);
    }
    // Any other request is counted and gets no answer, though it still queues an empty split.
    ++badRequests_;
    splits_.push_back({});
    return {};
}

Replies Px07Sim::OnBytes(std::span<const std::uint8_t> bytes) {
    // The base is called before the lock is taken, since Answer takes the same lock.
    const Replies whole = RequestDevice::OnBytes(bytes);
    Replies replies;
    std::lock_guard lock(mutex_);
    for (const Reply& reply : whole) {
        Split split;
        if (!splits_.empty()) {
            split = std::move(splits_.front());
            splits_.pop_front();
        }
        std::size_t at = 0;
        Reply piece = reply;
        for (const std::size_t size : split.pieces) {
            // A piece that would reach the reply's end stops the cutting, so the remainder always
            // goes out last. For example, a 32-byte reply with pieces 4 and 10 goes out as 4, 10
            // and 18 bytes, while a single piece of 40 leaves it whole.
            if (at + size >= reply.bytes.size()) {
                break;
            }
            piece.bytes.assign(reply.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               reply.bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
            // Only the last piece carries the reply's After value, so the line drops after every
            // byte has gone.
            piece.after = After::Stay;
            replies.push_back(piece);
            at += size;
            // The first piece keeps the reply's delay. Each later piece, the remainder included,
            // waits the split's gap.
            piece.delay = split.gap;
        }
        piece.bytes.assign(reply.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           reply.bytes.end());
        piece.after = reply.after;
        replies.push_back(std::move(piece));
    }
    return replies;
}

} // namespace sim
