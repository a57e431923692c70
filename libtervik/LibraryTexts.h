#pragma once

// The library-wide texts: the last-error text, the buffer it is handed out in, the version of
// the last meter asked and the texts of the last request and reply.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tervik {

// A text in a fixed buffer: its address never changes, so a caller may keep a pointer to it
// for the life of the library. Always zero-terminated; what does not fit is dropped.
template <std::size_t N> class FixedText {
public:
    void Clear() {
        size_ = 0;
        bytes_[0] = '\0';
    }
    void Append(std::string_view text) {
        const std::size_t room = N - 1 - size_;
        const std::size_t count = text.size() < room ? text.size() : room;
        text.copy(bytes_.data() + size_, count);
        size_ += count;
        bytes_[size_] = '\0';
    }
    void Assign(std::string_view text) {
        Clear();
        Append(text);
    }
    char* Data() { return bytes_.data(); }
    std::string_view View() const { return {bytes_.data(), size_}; }
    bool Empty() const { return size_ == 0; }

private:
    std::array<char, N> bytes_{};
    std::size_t size_ = 0;
};

// Room for the longest frame text: 1023 decoded bytes of up to three characters each.
inline constexpr std::size_t kFrameTextSize = 4096;
using FrameText = FixedText<kFrameTextSize>;

inline constexpr std::size_t kErrorBufferSize = 356;

// The last-error text: a prefix naming the operation followed by a reason.
extern std::string g_lastError;
// Where libTerviGetLastError copies the last-error text for the caller.
extern std::array<char, kErrorBufferSize> g_errorBuffer;
// The firmware version text of the last meter asked.
extern std::string g_meterVersion;
// "4d ", the inner bytes of the last request in hexadecimal, "16".
extern FrameText g_lastFrameSent;
// "53 ", the decoded inner bytes of the last reply in hexadecimal, "16".
extern FrameText g_lastFrameReceived;

// g_lastError := prefix followed by reason.
void SetLastError(std::string_view prefix, std::string_view reason = {});
void AppendLastError(std::string_view text);

} // namespace tervik
