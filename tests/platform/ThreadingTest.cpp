#include "platform/Dialog.h"
#include "platform/GuiThread.h"
#include "platform/MessageBox.h"
#include "platform/Tick.h"
#include "platform/Workers.h"
#include "tests/common/TestSupport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <thread>

using testsupport::MessageBoxRecorder;
using testsupport::WaitUntil;

namespace {

class ThreadingTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::StopAllWorkers();
        platform::ResetShutdownForTests();
    }
};

TEST_F(ThreadingTest, MessageBoxFromAWorkerRunsOnTheGuiThreadAndWaits) {
    std::atomic<bool> answeredOnGui{false};
    MessageBoxRecorder boxes([&](const platform::MessageBoxCall& call) {
        answeredOnGui = platform::IsGuiThread();
        return call.text == "Retry?" ? platform::IDRETRY : platform::IDOK;
    });
    std::atomic<int> answer{0};
    auto worker = platform::StartWorker([&] {
        answer = platform::MessageBox(nullptr, "Retry?", "Habitra", platform::mb::RetryCancel);
    });
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !worker->IsRunning(); }));
    EXPECT_EQ(answer.load(), platform::IDRETRY);
    EXPECT_TRUE(answeredOnGui.load());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_FALSE(boxes.Calls()[0].fromGuiThread);
    EXPECT_EQ(boxes.Calls()[0].title, "Habitra");
}

TEST_F(ThreadingTest, AWaitingBoxGetsTheRefusingAnswerWhenTheProgramCloses) {
    // Nobody answers: the GUI thread is busy shutting down and never runs the box.
    std::atomic<int> answer{-1};
    std::atomic<bool> asking{false};
    auto worker = platform::StartWorker([&] {
        asking = true;
        answer = platform::MessageBox(nullptr, "Overwrite?", "", platform::mb::YesNo);
    });
    while (!asking.load()) {
        std::this_thread::yield();
    }
    QThread::msleep(20);
    // The worker may still be on its way into the wait; either way it gets No at once.
    EXPECT_LE(platform::StopAllWorkers(), 1);
    EXPECT_EQ(platform::RunningWorkerCount(), 0);
    EXPECT_EQ(answer.load(), platform::IDNO);
    // Boxes asked after the start of closing are refused at once, never Yes.
    EXPECT_EQ(platform::MessageBox(nullptr, "q", "", platform::mb::YesNoCancel),
              platform::IDCANCEL);
}

TEST_F(ThreadingTest, RefusingAnswers) {
    EXPECT_EQ(platform::RefusingAnswer(platform::mb::Ok), platform::IDOK);
    EXPECT_EQ(platform::RefusingAnswer(platform::mb::OkCancel), platform::IDCANCEL);
    EXPECT_EQ(platform::RefusingAnswer(platform::mb::YesNo | platform::mb::IconQuestion),
              platform::IDNO);
    EXPECT_EQ(platform::RefusingAnswer(platform::mb::YesNoCancel), platform::IDCANCEL);
    EXPECT_EQ(platform::RefusingAnswer(platform::mb::RetryCancel), platform::IDCANCEL);
}

TEST_F(ThreadingTest, StopAllWorkersAsksEachWorkerToStopAndWaits) {
    std::atomic<bool> stop{false};
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(platform::StartWorker(
                      [&] {
                          while (!stop.load()) {
                              QThread::msleep(1);
                          }
                          QThread::msleep(30);
                          ++finished;
                      },
                      [&] { stop = true; }),
                  nullptr);
    }
    EXPECT_EQ(platform::RunningWorkerCount(), 3);
    EXPECT_EQ(platform::StopAllWorkers(), 3);
    EXPECT_EQ(finished.load(), 3);
    EXPECT_EQ(platform::RunningWorkerCount(), 0);
    // No new worker starts once the program closes.
    EXPECT_EQ(platform::StartWorker([] {}), nullptr);
}

TEST_F(ThreadingTest, AWorkerMayStartTheNextWorker) {
    std::atomic<bool> secondRan{false};
    auto first = platform::StartWorker([&] {
        auto second = platform::StartWorker([&] { secondRan = true; });
        EXPECT_NE(second, nullptr);
    });
    ASSERT_TRUE(WaitUntil([&] { return secondRan.load(); }));
}

// The About template serves as a small dialog with a few labels.
class ProbeDialog : public platform::Dialog {
public:
    ProbeDialog() : platform::Dialog(100) { BindControl(1232, new QCheckBox); }
};

