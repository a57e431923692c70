// Feeds arbitrary received bytes to the M-Bus answer decoder.

#include "links/CAnalizaMBUS.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One decoder for every input, as the reading tab keeps one for every answer.
    static CAnalizaMBUS decoder;
    const std::span<const std::uint8_t> bytes(data, size);
    const int received = static_cast<int>(std::min<std::size_t>(size, 1 << 20));

    // The frame where the reading worker would find it, and at the start of the bytes.
    const auto start = std::find(bytes.begin(), bytes.end(), std::uint8_t{0x68});
    const int offset = start == bytes.end() ? 0 : static_cast<int>(start - bytes.begin());
    decoder.AnalyzeFrame(bytes, offset, received);
    decoder.AnalyzeFrame(bytes, 0, received);

    // A received count past the end of the buffer: the decoder stops at the buffer's end. The
    // copy has the exact size, so any read past it is caught.
    if (size > 1) {
        const std::vector<std::uint8_t> head(data, data + size / 2);
        decoder.AnalyzeFrame(head, std::min(offset, received / 2), received);
    }
    return 0;
}
