/*
 * Provides the stop and wake signal of a transport thread, a thread-safe record of received bytes,
 * and the reply writer. SendReply sleeps and writes through the Waker, so a Stop ends a pending
 * delay, byte gap or wait for write room early and makes it return false.
 */
#include "sim/Transport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace sim::detail {

// The non-blocking descriptor means Wake and Drain never block. Their results are ignored because
// a failure (counter full, or nothing to read) leaves the descriptor in the state the caller
// wanted anyway.
Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) {
        throw std::runtime_error("eventfd failed");
    }
}

Waker::~Waker() {
    ::close(fd_);
}

void Waker::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof(one));
}

void Waker::Drain() {
    std::uint64_t value = 0;
    // A read returns the eventfd counter and resets it to zero, so any number of Wake calls is
    // cleared by one Drain.
    [[maybe_unused]] const auto got = ::read(fd_, &value, sizeof(value));
}

void Waker::Stop() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the mutex so a SleepFor that has just checked the predicate cannot
        // miss the notify. The Wake after it makes a poll on Fd return as well.
        stopped_ = true;
    }
    stop_.notify_all();
    Wake();
}

bool Waker::SleepFor(Millis duration) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's value, so true here means the full
    // duration passed without a stop.
    return !stop_.wait_for(lock, duration, [this] { return stopped_.load(); });
}

void ReceiveLog::Append(std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    // Notifying outside the lock lets waiters in WaitFor re-check the new size without contending
    // for the mutex.
    grown_.notify_all();
}

Bytes ReceiveLog::Contents() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

bool ReceiveLog::WaitFor(std::size_t count, Millis timeout) const {
    std::unique_lock lock(mutex_);
    return grown_.wait_for(lock, timeout, [&] { return bytes_.size() >= count; });
}

void ReceiveLog::Clear() {
    std::lock_guard lock(mutex_);
    bytes_.clear();
}

namespace {

// Writes all of `bytes`, waiting for room without blocking a stop.
bool WriteAll(int fd, bool socket, std::span<const std::uint8_t> bytes, Waker& waker) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (waker.Stopped()) {
            return false;
        }
        const std::uint8_t* next = bytes.data() + done;
        const std::size_t left = bytes.size() - done;
        // A client that went away must not raise SIGPIPE in the test program.
        const ssize_t count =
            socket ? ::send(fd, next, left, MSG_NOSIGNAL) : ::write(fd, next, left);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        // A zero count, EAGAIN or EINTR only waits up to 100 ms for room. The loop then re-checks
        // Stopped, so a stop is noticed within about that time.
        if (count < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd entry{fd, POLLOUT, 0};
        ::poll(&entry, 1, 100);
    }
    return true;
}

} // namespace

bool SendReply(int fd, bool socket, const Reply& reply, Waker& waker) {
    if (reply.delay > Millis::zero() && !waker.SleepFor(reply.delay)) {
        return false;
    }
    // For example, cutAfter 3 on a 10-byte reply sends only the first 3 bytes; a cutAfter beyond
    // the size sends everything.
    const auto bytes = std::span<const std::uint8_t>(reply.bytes)
                           .first(std::min(reply.cutAfter, reply.bytes.size()));
    if (reply.byteGap <= Millis::zero()) {
        return WriteAll(fd, socket, bytes, waker);
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Gaps fall only between bytes, so n bytes take n-1 gaps and the first byte goes out right
        // away.
        if (i > 0 && !waker.SleepFor(reply.byteGap)) {
            return false;
        }
        if (!WriteAll(fd, socket, bytes.subspan(i, 1), waker)) {
            return false;
        }
    }
    return true;
}

} // namespace sim::detail
