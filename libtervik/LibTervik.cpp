// The library's settings, its texts handed out, and the model operation: the segment read.

#include "libtervik/LibTervik.h"

#include "libtervik/LibraryState.h"
#include "libtervik/LibraryTexts.h"
#include "libtervik/Operation.h"
#include "libtervik/Pause.h"
#include "libtervik/Texts.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tervik {

// A failed open sets the port-open text, appended to an existing prefix or replacing the text as
// appendToText says; the settings are copied only after a good open, and the wake-up needs both
// wakeAtStart and the stored wake flag.
bool OpenWithSettings(CLicznik& meter, bool appendToText, bool wakeAtStart) {
    if (meter.OpenSerial() != 0) {
        if (appendToText) {
            AppendLastError(texts::kPortOpenFailed);
        } else {
            SetLastError(texts::kPortOpenFailed);
        }
        return false;
    }
    CopySettings(meter);
    if (wakeAtStart && g_settings.wakeFlag != 0) {
        meter.WakeUp();
    }
    return true;
}

// Returns -3 when the version read fails, leaving that read's text; -10 when the meter's version
// sorts below required, e.g. "1.00" against "1.01", with the gate text, the version and a dot.
int VersionGate(CLicznik& meter, std::string_view required, std::string_view gateText,
                std::string_view prefix) {
    if (meter.ReadVersionText() != 0) {
        return -3;
    }
    // Compared byte by byte as unsigned characters, a beginning before the longer text.
    if (std::string_view(g_meterVersion) < required) {
        SetLastError(prefix, gateText);
        AppendLastError(g_meterVersion);
        AppendLastError(".");
        return -10;
    }
    return 0;
}

// Must run inside a catch handler, since the rethrow classifies the exception in flight. A forced
// unwind (thread cancellation) is passed on, out of memory gets its own text, and anything else
// the internal-error text; if storing the text throws, the text is emptied instead.
int InternalFailure(int code) {
    std::string_view reason = texts::kInternalError;
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::bad_alloc&) {
        reason = texts::kOutOfMemory;
    } catch (...) {
    }
    try {
        SetLastError(reason);
    } catch (...) {
        g_lastError.clear();
    }
    return code;
}

} // namespace tervik

using namespace tervik;

// Transport 0 makes the next segment read use the serial port; the stored TCP address is kept.
LIBTERVIK_API int libTerviPortSet(int comNumber, int baudRate, char parity, int wake,
                                  int meterAddress, int scramble, int headerCrc, int timeoutMs) {
    g_settings.comNumber = comNumber;
    g_settings.baudRate = baudRate;
    g_settings.parity = parity;
    g_settings.wakeFlag = wake;
    g_settings.meterAddress = meterAddress;
    g_settings.scramble = scramble;
    g_settings.headerCrc = headerCrc;
    g_settings.timeoutMs = timeoutMs;
    g_settings.transport = 0;
    return 0;
}

// The function try block turns a failed string allocation into code 1.
LIBTERVIK_API int libTerviTcpipSet(const char* address, int meterAddress, int scramble, int wake,
                                   int headerCrc, int timeoutMs) try {
    // A null address is an empty one: the next TCP open fails.
    g_settings.tcpAddress = address != nullptr ? address : "";
    g_settings.meterAddress = meterAddress;
    g_settings.scramble = scramble;
    g_settings.wakeFlag = wake;
    g_settings.headerCrc = headerCrc;
    g_settings.timeoutMs = timeoutMs;
    g_settings.transport = 1;
    return 0;
} catch (...) {
    return InternalFailure(1);
}

LIBTERVIK_API int libTerviGetVersion(char** text) {
    static char version[] = "LibTervik 0.1.5";
    if (text != nullptr) {
        *text = version;
    }
    return 0;
}

// The buffer is zeroed first, and at most its size minus one bytes are copied, so the text always
// ends in a zero byte.
LIBTERVIK_API int libTerviGetLastError(char** text) {
    g_errorBuffer.fill('\0');
    if (text == nullptr) {
        return 1;
    }
    *text = g_errorBuffer.data();
    const std::size_t count = std::min(g_lastError.size(), g_errorBuffer.size() - 1);
    std::memcpy(g_errorBuffer.data(), g_lastError.data(), count);
    return 0;
}

LIBTERVIK_API int libTerviGetLastFrameSent(char** text) {
    if (text != nullptr) {
        *text = g_lastFrameSent.Data();
    }
    return 0;
}

LIBTERVIK_API int libTerviGetLastFrameReceived(char** text) {
    if (text != nullptr) {
        *text = g_lastFrameReceived.Data();
    }
    return 0;
}

// The prefix is set first, and open and read failures append to it. Each read happens only for a
// non-null segment, with a 5 ms pause before B1 and B2, and link stays alive until the function
// returns on any path.
LIBTERVIK_API int libTerviSegmentRecv(int* segmentA, int* segmentB1, int* segmentB2) try {
    SetLastError(texts::kSegmentRecv);
    if (g_settings.transport == 1) {
        if (g_meter.OpenTcp(g_settings.tcpAddress) != 0) {
            AppendLastError(texts::kTcpOpenFailed);
            return -1;
        }
        CopySettings(g_meter); // no wake-up on TCP
    } else if (!OpenWithSettings(g_meter, true, true)) {
        return -1;
    }
    LinkGuard link(g_meter);
    if (segmentA != nullptr && g_meter.ReadSegment("A", segmentA, nullptr, nullptr) != 0) {
        return -3;
    }
    if (segmentB1 != nullptr) {
        PauseMs(5);
        if (g_meter.ReadSegment("B1", segmentB1, nullptr, nullptr) != 0) {
            return -4;
        }
    }
    if (segmentB2 != nullptr) {
        PauseMs(5);
        if (g_meter.ReadSegment("B2", segmentB2, nullptr, nullptr) != 0) {
            return -5;
        }
    }
    g_lastError.clear();
    return 0;
} catch (...) {
    return InternalFailure(-1);
}
