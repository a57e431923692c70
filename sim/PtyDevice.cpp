#include "sim/PtyDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace sim {

PtyDevice::PtyDevice(DeviceModel& model) : model_(model) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        CloseLine();
        throw std::runtime_error("no pseudo-terminal");
    }
    char name[128] = {};
    if (::ptsname_r(master_, name, sizeof(name)) != 0) {
        CloseLine();
        throw std::runtime_error("no pseudo-terminal name");
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave_ < 0 || ::tcgetattr(slave_, &raw) != 0) {
        CloseLine();
        throw std::runtime_error("pseudo-terminal slave cannot be opened");
    }
    // Raw from the start: no echo and no line editing before the program sets its line.
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Opened after the device's own descriptor, so only the program's opens are counted.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && ::inotify_add_watch(watch_, name, IN_OPEN | IN_CLOSE) < 0) {
        ::close(watch_);
        watch_ = -1;
    }
    thread_ = std::thread([this] { Run(); });
}

PtyDevice::~PtyDevice() {
    waker_.Stop();
    thread_.join();
    CloseLine();
}

void PtyDevice::Break() {
    ++pendingBreaks_;
    waker_.Wake();
}

void PtyDevice::HangUp() {
    hangUpAsked_ = true;
    waker_.Wake();
    while (!hungUp_ && !waker_.Stopped()) {
        waker_.SleepFor(Millis(1));
    }
}

void PtyDevice::CloseLine() {
    // The device's own close is no hang-up of the program.
    if (watch_ >= 0) {
        ::close(watch_);
        watch_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
}

void PtyDevice::Deliver(const Replies& replies) {
    for (const Reply& reply : replies) {
        if (master_ < 0 || !detail::SendReply(master_, false, reply, waker_)) {
            return;
        }
        if (reply.after != After::Stay) {
            // Bytes on the line reach the other end before the line drops.
            WaitUntilTaken(Millis(1000));
            CloseLine();
            hungUp_ = true;
            return;
        }
    }
}

void PtyDevice::WaitUntilTaken(Millis limit) {
    // Written bytes reach the slave's input queue a moment later, so an empty queue counts
    // only once it held the bytes or a settling time has passed.
    const auto start = Clock::now();
    const auto settle = start + Millis(100);
    const auto deadline = start + limit;
    bool seen = false;
    int waiting = 0;
    while (Clock::now() < deadline && ::ioctl(slave_, FIONREAD, &waiting) == 0) {
        seen = seen || waiting > 0;
        if (waiting == 0 && (seen || Clock::now() >= settle)) {
            return;
        }
        if (!waker_.SleepFor(Millis(1))) {
            return;
        }
    }
}

void PtyDevice::TakeOpensAndCloses() {
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t got = ::read(watch_, events, sizeof(events));
        if (got <= 0) {
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if ((event->mask & IN_OPEN) != 0) {
                ++openers_;
            }
            if ((event->mask & IN_CLOSE) != 0 && openers_ > 0 && --openers_ == 0) {
                model_.OnHangUp();
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void PtyDevice::Run() {
    std::uint8_t buffer[4096];
    while (!waker_.Stopped()) {
        pollfd entries[3] = {{waker_.Fd(), POLLIN, 0}, {master_, POLLIN, 0}, {watch_, POLLIN, 0}};
        const nfds_t count = master_ >= 0 ? 3 : 1;
        if (::poll(entries, count, -1) < 0 && errno != EINTR) {
            return;
        }
        if (waker_.Stopped()) {
            return;
        }
        if (entries[0].revents & POLLIN) {
            waker_.Drain();
            if (hangUpAsked_.exchange(false)) {
                CloseLine();
                hungUp_ = true;
            }
            for (int breaks = pendingBreaks_.exchange(0); breaks > 0 && master_ >= 0; --breaks) {
                Deliver(model_.OnBreak());
            }
        }
        // Before the bytes: a close purges what the program left unread, so bytes waiting now
        // were written after a reopen.
        if (count == 3 && watch_ >= 0 && (entries[2].revents & POLLIN)) {
            TakeOpensAndCloses();
        }
        if (count == 3 && master_ >= 0 && (entries[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::read(master_, buffer, sizeof(buffer));
            if (got > 0) {
                const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(got));
                log_.Append(bytes);
                Deliver(model_.OnBytes(bytes));
            } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                waker_.SleepFor(Millis(5)); // the slave side is away for a moment
            }
        }
    }
}

} // namespace sim
