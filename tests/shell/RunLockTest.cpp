/*
 * Exercises TSynchroCriticalSection in blocking (1) and trying (0) mode from several threads.
 * CallThread gives a test its own threads that run calls in order, so one thread can take a lock
 * in one step and leave it in a later one. Start returns a future, letting a test see that a call
 * is still blocked after kSettle, while Run waits for the result. The tests check per-thread
 * ownership, reentry with one release per acquire, ignored releases from non-holders, waiting in
 * blocking mode and at-once failure in trying mode.
 */
#include "shell/TSynchro.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A thread that runs the calls given to it one after another, so that a test decides which
// thread takes and leaves a lock.
class CallThread {
public:
    // thread_ is declared last, so mutex_, wake_, tasks_ and stop_ are built before Loop starts
    // using them.
    CallThread() : thread_([this] { Loop(); }) {}
    // stop_ is set under the mutex so Loop cannot miss it between its check and its wait. Calls
    // still queued run before join returns.
    ~CallThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    // The packaged_task passes the call's return value, or its exception, to the future handed
    // back here.
    std::future<int> Start(std::function<int()> call) {
        std::packaged_task<int()> task(std::move(call));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result;
    }
    // Blocks the calling thread until the call has finished on this CallThread.
    int Run(std::function<int()> call) { return Start(std::move(call)).get(); }

private:
    void Loop() {
        for (;;) {
            std::packaged_task<int()> task;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers both spurious wakeups and a notify that came before the
                // wait.
                wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                // Returning only on an empty queue means a stop request still lets queued tasks
                // run first.
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // The task runs outside the mutex, so a call that blocks on the lock under test does
            // not stop Start from queuing more work.
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<int()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

// A blocked Acquire must still be pending after this delay for the test to count it as waiting.
constexpr auto kSettle = 150ms; // long enough for a thread that is not blocked to go on
constexpr auto kPatience = 10s; // a thread that is let go gets this long on a loaded machine

// In both modes, a fresh lock is free and Release or Unlock without a holder leaves it free. A
// later Acquire returns nonzero and sets IsLocked to 1.
TEST(RunLock, FreshLockIsFreeAndReleaseWithoutHolderChangesNothing) {
    for (int blocking : {1, 0}) {
        TSynchroCriticalSection lock(blocking);
        EXPECT_EQ(lock.IsLocked(), 0);
        lock.Release();
        lock.Unlock();
        EXPECT_EQ(lock.IsLocked(), 0);
        EXPECT_NE(lock.Acquire(250), 0);
        EXPECT_EQ(lock.IsLocked(), 1);
        lock.Release();
        EXPECT_EQ(lock.IsLocked(), 0);
    }
}

// In blocking mode a second thread waits rather than failing, and gets 1 once the holder releases.
// Even Acquire(0) waits, so a zero timeout does not make a blocking lock fail.
TEST(RunLock, BlockingLockMakesASecondRunWaitUntilTheFirstReleases) {
    TSynchroCriticalSection lock(1);
    CallThread first;
    CallThread second;
    ASSERT_EQ(first.Run([&] { return lock.Acquire(250); }), 1);
    auto waiting = second.Start([&] { return lock.Acquire(250); });
    EXPECT_EQ(waiting.wait_for(kSettle), std::future_status::timeout) << "did not wait";
    EXPECT_EQ(lock.IsLocked(), 1); // read from a third thread
    first.Run([&] {
        lock.Release();
        return 0;
    });
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready) << "never went on";
    EXPECT_EQ(waiting.get(), 1);
    EXPECT_EQ(lock.IsLocked(), 1);
    // Now the second thread holds it: the first one's try must wait again.
    auto again = first.Start([&] { return lock.Acquire(0); });
    EXPECT_EQ(again.wait_for(kSettle), std::future_status::timeout);
    second.Run([&] {
        lock.Release();
        return 0;
    });
    ASSERT_EQ(again.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(again.get(), 1);
    first.Run([&] {
        lock.Release();
        return 0;
    });
    EXPECT_EQ(lock.IsLocked(), 0);
}

// In trying mode, Lock and Acquire from a non-holder return 0 for every timeout tried, including
// INT_MAX and -1. The two-second bound shows that the timeout is not waited out.
TEST(RunLock, TryingFailsAtOnceWhileAnotherThreadHoldsTheLock) {
    for (int timeout : {0, 250, 5000, INT_MAX, -1}) {
        SCOPED_TRACE(timeout);
        TSynchroCriticalSection lock(0);
        CallThread holder;
        CallThread other;
        ASSERT_EQ(holder.Run([&] { return lock.Acquire(timeout); }), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(other.Run([&] { return lock.Lock(timeout); }), 0);
        EXPECT_EQ(other.Run([&] { return lock.Acquire(timeout); }), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        // The failed try does not hide that the lock is held.
        EXPECT_EQ(lock.IsLocked(), 1);
        holder.Run([&] {
            lock.Release();
            return 0;
        });
        EXPECT_EQ(lock.IsLocked(), 0);
        EXPECT_EQ(other.Run([&] { return lock.Acquire(timeout); }), 1);
        EXPECT_EQ(lock.IsLocked(), 1);
        other.Run([&] {
            lock.Release();
            return 0;
        });
    }
}

// Releases from a thread that does not hold the lock leave it held, even when repeated. Only the
// holder's release lets a third thread in: it waits in blocking mode and fails at once in trying
// mode.
TEST(RunLock, ThreadThatDoesNotHoldTheLockCannotLeaveIt) {
    struct Case {
        const char* name;
        std::function<void(TSynchroBase&)> leave;
    };
    const Case cases[] = {
        {"Release", [](TSynchroBase& lock) { lock.Release(); }},
        {"Unlock", [](TSynchroBase& lock) { lock.Unlock(); }},
        {"Release twice",
         [](TSynchroBase& lock) {
             lock.Release();
             lock.Release();
         }},
    };
    for (int blocking : {1, 0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (blocking ? " blocking" : " trying"));
            TSynchroCriticalSection lock(blocking);
            CallThread holder;
            CallThread stranger;
            CallThread probe;
            ASSERT_EQ(holder.Run([&] { return lock.Acquire(250); }), 1);
            stranger.Run([&] {
                c.leave(lock);
                return 0;
            });
            EXPECT_EQ(lock.IsLocked(), 1);
            // Still held: a third thread cannot enter.
            auto entering = probe.Start([&] { return lock.Acquire(250); });
            if (blocking) {
                EXPECT_EQ(entering.wait_for(kSettle), std::future_status::timeout);
            } else {
                EXPECT_EQ(entering.get(), 0);
            }
            // The holder's own release still works, and lets the third thread in.
            holder.Run([&] {
                lock.Release();
                return 0;
            });
            if (blocking) {
                ASSERT_EQ(entering.wait_for(kPatience), std::future_status::ready);
                EXPECT_EQ(entering.get(), 1);
            } else {
                EXPECT_EQ(probe.Run([&] { return lock.Acquire(250); }), 1);
            }
            EXPECT_EQ(lock.IsLocked(), 1);
            probe.Run([&] {
                lock.Release();
                return 0;
            });
            EXPECT_EQ(lock.IsLocked(), 0);
        }
    }
}

// The holder's two acquires return 1 each, giving 2. After one release the lock is still held and
// another thread fails, and only the second release frees it.
TEST(RunLock, HolderMayEnterAgainAndEachEntryNeedsItsOwnLeaving) {
    TSynchroCriticalSection lock(0);
    CallThread holder;
    CallThread other;
    ASSERT_EQ(holder.Run([&] { return lock.Acquire(250) + lock.Acquire(250); }), 2);
    holder.Run([&] {
        lock.Release();
        return 0;
    });
    EXPECT_EQ(lock.IsLocked(), 1);
    EXPECT_EQ(other.Run([&] { return lock.Acquire(250); }), 0);
    holder.Run([&] {
        lock.Release();
        return 0;
    });
    EXPECT_EQ(lock.IsLocked(), 0);
    EXPECT_EQ(other.Run([&] { return lock.Acquire(250); }), 1);
    other.Run([&] {
        lock.Release();
        return 0;
    });
}

// Four threads each make 200 passes, so 800 runs. inside, overlaps and runs are plain ints guarded
// only by the lock under test, so any overlap shows up as a nonzero count.
TEST(RunLock, ManyRunsNeverOverlap) {
    TSynchroCriticalSection lock(1);
    int inside = 0;
    int overlaps = 0;
    int runs = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                lock.Acquire(250);
                overlaps += inside++ != 0 ? 1 : 0;
                ++runs;
                std::this_thread::yield();
                --inside;
                lock.Release();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(runs, 800);
    EXPECT_EQ(lock.IsLocked(), 0);
}

} // namespace
