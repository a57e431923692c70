// The library's variant of the meter frame codec: requests built, transformed and escaped on
// the way out; replies read byte by byte up to their end byte, unescaped and transformed
// back on the way in.

#include "libtervik/CPolaczenie.h"
#include "libtervik/Crc8.h"
#include "libtervik/LibraryTexts.h"
#include "libtervik/TextFunctions.h"

#include <algorithm>
#include <vector>

namespace tervik {

namespace {

// Any inner byte in this set goes on the line as kEscape followed by its complement, so a raw one
// there can only be framing; Decoded complements it back.
bool NeedsEscape(std::uint8_t byte) {
    switch (byte) {
    case 0x10:
    case 0x16:
    case 0x4D:
    case 0x53:
    case 0x68:
    case 0x6E:
        return true;
    default:
        return false;
    }
}

// Rebuilds text from scratch: the start text, each inner byte in hex with a trailing space, then
// "16".
void WriteFrameText(FrameText& text, std::string_view start, std::span<const std::uint8_t> inner) {
    text.Assign(start);
    for (const std::uint8_t byte : inner) {
        text.Append(ToHexText(byte, 1));
        text.Append(" ");
    }
    text.Append("16");
}

} // namespace

// Returns 1 for a negative length or one above kMaxRequestData without writing anything, otherwise
// Write's result; a null data pointer sends a header-only request.
int CPolaczenie::SendFrame(int n, std::uint8_t command, const std::uint8_t* data) {
    g_lastFrameSent.Clear();
    if (n > kMaxRequestData || n < 0) {
        return 1;
    }
    if (data == nullptr) {
        n = 0;
    }
    const auto address = static_cast<std::uint8_t>(meterAddress_ & 0xFF);
    // With headerCrc_ set, the header check is computed with 1 in the address byte and the real
    // address is put in afterwards: for address 5 the line carries 5 but a CRC over 1, command and
    // length.
    std::vector<std::uint8_t> inner = {headerCrc_ != 0 ? std::uint8_t{1} : address, command,
                                       static_cast<std::uint8_t>(n & 0xFF),
                                       static_cast<std::uint8_t>((n >> 8) & 0xFF)};
    inner.push_back(Crc8(inner));
    inner[0] = address;
    // Inner frame: address, command, length low, length high, header CRC, then, only for n > 0,
    // the payload and its own CRC; n = 300 gives length bytes 0x2C 0x01.
    if (n != 0) {
        const std::span<const std::uint8_t> payload(data, static_cast<std::size_t>(n));
        inner.insert(inner.end(), payload.begin(), payload.end());
        inner.push_back(Crc8(payload));
    }
    LogBytes("wyslano bez szyfrowania >>", inner);
    WriteFrameText(g_lastFrameSent, "4d ", inner);

    std::vector<std::uint8_t> line = {kRequestStart};
    for (std::uint8_t byte : inner) {
        // Scrambling comes before escaping, so the escape test sees the scrambled byte; Decoded
        // undoes the two in the reverse order.
        if (scramble_ != 0) {
            byte = ScrambleByte(byte);
        }
        if (NeedsEscape(byte)) {
            line.push_back(kEscape);
            line.push_back(static_cast<std::uint8_t>(~byte));
        } else {
            line.push_back(byte);
        }
    }
    line.push_back(kEnd);
    LogBytes("wyslano z szyfrowaniem>>", line);
    return Write(line.data(), static_cast<int>(line.size()));
}

ReplyReader::Step ReplyReader::Feed(std::uint8_t byte) {
    if (step_ != Step::More) {
        return step_;
    }
    // Bytes before the start byte are only counted, and kReceiveBound of them without a start end
    // the read as NoStart; the start and end bytes are never kept.
    if (!started_) {
        if (byte == CPolaczenie::kReplyStart) {
            started_ = true;
        } else if (++skipped_ == CPolaczenie::kReceiveBound) {
            step_ = Step::NoStart;
        }
        return step_;
    }
    if (byte == CPolaczenie::kEnd) {
        step_ = Step::Complete;
        return step_;
    }
    kept_.push_back(byte);
    // kReceiveBound kept bytes with no end byte yet end the read as TooLong; an escaped byte
    // counts twice here.
    if (kept_.size() == static_cast<std::size_t>(CPolaczenie::kReceiveBound)) {
        step_ = Step::TooLong;
    }
    return step_;
}

// An escape byte is dropped and the byte after it complemented, then the result is unscrambled
// when asked.
std::vector<std::uint8_t> ReplyReader::Decoded(bool scramble) const {
    std::vector<std::uint8_t> decoded;
    decoded.reserve(kept_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        std::uint8_t value = kept_[i];
        if (value == CPolaczenie::kEscape) {
            if (++i == kept_.size()) {
                break; // an escape with nothing behind it
            }
            value = static_cast<std::uint8_t>(~kept_[i]);
        }
        if (scramble) {
            value = UnscrambleByte(value);
        }
        decoded.push_back(value);
    }
    return decoded;
}

// Returns 1 for fewer than 5 bytes, 3 for a wrong header CRC, 4 for fewer than n + 6 bytes (5
// header, n data, 1 data CRC); the copy is cut to dataOut's size, and n = 0 leaves *lengthOut
// alone.
int TakeReplyData(std::span<const std::uint8_t> decoded, std::span<std::uint8_t> dataOut,
                  int* commandOut, int* lengthOut) {
    if (decoded.size() < 5) {
        return 1;
    }
    if (Crc8(decoded.first(4)) != decoded[4]) {
        return 3;
    }
    if (commandOut != nullptr) {
        *commandOut = decoded[1];
    }
    const std::size_t n = decoded[2] + 256u * decoded[3];
    if (n == 0) {
        return 0;
    }
    if (decoded.size() < n + 6) {
        return 4;
    }
    if (lengthOut != nullptr) {
        *lengthOut = static_cast<int>(n);
    }
    std::copy_n(decoded.begin() + 5, std::min(n, dataOut.size()), dataOut.begin());
    return 0;
}

// Copies the decoded frame, header included: n + 6 bytes when a length is given, every decoded
// byte when it is 0, cut to frameOut's size.
int TakeReplyFrame(std::span<const std::uint8_t> decoded, std::span<std::uint8_t> frameOut,
                   int* lengthOut) {
    if (decoded.size() < 5) {
        return 1;
    }
    if (Crc8(decoded.first(4)) != decoded[4]) {
        return 3;
    }
    const std::size_t n = decoded[2] + 256u * decoded[3];
    std::size_t count = decoded.size();
    if (n != 0) {
        if (decoded.size() < n + 6) {
            return 4;
        }
        count = n + 6;
        if (lengthOut != nullptr) {
            *lengthOut = static_cast<int>(n);
        }
    }
    std::copy_n(decoded.begin(), std::min(count, frameOut.size()), frameOut.begin());
    return 0;
}

void WriteReplyText(FrameText& text, std::span<const std::uint8_t> decoded) {
    WriteFrameText(text, "53 ", decoded);
}

// A failed one-byte read ends the receive: 1 when no start byte was seen yet, 2 after it, matching
// NoStart and TooLong.
int CPolaczenie::ReceiveDecoded(std::vector<std::uint8_t>& decoded) {
    ReplyReader reader;
    for (;;) {
        std::uint8_t byte = 0;
        if (Read(&byte, 1) != 1) {
            return reader.Started() ? 2 : 1;
        }
        switch (reader.Feed(byte)) {
        case ReplyReader::Step::More:
            continue;
        case ReplyReader::Step::NoStart:
            return 1;
        case ReplyReader::Step::TooLong:
            return 2;
        case ReplyReader::Step::Complete:
            decoded = reader.Decoded(scramble_ != 0);
            return 0;
        }
    }
}

// The received text is cleared first, so a failed receive leaves it empty, and it is written
// before any check, so a reply with a bad header still shows.
int CPolaczenie::ReceiveFrame(std::span<std::uint8_t> dataOut, int* commandOut, int* lengthOut) {
    g_lastFrameReceived.Clear();
    if (lengthOut != nullptr) {
        *lengthOut = 0;
    }
    std::vector<std::uint8_t> decoded;
    if (const int result = ReceiveDecoded(decoded); result != 0) {
        return result;
    }
    WriteReplyText(g_lastFrameReceived, decoded);
    LogBytes("odebrano bez szyfrowania >>", decoded);
    return TakeReplyData(decoded, dataOut, commandOut, lengthOut);
}

int CPolaczenie::ReceiveRawFrame(std::span<std::uint8_t> frameOut, int* lengthOut) {
    if (lengthOut != nullptr) {
        *lengthOut = 0;
    }
    std::vector<std::uint8_t> decoded;
    if (const int result = ReceiveDecoded(decoded); result != 0) {
        return result;
    }
    return TakeReplyFrame(decoded, frameOut, lengthOut);
}

} // namespace tervik
