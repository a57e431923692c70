#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// A running or finished worker thread, as seen by the page that started it.
class WorkerHandle {
public:
    virtual ~WorkerHandle() = default;
    virtual bool IsRunning() const = 0;
    // Waits until the worker's body has returned. Not from the worker itself.
    virtual void Wait() = 0;
    // Triggers the worker's wake-up: every wait of the worker ends at once, now and later.
    virtual void Interrupt() = 0;
};

// Starts `body` on a new worker thread owned by the shutdown hook (a worker may start the
// next one). `requestStop` is called on the GUI thread when the program closes and should make
// `body` return soon. Returns null while the program is closing.
std::shared_ptr<WorkerHandle> StartWorker(std::function<void()> body,
                                          std::function<void()> requestStop = {});

// The shutdown hook: marks the program closing, triggers the wake-up of every running worker,
// asks each to stop and waits for all of them, joining their threads, as WaitServingGui
// waits; once they have ended, the calls they queued last run too, so a worker's control
// writes still reach the pages. Returns the number of workers that were still running.
int StopAllWorkers();

// Number of workers currently running.
int RunningWorkerCount();

// Waits until the worker's body has returned. On the GUI thread the windows stay painted as
// ServeGuiWhileWaiting paints them, and the calls that workers post to the GUI thread run,
// since the worker may be waiting for one of them (a message box, a control read), or for
// another worker that is; the ones posted last run before the return. No other job starts
// meanwhile: the ticks of timers come after the wait. Nothing happens for a null worker.
void WaitServingGui(WorkerHandle* worker);

// ---- the waits of a worker ----
// Each worker has one wake-up, triggered by the shutdown hook or WorkerHandle::Interrupt; the
// waits below end as soon as the calling worker's wake-up is triggered. On any other thread
// they simply wait.

// True when the calling thread is a worker whose wake-up has been triggered.
bool StopRequested();

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// Waits until fd reports one of `events` (or an error or hang-up), timeoutMs pass (negative:
// without end) or the wake-up is triggered. A negative fd only waits. On the GUI thread it
// waits in slices of at most kGuiWaitSliceMs and paints the windows before each
// (ServeGuiWhileWaiting), so every wait of a handler there, and every pause, is painted.
WaitResult WaitForDescriptor(int fd, short events, int timeoutMs);

} // namespace platform
