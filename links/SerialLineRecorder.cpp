/*
 * Records every line call with its time and forwards it to a next line, so tests can see the
 * break, modem-line, speed and parity calls. Hooks run after the forwarded call, and a flag can
 * refuse Configure. All state sits behind mutex_; hooks are copied out under the lock and called
 * without it, so a hook may call back into the recorder. ScopedSerialLine installs a line for its
 * own lifetime and restores the previous one at the end.
 */
#include "links/SerialLineRecorder.h"

#include <algorithm>

SerialLineRecorder::SerialLineRecorder(std::shared_ptr<SerialLine> next)
    : next_(next ? std::move(next) : SystemSerialLine()) {}

bool SerialLineRecorder::Configure(int fd, int baudRate, SerialParity parity) {
    bool refuse = false;
    {
        std::lock_guard lock(mutex_);
        refuse = refuseConfigure_;
    }
    // Recorded even when refused; the refusal then skips the forwarded call.
    Record(Op::Configure, baudRate, parity);
    return !refuse && next_->Configure(fd, baudRate, parity);
}

bool SerialLineRecorder::RaiseModemLines(int fd) {
    Record(Op::RaiseModemLines);
    return next_->RaiseModemLines(fd);
}

bool SerialLineRecorder::Purge(int fd) {
    Record(Op::Purge);
    const bool done = next_->Purge(fd);
    // The copy lets the hook change the hooks or read the entries without deadlock.
    if (auto hook = HooksCopy().onPurge) {
        hook();
    }
    return done;
}

bool SerialLineRecorder::SetBreak(int fd, bool on) {
    Record(on ? Op::BreakOn : Op::BreakOff);
    const bool done = next_->SetBreak(fd, on);
    if (auto hook = HooksCopy().onBreak) {
        hook(on);
    }
    return done;
}

bool SerialLineRecorder::Drain(int fd) {
    Record(Op::Drain);
    const bool done = next_->Drain(fd);
    if (auto hook = HooksCopy().onDrain) {
        hook();
    }
    return done;
}

void SerialLineRecorder::SetHooks(Hooks hooks) {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
}

void SerialLineRecorder::SetRefuseConfigure(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseConfigure_ = refuse;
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

// Keeps the hooks and the refuse flag.
void SerialLineRecorder::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void SerialLineRecorder::Record(Op op, int baudRate, SerialParity parity) {
    // The time is taken before the lock, so entries are kept in the order the lock was taken.
    const Entry entry{op, baudRate, parity, std::chrono::steady_clock::now()};
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
}

SerialLineRecorder::Hooks SerialLineRecorder::HooksCopy() const {
    std::lock_guard lock(mutex_);
    return hooks_;
}

// Scopes must end in reverse order of creation, because each one restores the line it replaced.
ScopedSerialLine::ScopedSerialLine(std::shared_ptr<SerialLine> line)
    : previous_(InstallSerialLine(std::move(line))) {}

ScopedSerialLine::~ScopedSerialLine() {
    InstallSerialLine(std::move(previous_));
}
