#pragma once

// Benches for the link tests: a simulated device on a pseudo-terminal reached through the
// port rule, with the line recorded, and small timing helpers.

#include "links/SerialLineRecorder.h"
#include "platform/GuiThread.h"
#include "platform/Workers.h"
#include "sim/DeviceModel.h"
#include "sim/PtyDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace linktest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Upper margin of every timing check: a loaded two-core machine may be late, never early.
constexpr auto kSlack = 1500ms;
// Lower bounds allow for the millisecond tick: a wait on it may end up to a tick early.
constexpr long long kTickGrain = 2;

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

// Points "COM<portIndex + 1>" at a device path while alive.
class ScopedComPort {
public:
    ScopedComPort(int portIndex, const std::string& path)
        : name_("HABITRA_COM" + std::to_string(portIndex + 1)) {
        if (const char* old = std::getenv(name_.c_str())) {
            previous_ = old;
        }
        ::setenv(name_.c_str(), path.c_str(), 1);
    }
    ~ScopedComPort() {
        if (previous_) {
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedComPort(const ScopedComPort&) = delete;
    ScopedComPort& operator=(const ScopedComPort&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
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
    std::shared_ptr<SerialLineRecorder> line = std::make_shared<SerialLineRecorder>();
    ScopedSerialLine installed{line};
};

// A request device that answers every request of `requestLength` bytes with `answer`.
inline sim::RequestDevice AnsweringDevice(std::size_t requestLength, sim::Reply answer) {
    return sim::RequestDevice(sim::RequestDevice::LengthIs(requestLength),
                              [answer](const sim::Bytes&) { return answer; });
}

} // namespace linktest