TEST_F(ThreadingTest, ControlCallsFromAWorkerAreCarriedToTheGuiThreadInOrder) {
    ProbeDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    std::atomic<int> checkSeen{-1};
    std::atomic<bool> lastTextSeen{false};
    auto worker = platform::StartWorker([&] {
        for (int i = 0; i < 50; ++i) {
            dialog.SetItemText(1089, QStringLiteral("step %1").arg(i));
        }
        dialog.SetCheck(1232, 1);
        // A read waits for every write queued before it.
        checkSeen = dialog.GetCheck(1232);
        lastTextSeen = dialog.ItemText(1089) == "step 49";
    });
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !worker->IsRunning(); }));
    EXPECT_EQ(checkSeen.load(), 1);
    EXPECT_TRUE(lastTextSeen.load());
    EXPECT_EQ(dialog.Item<QLabel>(1089)->text(), "step 49");
}

TEST_F(ThreadingTest, ReadsFromAWorkerGiveTheFallbackOnceClosing) {
    ProbeDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    dialog.SetItemText(1089, "shown");
    platform::BeginShutdown();
    QString seen = "unset";
    std::thread reader([&] { seen = dialog.ItemText(1089); });
    reader.join();
    EXPECT_EQ(seen, "");
}

TEST(Tick, PauseLastsAtLeastItsTime) {
    const auto start = platform::GetTickCount();
    platform::PauseMs(30);
    const auto elapsed = platform::GetTickCount() - start;
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 1000u);
    // A thousand pauses of 0 take no time: had each slept a millisecond, a second.
    const auto before = platform::GetTickCount();
    for (int i = 0; i < 1000; ++i) {
        platform::PauseMs(0);
    }
    EXPECT_LT(platform::GetTickCount() - before, 500u);
}

} // namespace

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A pipe whose read end never becomes readable.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

TEST_F(ThreadingTest, TheShutdownHookEndsEveryWaitOfAWorkerAtOnce) {
    Pipe pipe;
    std::atomic<bool> waiting{false};
    std::atomic<int> result{-1};
    std::atomic<long long> laterWaitMs{-1};
    auto worker = platform::StartWorker([&] {
        waiting = true;
        platform::PauseMs(10000);
        result = static_cast<int>(platform::WaitForDescriptor(pipe.fds[0], POLLIN, 10000));
        // The wake-up stays triggered for every later wait.
        const auto start = Clock::now();
        platform::PauseMs(10000);
        laterWaitMs = MsSince(start);
    });
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
    std::this_thread::sleep_for(50ms);
    // Each wait would take 10 s.
    const auto start = Clock::now();
    EXPECT_EQ(platform::StopAllWorkers(), 1);
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(result.load(), static_cast<int>(platform::WaitResult::Stopped));
    EXPECT_LT(laterWaitMs.load(), 2000);
}

TEST_F(ThreadingTest, InterruptEndsTheWaitsOfThatWorkerOnly) {
    std::atomic<bool> firstDone{false};
    std::atomic<bool> secondStopped{false};
    auto first = platform::StartWorker([&] {
        platform::PauseMs(10000);
        firstDone = true;
    });
    auto second = platform::StartWorker([&] {
        platform::PauseMs(10000);
        secondStopped = platform::StopRequested();
    });
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->Interrupt();
    ASSERT_TRUE(WaitUntil([&] { return firstDone.load(); }, 2s));
    EXPECT_TRUE(second->IsRunning());
    second->Interrupt();
    ASSERT_TRUE(WaitUntil([&] { return !second->IsRunning(); }, 2s));
    EXPECT_TRUE(secondStopped.load());
}

// Away from a worker the waits only wait.
TEST_F(ThreadingTest, WaitsOffAWorkerRunTheirTime) {
    Pipe pipe;
    EXPECT_FALSE(platform::StopRequested());
    auto start = Clock::now();
    platform::PauseMs(60);
    EXPECT_GE(MsSince(start), 60);
    start = Clock::now();
    EXPECT_EQ(platform::WaitForDescriptor(pipe.fds[0], POLLIN, 60), platform::WaitResult::TimedOut);
    EXPECT_GE(MsSince(start), 60);
    ASSERT_EQ(::write(pipe.fds[1], "x", 1), 1);
    EXPECT_EQ(platform::WaitForDescriptor(pipe.fds[0], POLLIN, 1000), platform::WaitResult::Ready);
}

// What reached the GUI thread, in order, and when.
class Arrivals {
public:
    void Add(const QString& what) {
        std::lock_guard lock(mutex_);
        names_.push_back(what);
        times_.push_back(Clock::now());
    }
    std::vector<QString> Names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    // The first arrival of `what`, or the far future.
    Clock::time_point When(const QString& what) const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == what) {
                return times_[i];
            }
        }
        return Clock::time_point::max();
    }
    long long Count(const QString& what) const {
        std::lock_guard lock(mutex_);
        return std::count(names_.begin(), names_.end(), what);
    }

private:
    mutable std::mutex mutex_;
    std::vector<QString> names_;
    std::vector<Clock::time_point> times_;
};

