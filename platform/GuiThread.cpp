#include "platform/GuiThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace platform {

namespace {

struct PendingCall {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

// Callers waiting for the GUI thread, woken when the program begins to close.
class Waiters {
public:
    void Add(PendingCall* call) {
        std::lock_guard lock(mutex_);
        calls_.insert(call);
    }
    void Remove(PendingCall* call) {
        std::lock_guard lock(mutex_);
        calls_.erase(call);
    }
    void WakeAll() {
        std::lock_guard lock(mutex_);
        for (auto* call : calls_) {
            std::lock_guard callLock(call->mutex);
            call->done.notify_all();
        }
    }

private:
    std::mutex mutex_;
    std::set<PendingCall*> calls_;
};

std::atomic<bool> closing{false};

Waiters& waiters() {
    static Waiters instance;
    return instance;
}

} // namespace

bool IsGuiThread() {
    auto* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

bool IsClosing() {
    return closing.load();
}

void BeginShutdown() {
    closing.store(true);
    waiters().WakeAll();
}

void ResetShutdownForTests() {
    closing.store(false);
}

void ServeGuiWhileWaiting() {
    if (QCoreApplication::instance() == nullptr || !IsGuiThread()) {
        return;
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void PostToGui(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (IsGuiThread() || app == nullptr) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

namespace detail {

bool CallOnGuiAndWait(std::function<void()> fn) {
    if (IsGuiThread()) {
        fn();
        return true;
    }
    if (IsClosing()) {
        return false;
    }
    auto call = std::make_shared<PendingCall>();
    waiters().Add(call.get());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [call, fn = std::move(fn)]() {
            fn();
            std::lock_guard lock(call->mutex);
            call->finished = true;
            call->done.notify_all();
        },
        Qt::QueuedConnection);
    bool finished = false;
    {
        std::unique_lock lock(call->mutex);
        call->done.wait(lock, [&] { return call->finished || IsClosing(); });
        finished = call->finished;
    }
    waiters().Remove(call.get());
    return finished;
}

} // namespace detail

bool RunOnGui(std::function<void()> fn) {
    return detail::CallOnGuiAndWait(std::move(fn));
}

} // namespace platform
