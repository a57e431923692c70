// A stand-in of the meter service library for the tests of the program's binding: the four
// functions the program binds, recording their calls, and controls for the tests.

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

// C linkage and default visibility keep the exported names unmangled and visible in the shared
// library, so they can be looked up by their plain names.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Guards the call log, which calls from several threads can append to at once.
std::mutex g_mutex;
std::string g_log;
int g_settingsResult = 0;
int g_segmentResult = 0;
// Filled by stubTerviSetSegments and copied whole into the caller's a and b1 buffers; b2 is never
// written.
int g_segmentA[9] = {};
int g_segmentB1[16] = {};
int g_segmentMs = 0;
// libTerviGetLastError hands out this buffer itself; tests can rewrite it through
// stubTerviErrorBuffer.
char g_error[64] = "segment A failed";
// The number of stub calls running now and the highest such number since the last reset; together
// they show whether the binding overlaps calls.
std::atomic<int> g_inFlight{0};
std::atomic<int> g_mostInFlight{0};

void Log(const std::string& line) {
    const std::lock_guard lock(g_mutex);
    g_log += line;
    g_log += '\n';
}

// Notes a call that runs; the number of calls running at once is kept.
class InFlight {
public:
    InFlight() {
        const int now = ++g_inFlight;
        int most = g_mostInFlight.load();
        // Raises the high-water mark to now unless another thread has already stored a higher
        // value. On failure compare_exchange_weak reloads most, so spurious failures just retry.
        while (now > most && !g_mostInFlight.compare_exchange_weak(most, now)) {
        }
    }
    ~InFlight() { --g_inFlight; }
};

} // namespace

STUB_EXPORT int libTerviPortSet(int com, int baud, char parity, int wake, int address, int scramble,
                                int headerCrc, int timeout) {
    const InFlight call;
    Log("PortSet " + std::to_string(com) + ' ' + std::to_string(baud) + ' ' + parity + ' ' +
        std::to_string(wake) + ' ' + std::to_string(address) + ' ' + std::to_string(scramble) +
        ' ' + std::to_string(headerCrc) + ' ' + std::to_string(timeout));
    return g_settingsResult;
}

STUB_EXPORT int libTerviTcpipSet(const char* address, int meterAddress, int scramble, int wake,
                                 int headerCrc, int timeout) {
    const InFlight call;
    Log("TcpipSet " + std::string(address != nullptr ? address : "(null)") + ' ' +
        std::to_string(meterAddress) + ' ' + std::to_string(scramble) + ' ' + std::to_string(wake) +
        ' ' + std::to_string(headerCrc) + ' ' + std::to_string(timeout));
    return g_settingsResult;
}

STUB_EXPORT int libTerviSegmentRecv(int* a, int* b1, int* b2) {
    const InFlight call;
    Log(std::string("SegmentRecv ") + (a != nullptr ? "a" : "-") + (b1 != nullptr ? "b1" : "-") +
        (b2 != nullptr ? "b2" : "-"));
    // A delay keeps the call running, so a test can see overlapping calls in the high-water mark.
    if (g_segmentMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_segmentMs));
    }
    // On a nonzero result the caller's buffers are left untouched.
    if (g_segmentResult == 0) {
        if (a != nullptr) {
            std::memcpy(a, g_segmentA, sizeof g_segmentA);
        }
        if (b1 != nullptr) {
            std::memcpy(b1, g_segmentB1, sizeof g_segmentB1);
        }
    }
    return g_segmentResult;
}

// Not counted as in flight. A null pointer gives 1 and returns no text.
STUB_EXPORT int libTerviGetLastError(char** text) {
    Log("GetLastError");
    if (text == nullptr) {
        return 1;
    }
    *text = g_error;
    return 0;
}

// ---- controls of the tests ----

STUB_EXPORT void stubTerviReset() {
    // The error text and the count of running calls are left as they are.
    const std::lock_guard lock(g_mutex);
    g_log.clear();
    g_settingsResult = 0;
    g_segmentResult = 0;
    std::memset(g_segmentA, 0, sizeof g_segmentA);
    std::memset(g_segmentB1, 0, sizeof g_segmentB1);
    g_segmentMs = 0;
    g_mostInFlight = 0;
}

STUB_EXPORT void stubTerviSetSegments(int result, const int* a, const int* b1) {
    g_segmentResult = result;
    if (a != nullptr) {
        std::memcpy(g_segmentA, a, sizeof g_segmentA);
    }
    if (b1 != nullptr) {
        std::memcpy(g_segmentB1, b1, sizeof g_segmentB1);
    }
}

STUB_EXPORT void stubTerviSetSettingsResult(int result) {
    g_settingsResult = result;
}

STUB_EXPORT void stubTerviSetSegmentDelay(int ms) {
    g_segmentMs = ms;
}

STUB_EXPORT int stubTerviMostInFlight() {
    return g_mostInFlight.load();
}

STUB_EXPORT char* stubTerviErrorBuffer() {
    return g_error;
}

// The calls so far, one line each; valid until the next call of the stub.
STUB_EXPORT const char* stubTerviLog() {
    // Copies the log under the lock, so the returned pointer never points into a log being
    // appended to.
    static std::string copy;
    const std::lock_guard lock(g_mutex);
    copy = g_log;
    return copy.c_str();
}
