/*
 * Runs worker threads and lets them be stopped and waited for. A Registry held in a function-local
 * static owns each started Worker, which carries its thread, a stop flag, an eventfd that an
 * interrupt makes readable and a condition signalled when the body ends. The thread-local
 * currentWorker ties the running thread to its Worker, and StopRequested and WaitForDescriptor
 * read it to end waits early. StopAllWorkers interrupts the running workers, waits for each while
 * the GUI thread keeps being served, and then runs the calls they queued.
 */
#include "platform/Workers.h"

#include "platform/GuiThread.h"

#include <QCoreApplication>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Without an event descriptor a wait looks at the wake-up this often.
constexpr int kWakeUpPollMs = 50;
// The wait for a worker serves the GUI thread this long at a time.
constexpr int kServeSliceMs = 20;

class Worker final : public WorkerHandle {
public:
    explicit Worker(std::function<void()> requestStop)
        : requestStop_(std::move(requestStop)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Worker() override {
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool IsRunning() const override { return running_.load(); }

    void Interrupt() override {
        // exchange lets only the first Interrupt write, so the counter is raised once.
        if (!stopped_.exchange(true) && wakeFd_ >= 0) {
            // The counter stays non-zero: the descriptor stays readable for every later wait.
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
        }
    }
    bool Stopped() const { return stopped_.load(); }
    int WakeFd() const { return wakeFd_; }

    void Wait() override {
        // running_ is set false under the same mutex in Finish, so the notification cannot fall
        // between the predicate check and the wait.
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return !running_.load(); });
    }

    void Finish() {
        std::lock_guard lock(mutex_);
        running_ = false;
        ended_.notify_all();
    }

    void RequestStop() const {
        if (requestStop_) {
            requestStop_();
        }
    }

    std::thread thread;

private:
    std::function<void()> requestStop_;
    const int wakeFd_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::condition_variable ended_;
};

// The worker running on this thread, if any.
thread_local Worker* currentWorker = nullptr;

class Registry {
public:
    ~Registry() {
        for (auto& worker : workers_) {
            if (worker->thread.joinable()) {
                worker->thread.join();
            }
        }
    }

    std::shared_ptr<WorkerHandle> Start(std::function<void()> body,
                                        std::function<void()> requestStop) {
        std::lock_guard lock(mutex_);
        // Once shutdown has begun no worker starts and the caller gets null.
        if (IsClosing()) {
            return nullptr;
        }
        // Finished workers are joined and dropped on each start, so the list does not grow with
        // ended threads.
        JoinFinished();
        auto worker = std::make_shared<Worker>(std::move(requestStop));
        // The closure holds a shared_ptr, so the Worker lives as long as the thread's function
        // even after the registry drops it; currentWorker is set before body so StopRequested and
        // waits inside it see this worker.
        worker->thread = std::thread([worker, body = std::move(body)]() {
            currentWorker = worker.get();
            body();
            currentWorker = nullptr;
            worker->Finish();
        });
        workers_.push_back(worker);
        return worker;
    }

    int StopAll() {
        std::vector<std::shared_ptr<Worker>> workers;
        {
            std::lock_guard lock(mutex_);
            // The list is taken out under the lock and worked on without it, so the joins below do
            // not block Running or a refused Start.
            BeginShutdown();
            workers.swap(workers_);
        }
        int running = 0;
        // Every running worker is interrupted before any is waited for, so they wind down
        // together; the return value counts those that were running here.
        for (auto& worker : workers) {
            if (worker->IsRunning()) {
                ++running;
                worker->Interrupt();
                worker->RequestStop();
            }
        }
        for (auto& worker : workers) {
            WaitServingGui(worker.get());
            worker->thread.join();
        }
        // Control writes the workers queued last still reach the pages before they go.
        detail::RunQueuedCalls();
        return running;
    }

    int Running() {
        std::lock_guard lock(mutex_);
        int count = 0;
        for (const auto& worker : workers_) {
            count += worker->IsRunning() ? 1 : 0;
        }
        return count;
    }

private:
    void JoinFinished() {
        std::erase_if(workers_, [](const std::shared_ptr<Worker>& worker) {
            if (worker->IsRunning()) {
                return false;
            }
            // running_ turns false in Finish, the thread's last step, so this join only waits for
            // the thread function to return.
            worker->thread.join();
            return true;
        });
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Worker>> workers_;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

std::shared_ptr<WorkerHandle> StartWorker(std::function<void()> body,
                                          std::function<void()> requestStop) {
    return registry().Start(std::move(body), std::move(requestStop));
}

int StopAllWorkers() {
    return registry().StopAll();
}

int RunningWorkerCount() {
    return registry().Running();
}

bool StopRequested() {
    return currentWorker != nullptr && currentWorker->Stopped();
}

WaitResult WaitForDescriptor(int fd, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Worker* worker = currentWorker;
    const int wakeFd = worker != nullptr ? worker->WakeFd() : -1;
    // A negative timeout means no deadline: waitMs then stays -1 unless a slice below bounds it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // A handler on the GUI thread waits in slices, with the windows painted between them.
    const bool painted =
        worker == nullptr && QCoreApplication::instance() != nullptr && IsGuiThread();
    for (;;) {
        if (worker != nullptr && worker->Stopped()) {
            return WaitResult::Stopped;
        }
        if (painted) {
            ServeGuiWhileWaiting();
        }
        int waitMs = -1;
        if (timeoutMs >= 0) {
            // Rounded up, so a deadline 0.3 ms away waits 1 ms instead of polling with 0 and
            // spinning.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        if (worker != nullptr && wakeFd < 0) {
            // A worker without eventfd and timeoutMs 120 polls for 50, 50 and then 20 ms, looking
            // at the stop flag between them.
            waitMs = waitMs < 0 ? kWakeUpPollMs : std::min(waitMs, kWakeUpPollMs);
        }
        if (painted) {
            waitMs = waitMs < 0 ? kGuiWaitSliceMs : std::min(waitMs, kGuiWaitSliceMs);
        }
        // poll ignores an entry with a negative descriptor, so fd -1 waits only for the wake-up or
        // the time, as the pauses use it.
        pollfd entries[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(entries, 2, waitMs);
        if (ready < 0) {
            // An interrupted poll starts again with the time left measured anew.
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::Failed;
        }
        // A wake-up wins over a ready descriptor when both come in the same poll.
        if (entries[1].revents != 0 || (worker != nullptr && worker->Stopped())) {
            return WaitResult::Stopped;
        }
        if (entries[0].revents != 0) {
            // POLLNVAL means fd was not an open descriptor.
            return (entries[0].revents & POLLNVAL) != 0 ? WaitResult::Failed : WaitResult::Ready;
        }
        if (timeoutMs >= 0 && Clock::now() >= deadline) {
            return WaitResult::TimedOut;
        }
    }
}

void WaitServingGui(WorkerHandle* worker) {
    if (worker == nullptr) {
        return;
    }
    if (QCoreApplication::instance() == nullptr || !IsGuiThread()) {
        // Off the GUI thread, or without an application object, this simply blocks until the
        // worker's body has ended.
        worker->Wait();
        return;
    }
    // Serving the GUI and queued calls in slices of kServeSliceMs, with a 2 ms sleep between them,
    // lets the calls the worker queues run while it winds down.
    while (worker->IsRunning()) {
        detail::ServeGuiAndCalls(kServeSliceMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // What the worker queued last runs before the caller goes on (often to destroy the page
    // the calls write to).
    detail::RunQueuedCalls();
}

} // namespace platform
