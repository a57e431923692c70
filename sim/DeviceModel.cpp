/*
 * Collects incoming bytes into requests and answers each whole one, keeping a log that tests read
 * from other threads. OnBytes drops the chosen leading bytes while nothing is pending, stamps the
 * first and last byte times, and asks the completion rule after every byte. When the rule says the
 * request is whole, OnBytes moves it into the log and calls the answer callback. All state sits
 * behind one mutex, and changed_ is notified after each completed request or break so that
 * WaitForRequests wakes.
 */
#include "sim/DeviceModel.h"

#include <algorithm>

namespace sim {

RequestDevice::RequestDevice(Complete complete, Answer answer)
    : complete_(std::move(complete)), answer_(std::move(answer)) {}

RequestDevice::Complete RequestDevice::EndsWith(std::uint8_t endByte) {
    // Only called from OnBytes right after a byte was appended, so pending always holds at least
    // one element for back().
    return [endByte](const Bytes& pending) { return pending.back() == endByte; };
}

RequestDevice::Complete RequestDevice::LengthIs(std::size_t length) {
    return [length](const Bytes& pending) { return pending.size() >= length; };
}

void RequestDevice::SkipLeading(std::uint8_t byte) {
    std::lock_guard lock(mutex_);
    skipBytes_.push_back(byte);
}

void RequestDevice::AnswerBreakWith(Reply reply) {
    std::lock_guard lock(mutex_);
    answerBreak_ = true;
    breakReply_ = std::move(reply);
}

std::vector<Request> RequestDevice::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool RequestDevice::WaitForRequests(std::size_t count, Millis timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t RequestDevice::Breaks() const {
    std::lock_guard lock(mutex_);
    return breaks_;
}

std::size_t RequestDevice::SkippedBytes() const {
    std::lock_guard lock(mutex_);
    return skippedCount_;
}

Bytes RequestDevice::Pending() const {
    std::lock_guard lock(mutex_);
    return pending_.bytes;
}

Replies RequestDevice::OnBytes(std::span<const std::uint8_t> bytes) {
    Replies replies;
    for (const std::uint8_t byte : bytes) {
        Bytes complete;
        {
            std::lock_guard lock(mutex_);
            // Skipping applies only between requests. With 55 in skipBytes_, the input 55 55 01 55
            // drops the first two bytes and keeps the last 55 inside the request.
            const bool skip =
                pending_.bytes.empty() &&
                std::find(skipBytes_.begin(), skipBytes_.end(), byte) != skipBytes_.end();
            if (skip) {
                ++skippedCount_;
                continue;
            }
            const auto now = Clock::now();
            if (pending_.bytes.empty()) {
                pending_.firstByte = now;
            }
            pending_.lastByte = now;
            pending_.bytes.push_back(byte);
            if (!complete_(pending_.bytes)) {
                continue;
            }
            complete = pending_.bytes;
            requests_.push_back(std::move(pending_));
            pending_ = Request{};
        }
        // Notifying and answering happen after the lock is released, because the answer callback
        // may take mutex_ itself, as MeterSim::Answer does, and std::mutex is not recursive.
        changed_.notify_all();
        replies.push_back(answer_(complete));
    }
    return replies;
}

Replies RequestDevice::OnBreak() {
    Replies replies;
    {
        std::lock_guard lock(mutex_);
        ++breaks_;
        if (answerBreak_) {
            replies.push_back(breakReply_);
        }
    }
    changed_.notify_all();
    return replies;
}

} // namespace sim
