/*
 * Wraps another SerialLine so that each operation is first appended to a log under the mutex, then
 * forwarded unless the test marked it refused. Alongside the real device it keeps a simulated
 * stuck output queue (queued_ with an optional late-emptying time). OutputQueued adds that queue
 * to the real count, discards change it according to the Discard mode, and break-on and close
 * block on queueEmptied_ until it empties or kernelWait runs out. The two scoped classes restore
 * the installed line and the COM environment variable when they are destroyed.
 */
#include "serialline/SerialLineRecorder.h"

#include "serialline/SerialDevice.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace serialline {

SerialLineRecorder::SerialLineRecorder(std::shared_ptr<SerialLine> next)
    : next_(next ? std::move(next) : SystemSerialLine()) {}

bool SerialLineRecorder::Configure(int fd, const LineSettings& settings) {
    // The && short-circuits: a refused operation is logged but never reaches next_.
    return Record(Op::Configure, settings) && next_->Configure(fd, settings);
}

bool SerialLineRecorder::RaiseModemLines(int fd) {
    return Record(Op::RaiseModemLines) && next_->RaiseModemLines(fd);
}

bool SerialLineRecorder::Purge(int fd) {
    const bool done = Record(Op::Purge) && next_->Purge(fd);
    // Only a successful purge affects the stuck queue; the hook runs either way.
    if (done) {
        Discarded();
    }
    if (auto hook = HooksCopy().onPurge) {
        hook();
    }
    return done;
}

Drained SerialLineRecorder::Drain(int fd, std::size_t written, Clock::time_point since,
                                  const Sleep& sleep) {
    Drained drained = Drained::Failed;
    // A refused drain returns Failed without waiting, but its hook still runs.
    if (Record(Op::Drain)) {
        {
            std::lock_guard lock(mutex_);
            // Each drain finds the stuck bytes again, even after an earlier discard emptied them,
            // and any pending late emptying is cancelled.
            if (stuck_.bytes > 0) {
                queued_ = stuck_.bytes;
                emptiesAt_.reset();
            }
        }
        // The shared wait, on this line's queue count and timing.
        drained = SerialLine::Drain(fd, written, since, sleep);
    }
    if (auto hook = HooksCopy().onDrain) {
        hook();
    }
    return drained;
}

int SerialLineRecorder::OutputQueued(int fd) {
    {
        std::lock_guard lock(mutex_);
        // Counted before forwarding, so looks that fail are counted too.
        ++queueLooks_;
    }
    const int queued = next_->OutputQueued(fd);
    if (queued < 0) {
        return queued;
    }
    std::lock_guard lock(mutex_);
    // Rounds up to whole blocks: with 100 bytes and countBlock 64, (100 + 63) / 64 * 64 = 128,
    // while 0 stays 0. The max with 1 keeps a zero or negative block from dividing by zero.
    const int count = queued + QueuedLocked(std::chrono::steady_clock::now());
    const int block = std::max(stuck_.countBlock, 1);
    return (count + block - 1) / block * block;
}

bool SerialLineRecorder::DiscardOutput(int fd) {
    const bool done = Record(Op::DiscardOutput) && next_->DiscardOutput(fd);
    if (done) {
        Discarded();
    }
    return done;
}

bool SerialLineRecorder::SetBreak(int fd, bool on) {
    if (on) {
        // Like Linux, a break is only set once the queue is empty, so the wait comes before the
        // recording and the forwarding.
        WaitForEmptyQueue();
    }
    const bool done = Record(on ? Op::BreakOn : Op::BreakOff) && next_->SetBreak(fd, on);
    if (auto hook = HooksCopy().onBreak) {
        hook(on);
    }
    return done;
}

bool SerialLineRecorder::CloseDevice(int fd) {
    WaitForEmptyQueue();
    // A refused close still releases the descriptor, as the kernel's does.
    const bool recorded = Record(Op::Close);
    return next_->CloseDevice(fd) && recorded;
}

LineTiming SerialLineRecorder::Timing(int fd) {
    return next_->Timing(fd);
}

void SerialLineRecorder::SetOutputStuck(int bytes, std::chrono::milliseconds kernelWait) {
    SetOutputStuck(StuckOutput{.bytes = bytes, .kernelWait = kernelWait});
}

