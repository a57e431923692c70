// The meter object's link and its parameter segments.

#include "libtervik/CLicznik.h"

#include "libtervik/LibraryState.h"
#include "libtervik/LibraryTexts.h"
#include "libtervik/Texts.h"

#include <span>

namespace tervik {

namespace {

// Byte widths of each segment's fields, in reply order: A has 9 fields in 24 bytes, B1 16 fields
// in 52 bytes and B2 16 fields in 26 bytes.
constexpr int kWidthsA[] = {4, 4, 4, 2, 4, 2, 2, 1, 1};
constexpr int kWidthsB1[] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 1, 1, 1, 1};
constexpr int kWidthsB2[] = {2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, 1, 2};

struct SegmentLayout {
    std::span<const int> widths;
    std::uint8_t readCommand;
    std::uint8_t writeCommand;
    int number; // 0 for A: no segment number in the request
};

// Only the exact names "A", "B1" and "B2" match; any other name returns false and leaves the
// layout untouched. B1 and B2 share their commands and are told apart by the number sent as the
// first data byte.
bool LayoutOf(std::string_view name, SegmentLayout& layout) {
    if (name == "A") {
        layout = {kWidthsA, 0x2A, 0x29, 0};
    } else if (name == "B1") {
        layout = {kWidthsB1, 0x2C, 0x2B, 1};
    } else if (name == "B2") {
        layout = {kWidthsB2, 0x2C, 0x2B, 2};
    } else {
        return false;
    }
    return true;
}

// Even, odd or none: the library's settings name no other parity.
serialline::Parity ParityOf(char letter) {
    // Only the uppercase letters match; anything else, lowercase included, gives no parity.
    switch (letter) {
    case 'E':
        return serialline::Parity::Even;
    case 'O':
        return serialline::Parity::Odd;
    default:
        return serialline::Parity::None;
    }
}

} // namespace

// Returns 1 when the open or the line setting fails and 0 on success; an exception from SetLine
// passes on after the port is closed.
int CLicznik::OpenSerial() {
    portName_ = "COM" + std::to_string(g_settings.comNumber);
    if (connection_.Open(portName_, LinkType::Serial) != 0) {
        return 1;
    }
    // A device that is no terminal, or refuses a line setting, would lose or garble frames.
    bool set = false;
    try {
        set = connection_.SetLine(g_settings.baudRate, ParityOf(g_settings.parity));
    } catch (...) {
        connection_.ClosePort(); // nothing stays open when the open does not succeed
        throw;
    }
    if (!set) {
        connection_.ClosePort();
        return 1;
    }
    // A negative time-out would wait without end.
    const int timeout = g_settings.timeoutMs < 0 ? 0 : g_settings.timeoutMs;
    // Only the constant part of the read time-outs comes from the settings; the interval and
    // per-byte parts are fixed.
    connection_.SetReadTimeouts({.interval = 50, .perByte = 10, .constant = timeout});
    return 0;
}

int CLicznik::OpenTcp(std::string_view address) {
    if (connection_.Open(address, LinkType::Tcp) != 0) {
        return 1;
    }
    const int timeout = g_settings.timeoutMs < 0 ? 0 : g_settings.timeoutMs;
    // Splits milliseconds into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
    connection_.SetTcpWait(timeout / 1000, (timeout % 1000) * 1000L);
    return 0;
}

int CLicznik::WakeUp() {
    return connection_.WakeUp();
}

int CLicznik::Close() {
    // A TCP close returns CloseSocket's result, a serial close always returns 0.
    if (connection_.Type() == LinkType::Tcp) {
        return connection_.CloseSocket();
    }
    connection_.ClosePort();
    return 0;
}

void CLicznik::WakeIfAsked() {
    if (wakeFlag_ != 0) {
        connection_.WakeUp();
    }
}

int CLicznik::SendRequest(std::uint8_t command, int length) {
    // Sends from data_, so the caller fills data_ first; ReadSegment and WriteSegment put the
    // segment number and fields there before calling it.
    command_ = command;
    requestLength_ = length;
    return connection_.SendFrame(requestLength_, static_cast<std::uint8_t>(command_), data_.data());
}

int CLicznik::ReceiveIntoData() {
    return connection_.ReceiveFrame(data_, &command_, &replyLength_);
}

int CLicznik::ReceiveIntoAck() {
    return connection_.ReceiveFrame(ack_, &command_, &replyLength_);
}

bool CLicznik::AckIs(std::uint8_t code) const {
    // A match needs a two-byte reply: 0xEF, then the code. Any other length never matches.
    return replyLength_ == 2 && ack_[0] == 0xEF && ack_[1] == code;
}

