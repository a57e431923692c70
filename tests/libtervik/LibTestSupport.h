#pragma once

// Benches for the library tests: a simulated Tervi meter on a pseudo-terminal reached through
// the port rule, the serial line and the pauses recorded, and small text helpers.

#include "libtervik/LibTervik.h"
#include "libtervik/Pause.h"
#include "libtervik/Text1250.h"
#include "serialline/SerialLineRecorder.h"
#include "sim/PtyDevice.h"
#include "sim/TcpDevice.h"
#include "sim/TerviLibSim.h"
#include "tests/common/WaitBounds.h"
#include "tests/otheruser/OtherUser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace libtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A time-out long enough for a reply on a loaded machine, and one for waits that end in
// silence.
constexpr int kTimeoutMs = 1500;
constexpr int kSilenceMs = 250;
using testsupport::kLongTimeoutMs;
using testsupport::kNoWait;
// How long the kernel's close waits for a serial line's output queue by default.
constexpr auto kClosingTime = 30s;

// Points "COM<number>" at a device path while alive.
using ScopedComPort = serialline::ScopedComDevice;
using serialline::ScopedSerialLine;
using serialline::SerialLineRecorder;

// A serial line that records every operation, forwards it to the system's line and hands a
// break to the simulated device.
inline std::shared_ptr<SerialLineRecorder> BreakingLine(sim::PtyDevice& device) {
    auto line = std::make_shared<SerialLineRecorder>();
    line->SetHooks({.onBreak = [&device](bool on) {
        // A pseudo-terminal carries no break: the device hears of it here.
        if (on) {
            device.Break();
        }
    }});
    return line;
}

// Records the pauses instead of sleeping, each with the number of requests the meter had
// received by then.
class PauseRecorder {
public:
    struct Pause {
        int ms;
        std::size_t requestsBefore;
    };

    explicit PauseRecorder(std::function<std::size_t()> requests)
        : requests_(std::move(requests)),
          previous_(tervik::InstallPause([this](int ms) { Record(ms); })) {}
    ~PauseRecorder() { tervik::InstallPause(previous_); }
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;

    std::vector<Pause> Pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    std::vector<int> Durations() const {
        std::vector<int> durations;
        for (const auto& pause : Pauses()) {
            durations.push_back(pause.ms);
        }
        return durations;
    }

private:
    void Record(int ms) {
        std::lock_guard lock(mutex_);
        pauses_.push_back({ms, requests_ ? requests_() : 0});
    }

    std::function<std::size_t()> requests_;
    mutable std::mutex mutex_;
    std::vector<Pause> pauses_;
    tervik::PauseFunction previous_;
};

// A Tervi meter on a pseudo-terminal as COM<kComNumber>, its line recorded, the pauses
// recorded, and the library set to talk to it.
struct MeterBench {
    static constexpr int kComNumber = 3;

    explicit MeterBench(int wake = 0, int meterAddress = 1, int scramble = 1, int headerCrc = 0,
                        int timeoutMs = kTimeoutMs) {
        Configure(wake, meterAddress, scramble, headerCrc, timeoutMs);
    }

    void Configure(int wake, int meterAddress = 1, int scramble = 1, int headerCrc = 0,
                   int timeoutMs = kTimeoutMs) {
        meter.SetScramble(scramble != 0);
        libTerviPortSet(kComNumber, 9600, 'N', wake, meterAddress, scramble, headerCrc, timeoutMs);
    }

    sim::TerviLibSim meter;
    sim::PtyDevice device{meter};
    ScopedComPort com{kComNumber, device.SlavePath()};
    std::shared_ptr<SerialLineRecorder> line = BreakingLine(device);
    ScopedSerialLine installed{line};
    PauseRecorder pauses{[this] { return meter.Received().size(); }};
};

// The library's last-error text.
// A listener of the test's own on 127.0.0.1 at a port the system chose, which accepts only
// when the test does: each connection of the library is seen from the far end, or sits in
// the queue. A receive buffer of `receiveBuffer` bytes (0: the system's) keeps what a
// connection may take small.
class LoopbackListener {
public:
    explicit LoopbackListener(int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 ||
            (receiveBuffer > 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                                               sizeof(receiveBuffer)) != 0) ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Fd() const { return fd_; }
    std::uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

inline std::string LastError() {
    char* text = nullptr;
    libTerviGetLastError(&text);
    return text != nullptr ? std::string(text) : std::string();
}

// A UTF-8 literal in the library's Windows-1250.
#define W1250(literal) std::string(tervik::Cp1250(literal).View())

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The user "nobody", for links another user planted (made by root only).
constexpr uid_t kNobody = otheruser::kNobody;

// A symbolic link at `link` to `target`, owned by `owner`.
inline bool PlantLink(const std::string& target, const std::string& link, uid_t owner) {
    return ::symlink(target.c_str(), link.c_str()) == 0 &&
           ::lchown(link.c_str(), owner, owner) == 0;
}

// A fresh folder `name` with exactly `mode` (the sticky bit too), owned by `owner`.
inline bool SharedFolder(const std::string& name, mode_t mode, uid_t owner) {
    std::filesystem::remove_all(name);
    return ::mkdir(name.c_str(), 0700) == 0 && ::chmod(name.c_str(), mode) == 0 &&
           ::chown(name.c_str(), owner, owner) == 0;
}

// Reply plans built step by step: a brace-initialised plan in a table of cases trips a
// false uninitialised-member warning of GCC 12.
inline sim::TerviReplyPlan DataReply(sim::Bytes data) {
    sim::TerviReplyPlan plan;
    plan.data = std::move(data);
    return plan;
}

inline sim::TerviReplyPlan CommandReply(std::uint8_t command) {
    sim::TerviReplyPlan plan;
    plan.command = command;
    return plan;
}

// The data bytes of the requests the meter received with this command.
inline std::vector<sim::Bytes> RequestsWith(const sim::TerviLibSim& meter, std::uint8_t command) {
    std::vector<sim::Bytes> data;
    for (const auto& request : meter.Received()) {
        if (request.frame.command == command) {
            data.push_back(request.frame.data);
        }
    }
    return data;
}

} // namespace libtest

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace libtest {

// True when nobody holds the serial device: the library closed its port.
inline bool PortIsFree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace libtest

#include <cerrno>
#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>

namespace libtest {

// Runs `body` in a child process and hands back the text it returned; empty when the child
// crashed or outlived `limit`: an alarm ends it, so that a call that would wait for ever
// fails its test instead of hanging it. In the child no file may grow beyond
// `fileSizeLimit` (RLIMIT_FSIZE, SIGXFSZ ignored: such a write fails with EFBIG). A bench
// the body needs is made in the child: threads do not survive the fork.
inline std::optional<std::string> RunInChild(const std::function<std::string()>& body,
                                             std::chrono::seconds limit = 60s,
                                             rlim_t fileSizeLimit = RLIM_INFINITY) {
    return otheruser::RunInChild(body, limit, fileSizeLimit);
}

} // namespace libtest
