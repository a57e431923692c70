/*
 * Speaks the meter protocol over the link. A request frame is built, scrambled and stuffed into
 * the send area, then exchanged up to a try count. The answer is cut out of the received bytes,
 * unstuffed and unscrambled, and must have an accepted length, pass its check and echo the address
 * and command. m_frame is shared: it holds the outgoing frame, then the extracted one, and finally
 * the decoded answer the public readers copy from. Check failures show their text in a message
 * box; other failures return a PT_ERR code silently.
 */
#include "links/CProtPT01.h"

#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/Tick.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kBlockParameters = 0x36;

// The full frame lengths QueryWithData accepts in an answer.
constexpr int kQueryWithDataLengths[] = {14, 74, 76, 82, 122};
// The other tables give accepted lengths as frames that carry the named number of data bytes;
// ReadBlock accepts any of three block sizes.
constexpr int kQueryLengths[] = {MeterFrame::LengthFor(2)};
constexpr int kReadBlockLengths[] = {MeterFrame::LengthFor(37), MeterFrame::LengthFor(128),
                                     MeterFrame::LengthFor(512)};
constexpr int kReadBlock16Lengths[] = {MeterFrame::LengthFor(132)};
constexpr int kReadVersionLengths[] = {MeterFrame::LengthFor(5)};
constexpr int kReadBlock36Lengths[] = {MeterFrame::LengthFor(Block36Record::kSize)};

// Shows the check's text only when the frame is not valid, and returns the code either way.
int ShowCheck(const MeterFrame::CheckResult& result) {
    if (result.code != MeterFrame::kCheckValid) {
        platform::MessageBox(nullptr, QString::fromUtf8(result.text), platform::ProgramName(),
                             platform::mb::Ok | platform::mb::IconWarning);
    }
    return result.code;
}

