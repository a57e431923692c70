// Feeds arbitrary received bytes to the meter frame codec, and checks that any data sent
// comes back unchanged.

#include "links/MeterFrame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

// The incoming road of an answer: extract, unescape, transform back, both checks. Buffers
// have the exact sizes the codec asks for, so any access past them is caught.
void Decode(std::span<const std::uint8_t> received) {
    std::vector<std::uint8_t> extracted(received.size());
    const int found = MeterFrame::Extract(received, extracted);
    if (found < 0) {
        return;
    }
    const auto frame =
        found == 0
            ? received
            : std::span<const std::uint8_t>(extracted).first(static_cast<std::size_t>(found));
    std::vector<std::uint8_t> plain(frame.size());
    const int length = MeterFrame::Unstuff(frame, plain);
    if (length < 0 || static_cast<std::size_t>(length) > frame.size()) {
        std::abort();
    }
    plain.resize(static_cast<std::size_t>(length));
    MeterFrame::Unscramble(plain);
    MeterFrame::Check(plain, MeterFrame::Rule::Plain);
    MeterFrame::Check(plain, MeterFrame::Rule::Residue);
}

// The outgoing road and back: the bytes as data of a frame.
void RoundTrip(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) {
        return;
    }
    const auto data =
        bytes.subspan(2, std::min<std::size_t>(bytes.size() - 2, MeterFrame::kMaxDataLength));
    const int length = MeterFrame::LengthFor(static_cast<int>(data.size()));
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(length));
    if (MeterFrame::Build(MeterFrame::kAnswerMarker, bytes[0], bytes[1], data, frame) != length) {
        std::abort();
    }
    const std::vector<std::uint8_t> original = frame;
    MeterFrame::Scramble(frame);
    std::vector<std::uint8_t> wire(static_cast<std::size_t>(MeterFrame::MaxStuffedLength(length)));
    const int sent = MeterFrame::Stuff(frame, wire);
    if (sent < length) {
        std::abort();
    }
    wire.resize(static_cast<std::size_t>(sent));
    std::vector<std::uint8_t> extracted(wire.size());
    std::vector<std::uint8_t> plain(wire.size());
    const int found = MeterFrame::Extract(wire, extracted);
    const int back =
        MeterFrame::Unstuff(found == 0 ? std::span<const std::uint8_t>(wire)
                                       : std::span<const std::uint8_t>(extracted).first(
                                             static_cast<std::size_t>(std::max(found, 0))),
                            plain);
    if (found != 0 || back != length) {
        std::abort();
    }
    MeterFrame::Unscramble(std::span(plain).first(static_cast<std::size_t>(back)));
    if (!std::equal(original.begin(), original.end(), plain.begin()) ||
        MeterFrame::Check(original, MeterFrame::Rule::Plain).code != MeterFrame::kCheckValid) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    Decode(bytes);
    // The same bytes without their first: a frame found further in.
    if (size > 1) {
        Decode(bytes.subspan(1));
    }
    RoundTrip(bytes);
    return 0;
}
