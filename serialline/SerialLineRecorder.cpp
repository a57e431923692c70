#include "serialline/SerialLineRecorder.h"

#include <algorithm>
#include <cstdlib>

namespace serialline {

SerialLineRecorder::SerialLineRecorder(std::shared_ptr<SerialLine> next)
    : next_(next ? std::move(next) : SystemSerialLine()) {}

bool SerialLineRecorder::Configure(int fd, const LineSettings& settings) {
    if (!Record(Op::Configure, settings) || !next_->Configure(fd, settings)) {
        return false;
    }
    if (settings.baudRate > 0) {
        std::lock_guard lock(mutex_);
        baudRate_ = settings.baudRate;
    }
    return true;
}

bool SerialLineRecorder::RaiseModemLines(int fd) {
    return Record(Op::RaiseModemLines) && next_->RaiseModemLines(fd);
}

bool SerialLineRecorder::Purge(int fd) {
    const bool done = Record(Op::Purge) && next_->Purge(fd);
    if (done) {
        EmptyQueue();
    }
    if (auto hook = HooksCopy().onPurge) {
        hook();
    }
    return done;
}

bool SerialLineRecorder::Drain(int fd) {
    bool done = Record(Op::Drain) && next_->Drain(fd);
    int stuck = 0;
    int baudRate = 0;
    {
        std::lock_guard lock(mutex_);
        if (stuckBytes_ > 0) {
            queued_ = stuckBytes_;
        }
        stuck = queued_;
        baudRate = baudRate_;
    }
    if (done && stuck > 0) {
        const auto queued = [this] {
            std::lock_guard lock(mutex_);
            return queued_;
        };
        done = WaitUntilSent(queued, baudRate, LineTimeMs(stuck, baudRate));
    }
    if (auto hook = HooksCopy().onDrain) {
        hook();
    }
    return done;
}

int SerialLineRecorder::OutputQueued(int fd) {
    const int queued = next_->OutputQueued(fd);
    std::lock_guard lock(mutex_);
    return queued < 0 ? queued : queued + queued_;
}

bool SerialLineRecorder::DiscardOutput(int fd) {
    const bool done = Record(Op::DiscardOutput) && next_->DiscardOutput(fd);
    if (done) {
        EmptyQueue();
    }
    return done;
}

bool SerialLineRecorder::SetBreak(int fd, bool on) {
    if (on) {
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

void SerialLineRecorder::SetOutputStuck(int bytes, std::chrono::milliseconds kernelWait) {
    std::lock_guard lock(mutex_);
    stuckBytes_ = std::max(bytes, 0);
    queued_ = stuckBytes_;
    kernelWait_ = kernelWait;
    queueEmptied_.notify_all();
}

void SerialLineRecorder::EmptyQueue() {
    std::lock_guard lock(mutex_);
    queued_ = 0;
    queueEmptied_.notify_all();
}

void SerialLineRecorder::WaitForEmptyQueue() {
    std::unique_lock lock(mutex_);
    queueEmptied_.wait_for(lock, kernelWait_, [this] { return queued_ == 0; });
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

void SerialLineRecorder::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

bool SerialLineRecorder::Record(Op op, const LineSettings& settings) {
    const Entry entry{op, settings, std::chrono::steady_clock::now()};
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    return !refused_[static_cast<std::size_t>(op)];
}

SerialLineRecorder::Hooks SerialLineRecorder::HooksCopy() const {
    std::lock_guard lock(mutex_);
    return hooks_;
}

ScopedSerialLine::ScopedSerialLine(std::shared_ptr<SerialLine> line)
    : previous_(InstallSerialLine(std::move(line))) {}

ScopedSerialLine::~ScopedSerialLine() {
    InstallSerialLine(std::move(previous_));
}

ScopedComDevice::ScopedComDevice(int number, std::optional<std::string> path)
    : name_("HABITRA_COM" + std::to_string(number)) {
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
