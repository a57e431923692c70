#pragma once

// Benches for the link tests: a simulated device on a pseudo-terminal reached through the
// port rule, with the line recorded, and small timing helpers.

#include "platform/GuiThread.h"
#include "platform/Workers.h"
#include "serialline/SerialLineRecorder.h"
#include "sim/DeviceModel.h"
#include "sim/PtyDevice.h"
#include "tests/common/WaitBounds.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace linktest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Upper margin of every timing check: a loaded two-core machine may be late, never early.
constexpr auto kSlack = 1500ms;
// Lower bounds allow for the millisecond tick: a wait on it may end up to a tick early.
constexpr long long kTickGrain = 2;
// A simulator stamps a byte when its thread reads it, which a loaded machine may delay; a
// gap that starts at such a stamp may look that much shorter.
constexpr long long kReadLag = 500;
using testsupport::kLongTimeoutMs;
using testsupport::kNoWait;

inline long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline long long MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The exit's shutdown hook while `running` workers wait: how long it took, in ms. The
// closing mark is cleared again afterwards.
inline long long ExitMs(int running) {
    const auto start = Clock::now();
    EXPECT_EQ(platform::StopAllWorkers(), running);
    const long long ms = MsSince(start);
    platform::ResetShutdownForTests();
    return ms;
}

// Waits up to `limit` until at least `count` bytes wait in the input queue of fd (a terminal
// or a socket).
inline bool WaitForInput(int fd, int count, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0) {
            return false;
        }
        if (waiting >= count) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
}

// Whether TCP_NODELAY is set on a TCP socket; nothing when fd is none.
inline std::optional<bool> SendsAtOnce(int fd) {
    int on = 0;
    socklen_t length = sizeof(on);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) != 0) {
        return std::nullopt;
    }
    return on != 0;
}

// The socket of this process connected to loopback port `serverPort` (the client side of a
// simulator's connection); -1 when there is none.
inline int ClientSocketTo(std::uint16_t serverPort) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == serverPort) {
            return fd;
        }
    }
    return -1;
}

// Points "COM<portIndex + 1>" at a device path while alive.
class ScopedComPort : public serialline::ScopedComDevice {
public:
    ScopedComPort(int portIndex, const std::string& path)
        : serialline::ScopedComDevice(portIndex + 1, path) {}
};

// A device on a pseudo-terminal as port `kPortIndex`, with every line operation recorded and
// a break handed to the device.
struct SerialBench {
    static constexpr int kPortIndex = 7; // COM8

    explicit SerialBench(sim::DeviceModel& model)
        : device(model), com(kPortIndex, device.SlavePath()) {
        line->SetHooks({.onBreak = [this](bool on) {
            if (on) {
                device.Break();
            }
        }});
    }

    sim::PtyDevice device;
    ScopedComPort com;
    std::shared_ptr<serialline::SerialLineRecorder> line =
        std::make_shared<serialline::SerialLineRecorder>();
    serialline::ScopedSerialLine installed{line};
};

// A request device that answers every request of `requestLength` bytes with `answer`.
inline sim::RequestDevice AnsweringDevice(std::size_t requestLength, sim::Reply answer) {
    return sim::RequestDevice(sim::RequestDevice::LengthIs(requestLength),
                              [answer](const sim::Bytes&) { return answer; });
}

} // namespace linktest
