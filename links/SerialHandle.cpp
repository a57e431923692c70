/*
 * Gives SerialHandle's read and write calls the time-out rules of SerialTimeouts, using poll waits
 * on the serialline::Port descriptor. Read and Write compute one total deadline per call from the
 * stored time-outs, then loop over wait and read or write. ReadTimed and WriteTimed go one byte at
 * a time on top of these and allow timeoutMs of silence after each byte that moves. Every wait
 * goes through the platform layer, so the worker's stop ends it as if it had timed out. Time-outs
 * set with SetTimeouts apply from the next call on.
 */
#include "links/SerialHandle.h"

#include "platform/Tick.h"
#include "platform/Workers.h"
#include "serialline/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <limits>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up, 0 once it has passed.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Caps the value at one billion so that it fits an int poll time-out.
    return static_cast<int>(std::min<long long>(ms, 1'000'000'000));
}

// Waits for `events` on fd: >0 ready, 0 time-out or the worker's wake-up (timeoutMs < 0
// waits without end), <0 error.
int PollFor(int fd, short events, int timeoutMs) {
    switch (platform::WaitForDescriptor(fd, events, timeoutMs)) {
    case platform::WaitResult::Ready:
        return 1;
    case platform::WaitResult::TimedOut:
    // A stop counts as a time-out, so callers return what they have so far.
    case platform::WaitResult::Stopped:
        return 0;
    case platform::WaitResult::Failed:
        break;
    }
    return -1;
}

// No total when both values are 0. Otherwise a multiplier of 10, a constant of 100 and 5 bytes
// give a deadline 150 ms after start; the product is taken in 64 bits.
std::optional<Clock::time_point> TotalDeadline(Clock::time_point start, std::uint32_t multiplier,
                                               std::uint32_t constant, std::size_t count) {
    if (multiplier == 0 && constant == 0) {
        return std::nullopt;
    }
    const auto total = static_cast<std::uint64_t>(multiplier) * count + constant;
    return start + std::chrono::milliseconds(total);
}

} // namespace

std::string PortDevicePath(int portIndex) {
    // INT_MAX is refused because adding 1 would overflow; index 0 asks ComDevicePath for 1.
    if (portIndex < 0 || portIndex == INT_MAX) {
        return {};
    }
    return serialline::ComDevicePath(portIndex + 1);
}

SerialHandle::~SerialHandle() {
    Close();
}

bool SerialHandle::Open(const std::string& path, int baudRate, serialline::Parity parity) {
    // Closing first means a reopen never keeps the previous device.
    Close();
    if (!port_.Open(path)) {
        return false;
    }
    // Discards whatever was queued on the device before the line is set.
    port_.Purge();
    // Every speed of the baud table is above 0.
    const serialline::LineSettings settings{
        .baudRate = baudRate, .parity = parity, .noSpeed = serialline::NoSpeed::Refused};
    // On a failed setting the port is closed, so Open never leaves a half-set port open.
    if (!port_.Configure(settings) || !port_.RaiseModemLines()) {
        port_.Close();
        return false;
    }
    return true;
}

bool SerialHandle::Close() {
    if (!IsOpen()) {
        return false;
    }
    // Output is purged first, so queued bytes cannot hold up the close.
    port_.Purge();
    return port_.Close();
}

