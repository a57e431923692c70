// The system's serial line on a driver whose output queue stays whatever is discarded, as on
// the kernel's USB-serial core with a device that stopped taking bytes. The driver is played
// by a preloaded shim (StuckTtyShim.c) over a pseudo-terminal: these tests run with
// LD_PRELOAD naming it.

#include "serialline/SerialDevice.h"
#include "serialline/SerialLineRecorder.h"
#include "serialline/SerialPort.h"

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

// How long the shim's break, tcdrain and close wait.
constexpr int kKernelWaitMs = 2000;

// A pseudo-terminal whose slave side the shim plays as the stuck adapter.
class StuckPty {
public:
    StuckPty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            path_ = ::ptsname(master_);
        }
        ::setenv("HABITRA_STUCK_TTY", path_.c_str(), 1);
        ::setenv("HABITRA_STUCK_WAIT_MS", std::to_string(kKernelWaitMs).c_str(), 1);
    }
    ~StuckPty() {
        ::unsetenv("HABITRA_STUCK_TTY");
        ::close(master_);
    }
    StuckPty(const StuckPty&) = delete;
    StuckPty& operator=(const StuckPty&) = delete;

    const std::string& Path() const { return path_; }

    // Waits until `closes` closes in all have ended, and the close's mark is gone.
    bool WaitForCloses(int closes) const {
        const auto end = Clock::now() + std::chrono::milliseconds(kKernelWaitMs) + 3s;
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
    const auto send = [&port](std::string_view request) {
        const auto start = Clock::now();
        return ::write(port.Descriptor(), request.data(), request.size()) ==
                   static_cast<ssize_t>(request.size()) &&
               port.Drain(request.size(), start);
    };
    const int drains = ShimCount("habitra_stuck_tty_drains");
    const int breaks = ShimCount("habitra_stuck_tty_breaks");
    const int closes = ShimCount("habitra_stuck_tty_closed");

    auto start = Clock::now();
    EXPECT_FALSE(send("12345"));
    EXPECT_GE(MsSince(start), serialline::LineTimeMs(5, 2400) - 1);
    EXPECT_LT(MsSince(start), serialline::LineTimeMs(5, 2400) + 500)
        << "not the bound of 4096 bytes, " << serialline::LineTimeMs(4096, 2400) << " ms";
    start = Clock::now();
    EXPECT_FALSE(send("12345"));
    EXPECT_FALSE(port.Purge());
    EXPECT_FALSE(port.Break(true));
    EXPECT_LT(MsSince(start), 300) << "neither the drain nor the break waited";
    EXPECT_EQ(ShimCount("habitra_stuck_tty_drains"), drains) << "no tcdrain";
    EXPECT_EQ(ShimCount("habitra_stuck_tty_breaks"), breaks) << "no break";

    start = Clock::now();
    EXPECT_TRUE(port.Close());
    EXPECT_LT(MsSince(start), 300) << "the close did not wait";
    errno = 0;
    EXPECT_EQ(serialline::OpenDevice(pty.Path()), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_LT(MsSince(start), 400);
    ASSERT_TRUE(pty.WaitForCloses(closes + 1));
    EXPECT_GE(MsSince(start), kKernelWaitMs);
    const int again = serialline::OpenDevice(pty.Path());
    EXPECT_GE(again, 0) << "free once closed";
    ::setenv("HABITRA_STUCK_TTY", "", 1); // this close need not wait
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
    EXPECT_LT(MsSince(start), 500);
    EXPECT_EQ(ShimCount("habitra_stuck_tty_breaks"), breaks) << "no break";
    start = Clock::now();
    EXPECT_EQ(segmentRecv(a, nullptr, nullptr), -1) << "busy while it closes";
    EXPECT_LT(MsSince(start), 200);

    EXPECT_EQ(::dlclose(library), 0);
    void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "kept loaded while its close goes on";
    ASSERT_TRUE(pty.WaitForCloses(closes + 1)) << "the close returned into the library";
    if (still != nullptr) {
        ::dlclose(still);
    }
}
