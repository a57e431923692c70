/*
 * Builds byte inputs for tests of CAnalizaMBUS. Hex parses spaced hex text, and LongAnswer wraps a
 * Header and record bytes in a long frame with a doubled length, a checksum and an end byte.
 * Decode feeds a whole frame to the decoder from offset 0.
 */
#include "MbusTestFrames.h"

#include "links/CAnalizaMBUS.h"

#include <cctype>
#include <stdexcept>
#include <string>

namespace mbustest {

Bytes Hex(std::string_view text) {
    Bytes bytes;
    std::string pair;
    for (const char c : text) {
        // White space is skipped anywhere, even inside a pair, so "0 C" still gives 0x0C.
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw std::invalid_argument("not a hex digit");
        }
        pair += c;
        if (pair.size() == 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
            pair.clear();
        }
    }
    // A digit left over means an odd count, as in "0C0", which is refused rather than padded.
    if (!pair.empty()) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return bytes;
}

Bytes LongAnswer(const Header& header, const Bytes& records) {
    Bytes body = {0x08, header.address, header.ci};
    for (const std::uint8_t b : header.id) {
        body.push_back(b);
    }
    for (const std::uint8_t b : header.manufacturer) {
        body.push_back(b);
    }
    for (const std::uint8_t b :
         {header.version, header.medium, header.access, header.status, std::uint8_t{0},
          std::uint8_t{0}}) { // the last two are the signature
        body.push_back(b);
    }
    body.insert(body.end(), records.begin(), records.end());
    // The length field is one byte, and the fixed part alone is 3 + 4 + 2 + 6 = 15 bytes, which
    // leaves 240 for records.
    if (body.size() > 255) {
        throw std::length_error("long answer over 255 bytes");
    }
    const auto length = static_cast<std::uint8_t>(body.size());
    Bytes frame = {0x68, length, length, 0x68};
    // The checksum adds only the body bytes and wraps modulo 256; the start bytes, lengths and end
    // byte are left out.
    std::uint8_t sum = 0;
    for (const std::uint8_t b : body) {
        sum = static_cast<std::uint8_t>(sum + b);
        frame.push_back(b);
    }
    frame.push_back(sum);
    frame.push_back(0x16);
    return frame;
}

void Decode(CAnalizaMBUS& decoder, const Bytes& answer) {
    decoder.AnalyzeFrame(answer, 0, static_cast<int>(answer.size()));
}

} // namespace mbustest
