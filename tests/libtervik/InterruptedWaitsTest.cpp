// The waits of the library under a caller's periodic signal: each ends on its time-out, as
// without the signal.

#include "LibTestSupport.h"
#include "libtervik/CPolaczenie.h"
#include "libtervik/LibraryState.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <thread>

using namespace libtest;
using std::chrono::milliseconds;

namespace {

constexpr auto kPeriod = 200ms;
constexpr auto kMargin = 2000ms;
// A wait that the signal would keep going for ever is let go after this long, so that the
// test ends and reports how late it was.
constexpr auto kGiveUp = 15s;

std::atomic<int>& Alarms() {
    static std::atomic<int> count{0};
    return count;
}

void CountAlarm(int) {
    Alarms().fetch_add(1, std::memory_order_relaxed);
}

sigset_t AlarmSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    return set;
}

void StopTimer() {
    const itimerval stopped{};
    ::setitimer(ITIMER_REAL, &stopped, nullptr);
}

// SIGALRM is blocked in the test's thread from set-up on, so the threads started by the test
// (the simulators) never take it; only the library's calls in UnderPeriodicAlarm do.
class LibInterruptedWaits : public ::testing::Test {
protected:
    void SetUp() override {
        const sigset_t alarm = AlarmSet();
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &alarm, &savedMask_), 0);
        std::filesystem::remove("_serial.log");
    }
    void TearDown() override { ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr); }

    // Runs call while a SIGALRM comes every 200 ms, its handler doing nothing and installed
    // without SA_RESTART, as a caller with a periodic timer has it. Returns how long the call
    // took; the timer and the handler before are restored.
    template <typename Call> milliseconds UnderPeriodicAlarm(Call&& call) {
        struct sigaction action {};
        action.sa_handler = CountAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        struct sigaction previousAction {};
        EXPECT_EQ(::sigaction(SIGALRM, &action, &previousAction), 0);
        const long periodUs = std::chrono::microseconds(kPeriod).count();
        const itimerval timer{{0, periodUs}, {0, periodUs}};
        itimerval previousTimer{};
        EXPECT_EQ(::setitimer(ITIMER_REAL, &timer, &previousTimer), 0);

        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, kGiveUp, [&] { return done; })) {
                StopTimer();
            }
        });

        Alarms() = 0;
        const sigset_t alarm = AlarmSet();
        ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        const auto start = Clock::now();
        call();
        const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);

        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_one();
        watchdog.join();
        ::setitimer(ITIMER_REAL, &previousTimer, nullptr);
        ::sigaction(SIGALRM, &previousAction, nullptr);
        // Pending while blocked: taken by the restored handler, never by ours.
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGALRM) == 1) {
            int taken = 0;
            sigwait(&alarm, &taken);
        }
        return elapsed;
    }

private:
    sigset_t savedMask_{};
};

// Gives the library's meter a connect time-out of its own while alive.
class ScopedConnectTimeout {
public:
    explicit ScopedConnectTimeout(int ms) { tervik::g_meter.Connection().SetConnectTimeout(ms); }
    ~ScopedConnectTimeout() {
        tervik::g_meter.Connection().SetConnectTimeout(tervik::CPolaczenie::kConnectTimeoutMs);
    }
    ScopedConnectTimeout(const ScopedConnectTimeout&) = delete;
    ScopedConnectTimeout& operator=(const ScopedConnectTimeout&) = delete;
};

