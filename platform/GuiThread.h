#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace platform {

// True on the thread that owns the application object (or when there is none).
bool IsGuiThread();

// True once the program has begun to close; waits for the GUI thread give up then.
bool IsClosing();

// Marks the program as closing and wakes every caller waiting for the GUI thread.
void BeginShutdown();

// Clears the closing mark (tests that run several shutdowns in one process).
void ResetShutdownForTests();

// The longest one wait of a handler that blocks the GUI thread lasts, between two calls of
// ServeGuiWhileWaiting.
inline constexpr int kGuiWaitSliceMs = 100;

// On the GUI thread: keeps the windows painted while a handler waits, in slices of at most
// kGuiWaitSliceMs. It serves the window-system events other than user input (exposures,
// geometry and state changes), the paint and layout requests, and the timers that widgets
// and windows keep for their own drawing. Nothing else runs meanwhile: user input and a
// close request stay queued for the event loop, and the ticks of timer objects and the
// calls of PostToGui, CallOnGui and RunOnGui wait until the handler has returned; then
// they come in the order they fell due, the ticks of one timer as one. Nothing on any
// other thread.
void ServeGuiWhileWaiting();

// Runs `fn` on the GUI thread: at once when called there, otherwise queued behind every
// call posted before it from any thread.
void PostToGui(std::function<void()> fn);

namespace detail {
// Runs `fn` on the GUI thread and waits for it. Returns false when the program began to
// close before `fn` finished; `fn` then may still run later, so it owns what it touches.
bool CallOnGuiAndWait(std::function<void()> fn);

// As ServeGuiWhileWaiting, for at most maxMs, and the calls posted to the GUI thread run
// as well, in their order (the wait for a worker, which may be waiting for one of them, or
// for another worker that is); timer ticks are still held back.
void ServeGuiAndCalls(int maxMs);

// Runs the queued calls in their order; deferred timer ticks stay queued.
void RunQueuedCalls();
} // namespace detail

// Runs `fn` on the GUI thread and returns its result, waiting for it when called from
// another thread; empty when the program closes before the result came.
template <class F> auto CallOnGui(F fn) -> std::optional<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if (IsGuiThread()) {
        return std::optional<R>(fn());
    }
    auto result = std::make_shared<std::optional<R>>();
    auto done =
        detail::CallOnGuiAndWait([result, fn = std::move(fn)]() mutable { *result = fn(); });
    if (!done) {
        return std::nullopt;
    }
    return std::move(*result);
}

// As CallOnGui for calls without a result; false when the program closed first.
bool RunOnGui(std::function<void()> fn);

} // namespace platform