int SerialHandle::Read(std::span<std::uint8_t> buffer) {
    if (!IsOpen() || buffer.empty()) {
        return 0;
    }
    const int fd = port_.Descriptor();
    const auto start = Clock::now();
    const auto deadline = TotalDeadline(start, timeouts_.readTotalMultiplier,
                                        timeouts_.readTotalConstant, buffer.size());
    const std::uint32_t interval = timeouts_.readInterval;
    std::size_t got = 0;
    while (got < buffer.size()) {
        // -1 waits without end when there is no total deadline.
        int waitMs = -1;
        if (deadline) {
            waitMs = MillisecondsLeft(*deadline);
            if (waitMs == 0) {
                break;
            }
        }
        // The interval applies only after the first byte. The wait is then the smaller of the
        // interval and the total left: 500 ms left with a 50 ms interval waits 50 ms.
        if (got > 0 && interval != 0) {
            const int intervalMs =
                static_cast<int>(std::min<std::uint32_t>(interval, 1'000'000'000));
            waitMs = waitMs < 0 ? intervalMs : std::min(waitMs, intervalMs);
        }
        const int ready = PollFor(fd, POLLIN, waitMs);
        // A time-out, a stop, or a gap longer than the interval ends the call with the bytes read
        // so far.
        if (ready == 0) {
            break;
        }
        // A failed wait is handled like a failed read.
        const ssize_t count = ready > 0 ? ::read(fd, buffer.data() + got, buffer.size() - got) : -1;
        if (count > 0) {
            got += static_cast<std::size_t>(count);
            continue;
        }
        // These errors are retried; the total deadline, if there is one, still bounds the loop.
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        // A hung-up or failing line brings nothing: the call lasts as it would in silence.
        if (deadline && got == 0) {
            platform::PauseMs(static_cast<std::uint32_t>(MillisecondsLeft(*deadline)));
        }
        break;
    }
    return static_cast<int>(got);
}

int SerialHandle::Write(std::span<const std::uint8_t> bytes) {
    if (!IsOpen() || bytes.empty()) {
        return 0;
    }
    const int fd = port_.Descriptor();
    const auto start = Clock::now();
    const auto deadline = TotalDeadline(start, timeouts_.writeTotalMultiplier,
                                        timeouts_.writeTotalConstant, bytes.size());
    std::size_t written = 0;
    // Set only for errors other than a full queue or an interrupt, including a failed wait.
    bool refused = false;
    while (written < bytes.size()) {
        int waitMs = -1;
        if (deadline) {
            waitMs = MillisecondsLeft(*deadline);
            if (waitMs == 0) {
                break;
            }
        }
        const int ready = PollFor(fd, POLLOUT, waitMs);
        if (ready == 0) {
            break;
        }
        if (ready < 0) {
            refused = true;
            break;
        }
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        refused = true;
        break;
    }
    // The drain is measured from the start of the call and runs only when some bytes went.
    if (written > 0) {
        // Ended at once by the worker's wake-up, as every other wait of a run.
        port_.Drain(written, start,
                    [](Clock::time_point until) { return platform::PauseUntil(until); });
    }
    // A partial write returns its count even when the line then refused; -1 only when nothing
    // went.
    return written == 0 && refused ? -1 : static_cast<int>(written);
}

int SerialHandle::ReadTimed(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) {
    int count = 0;
    if (buffer.empty()) {
        return 0;
    }
    // The mark restarts with every byte received, so timeoutMs bounds the silence between bytes,
    // not the whole call. Unsigned tick subtraction stays correct across a counter wrap.
    std::uint32_t mark = platform::GetTickCount();
    while (IsOpen() && !platform::StopRequested()) {
        const std::uint32_t elapsed = platform::GetTickCount() - mark;
        if (elapsed >= timeoutMs) {
            break;
        }
        std::uint8_t* const next = buffer.data() + count;
        // A direct read first, which returns at once under the line's settings when nothing waits.
        bool got = ::read(port_.Descriptor(), next, 1) == 1;
        if (!got) {
            // Nothing waiting: the next byte is awaited only for the time left, so the
            // silence that ends the read is the time-out, not the time-out plus a whole read
            // call. The wake-up ends the wait at once.
            const std::uint32_t left =
                std::min<std::uint32_t>(timeoutMs - elapsed, std::numeric_limits<int>::max());
            const platform::WaitResult waited =
                platform::WaitForDescriptor(port_.Descriptor(), POLLIN, static_cast<int>(left));
            if (waited == platform::WaitResult::TimedOut ||
                waited == platform::WaitResult::Stopped) {
                break;
            }
            // A byte that came, or a hung-up or failing line: one read call under the port's
            // time-outs.
            got = Read({next, 1}) == 1;
        }
        if (got) {
            mark = platform::GetTickCount();
            // A full buffer ends the collection without waiting again.
            if (static_cast<std::size_t>(++count) == buffer.size()) {
                break;
            }
        }
    }
    return count;
}

// Returns 0 on a time-out or a refusal even after some bytes went; 1 only when every byte went.
int SerialHandle::WriteTimed(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
    std::uint32_t mark = platform::GetTickCount();
    std::size_t count = 0;
    while (count < bytes.size()) {
        // Checked before each byte, so the time-out counts from the last byte taken, or from the
        // start.
        if (!IsOpen() || platform::StopRequested() ||
            platform::GetTickCount() - mark >= timeoutMs) {
            return 0;
        }
        const int written = Write(bytes.subspan(count, 1));
        if (written < 0) {
            return 0; // a hung-up line takes nothing, however long it is offered
        }
        // A Write that took nothing within its own time-out is offered the same byte again until
        // timeoutMs runs out.
        if (written == 1) {
            mark = platform::GetTickCount();
            ++count;
        }
    }
    return 1;
}

bool SerialHandle::Purge() {
    return port_.Purge();
}

bool SerialHandle::SetBreak(bool on) {
    return port_.Break(on);
}