// A BCD byte read as decimal digits, stopping at the first digit above 9.
int BcdDigits(std::span<const std::uint8_t> bytes) {
    // Each nibble is one digit, high nibble first: {0x12, 0x34} gives 1234, and 0x1A gives 1
    // because the A ends the scan.
    int value = 0;
    for (const std::uint8_t byte : bytes) {
        for (const int digit : {byte >> 4, byte & 0x0F}) {
            if (digit > 9) {
                return value;
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

// Stores the value low byte first: 1234 (0x04D2) becomes 0xD2 at offset and 0x04 at offset + 1,
// and bits above 16 are dropped.
void PutWord(Block36Record& record, int offset, int value) {
    record.bytes[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(value & 0xFF);
    record.bytes[static_cast<std::size_t>(offset + 1)] = static_cast<std::uint8_t>(value >> 8);
}

// Returns the data bytes of an answer frame, starting at kDataOffset and 8 bytes shorter than the
// frame.
std::span<const std::uint8_t> AnswerData(std::span<const std::uint8_t> frame) {
    return frame.subspan(MeterFrame::kDataOffset, frame.size() - 8);
}

} // namespace

// These wrappers pass through to MeterFrame; Scramble and Unscramble work in place and always
// return 0.
int CProtPT01::Scramble(std::span<std::uint8_t> frame) {
    MeterFrame::Scramble(frame);
    return 0;
}

int CProtPT01::Unscramble(std::span<std::uint8_t> frame) {
    MeterFrame::Unscramble(frame);
    return 0;
}

int CProtPT01::Stuff(std::span<const std::uint8_t> frame, std::span<std::uint8_t> destination) {
    return MeterFrame::Stuff(frame, destination);
}

int CProtPT01::Unstuff(std::span<const std::uint8_t> received,
                       std::span<std::uint8_t> destination) {
    return MeterFrame::Unstuff(received, destination);
}

int CProtPT01::ExtractFrame(std::span<const std::uint8_t> received,
                            std::span<std::uint8_t> destination) {
    return MeterFrame::Extract(received, destination);
}

int CProtPT01::CheckFrame(std::span<const std::uint8_t> frame) {
    return ShowCheck(MeterFrame::Check(frame, MeterFrame::Rule::Plain));
}

int CProtPT01::CheckFrameResidue(std::span<const std::uint8_t> frame) {
    return ShowCheck(MeterFrame::Check(frame, MeterFrame::Rule::Residue));
}

int CProtPT01::ExchangeOnce(int length) {
    // Nothing is parsed from bytes this exchange did not bring.
    m_receiveArea.fill(0);
    // The whole receive area is offered, so more than the link's default kMaxAnswer bytes can be
    // collected.
    m_received = m_link.Exchange(std::span(m_sendArea).first(static_cast<std::size_t>(length)),
                                 m_receiveArea, m_receiveArea.size());
    return m_received;
}

int CProtPT01::Transact(int address, int command, std::span<const std::uint8_t> data,
                        std::span<const int> acceptedLengths, MeterFrame::Rule rule, int tries) {
    const auto addressByte = static_cast<std::uint8_t>(address);
    const auto commandByte = static_cast<std::uint8_t>(command);
    const int length =
        MeterFrame::Build(MeterFrame::kRequestMarker, addressByte, commandByte, data, m_frame);
    // A frame that cannot be built or stuffed is reported as no answer, and nothing is sent.
    if (length < 0) {
        return PT_ERR_NO_ANSWER;
    }
    // Scrambling comes before stuffing, the reverse of DecodeAnswer's unstuff-then-unscramble
    // order.
    Scramble(std::span(m_frame).first(static_cast<std::size_t>(length)));
    const int sent = Stuff(std::span(m_frame).first(static_cast<std::size_t>(length)), m_sendArea);
    if (sent < 0) {
        return PT_ERR_NO_ANSWER;
    }
    // Tries stop at the first exchange that brings bytes, and negative link codes and 0 bytes
    // count as failed. When more than one try is allowed, each failed try, the last one included,
    // is followed by kTryPauseMs.
    for (int tried = 0; tried < tries; ++tried) {
        if (ExchangeOnce(sent) > 0) {
            break;
        }
        if (tries > 1) {
            platform::PauseMs(kTryPauseMs);
        }
    }
    // m_received holds the result of the last try.
    if (m_received <= 0) {
        return PT_ERR_NO_ANSWER;
    }
    return DecodeAnswer(addressByte, commandByte, acceptedLengths, rule);
}

int CProtPT01::DecodeAnswer(int address, int command, std::span<const int> acceptedLengths,
                            MeterFrame::Rule rule) {
    // The count is clamped to kReceiveArea, so the slice never reaches past the area.
    const auto received =
        std::span(m_receiveArea)
            .first(static_cast<std::size_t>(std::min<int>(m_received, kReceiveArea)));
    const int extracted = ExtractFrame(received, m_frame);
    if (extracted < 0) {
        return PT_ERR_NO_ANSWER;
    }
    // Extract leaves the frame it finds in m_frame. A positive count moves that frame back into
    // the receive area, while 0 leaves the received bytes to be unstuffed as they are.
    if (extracted > 0) {
        std::copy_n(m_frame.begin(), extracted, m_receiveArea.begin());
        m_received = extracted;
    }
    // Unstuffing reads the receive area and overwrites m_frame, and unscrambling then works on
    // m_frame in place.
    const int length =
        Unstuff(std::span(m_receiveArea).first(static_cast<std::size_t>(m_received)), m_frame);
    if (length < 0) {
        return PT_ERR_NO_ANSWER;
    }
    const auto frame = std::span(m_frame).first(static_cast<std::size_t>(length));
    Unscramble(frame);
    // The length compared is the decoded frame length, not the byte count on the wire.
    if (std::find(acceptedLengths.begin(), acceptedLengths.end(), length) ==
        acceptedLengths.end()) {
        return PT_ERR_NO_ANSWER;
    }
    const int check =
        rule == MeterFrame::Rule::Residue ? CheckFrameResidue(frame) : CheckFrame(frame);
    if (check != MeterFrame::kCheckValid) {
        return PT_ERR_FRAME;
    }
    // Bytes 1 and 2 of the decoded answer must equal the bytes that were sent; for example,
    // address 300 is sent and compared as 44.
    if (frame[1] != address || frame[2] != command) {
        return PT_ERR_ECHO;
    }
    return length;
}

int CProtPT01::QueryWithData(int address, int command, int dataLength, int firstByte,
                             std::span<const std::uint8_t> further,
                             std::span<std::uint8_t> answer) {
    // Only 2 or 5 data bytes are taken: the first comes from firstByte and the rest from the start
    // of further, so a dataLength of 5 needs at least 4 bytes in further.
    if ((dataLength != 2 && dataLength != 5) ||
        further.size() < static_cast<std::size_t>(dataLength - 1)) {
        return PT_ERR_NO_ANSWER;
    }
    std::array<std::uint8_t, 5> data{};
    data[0] = static_cast<std::uint8_t>(firstByte);
    std::copy_n(further.begin(), dataLength - 1, data.begin() + 1);
    const int length =
        Transact(address, command, std::span(data).first(static_cast<std::size_t>(dataLength)),
                 kQueryWithDataLengths, MeterFrame::Rule::Residue, kTries);
    if (length < 0) {
        return length;
    }
    if (answer.size() < static_cast<std::size_t>(length)) {
        return PT_ERR_NO_ANSWER;
    }
    // The whole decoded frame goes to the caller, not only its data part as in Query.
    std::copy_n(m_frame.begin(), length, answer.begin());
    return length;
}

int CProtPT01::Query(int address, int command, std::span<std::uint8_t> data) {
    // Makes one try with the Residue rule and sends no data.
    const int length = Transact(address, command, {}, kQueryLengths, MeterFrame::Rule::Residue, 1);
    if (length < 0) {
        return length;
    }
    const auto received = AnswerData(std::span(m_frame).first(static_cast<std::size_t>(length)));
    // An answer buffer smaller than the data part fails without copying anything.
    if (data.size() < received.size()) {
        return PT_ERR_NO_ANSWER;
    }
    std::copy(received.begin(), received.end(), data.begin());
    return static_cast<int>(received.size());
}

int CProtPT01::ReadBlock(int address, int block, std::span<std::uint8_t> data, int* dataCount) {
    const std::uint8_t request[] = {static_cast<std::uint8_t>(block)};
    const int length = Transact(address, CMD_OLD_READ_BLOCK, request, kReadBlockLengths,
                                MeterFrame::Rule::Plain, 1);
    if (length < 0) {
        return length;
    }
    const auto received = AnswerData(std::span(m_frame).first(static_cast<std::size_t>(length)));
    if (data.size() < received.size()) {
        return PT_ERR_NO_ANSWER;
    }
    std::copy(received.begin(), received.end(), data.begin());
    // dataCount is optional, and the size it reports shows which of the three accepted block sizes
    // came back.
    if (dataCount != nullptr) {
        *dataCount = static_cast<int>(received.size());
    }
    return 0;
}

int CProtPT01::ReadBlock16(int address, int block, std::span<std::uint8_t> data) {
    // The block number is sent low byte first, so 0x0102 goes out as 0x02, 0x01.
    const std::uint8_t request[] = {static_cast<std::uint8_t>(block & 0xFF),
                                    static_cast<std::uint8_t>((block >> 8) & 0xFF)};
    const int length = Transact(address, CMD_OLD_READ_BLOCK16, request, kReadBlock16Lengths,
                                MeterFrame::Rule::Plain, 1);
    if (length < 0) {
        return length;
    }
    const auto received = AnswerData(std::span(m_frame).first(static_cast<std::size_t>(length)));
    if (data.size() < received.size()) {
        return PT_ERR_NO_ANSWER;
    }
    std::copy(received.begin(), received.end(), data.begin());
    return 0;
}

int CProtPT01::ReadVersion(int address, QString& version, QString& date) {
    const int length =
        Transact(address, CMD_OLD_VERSION, {}, kReadVersionLengths, MeterFrame::Rule::Plain, 1);
    if (length < 0) {
        return length;
    }
    const auto d = AnswerData(std::span(m_frame).first(static_cast<std::size_t>(length)));
    // The bytes are printed in hex so that BCD bytes come out as their digits: d[4] = 0x23 gives
    // the version "2.3".
    const QString digits = QString::asprintf("%.2x", d[4]);
    version = digits.left(1) + QLatin1Char('.') + digits.mid(1);
    // d[3] is printed before d[2]: data bytes 01 02 03 04 give "01-02-0403".
    date = QString::asprintf("%.2x-%.2x-%.2x%.2x", d[0], d[1], d[3], d[2]);
    return 0;
}

int CProtPT01::ReadBlock36(int address, Block36Record& record) {
    const std::uint8_t request[] = {kBlockParameters};
    const int length = Transact(address, CMD_OLD_READ_BLOCK, request, kReadBlock36Lengths,
                                MeterFrame::Rule::Plain, 1);
    if (length < 0) {
        return length;
    }
    return DecodeBlock36(record,
                         AnswerData(std::span(m_frame).first(static_cast<std::size_t>(length))));
}

int CProtPT01::DecodeBlock36(Block36Record& record, std::span<const std::uint8_t> data) {
    if (data.size() < static_cast<std::size_t>(Block36Record::kSize)) {
        return PT_ERR_NO_ANSWER;
    }
    // Everything not decoded below is copied as it stands.
    std::copy_n(data.begin(), Block36Record::kSize, record.bytes.begin());
    // Each of the first three bytes is converted from one BCD byte to binary, so 0x59 becomes 59.
    for (const int offset : {0, 1, 2}) {
        record.bytes[static_cast<std::size_t>(offset)] =
            static_cast<std::uint8_t>(BcdDigits(data.subspan(static_cast<std::size_t>(offset), 1)));
    }
    // Four BCD digits: the high byte's digits first.
    for (const int offset : {6, 20, 26, 28}) {
        // With data[6] = 0x34 and data[7] = 0x12 the result is 1234, stored as 0xD2, 0x04 at
        // offsets 6 and 7.
        const std::uint8_t digits[] = {data[static_cast<std::size_t>(offset + 1)],
                                       data[static_cast<std::size_t>(offset)]};
        PutWord(record, offset, BcdDigits(digits));
    }
    return 0;
}
