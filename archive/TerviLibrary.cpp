/*
 * Keeps one process-wide Binding guarded by one mutex. Bind builds the new entries unlocked and
 * swaps them in under the lock. Current copies them under it. A Session holds the mutex for its
 * whole life, so library calls are serialized and never see a half-done Bind. Calling Bind or
 * Current on a thread that holds a Session would block on that same mutex.
 */
#include "archive/TerviLibrary.h"

namespace tervilib {

namespace {

Binding& Bound() {
    static Binding binding;
    return binding;
}

std::mutex& CallMutex() {
    static std::mutex mutex;
    return mutex;
}

template <class Fn> Fn Lookup(platform::ModuleHandle module, const char* name) {
    return reinterpret_cast<Fn>(platform::ModuleSymbol(module, name));
}

} // namespace

void Bind(platform::ModuleHandle module) {
    Binding binding;
    if (module != nullptr) {
        binding.portSet = Lookup<PortSetFn>(module, "libTerviPortSet");
        binding.tcpipSet = Lookup<TcpipSetFn>(module, "libTerviTcpipSet");
        binding.segmentRecv = Lookup<SegmentRecvFn>(module, "libTerviSegmentRecv");
        binding.getLastError = Lookup<GetLastErrorFn>(module, "libTerviGetLastError");
    }
    // No unit step uses the entries while they change.
    const std::lock_guard lock(CallMutex());
    Bound() = binding;
}

Binding Current() {
    const std::lock_guard lock(CallMutex());
    return Bound();
}

// lock_ is declared before binding_, so the copy is taken with the mutex already held.
Session::Session() : lock_(CallMutex()), binding_(Bound()) {}

} // namespace tervilib
