// The system's serial line on a driver whose output queue stays whatever is discarded, as on
// the kernel's USB-serial core with a device that stopped taking bytes. The driver is played
// by a preloaded shim (StuckTtyShim.c) over a pseudo-terminal: these tests run with
// LD_PRELOAD naming it.

#include "serialline/SerialDevice.h"
#include "serialline/SerialLineRecorder.h"
#include "serialline/SerialPort.h"
#include "tests/common/WaitBounds.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How often the shim saw a call that waits for the queue; -1 without the shim.
int ShimCount(const char* name) {
    const auto count = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, name));
    return count != nullptr ? count() : -1;
}

// How long the shim's break, tcdrain and close wait until a test releases them: the kernel's
// closing time.
constexpr long kKernelWaitMs = 30000;
using testsupport::kNoWait;

void SetKernelWait(long ms) {
    const auto set =
        reinterpret_cast<void (*)(long)>(::dlsym(RTLD_DEFAULT, "habitra_stuck_tty_set_wait_ms"));
    if (set != nullptr) {
        set(ms);
    }
}

// A pseudo-terminal whose slave side the shim plays as the stuck adapter.
class StuckPty {
public:
    StuckPty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            path_ = ::ptsname(master_);
        }
        ::setenv("HABITRA_STUCK_TTY", path_.c_str(), 1);
        SetKernelWait(kKernelWaitMs);
    }
    ~StuckPty() {
        Release();
        ::unsetenv("HABITRA_STUCK_TTY");
        ::close(master_);
    }
    StuckPty(const StuckPty&) = delete;
    StuckPty& operator=(const StuckPty&) = delete;

    const std::string& Path() const { return path_; }

    // The adapter takes its bytes again: the kernel's waits going on end, later ones do not
    // wait.
    void Release() const { SetKernelWait(0); }

    // Waits until `closes` closes in all have ended, and the close's mark is gone.
    bool WaitForCloses(int closes) const {
        const auto end = Clock::now() + 10s;
        const auto ended = [&] {
            return ShimCount("habitra_stuck_tty_closed") >= closes &&
                   !serialline::ClosingAside(path_);
        };
        while (!ended() && Clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        return ended();
    }

private:
    int master_ = -1;
    std::string path_;
};

class StuckDriver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(ShimCount("habitra_stuck_tty_closes"), 0)
            << "run with LD_PRELOAD naming the stuck-terminal shim";
    }
};

} // namespace

// TIOCOUTQ keeps telling 4096 bytes: the drain gives up at the bound of the 5 bytes written,
// without tcdrain; no discard empties the queue, so no break is set, the next drain does not
// wait, and the close goes on aside with the port busy until it has ended.
TEST_F(StuckDriver, TheRealLinesQueueWatchAndItsDiscardsAreJudgedByWhatTheyLeave) {
    const StuckPty pty;
    serialline::Port port;
    ASSERT_TRUE(port.Open(pty.Path()));
    ASSERT_TRUE(port.Configure({2400, serialline::Parity::None, serialline::NoSpeed::Refused}));
    // The deadlines the drains ask their sleep for.
    std::vector<Clock::time_point> asked;
    const auto send = [&port, &asked](std::string_view request, Clock::time_point since) {
        return ::write(port.Descriptor(), request.data(), request.size()) ==
                   static_cast<ssize_t>(request.size()) &&
               port.Drain(request.size(), since, [&asked](Clock::time_point until) {
                   asked.push_back(until);
                   return serialline::SleepUntil(until);
               });
    };
    const int drains = ShimCount("habitra_stuck_tty_drains");
    const int breaks = ShimCount("habitra_stuck_tty_breaks");
    const int closes = ShimCount("habitra_stuck_tty_closed");

    auto start = Clock::now();
    const auto bound = start + std::chrono::milliseconds(serialline::LineTimeMs(5, 2400));
    EXPECT_FALSE(send("12345", start));
    EXPECT_GE(Clock::now(), bound);
    ASSERT_FALSE(asked.empty());
    for (const Clock::time_point until : asked) {
        EXPECT_LE(until, bound) << "not the bound of 4096 bytes, "
                                << serialline::LineTimeMs(4096, 2400) << " ms";
    }
    asked.clear();
    start = Clock::now();
    EXPECT_FALSE(send("12345", start));
    EXPECT_TRUE(asked.empty()) << "the next drain does not wait";
    EXPECT_FALSE(port.Purge());
    EXPECT_FALSE(port.Break(true));
    EXPECT_LT(MsSince(start), kNoWait.count()) << "neither the drain nor the break waited";
    EXPECT_EQ(ShimCount("habitra_stuck_tty_drains"), drains) << "no tcdrain";
    EXPECT_EQ(ShimCount("habitra_stuck_tty_breaks"), breaks) << "no break";

    start = Clock::now();
    EXPECT_TRUE(port.Close());
    EXPECT_LT(MsSince(start), kNoWait.count()) << "the close did not wait";
    errno = 0;
    EXPECT_EQ(serialline::OpenDevice(pty.Path()), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_LT(MsSince(start), kNoWait.count());
    EXPECT_EQ(ShimCount("habitra_stuck_tty_closed"), closes) << "the close waits aside";
    pty.Release();
    ASSERT_TRUE(pty.WaitForCloses(closes + 1));
    const int again = serialline::OpenDevice(pty.Path());
    EXPECT_GE(again, 0) << "free once closed";
    ::close(again);
}

// LibTervik on such a line: the call ends without a break and without waiting for the close,
// the next call finds the port busy at once, and the library unloaded while its close goes
// on stays in memory until that close has returned into it.
TEST_F(StuckDriver, ALibraryCallNeitherWaitsForTheCloseNorFallsWhenTheLibraryIsUnloaded) {
    const StuckPty pty;
    const serialline::ScopedComDevice com(4, pty.Path());
    const std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "dll" / "LibTervik.so";
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using PortSet = int (*)(int, int, char, int, int, int, int, int);
    using SegmentRecv = int (*)(int*, int*, int*);
    const auto portSet = reinterpret_cast<PortSet>(::dlsym(library, "libTerviPortSet"));
    const auto segmentRecv = reinterpret_cast<SegmentRecv>(::dlsym(library, "libTerviSegmentRecv"));
    ASSERT_NE(portSet, nullptr);
    ASSERT_NE(segmentRecv, nullptr);
    const int breaks = ShimCount("habitra_stuck_tty_breaks");
    const int closes = ShimCount("habitra_stuck_tty_closed");

    ASSERT_EQ(portSet(4, 9600, 'N', 1, 1, 1, 0, 500), 0); // with the break wake-up
    int a[9] = {};
    auto start = Clock::now();
    EXPECT_NE(segmentRecv(a, nullptr, nullptr), 0);
    EXPECT_LT(MsSince(start), kNoWait.count());
    EXPECT_EQ(ShimCount("habitra_stuck_tty_breaks"), breaks) << "no break";
    start = Clock::now();
    EXPECT_EQ(segmentRecv(a, nullptr, nullptr), -1) << "busy while it closes";
    EXPECT_LT(MsSince(start), kNoWait.count());

    EXPECT_EQ(::dlclose(library), 0);
    void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "kept loaded while its close goes on";
    EXPECT_EQ(ShimCount("habitra_stuck_tty_closed"), closes) << "the close still waits";
    pty.Release();
    ASSERT_TRUE(pty.WaitForCloses(closes + 1)) << "the close returned into the library";
    if (still != nullptr) {
        ::dlclose(still);
    }
}