// A pseudo-terminal whose master side nobody reads or writes.
class IdlePty {
public:
    IdlePty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slavePath_ = ::ptsname(master_);
        // Kept open so that the line stays up while the library opens and closes it.
        slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave_ < 0) {
            throw std::runtime_error("cannot open the pseudo-terminal");
        }
    }
    ~IdlePty() {
        ::close(slave_);
        ::close(master_);
    }
    IdlePty(const IdlePty&) = delete;
    IdlePty& operator=(const IdlePty&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    // Suspends the line's output, as a received XOFF would: nothing written leaves.
    bool StopOutput() const { return ::tcflow(slave_, TCOOFF) == 0; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

constexpr int kReplyTimeoutMs = 1000;

} // namespace

TEST_F(LibInterruptedWaits, SilentTcpPeerEndsOnTheReplyTimeOut) {
    sim::TerviLibSim meter;
    meter.Plan(0x2A, {.silent = true});
    sim::TcpDevice device(meter);
    const std::string address = "127.0.0.1:" + std::to_string(device.Port());
    libTerviTcpipSet(address.c_str(), 1, 1, 0, 0, kReplyTimeoutMs);
    std::array<int, 9> a{};
    int result = 0;
    const auto elapsed =
        UnderPeriodicAlarm([&] { result = libTerviSegmentRecv(a.data(), nullptr, nullptr); });
    EXPECT_EQ(result, -3);
    EXPECT_EQ(LastError(), W1250("Pobranie segmentu: Błąd odebrania odpowiedzi!"));
    EXPECT_GE(elapsed, milliseconds(kReplyTimeoutMs));
    EXPECT_LT(elapsed, milliseconds(kReplyTimeoutMs) + kMargin);
    EXPECT_GE(Alarms(), 3) << "the wait was interrupted again and again";
    EXPECT_EQ(meter.Commands(), std::vector<std::uint8_t>{0x2A});
}

TEST_F(LibInterruptedWaits, SilentSerialMeterEndsOnTheReplyTimeOut) {
    IdlePty line;
    ScopedComPort com(6, line.SlavePath());
    libTerviPortSet(6, 9600, 'N', 0, 1, 1, 0, kReplyTimeoutMs);
    std::array<int, 9> a{};
    int result = 0;
    const auto elapsed =
        UnderPeriodicAlarm([&] { result = libTerviSegmentRecv(a.data(), nullptr, nullptr); });
    EXPECT_EQ(result, -3);
    EXPECT_EQ(LastError(), W1250("Pobranie segmentu: Błąd odebrania odpowiedzi!"));
    EXPECT_GE(elapsed, milliseconds(kReplyTimeoutMs));
    EXPECT_LT(elapsed, milliseconds(kReplyTimeoutMs) + kMargin);
    EXPECT_GE(Alarms(), 3);
    EXPECT_TRUE(PortIsFree(line.SlavePath()));
}

TEST_F(LibInterruptedWaits, UnansweredConnectEndsOnTheConnectTimeOut) {
    constexpr int kConnectMs = 1500;
    sim::SilentListener silent;
    ScopedConnectTimeout connectTimeout(kConnectMs);
    const std::string address = "127.0.0.1:" + std::to_string(silent.Port());
    libTerviTcpipSet(address.c_str(), 1, 1, 0, 0, kReplyTimeoutMs);
    int result = 0;
    const auto elapsed =
        UnderPeriodicAlarm([&] { result = libTerviSegmentRecv(nullptr, nullptr, nullptr); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(LastError(), W1250("Odczyt segmentu danych:\r\nBłąd otwarcia połączenia TCP/IP"));
    EXPECT_GE(elapsed, milliseconds(kConnectMs));
    EXPECT_LT(elapsed, milliseconds(kConnectMs) + kMargin);
    EXPECT_GE(Alarms(), 3);
}

TEST_F(LibInterruptedWaits, PauseSleepsItsWholeTimeAndNoLonger) {
    const auto elapsed = UnderPeriodicAlarm([] { tervik::PauseMs(1000); });
    EXPECT_GE(elapsed, 1000ms) << "an interrupted pause sleeps the rest";
    EXPECT_LT(elapsed, 1000ms + kMargin);
    EXPECT_GE(Alarms(), 3);
}

TEST_F(LibInterruptedWaits, SerialWriteToALineThatTakesNothingGivesUp) {
    IdlePty line;
    ScopedComPort com(6, line.SlavePath());
    tervik::CPolaczenie link;
    ASSERT_EQ(link.Open("COM6", tervik::LinkType::Serial), 0);
    ASSERT_TRUE(link.SetLine(9600, serialline::Parity::None));
    ASSERT_TRUE(line.StopOutput());
    const std::uint8_t request[] = {0x4D, 0x01, 0x16};
    int result = 0;
    const auto elapsed = UnderPeriodicAlarm([&] { result = link.Write(request, 3); });
    EXPECT_EQ(result, 1);
    // Three bytes need a few milliseconds at 9600 baud; the line gets a second more.
    EXPECT_GE(elapsed, 1000ms);
    EXPECT_LT(elapsed, 1000ms + kMargin);
}

TEST_F(LibInterruptedWaits, TcpWriteToAPeerThatTakesNothingGivesUpAfterTheTcpWait) {
    LoopbackListener peer(4096); // never accepts
    tervik::CPolaczenie link;
    ASSERT_EQ(link.Open(peer.Address(), tervik::LinkType::Tcp), 0);
    link.SetTcpWait(1, 0);
    // Far more than the buffers of both ends hold.
    const std::vector<std::uint8_t> bytes(32 << 20, 0x55);
    int result = 0;
    const auto elapsed = UnderPeriodicAlarm(
        [&] { result = link.Write(bytes.data(), static_cast<int>(bytes.size())); });
    EXPECT_EQ(result, 1);
    EXPECT_GE(elapsed, 1000ms);
    EXPECT_LT(elapsed, 1000ms + kMargin);
}