// Least significant byte first, at data_[at] to data_[at + 3]: 0x11223344 is stored as 44 33 22
// 11; Little32 reads the same order back.
void CLicznik::PutLittle32(int at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        data_[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t CLicznik::Little32(int at) const {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | data_[static_cast<std::size_t>(at + i)];
    }
    return value;
}

int CLicznik::ReadSegment(std::string_view name, int* values, int* fieldsOut, int* shortOut) {
    // The counts are zeroed first, so they are defined on every error return.
    if (fieldsOut != nullptr) {
        *fieldsOut = 0;
    }
    if (shortOut != nullptr) {
        *shortOut = 0;
    }
    SegmentLayout layout;
    if (!LayoutOf(name, layout) || values == nullptr) {
        SetLastError(texts::kReadSegment, texts::kBadParameter);
        return -6;
    }
    data_[0] = static_cast<std::uint8_t>(layout.number);
    // Segment A sends no data; B1 and B2 send one byte, their number.
    if (SendRequest(layout.readCommand, layout.number == 0 ? 0 : 1) != 0) {
        SetLastError(texts::kReadSegment, texts::kSendFailed);
        return -7;
    }
    if (connection_.ReceiveFrame(data_, nullptr, &replyLength_) != 0) {
        SetLastError(texts::kReadSegment, texts::kReceiveFailed);
        return -8;
    }
    const int length = replyLength_;
    int field = 0;
    // An A reply of 10 bytes holds only fields 4 to 8 (4 + 2 + 2 + 1 + 1 = 10); fields 0 to 3 get
    // -1.
    if (layout.number == 0 && length == 10) {
        // A short reply carries fields 4 to 8 only.
        for (int i = 0; i < 4; ++i) {
            values[i] = -1;
        }
        if (shortOut != nullptr) {
            *shortOut = 1;
        }
        field = 4;
    }
    int parsed = 0;
    // Fields are most significant byte first, unlike Little32. workIndex_ ends one past the last
    // field read: a 50-byte B1 reply fills fields 0 to 13, so the count is 14.
    for (workIndex_ = field; workIndex_ < static_cast<int>(layout.widths.size()) && parsed < length;
         ++workIndex_) {
        const int width = layout.widths[static_cast<std::size_t>(workIndex_)];
        if (parsed + width > length) {
            break; // the reply ends inside this field
        }
        std::uint32_t value = 0;
        for (int k = 0; k < width; ++k) {
            value = (value << 8) | data_[static_cast<std::size_t>(parsed++)];
        }
        values[workIndex_] = static_cast<int>(value);
    }
    // Fails when the reply ends inside a field or is longer than the layout: a 25-byte A reply
    // reads 24 bytes and returns -9. An empty reply reads nothing and succeeds with a count of 0.
    if (parsed != length) {
        SetLastError(texts::kReadSegment, texts::kBadFrame);
        return -9;
    }
    if (fieldsOut != nullptr) {
        *fieldsOut = workIndex_;
    }
    return 0;
}

// Writes every field of the layout, so values needs 9 entries for A and 16 for B1 or B2. Only the
// two listed acknowledgement codes give 1 or 2; any other reply gives 0.
int CLicznik::WriteSegment(std::string_view name, const int* values) {
    SegmentLayout layout;
    if (!LayoutOf(name, layout) || values == nullptr) {
        SetLastError(texts::kWriteSegment, texts::kBadParameter);
        return -6;
    }
    int length = 0;
    if (layout.number != 0) {
        data_[static_cast<std::size_t>(length++)] = static_cast<std::uint8_t>(layout.number);
    }
    for (std::size_t i = 0; i < layout.widths.size(); ++i) {
        // Only the low bytes of each value that fit its width are sent: 0x12345 in a 2-byte field
        // sends 23 45.
        const auto value = static_cast<std::uint32_t>(values[i]);
        for (int k = layout.widths[i] - 1; k >= 0; --k) {
            data_[static_cast<std::size_t>(length++)] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    }
    WakeIfAsked();
    if (SendRequest(layout.writeCommand, length) != 0) {
        SetLastError(texts::kWriteSegment, texts::kSendFailed);
        return -7;
    }
    if (ReceiveIntoAck() != 0) {
        SetLastError(texts::kWriteSegment, texts::kReceiveFailed);
        return -8;
    }
    if (AckIs(0x01)) {
        SetLastError(texts::kWriteSegment, texts::kJumper);
        return 1;
    }
    if (AckIs(0x02)) {
        SetLastError(texts::kWriteSegment, texts::kFlashFailed);
        return 2;
    }
    return 0;
}

int CLicznik::VerifySegment(std::string_view name, const int* values) {
    std::string heading(texts::kVerifySegment);
    heading.append(name);
    heading.append(":\r\n");
    // ReadSegment puts its field count into replyLength_, so the loop compares only the fields
    // read. After a short A reply, fields 0 to 3 are -1 and must be -1 in values too.
    if (ReadSegment(name, reread_.data(), &replyLength_, nullptr) != 0 || values == nullptr) {
        // Puts the heading in front of the message ReadSegment left.
        g_lastError = heading + g_lastError;
        return -1;
    }
    for (workIndex_ = 0; workIndex_ < replyLength_; ++workIndex_) {
        if (values[workIndex_] != reread_[static_cast<std::size_t>(workIndex_)]) {
            SetLastError(heading, texts::kVerifyFailed);
            return -2;
        }
    }
    g_lastError.clear();
    return 0;
}

} // namespace tervik
