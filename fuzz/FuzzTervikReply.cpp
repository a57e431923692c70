// Feeds arbitrary received bytes to the meter service library's reply decoding: the reader
// that collects a reply from the line, escapes and transform undone, the header and length
// checks, the hand-out into the buffer sizes the library's commands use, and the last-frame
// text.

#include "libtervik/CPolaczenie.h"
#include "libtervik/LibraryTexts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void Decode(std::span<const std::uint8_t> received, bool scramble) {
    tervik::ReplyReader reader;
    tervik::ReplyReader::Step step = tervik::ReplyReader::Step::More;
    std::size_t used = 0;
    while (used < received.size() && step == tervik::ReplyReader::Step::More) {
        step = reader.Feed(received[used++]);
    }
    if (step != tervik::ReplyReader::Step::Complete) {
        return;
    }
    const std::vector<std::uint8_t> decoded = reader.Decoded(scramble);
    if (decoded.size() >= static_cast<std::size_t>(tervik::CPolaczenie::kReceiveBound)) {
        std::abort(); // never more than the bytes kept
    }
    tervik::FrameText text;
    tervik::WriteReplyText(text, decoded);

    // The acknowledgement area, the version reply and the data buffer of the meter object.
    for (const std::size_t size : {std::size_t{4}, std::size_t{128}, std::size_t{2048}}) {
        std::vector<std::uint8_t> out(size);
        int command = -1;
        int length = 0; // the receive sets it to 0 first; a reply without data leaves it
        const int result = tervik::TakeReplyData(decoded, out, &command, &length);
        if (result != 0 && result != 1 && result != 3 && result != 4) {
            std::abort();
        }
        if (result == 0 && (length < 0 || length > 0xFFFF)) {
            std::abort();
        }
        length = 0;
        const int raw = tervik::TakeReplyFrame(decoded, out, &length);
        if (raw != result) {
            std::abort(); // both hand-outs make the same checks
        }
    }
    tervik::TakeReplyData(decoded, {}, nullptr, nullptr);
    tervik::TakeReplyFrame(decoded, {}, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> received(data, size);
    Decode(received, true);
    Decode(received, false);
    return 0;
}