void SerialLineRecorder::SetOutputStuck(const StuckOutput& stuck) {
    std::lock_guard lock(mutex_);
    stuck_ = stuck;
    // A negative byte count is clamped to 0.
    stuck_.bytes = std::max(stuck.bytes, 0);
    queued_ = stuck_.bytes;
    emptiesAt_.reset();
    // Wakes any break or close waiting in WaitForEmptyQueue, so it rereads the new queue.
    queueEmptied_.notify_all();
}

void SerialLineRecorder::Discarded() {
    std::lock_guard lock(mutex_);
    switch (stuck_.discard) {
    case Discard::Empties:
        queued_ = 0;
        break;
    case Discard::Leaves:
        break;
    case Discard::EmptiesLater:
        // Only the first discard sets a deadline; later discards don't push it back, and an
        // already empty queue gets none.
        if (queued_ > 0 && !emptiesAt_) {
            emptiesAt_ = std::chrono::steady_clock::now() + stuck_.discardDelay;
        }
        break;
    }
    queueEmptied_.notify_all();
}

int SerialLineRecorder::QueuedLocked(std::chrono::steady_clock::time_point now) {
    // The late emptying is applied lazily whenever the queue is read.
    if (emptiesAt_ && now >= *emptiesAt_) {
        queued_ = 0;
        emptiesAt_.reset();
    }
    return queued_;
}

void SerialLineRecorder::WaitForEmptyQueue() {
    std::unique_lock lock(mutex_);
    // The time limit is fixed once per call; the function returns when the queue empties or time
    // runs out, without saying which.
    const auto end = std::chrono::steady_clock::now() + stuck_.kernelWait;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (QueuedLocked(now) == 0 || now >= end) {
            return;
        }
        // Wakes at the late-emptying time or at the limit, whichever is sooner, or on notify; the
        // loop re-checks after spurious wakeups.
        queueEmptied_.wait_until(lock, emptiesAt_ ? std::min(end, *emptiesAt_) : end);
    }
}

void SerialLineRecorder::SetHooks(Hooks hooks) {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
}

void SerialLineRecorder::SetRefused(Op op, bool refused) {
    std::lock_guard lock(mutex_);
    refused_[static_cast<std::size_t>(op)] = refused;
}

std::vector<SerialLineRecorder::Entry> SerialLineRecorder::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<SerialLineRecorder::Op> SerialLineRecorder::Ops() const {
    std::lock_guard lock(mutex_);
    std::vector<Op> ops;
    ops.reserve(entries_.size());
    for (const auto& entry : entries_) {
        ops.push_back(entry.op);
    }
    return ops;
}

std::size_t SerialLineRecorder::Count(Op op) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [op](const Entry& entry) { return entry.op == op; }));
}

bool SerialLineRecorder::WaitForClose(const std::string& path,
                                      std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls every 5 ms; the final check after the loop lets a close that ends right at the limit
    // still count.
    const auto closed = [&] { return Count(Op::Close) > 0 && !ClosingAside(path); };
    while (!closed() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return closed();
}

std::size_t SerialLineRecorder::QueueLooks() const {
    std::lock_guard lock(mutex_);
    return queueLooks_;
}

void SerialLineRecorder::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    queueLooks_ = 0;
}

bool SerialLineRecorder::Record(Op op, const LineSettings& settings) {
    // The timestamp is taken before the lock, so waiting for the mutex does not delay it.
    const Entry entry{op, settings, std::chrono::steady_clock::now()};
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    // refused_ has one slot per Op, indexed by the enumerator.
    return !refused_[static_cast<std::size_t>(op)];
}

SerialLineRecorder::Hooks SerialLineRecorder::HooksCopy() const {
    std::lock_guard lock(mutex_);
    return hooks_;
}

ScopedSerialLine::ScopedSerialLine(std::shared_ptr<SerialLine> line)
    : previous_(InstallSerialLine(std::move(line))) {}

ScopedSerialLine::~ScopedSerialLine() {
    // InstallSerialLine never returns null, so with no prior line this explicitly installs the
    // system line.
    InstallSerialLine(std::move(previous_));
}

ScopedComDevice::ScopedComDevice(int number, std::optional<std::string> path)
    : name_("HABITRA_COM" + std::to_string(number)) {
    // The old value is kept so the destructor can restore it, or unset the variable if it had
    // none.
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    if (path) {
        ::setenv(name_.c_str(), path->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedComDevice::~ScopedComDevice() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

} // namespace serialline
