#include "platform/GuiThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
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

// What runs of the queue while the GUI thread waits inside a handler.
struct WaitServes {
    bool waiting = false;
    // The posted calls run during the wait (the wait for a worker); ticks never do.
    bool calls = false;
};

// A call for the GUI thread, or the tick of a timer that fell due while it waited.
struct QueuedItem {
    std::function<void()> call; // empty for a tick
    QPointer<QObject> timerOwner;
    int timerId = 0;

    bool IsTick() const { return !call; }
};

// The calls posted to the GUI thread and the ticks deferred by its waits, in one order.
class GuiQueue {
public:
    void Post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back({std::move(fn), {}, 0});
        }
        Kick();
    }

    // Keeps the tick of a timer for after the wait; one already kept stands for it.
    void DeferTick(QObject* owner, int timerId) {
        std::lock_guard lock(mutex_);
        const bool kept = std::any_of(items_.begin(), items_.end(), [&](const QueuedItem& item) {
            return item.IsTick() && item.timerOwner == owner && item.timerId == timerId;
        });
        if (!kept) {
            items_.push_back({{}, owner, timerId});
        }
    }

    // The first item that `serves` lets run, taken off the queue: any one outside a wait,
    // within a wait only a call, when the wait serves calls.
    std::optional<QueuedItem> Take(const WaitServes& serves) {
        std::lock_guard lock(mutex_);
        const auto runs = [&](const QueuedItem& item) {
            return !serves.waiting || (serves.calls && !item.IsTick());
        };
        const auto at = std::find_if(items_.begin(), items_.end(), runs);
        if (at == items_.end()) {
            return std::nullopt;
        }
        QueuedItem item = std::move(*at);
        items_.erase(at);
        return item;
    }

    bool Empty() {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

    // Asks the event loop for a turn of Drain, unless one is asked for already.
    void Kick() {
        auto* app = QCoreApplication::instance();
        {
            std::lock_guard lock(mutex_);
            if (kickPending_ || app == nullptr) {
                return;
            }
            kickPending_ = true;
        }
        QMetaObject::invokeMethod(
            app, [this] { Drain(); }, Qt::QueuedConnection);
    }

    void Drain();

    // GUI thread only.
    WaitServes serves;

private:
    std::mutex mutex_;
    std::deque<QueuedItem> items_;
    bool kickPending_ = false;
};

std::atomic<bool> closing{false};

Waiters& waiters() {
    static Waiters instance;
    return instance;
}

GuiQueue& guiQueue() {
    static GuiQueue instance;
    return instance;
}

// Delivers a deferred tick, unless its timer has been stopped or its owner has gone since.
void DeliverTick(const QueuedItem& item) {
    QObject* owner = item.timerOwner.data();
    if (owner == nullptr || IsClosing()) {
        return;
    }
    auto* dispatcher = QAbstractEventDispatcher::instance(owner->thread());
    if (dispatcher == nullptr) {
        return;
    }
    const auto timers = dispatcher->registeredTimers(owner);
    const bool running = std::any_of(timers.begin(), timers.end(), [&](const auto& timer) {
        return timer.timerId == item.timerId;
    });
    if (running) {
        QTimerEvent tick(item.timerId);
        QCoreApplication::sendEvent(owner, &tick);
    }
}

void GuiQueue::Drain() {
    {
        std::lock_guard lock(mutex_);
        kickPending_ = false;
    }
    // Inside a wait what it lets run; the wait's end asks for the next turn.
    while (std::optional<QueuedItem> item = Take(serves)) {
        // A box this item opens runs its own event loop: the next items go on in it.
        if (!Empty()) {
            Kick();
        }
        if (item->IsTick()) {
            DeliverTick(*item);
        } else {
            item->call();
        }
    }
}

// Holds back the ticks of timer objects; the timers of widgets and windows draw them.
class TickDeferral final : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::Timer || receiver->isWidgetType() ||
            receiver->isWindowType()) {
            return false;
        }
        guiQueue().DeferTick(receiver, static_cast<QTimerEvent*>(event)->timerId());
        return true;
    }
};

// A wait of the GUI thread inside a handler: while it lasts, timer ticks are held back and
// the posted calls run only when `calls`. At its end the queue gets its turn again.
class GuiWait {
public:
    explicit GuiWait(bool calls) : outer_(guiQueue().serves) {
        guiQueue().serves = {true, calls};
        QCoreApplication::instance()->installEventFilter(&deferral_);
    }
    ~GuiWait() {
        if (auto* app = QCoreApplication::instance()) {
            app->removeEventFilter(&deferral_);
        }
        guiQueue().serves = outer_;
        if (!outer_.waiting && !guiQueue().Empty()) {
            guiQueue().Kick();
        }
    }
    GuiWait(const GuiWait&) = delete;
    GuiWait& operator=(const GuiWait&) = delete;

private:
    WaitServes outer_;
    TickDeferral deferral_;
};

// One serving of a wait goes on while events come, for about this long.
constexpr int kServeMs = kGuiWaitSliceMs / 4;

bool ServesHere() {
    return QCoreApplication::instance() != nullptr && IsGuiThread();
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
    if (!ServesHere()) {
        return;
    }
    const GuiWait wait(false);
    // A repaint asked for by one event is done in the same call.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, kServeMs);
}

void PostToGui(std::function<void()> fn) {
    if (IsGuiThread()) {
        fn();
        return;
    }
    guiQueue().Post(std::move(fn));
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
    guiQueue().Post([call, fn = std::move(fn)]() {
        fn();
        std::lock_guard lock(call->mutex);
        call->finished = true;
        call->done.notify_all();
    });
    bool finished = false;
    {
        std::unique_lock lock(call->mutex);
        call->done.wait(lock, [&] { return call->finished || IsClosing(); });
        finished = call->finished;
    }
    waiters().Remove(call.get());
    return finished;
}

void ServeGuiAndCalls(int maxMs) {
    if (!ServesHere()) {
        return;
    }
    const GuiWait wait(true);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, maxMs);
}

void RunQueuedCalls() {
    if (!ServesHere()) {
        return;
    }
    const WaitServes serves{true, true};
    while (std::optional<QueuedItem> item = guiQueue().Take(serves)) {
        item->call();
    }
}

} // namespace detail

bool RunOnGui(std::function<void()> fn) {
    return detail::CallOnGuiAndWait(std::move(fn));
}

} // namespace platform