// A wait of a handler on the GUI thread (a pause, a descriptor wait) paints the windows and
// runs nothing else: a timer's ticks, a worker's control write and its box come after the
// wait, in the order they fell due, the ticks as one.
TEST_F(ThreadingTest, AWaitOfTheGuiThreadPaintsAndRunsNothingElse) {
    testsupport::PaintProbe probe;
    Arrivals arrivals;
    MessageBoxRecorder boxes([&](const platform::MessageBoxCall&) {
        arrivals.Add("box");
        return platform::IDOK;
    });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { arrivals.Add("tick"); });
    // A repaint asked for during each wait; the first tick falls due during the pause, well
    // before the worker's write.
    const auto start = probe.AskRepaintsAt({300ms, 1800ms});
    timer.start(200ms);
    std::atomic<int> answer{0};
    auto worker = platform::StartWorker([&] {
        std::this_thread::sleep_until(start + 1000ms);
        platform::PostToGui([&] { arrivals.Add("write"); });
        answer = platform::MessageBox(nullptr, "Zapisano", "Habitra", platform::mb::Ok);
        platform::PostToGui([&] { arrivals.Add("after the box"); });
    });
    ASSERT_NE(worker, nullptr);
    for (const auto& wait :
         {std::function<void()>([] { platform::PauseMs(1500); }), std::function<void()>([] {
              Pipe pipe;
              platform::WaitForDescriptor(pipe.fds[0], POLLIN, 1500);
          })}) {
        wait();
    }
    const auto end = Clock::now();
    EXPECT_TRUE(probe.PaintedAfterAsk(0, end)) << "during the pause";
    EXPECT_TRUE(probe.PaintedAfterAsk(1, end)) << "during the descriptor wait";
    EXPECT_TRUE(arrivals.Names().empty()) << "nothing but paints ran during the wait";
    EXPECT_TRUE(worker->IsRunning()) << "the worker's box waits for the wait's end";

    QCoreApplication::processEvents();
    timer.stop();
    const std::vector<QString> names = arrivals.Names();
    ASSERT_GE(names.size(), 3U);
    EXPECT_EQ(std::vector<QString>(names.begin(), names.begin() + 3),
              std::vector<QString>({"tick", "write", "box"}));
    // About fifteen ticks fell due; they come as one (a regular one may follow at once).
    EXPECT_LE(arrivals.Count("tick"), 2);
    EXPECT_GE(arrivals.When("tick"), end);
    ASSERT_TRUE(WaitUntil([&] { return !worker->IsRunning(); }, 2s));
    EXPECT_EQ(answer.load(), platform::IDOK);
    EXPECT_TRUE(WaitUntil([&] { return arrivals.Count("after the box") == 1; }, 2s));
}

// A timer stopped before the wait's end loses the tick it had then; one that runs on gets it.
TEST_F(ThreadingTest, ATickHeldBackByAWaitComesOnlyWhileItsTimerRuns) {
    int ticks = 0;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [&] { ++ticks; });
    timer->start(50ms);
    platform::PauseMs(150);
    EXPECT_EQ(ticks, 0);
    timer->stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 0) << "a stopped timer's held tick is dropped";

    timer->start(50ms);
    platform::PauseMs(150);
    timer.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 0) << "a destroyed timer's held tick is dropped";
}

// The wait for a worker serves the calls workers post, the last ones included, and starts
// no timer's job: the tick comes after it.
TEST_F(ThreadingTest, TheWaitForAWorkerServesCallsAndHoldsBackTicks) {
    Arrivals arrivals;
    MessageBoxRecorder boxes([&](const platform::MessageBoxCall& call) {
        arrivals.Add(call.text);
        return platform::IDOK;
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { arrivals.Add("tick"); });
    timer.start(50ms);
    auto waited = platform::StartWorker([&] {
        std::this_thread::sleep_for(200ms);
        platform::MessageBox(nullptr, "waited box", "", platform::mb::Ok);
        std::this_thread::sleep_for(100ms);
        platform::PostToGui([&] { arrivals.Add("waited last write"); });
    });
    ASSERT_NE(waited, nullptr);
    platform::WaitServingGui(waited.get());
    EXPECT_EQ(arrivals.Names(), std::vector<QString>({"waited box", "waited last write"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(arrivals.Names(), std::vector<QString>({"waited box", "waited last write", "tick"}));
}

// The worker waited for may itself wait for another one that waits for the GUI thread: the
// other's calls are served as well.
TEST_F(ThreadingTest, TheWaitForAWorkerServesTheWorkerItWaitsFor) {
    MessageBoxRecorder boxes;
    std::binary_semaphore line(1);
    std::atomic<bool> holding{false};
    auto holder = platform::StartWorker([&] {
        line.acquire();
        holding = true;
        std::this_thread::sleep_for(100ms);
        platform::MessageBox(nullptr, "held", "", platform::mb::Ok);
        line.release();
    });
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }, 2s));
    auto waiter = platform::StartWorker([&] {
        line.acquire();
        line.release();
    });
    ASSERT_NE(waiter, nullptr);
    const auto start = Clock::now();
    platform::WaitServingGui(waiter.get());
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"held"});
}

} // namespace
