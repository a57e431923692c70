#include "serialline/SerialPort.h"

#include "serialline/SerialDevice.h"

#include <thread>
#include <utility>

namespace serialline {

Port::~Port() {
    Close();
}

bool Port::Open(const std::string& path) {
    Close();
    line_ = CurrentSerialLine();
    const int fd = OpenDevice(path);
    if (fd < 0) {
        return false;
    }
    fd_ = fd;
    output_ = Output::Free;
    return true;
}

bool Port::Configure(const LineSettings& settings) {
    return IsOpen() && line_->Configure(fd_, settings);
}

bool Port::RaiseModemLines() {
    return IsOpen() && line_->RaiseModemLines(fd_);
}

bool Port::Purge() {
    if (!IsOpen() || !line_->Purge(fd_)) {
        return false;
    }
    output_ = QueueEmptied() ? Output::Free : Output::Kept;
    return output_ == Output::Free;
}

bool Port::Break(bool on) {
    if (!IsOpen()) {
        return false;
    }
    if (on) {
        output_ = DiscardUnsent() ? Output::Free : Output::Kept;
        if (output_ == Output::Kept) {
            return false;
        }
    }
    return line_->SetBreak(fd_, on);
}

bool Port::Drain(std::size_t written, Clock::time_point since, const Sleep& sleep) {
    if (!IsOpen()) {
        return false;
    }
    if (written == 0) {
        return true;
    }
    if (output_ != Output::Free) {
        if (line_->OutputQueued(fd_) != 0) {
            return false;
        }
        output_ = Output::Free;
    }
    // The line may be closed from inside the drain (tests); keep the line object alive.
    const auto line = line_;
    const Drained drained = line->Drain(fd_, written, since, sleep);
    if (drained == Drained::GaveUp || drained == Drained::Failed) {
        output_ = Output::Unsent;
    }
    return drained == Drained::Sent;
}

bool Port::Close() {
    if (!IsOpen()) {
        return false;
    }
    const bool emptied = DiscardUnsent();
    const int fd = std::exchange(fd_, -1);
    output_ = Output::Free;
    auto line = line_;
    if (emptied) {
        return line->CloseDevice(fd);
    }
    CloseAside(fd, [line = std::move(line), fd] { line->CloseDevice(fd); });
    return true;
}

bool Port::DiscardUnsent() {
    if (line_->OutputQueued(fd_) == 0) {
        return true;
    }
    // Judged by what it leaves: a driver without a discard of its own still reports success.
    line_->DiscardOutput(fd_);
    return QueueEmptied();
}

bool Port::QueueEmptied() {
    const Clock::time_point end =
        Clock::now() + (output_ == Output::Kept ? Clock::duration::zero() : kDiscardMoment);
    for (;;) {
        // The clock is read before the look, so that a look made once the moment has passed
        // still counts, however late this thread ran.
        const bool passed = Clock::now() >= end;
        // A driver that cannot tell its queue cannot be judged: it counts as emptied.
        if (line_->OutputQueued(fd_) <= 0) {
            return true;
        }
        if (passed) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace serialline
