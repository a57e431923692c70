// The single meter commands: one request, one reply, the checks each command makes.

#include "libtervik/CLicznik.h"

#include "libtervik/LibraryTexts.h"
#include "libtervik/TextFunctions.h"
#include "libtervik/Texts.h"

#include <cstdlib>

namespace tervik {

namespace {

// Command codes sent as the request's command byte; the commands that check the reply compare its
// command field with the same code.
constexpr std::uint8_t kVersion = 0x21;
constexpr std::uint8_t kStartRegulation = 0x22;
constexpr std::uint8_t kStopRegulation = 0x23;
constexpr std::uint8_t kWriteClock = 0x28;
constexpr std::uint8_t kReadClock = 0x2D;
constexpr std::uint8_t kZeroWorkTime = 0x30;
constexpr std::uint8_t kHeatStart = 0x31;
constexpr std::uint8_t kVolumeStart = 0x32;
constexpr std::uint8_t kHeatTest = 0x33;
constexpr std::uint8_t kReceiveCounter = 0x34;
constexpr std::uint8_t kCoils = 0x35;
constexpr std::uint8_t kCrc = 0x36;
constexpr std::uint8_t kClientNumber = 0x37;
constexpr std::uint8_t kHeatTestVolume = 0x38;
constexpr std::uint8_t kStartAveraged = 0x39;
constexpr std::uint8_t kRestoreFactory = 0x3A;
constexpr std::uint8_t kSummerWinter = 0x3B;
constexpr std::uint8_t kReadAveraged = 0x40;
constexpr std::uint8_t kNetworkNumber = 0x0E;
constexpr std::uint8_t kReadMbus = 0xF0;
constexpr std::uint8_t kWriteMbus = 0xF1;

// Length of the clock record; ReadDateTime and WriteDateTime use the same byte layout.
constexpr int kClockBytes = 7;
// Size of the local reply buffer in ReadVersionNumbers, which keeps that reply out of data_.
constexpr int kVersionBuffer = 128;

// Keeps only the low eight bits, so 300 becomes 44 and -1 becomes 255.
std::uint8_t Low(int value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

// Each decimal digit becomes one nibble, least significant first. For 905 the digits 5, 0 and 9
// give 0x5 | 0x0 << 4 | 0x9 << 8 = 0x905. Shifts stop at 32, so 123456789 keeps 23456789 and gives
// 0x23456789. For -905 the result is 0u - 0x905 = 0xFFFFF6FB.
std::uint32_t FactoryNumberForm(int factoryNumber) {
    // Widened first so that negating INT_MIN does not overflow an int.
    const long long number = factoryNumber;
    unsigned long long magnitude = static_cast<unsigned long long>(number < 0 ? -number : number);
    std::uint32_t form = 0;
    for (int shift = 0; magnitude != 0 && shift < 32; shift += 4) {
        form |= static_cast<std::uint32_t>(magnitude % 10) << shift;
        magnitude /= 10;
    }
    return number < 0 ? static_cast<std::uint32_t>(0u - form) : form;
}

// Does not wake the meter. The text joins byte 1 and byte 0 of the two-byte reply with a dot. That
// is the same order ReadVersionNumbers uses for major and minor.
int CLicznik::ReadVersionText() {
    if (SendRequest(kVersion, 0) != 0) {
        SetLastError(texts::kReadVersion, texts::kSendFailed);
        return 1;
    }
    if (ReceiveIntoData() != 0) {
        SetLastError(texts::kReadVersion, texts::kReceiveFailed);
        return 2;
    }
    if (replyLength_ != 2) {
        SetLastError(texts::kReadVersion, texts::kBadFrame);
        return 3;
    }
    g_meterVersion = ToHexText(data_[1], 1) + "." + ToHexText(data_[0], 2);
    return 0;
}

// The reply goes into a local buffer, so data_ keeps its contents, but command_ is still
// overwritten. replyLength_ is updated only after a two-byte reply.
int CLicznik::ReadVersionNumbers(char* major, char* minor) {
    WakeIfAsked();
    if (SendRequest(kVersion, 0) != 0) {
        return 1;
    }
    std::array<std::uint8_t, kVersionBuffer> reply{};
    int length = 0;
    if (connection_.ReceiveFrame(reply, &command_, &length) != 0 || length != 2) {
        return 2;
    }
    replyLength_ = length;
    // Both outputs are written only when both pointers are given; if either is null, neither is
    // written.
    if (major != nullptr && minor != nullptr) {
        *major = static_cast<char>(reply[1]);
        *minor = static_cast<char>(reply[0]);
    }
    return 0;
}

// The counter is the four reply bytes as one little-endian 32-bit value; any other length returns
// 3.
int CLicznik::ReadReceiveCounter(int* count) {
    WakeIfAsked();
    if (SendRequest(kReceiveCounter, 0) != 0) {
        return 1;
    }
    if (ReceiveIntoData() != 0) {
        return 2;
    }
    if (replyLength_ != 4) {
        return 3;
    }
    if (count != nullptr) {
        *count = static_cast<int>(Little32(0));
    }
    return 0;
}

// The error prefix is set first, a cause is appended on each failure, and the whole text is
// cleared on success. A failed first send is never retried.
int CLicznik::ReadDateTime(int* time) {
    ack_.fill(0);
    SetLastError(texts::kReadDateTime);
    if (SendRequest(kReadClock, 0) != 0) {
        AppendLastError(texts::kSendFailed);
        return 1;
    }
    // A reply too short for the clock record counts as none.
    const auto receive = [this] { return ReceiveIntoData() == 0 && replyLength_ >= kClockBytes; };
    // With the wake flag set, a missing or short first reply leads to one wake-up and one resend.
    // Without the flag the result is 4. After the wake-up, a failed resend gives 2 and a failed
    // second receive gives 3.
    if (!receive()) {
        if (wakeFlag_ == 0) {
            AppendLastError(texts::kReceiveFailed);
            return 4;
        }
        connection_.WakeUp();
        if (SendRequest(kReadClock, 0) != 0) {
            AppendLastError(texts::kSendFailed);
            return 2;
        }
        if (!receive()) {
            AppendLastError(texts::kReceiveFailed);
            return 3;
        }
    }
    if (time != nullptr) {
        // Byte 4 plus 100 times byte 5 forms the first value, so bytes 5 and 1 give 105. The
        // remaining bytes map one to one, as WriteDateTime lays them out.
        time[0] = data_[4] + 100 * data_[5];
        time[1] = data_[3];
        time[2] = data_[2];
        time[3] = data_[6];
        time[4] = data_[1];
        time[5] = data_[0];
    }
    g_lastError.clear();
    return 0;
}

// Sets no error text and does not check the reply's length or command; only a failed receive
// counts.
int CLicznik::WriteDateTime(const int* time) {
    if (time == nullptr) {
        return 1;
    }
    // Layout is time[5], time[4], time[2], time[1], the last two digits of time[0], time[0] / 100,
    // then time[3]. For time[0] = 2024 the two middle bytes are 24 and 20.
    const std::uint8_t clock[kClockBytes] = {Low(time[5]), Low(time[4]),       Low(time[2]),
                                             Low(time[1]), Low(time[0] % 100), Low(time[0] / 100),
                                             Low(time[3])};
    std::copy(std::begin(clock), std::end(clock), data_.begin());
    if (SendRequest(kWriteClock, kClockBytes) != 0) {
        return 1;
    }
    if (ReceiveIntoData() != 0) {
        if (wakeFlag_ == 0) {
            return 4;
        }
        connection_.WakeUp();
        // The record is copied again because the failed receive may have overwritten data_ before
        // the resend.
        std::copy(std::begin(clock), std::end(clock), data_.begin());
        if (SendRequest(kWriteClock, kClockBytes) != 0) {
            return 2;
        }
        if (ReceiveIntoData() != 0) {
            return 3;
        }
    }
    return 0;
}

// A first data byte of 1 selects writing and the second carries the mode; ReadSummerWinterMode
// sends 0 alone.
int CLicznik::WriteSummerWinterMode(char mode) {
    data_[0] = 1;
    data_[1] = static_cast<std::uint8_t>(mode);
    if (SendRequest(kSummerWinter, 2) != 0) {
        SetLastError(texts::kWriteSummerWinter, texts::kSendFailed);
        return -4;
    }
    if (ReceiveIntoData() != 0) {
        SetLastError(texts::kWriteSummerWinter, texts::kReceiveFailed);
        return -5;
    }
    if (command_ != kSummerWinter) {
        SetLastError(texts::kWriteSummerWinter, texts::kOtherCommand);
        return -7;
    }
    // Only a two-byte reply whose second byte is 0x02 counts as a flash failure; any other reply
    // with the right command is accepted.
    if (replyLength_ == 2 && data_[1] == 0x02) {
        SetLastError(texts::kWriteSummerWinter, texts::kFlashFailed);
        return -6;
    }
    return 0;
}

int CLicznik::ReadSummerWinterMode(char* mode) {
    data_[0] = 0;
    if (SendRequest(kSummerWinter, 1) != 0) {
        SetLastError(texts::kReadSummerWinter, texts::kSendFailed);
        return -4;
    }
    if (ReceiveIntoData() != 0) {
        SetLastError(texts::kReadSummerWinter, texts::kReceiveFailed);
        return -5;
    }
    if (command_ != kSummerWinter) {
        SetLastError(texts::kReadSummerWinter, texts::kOtherCommand);
        return -6;
    }
    // The mode is the single reply byte; a reply of any other length returns 1 and leaves mode
    // unwritten.
    if (replyLength_ != 1) {
        SetLastError(texts::kReadSummerWinter, texts::kBadFrame);
        return 1;
    }
    if (mode != nullptr) {
        *mode = static_cast<char>(data_[0]);
    }
    return 0;
}

int CLicznik::ReadNetworkNumber(int factoryNumber, char* network) {
    // Bytes 0 to 3 carry the factory-number form little-endian, and byte 4 = 0 selects reading.
    PutLittle32(0, FactoryNumberForm(factoryNumber));
    data_[4] = 0;
    WakeIfAsked();
    if (SendRequest(kNetworkNumber, 5) != 0) {
        return 1;
    }
    if (connection_.ReceiveRawFrame(data_, &replyLength_) != 0) {
        return 2;
    }
    if (network != nullptr) {
        *network = static_cast<char>(data_[0]);
    }
    return 0;
}

// Same request as ReadNetworkNumber, with byte 4 = 1 selecting writing and byte 5 carrying the low
// byte of the network number.
int CLicznik::WriteNetworkNumber(int factoryNumber, int network) {
    PutLittle32(0, FactoryNumberForm(factoryNumber));
    data_[4] = 1;
    data_[5] = Low(network);
    WakeIfAsked();
    if (SendRequest(kNetworkNumber, 6) != 0) {
        return 1;
    }
    if (connection_.ReceiveRawFrame(data_, &replyLength_) != 0) {
        return 2;
    }
    return 0;
}

// Does not wake the meter. out must have room for five chars: buffer bytes 8 down to 5, then byte
// 0.
int CLicznik::ReadClientNumber(int factoryNumber, char* out) {
    PutLittle32(0, FactoryNumberForm(factoryNumber));
    data_[4] = 0;
    if (SendRequest(kClientNumber, 5) != 0) {
        SetLastError(texts::kReadClientNumber, texts::kSendFailed);
        return -4;
    }
    // The reply must carry the four bytes of the number.
    if (connection_.ReceiveRawFrame(data_, &replyLength_) != 0 || replyLength_ < 4) {
        SetLastError(texts::kReadClientNumber, texts::kReceiveFailed);
        return -5;
    }
    if (out != nullptr) {
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<char>(data_[static_cast<std::size_t>(5 + 3 - i)]);
        }
        out[4] = static_cast<char>(data_[0]);
    }
    return 0;
}

// number must hold at least four chars; they are copied as raw bytes to positions 5 to 8, making a
// nine-byte request. A null number and a failed send both return -4.
int CLicznik::WriteClientNumber(int factoryNumber, const char* number) {
    if (number == nullptr) {
        SetLastError(texts::kWriteClientNumber, texts::kBadParameter);
        return -4;
    }
    PutLittle32(0, FactoryNumberForm(factoryNumber));
    data_[4] = 1;
    for (int i = 0; i < 4; ++i) {
        data_[static_cast<std::size_t>(5 + i)] = static_cast<std::uint8_t>(number[i]);
    }
    if (SendRequest(kClientNumber, 9) != 0) {
        SetLastError(texts::kWriteClientNumber, texts::kSendFailed);
        return -4;
    }
    if (connection_.ReceiveRawFrame(data_, &replyLength_) != 0) {
        SetLastError(texts::kWriteClientNumber, texts::kReceiveFailed);
        return -5;
    }
    return 0;
}

// Does not wake the meter. The value is sent as four little-endian bytes and the reply goes into
// the acknowledgement area.
int CLicznik::WriteHeatStartValue(int value) {
    PutLittle32(0, static_cast<std::uint32_t>(value));
    if (SendRequest(kHeatStart, 4) != 0) {
        SetLastError(texts::kWriteHeatStart, texts::kSendFailed);
        return -3;
    }
    if (ReceiveIntoAck() != 0) {
        SetLastError(texts::kWriteHeatStart, texts::kReceiveFailed);
        return -4;
    }
    if (command_ != kHeatStart) {
        SetLastError(texts::kWriteHeatStart, texts::kOtherCommand);
        return -5;
    }
    // Any reply of length two returns 1. The jumper text is set only when that reply is 0xEF 0x01.
    if (replyLength_ == 2) {
        if (AckIs(0x01)) {
            SetLastError(texts::kWriteHeatStart, texts::kJumper);
        }
        return 1;
    }
    return 0;
}

// Byte 0 is the low byte of index and values[0] follows in four little-endian bytes. A nonzero
// index adds values[1] and the low byte of values[2], for ten bytes. With index 0, values needs
// only one element. Index 256 sends 0 but still takes the long form.
int CLicznik::WriteVolumeStartValue(const int* values, int index) {
    if (values == nullptr) {
        SetLastError(texts::kWriteVolumeStart, texts::kBadParameter);
        return -3;
    }
    data_[0] = Low(index);
    PutLittle32(1, static_cast<std::uint32_t>(values[0]));
    int length = 5;
    if (index != 0) {
        PutLittle32(5, static_cast<std::uint32_t>(values[1]));
        data_[9] = Low(values[2]);
        length = 10;
    }
    if (SendRequest(kVolumeStart, length) != 0) {
        SetLastError(texts::kWriteVolumeStart, texts::kSendFailed);
        return -3;
    }
    if (ReceiveIntoData() != 0) {
        SetLastError(texts::kWriteVolumeStart, texts::kReceiveFailed);
        return -4;
    }
    return 0;
}

// Only the send and the receive are checked; the reply's length and command are not.
int CLicznik::ZeroWorkTime() {
    WakeIfAsked();
    if (SendRequest(kZeroWorkTime, 0) != 0) {
        return 1;
    }
    return ReceiveIntoData() != 0 ? 2 : 0;
}

int CLicznik::ReadCrc(char* crc) {
    WakeIfAsked();
    if (SendRequest(kCrc, 0) != 0) {
        return 1;
    }
    if (ReceiveIntoData() != 0) {
        return 2;
    }
    // The checksum is the single reply byte.
    if (replyLength_ != 1) {
        return 3;
    }
    if (crc != nullptr) {
        *crc = static_cast<char>(data_[0]);
    }
    return 0;
}

int CLicznik::ReadCoils(char* first, char* second, int* value) {
    WakeIfAsked();
    if (SendRequest(kCoils, 0) != 0) {
        return 1;
    }
    if (ReceiveIntoData() != 0) {
        return 2;
    }
    // Bytes 0 and 1 go to first and second. Bytes 2 and 3 form a little-endian 16-bit value, so
    // 0x10 and 0x02 give 16 + 512 = 528.
    if (replyLength_ != 4) {
        return 3;
    }
    if (first != nullptr) {
        *first = static_cast<char>(data_[0]);
    }
    if (second != nullptr) {
        *second = static_cast<char>(data_[1]);
    }
    if (value != nullptr) {
        *value = data_[2] + 256 * data_[3];
    }
    return 0;
}

int CLicznik::StartRegulationMode() {
    WakeIfAsked();
    if (SendRequest(kStartRegulation, 0) != 0) {
        return 1;
    }
    if (ReceiveIntoData() != 0) {
        return 2;
    }
    return command_ != kStartRegulation ? 3 : 0;
}

// Only sends the request and receives no reply.
int CLicznik::StopRegulationMode() {
    WakeIfAsked();
    return SendRequest(kStopRegulation, 0) != 0 ? 1 : 0;
}

// Does not wake the meter and checks only the reply's command, not its length.
int CLicznik::StartAveragedRegulation() {
    if (SendRequest(kStartAveraged, 0) != 0) {
        SetLastError(texts::kStartAveraged, texts::kSendFailed);
        return -4;
    }
    if (ReceiveIntoData() != 0) {
        SetLastError(texts::kStartAveraged, texts::kReceiveFailed);
        return -5;
    }
    if (command_ != kStartAveraged) {
        SetLastError(texts::kStartAveraged, texts::kOtherCommand);
        return -6;
    }
    return 0;
}

int CLicznik::ReadAveragedRegulation(int* supply, int* returnValue) {
    if (SendRequest(kReadAveraged, 0) != 0) {
        SetLastError(texts::kReadAveraged, texts::kSendFailed);
        return -4;
    }
    // A reply too short for both values counts as none.
    if (ReceiveIntoData() != 0 || replyLength_ < 4) {
        SetLastError(texts::kReadAveraged, texts::kReceiveFailed);
        return -5;
    }
    if (command_ != kReadAveraged) {
        SetLastError(texts::kReadAveraged, texts::kOtherCommand);
        return -6;
    }
    // Supply is bytes 0 and 1 and the return value is bytes 2 and 3, each little-endian 16-bit, so
    // values run from 0 to 65535.
    if (supply != nullptr) {
        *supply = data_[0] + 256 * data_[1];
    }
    if (returnValue != nullptr) {
        *returnValue = data_[2] + 256 * data_[3];
    }
    return 0;
}

int CLicznik::StartHeatTest() {
    WakeIfAsked();
    if (SendRequest(kHeatTest, 0) != 0) {
        return 1;
    }
    if (ReceiveIntoData() != 0) {
        return 2;
    }
    return command_ != kHeatTest ? 3 : 0;
}

// The one-byte request is built in the acknowledgement area and sent directly through the
// connection, not from data_. command_ and requestLength_ are set as for any request, and only the
// low byte of volume is sent.
int CLicznik::StartHeatTestWithVolume(int volume) {
    ack_[0] = Low(volume);
    command_ = kHeatTestVolume;
    requestLength_ = 1;
    if (connection_.SendFrame(requestLength_, kHeatTestVolume, ack_.data()) != 0) {
        SetLastError(texts::kStartHeatTestVolume, texts::kSendFailed);
        return -4;
    }
    if (ReceiveIntoData() != 0) {
        SetLastError(texts::kStartHeatTestVolume, texts::kReceiveFailed);
        return -5;
    }
    if (command_ != kHeatTestVolume) {
        SetLastError(texts::kStartHeatTestVolume, texts::kOtherCommand);
        return -6;
    }
    return 0;
}

// Does not wake the meter; any reply with the right command counts as success.
int CLicznik::RestoreFactoryNumber() {
    if (SendRequest(kRestoreFactory, 0) != 0) {
        SetLastError(texts::kRestoreFactory, texts::kSendFailed);
        return -4;
    }
    if (ReceiveIntoData() != 0) {
        SetLastError(texts::kRestoreFactory, texts::kReceiveFailed);
        return -5;
    }
    if (command_ != kRestoreFactory) {
        SetLastError(texts::kRestoreFactory, texts::kOtherCommand);
        return -6;
    }
    return 0;
}

int CLicznik::ReadMbusInterface(char* b0, char* b1, char* b2, int* value) {
    // The prefix is set before any step so each failure only appends its cause.
    SetLastError(texts::kReadMbus);
    WakeIfAsked();
    if (SendRequest(kReadMbus, 0) != 0) {
        AppendLastError(texts::kSendFailed);
        return 1;
    }
    // A reply too short for the configuration counts as none.
    if (ReceiveIntoData() != 0 || replyLength_ < 7) {
        AppendLastError(texts::kReceiveFailed);
        return 2;
    }
    // The reply holds three single bytes followed by a little-endian 32-bit value in bytes 3 to 6.
    if (b0 != nullptr) {
        *b0 = static_cast<char>(data_[0]);
    }
    if (b1 != nullptr) {
        *b1 = static_cast<char>(data_[1]);
    }
    if (b2 != nullptr) {
        *b2 = static_cast<char>(data_[2]);
    }
    if (value != nullptr) {
        *value = static_cast<int>(Little32(3));
    }
    return 0;
}

// echo is not sent. The request is selector, the low byte of a and value in four little-endian
// bytes. The reply is then checked byte by byte against echo, a, '=' and value.
int CLicznik::WriteMbusInterface(int a, int echo, int selector, int value) {
    SetLastError(texts::kWriteMbus);
    data_[0] = Low(selector);
    data_[1] = Low(a);
    PutLittle32(2, static_cast<std::uint32_t>(value));
    WakeIfAsked();
    if (SendRequest(kWriteMbus, 6) != 0) {
        AppendLastError(texts::kSendFailed);
        return 1;
    }
    if (ReceiveIntoData() != 0) {
        AppendLastError(texts::kReceiveFailed);
        return 2;
    }
    // Bytes missing from a short echo count as different.
    const auto has = [this](int count) { return replyLength_ >= count; };
    // Only the first mismatch decides the result, from -1 for byte 0 to -4 for the value. Any
    // mismatch appends the verify-failed text.
    int result = 0;
    if (!has(1) || data_[0] != Low(echo)) {
        result = -1;
    } else if (!has(2) || data_[1] != Low(a)) {
        result = -2;
    } else if (!has(3) || data_[2] != '=') {
        result = -3;
    } else if (!has(7) || Little32(3) != static_cast<std::uint32_t>(value)) {
        result = -4;
    }
    if (result != 0) {
        AppendLastError(texts::kVerifyFailed);
    }
    return result;
}

} // namespace tervik
