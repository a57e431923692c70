#include "serialline/SerialLineRecorder.h"

#include <algorithm>
#include <cstdlib>

namespace serialline {

SerialLineRecorder::SerialLineRecorder(std::shared_ptr<SerialLine> next)
    : next_(next ? std::move(next) : SystemSerialLine()) {}

bool SerialLineRecorder::Configure(int fd, const LineSettings& settings) {
    return Record(Op::Configure, settings) && next_->Configure(fd, settings);
}

bool SerialLineRecorder::RaiseModemLines(int fd) {
    return Record(Op::RaiseModemLines) && next_->RaiseModemLines(fd);
}

bool SerialLineRecorder::Purge(int fd) {
    const bool done = Record(Op::Purge) && next_->Purge(fd);
    if (auto hook = HooksCopy().onPurge) {
        hook();
    }
    return done;
}

bool SerialLineRecorder::SetBreak(int fd, bool on) {
    const bool done = Record(on ? Op::BreakOn : Op::BreakOff) && next_->SetBreak(fd, on);
    if (auto hook = HooksCopy().onBreak) {
        hook(on);
    }
    return done;
}

bool SerialLineRecorder::Drain(int fd) {
    const bool done = Record(Op::Drain) && next_->Drain(fd);
    if (auto hook = HooksCopy().onDrain) {
        hook();
    }
    return done;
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
