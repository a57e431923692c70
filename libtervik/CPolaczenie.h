#pragma once

// The byte transport of the library: one serial port or one TCP client connection, with the
// frame log "_serial.log" and the library's variant of the meter frame codec. Every wait
// counts down from a deadline fixed at its start: signals of the caller do not prolong it.

#include "libtervik/LibraryTexts.h"
#include "serialline/SerialPort.h"

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervik {

enum class LinkType : std::int32_t {
    None = -1,
    Serial = 9,
    Tcp = 12,
};

// Read time-outs of a serial port in milliseconds: between two bytes of one read call, and
// for a whole call `perByte` times the bytes asked for plus `constant`.
struct SerialReadTimeouts {
    int interval = 0;
    int perByte = 0;
    int constant = 0;
};

class CPolaczenie {
public:
    static constexpr std::uint8_t kRequestStart = 0x4D;
    static constexpr std::uint8_t kReplyStart = 0x53;
    static constexpr std::uint8_t kEnd = 0x16;
    static constexpr std::uint8_t kEscape = 0x6E;
    static constexpr int kMaxRequestData = 512;
    // Bytes read in search of the start byte, and kept between start and end byte.
    static constexpr int kReceiveBound = 1024;
    static constexpr int kMaxSerialWrite = 1024;
    static constexpr int kMaxTcpPasses = 200;
    // How long a TCP connect may take, as the program's TCP client allows.
    static constexpr int kConnectTimeoutMs = 21000;

    CPolaczenie() = default;
    // Releases a port or socket still open.
    ~CPolaczenie();
    CPolaczenie(const CPolaczenie&) = delete;
    CPolaczenie& operator=(const CPolaczenie&) = delete;

    // Serial: name "COM<n>"; TCP: four dotted decimal numbers, ":" and the port (ParsePort).
    // 0 open, 1 failed (also an address or port ParseDottedAddress or ParsePort refuses, an
    // address in 0.0.0.0/8, or a connect that takes longer than the connect time-out); a
    // refused address or port makes no socket.
    int Open(std::string_view name, LinkType linkType);
    // The connect step of a TCP open; nothing for a serial link. 0 or 1.
    int Configure(std::string_view name);
    // Up to count bytes; the number read.
    int Read(std::uint8_t* buffer, int count);
    // All bytes in one call; 0 when all went out (on a serial line: can have left the line),
    // 1 otherwise. A line or peer that takes nothing is given up: a serial line once the
    // bytes would long have left it at its speed (at once while its output stays queued), a
    // TCP peer after the TCP wait.
    int Write(const std::uint8_t* bytes, int count);
    // Break, one byte read, break cleared: 0 when the byte came, 1 when not. A line whose
    // output stays queued gets no break: 1 at once.
    int WakeUp();
    // Appends one entry to the frame log; a log that cannot be written loses the entry.
    void LogBytes(std::string_view label, std::span<const std::uint8_t> bytes);

    // The frame codec. SendFrame builds and writes one request of n data bytes (data may be
    // null): 0 written, 1 refused (n above 512) or not written whole.
    int SendFrame(int n, std::uint8_t command, const std::uint8_t* data);
    // Reads and decodes one reply: its data go to dataOut (as many as fit), its command to
    // commandOut, its data length to lengthOut; each may be empty or null. 0 to 4.
    int ReceiveFrame(std::span<std::uint8_t> dataOut, int* commandOut, int* lengthOut);
    // As ReceiveFrame, handing out the whole decoded inner frame (as much as fits).
    int ReceiveRawFrame(std::span<std::uint8_t> frameOut, int* lengthOut);

    // Line settings and time-outs of an open serial port; refusals are only returned.
    // A speed of 0 or less keeps the line's speed and sets the rest.
    bool SetLine(int baudRate, serialline::Parity parity);
    void SetReadTimeouts(const SerialReadTimeouts& timeouts) { timeouts_ = timeouts; }
    void SetTcpWait(long seconds, long microseconds);
    void SetConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    // Closes the socket when connected: 0 done or nothing to do, 1 the close failed.
    int CloseSocket();
    // Closes the serial port when open, never waiting for the kernel's closing time of a line
    // whose output stays queued (serialline::Port::Close).
    void ClosePort();

    // Copied from the library settings at the start of each operation.
    void SetFrameOptions(int meterAddress, int scramble, int headerCrc) {
        meterAddress_ = meterAddress;
        scramble_ = scramble;
        headerCrc_ = headerCrc;
    }
    void SetMeterAddress(int meterAddress) { meterAddress_ = meterAddress; }

    LinkType Type() const { return linkType_; }
    bool IsPortOpen() const { return port_.IsOpen(); }
    bool IsConnected() const { return connected_ != 0; }
    int Socket() const { return socket_; }
    int MeterAddress() const { return meterAddress_; }
    int Scramble() const { return scramble_; }
    int HeaderCrc() const { return headerCrc_; }
    long TcpWaitSeconds() const { return tcpWaitSeconds_; }
    long TcpWaitMicroseconds() const { return tcpWaitMicroseconds_; }
    const std::string& LogFileName() const { return logFileName_; }

private:
    int OpenPort(std::string_view name);
    int ReadSerial(std::uint8_t* buffer, int count);
    int ReadTcp(std::uint8_t* buffer, int count);
    int WriteTcp(const std::uint8_t* bytes, int count);
    long long TcpWaitMs() const;
    // Steps shared by both receive operations: 0 with the decoded inner frame, 1 no start
    // byte, 2 no end byte.
    int ReceiveDecoded(std::vector<std::uint8_t>& decoded);

    serialline::Port port_;
    int socket_ = -1;
    int socketsStarted_ = 0;
    int connected_ = 0;
    LinkType linkType_ = LinkType::None;
    std::string logFileName_ = "_serial.log";
    int meterAddress_ = 0;
    int scramble_ = 0;
    int headerCrc_ = 0;
    long tcpWaitSeconds_ = 30;
    long tcpWaitMicroseconds_ = 0;
    int connectTimeoutMs_ = kConnectTimeoutMs;
    int baudRate_ = 0; // as set by SetLine; 0 or less: the line's own
    SerialReadTimeouts timeouts_;
};

// The host part of a TCP address: four decimal numbers of 0 to 255 (leading zeros allowed)
// between dots, nothing else.
bool ParseDottedAddress(std::string_view text, in_addr& address);
// The port of a TCP address: one to five decimal digits of 1 to 65535, blanks allowed before
// and after them. Any other text is refused (port is then left alone).
bool ParsePort(std::string_view text, std::uint16_t& port);

// The receiving half of the frame codec, apart from the line: fed the received bytes one by
// one, it keeps those from the first start byte to the next end byte.
class ReplyReader {
public:
    enum class Step {
        More,     // wants the next byte
        Complete, // the end byte came
        NoStart,  // no start byte within the bound
        TooLong,  // no end byte within the bound
    };

    Step Feed(std::uint8_t byte);
    bool Started() const { return started_; }
    // The inner frame of a complete reply: escapes removed, the transform undone when
    // `scramble`.
    std::vector<std::uint8_t> Decoded(bool scramble) const;

private:
    Step step_ = Step::More;
    bool started_ = false;
    int skipped_ = 0;
    std::vector<std::uint8_t> kept_;
};

// The checks of a decoded inner frame. TakeReplyData hands out its data (as many as fit), its
// command and data length; TakeReplyFrame the whole inner frame (as much as fits) and the data
// length. 0, 1 shorter than a header, 3 wrong header check, 4 shorter than its length field.
int TakeReplyData(std::span<const std::uint8_t> decoded, std::span<std::uint8_t> dataOut,
                  int* commandOut, int* lengthOut);
int TakeReplyFrame(std::span<const std::uint8_t> decoded, std::span<std::uint8_t> frameOut,
                   int* lengthOut);
// The last-frame text of a decoded reply: "53 ", its bytes in hexadecimal, "16".
void WriteReplyText(FrameText& text, std::span<const std::uint8_t> decoded);

// The keyless byte transform of the meter frame and its inverse.
constexpr std::uint8_t ScrambleByte(std::uint8_t byte) {
    const auto inverted = static_cast<std::uint8_t>(~byte);
    return static_cast<std::uint8_t>((inverted >> 2) | (inverted << 6));
}
constexpr std::uint8_t UnscrambleByte(std::uint8_t byte) {
    const auto inverted = static_cast<std::uint8_t>(~byte);
    return static_cast<std::uint8_t>((inverted << 2) | (inverted >> 6));
}

} // namespace tervik
