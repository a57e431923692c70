#include "sim/Px07Sim.h"

#include <algorithm>
#include <numeric>

namespace sim {

namespace {

constexpr std::uint8_t kStart = 0x10;
constexpr std::uint8_t kReadControl = 0x02;
constexpr std::uint8_t kWriteControl = 0x01;
const Bytes kReadRequest = {0x10, 0x02, 0xFE, 0x00, 0x16};
const Bytes kWriteHeader = {0x10, 0x01, 0xFE, 0xFF, 0x16};

bool RequestComplete(const Bytes& pending) {
    if (pending[0] != kStart) {
        return true; // a stray byte: dropped as a request of its own
    }
    if (pending.size() >= 2 && pending[1] == kWriteControl) {
        return pending.size() >= Px07Sim::kWriteRequestLength;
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
    if (shape.silent) {
        splits_.push_back({});
        return {};
    }
    if (shape.withoutHeader) {
        std::fill_n(answer.begin(), 4, std::uint8_t{0x55});
    }
    Bytes bytes = shape.before;
    bytes.insert(bytes.end(), answer.begin(), answer.end());
    if (shape.cutAfter < bytes.size()) {
        bytes.resize(shape.cutAfter);
    }
    splits_.push_back({shape.pieces, shape.pieceGap});
    return Reply{.bytes = std::move(bytes), .delay = shape.delay, .after = shape.afterReply};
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
    if (write && request[29] == static_cast<std::uint8_t>(std::accumulate(first, last, 0u)) &&
        request[30] == 0xAA) {
        std::copy(first, last, config_.begin());
        ++writes_;
        return Shaped(writeAnswer_, writeShape_);
    }
    ++badRequests_;
    splits_.push_back({});
    return {};
}

Replies Px07Sim::OnBytes(std::span<const std::uint8_t> bytes) {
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
            if (at + size >= reply.bytes.size()) {
                break;
            }
            piece.bytes.assign(reply.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               reply.bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
            piece.after = After::Stay;
            replies.push_back(piece);
            at += size;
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
