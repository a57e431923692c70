#include "platform/Workers.h"

#include "platform/GuiThread.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

class Worker final : public WorkerHandle {
public:
    explicit Worker(std::function<void()> requestStop) : requestStop_(std::move(requestStop)) {}

    bool IsRunning() const override { return running_.load(); }

    void Wait() override {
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
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::condition_variable ended_;
};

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
        if (IsClosing()) {
            return nullptr;
        }
        JoinFinished();
        auto worker = std::make_shared<Worker>(std::move(requestStop));
        worker->thread = std::thread([worker, body = std::move(body)]() {
            body();
            worker->Finish();
        });
        workers_.push_back(worker);
        return worker;
    }

    int StopAll() {
        std::vector<std::shared_ptr<Worker>> workers;
        {
            std::lock_guard lock(mutex_);
            BeginShutdown();
            workers.swap(workers_);
        }
        int running = 0;
        for (auto& worker : workers) {
            if (worker->IsRunning()) {
                ++running;
                worker->RequestStop();
            }
        }
        for (auto& worker : workers) {
            WaitServingGui(worker.get());
            worker->thread.join();
        }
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

void WaitServingGui(WorkerHandle* worker) {
    if (worker == nullptr) {
        return;
    }
    if (QCoreApplication::instance() == nullptr || !IsGuiThread()) {
        worker->Wait();
        return;
    }
    while (worker->IsRunning()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace platform
