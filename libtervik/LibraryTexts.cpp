/*
 * Defines the library-wide texts and builds the last-error text: SetLastError replaces it with
 * prefix then reason, and AppendLastError adds to its end.
 */
#include "libtervik/LibraryTexts.h"

namespace tervik {

std::string g_lastError;
std::array<char, kErrorBufferSize> g_errorBuffer{};
std::string g_meterVersion;
FrameText g_lastFrameSent;
FrameText g_lastFrameReceived;

void SetLastError(std::string_view prefix, std::string_view reason) {
    g_lastError.assign(prefix);
    g_lastError.append(reason);
}

void AppendLastError(std::string_view text) {
    g_lastError.append(text);
}

} // namespace tervik
