#pragma once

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
};

// Starts `body` on a new worker thread owned by the shutdown hook (a worker may start the
// next one). `requestStop` is called on the GUI thread when the program closes and should make
// `body` return soon. Returns null while the program is closing.
std::shared_ptr<WorkerHandle> StartWorker(std::function<void()> body,
                                          std::function<void()> requestStop = {});

// The shutdown hook: marks the program closing, asks every running worker to stop and waits
// for all of them, joining their threads. GUI events other than user input keep being
// processed meanwhile, so a worker's queued control writes still run. Returns the number of
// workers that were still running.
int StopAllWorkers();

// Number of workers currently running.
int RunningWorkerCount();

// Waits until the worker's body has returned. On the GUI thread, events other than user input
// keep being processed meanwhile, since the worker may be waiting for the GUI thread itself
// (a message box, a control read). Nothing happens for a null worker.
void WaitServingGui(WorkerHandle* worker);

} // namespace platform
