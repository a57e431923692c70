#pragma once

#include "links/CGniazdo.h"
#include "links/CKomunikacja.h"
#include "links/LinkSettings.h"
#include "links/SerialHandle.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Reads and writes the configuration of a PX-7 pulse concentrator, over a serial link given
// to it or over its own TCP client. The TCP variants show their failures in message boxes
// with the texts their caller gives them.
//
// An answer is collected in waits of at most platform::kGuiWaitSliceMs, with the windows
// painted between them on the GUI thread, until it is whole (TCP), its room is full or the
// line falls silent; whatever comes, it ends once the time the longest answer takes on the
// line, plus that silence, has passed (AnswerBoundMs).
class CProtPX07 {
public:
    // The concentrator configuration buffer of the initial-states tab.
    static constexpr int kConfigBufferSize = 516;
    // A complete read answer: 68 1A 1A 68, the 24 configuration bytes, 4 more bytes.
    static constexpr int kAnswerLength = 32;
    static constexpr int kConfigOffset = 4;
    static constexpr int kConfigBytes = 24;
    static constexpr int kWriteRequestLength = 31;
    // The concentrator confirms a write with this byte anywhere in its answer.
    static constexpr std::uint8_t kConfirmed = 'O';
    // The most answer bytes a write takes.
    static constexpr int kWriteAnswer = 512;

    static constexpr std::array<std::uint8_t, 5> kReadRequest = {0x10, 0x02, 0xFE, 0x00, 0x16};
    static constexpr std::array<std::uint8_t, 4> kAnswerHeader = {0x68, 0x1A, 0x1A, 0x68};

    // Message keys (section MSG_BOX).
    static constexpr int kTextNoConnection = 43;
    static constexpr int kTextNotSent = 44;
    static constexpr int kTextShortAnswer = 45;
    static constexpr int kTextNoAnswer = 47;

    // The texts of the TCP variants' message boxes (section MSG_BOX of the language file).
    struct Texts {
        QString noConnection; // kTextNoConnection
        QString notSent;      // kTextNotSent
        QString shortAnswer;  // kTextShortAnswer
        QString noAnswer;     // kTextNoAnswer
    };

    explicit CProtPX07(Texts texts);
    virtual ~CProtPX07() = default;
    CProtPX07(const CProtPX07&) = delete;
    CProtPX07& operator=(const CProtPX07&) = delete;

    // The opened link of the serial variants; not owned.
    void SetTransport(CKomunikacja* transport) { m_transport = transport; }

    // Serial read: the number of answer bytes from the header on (32 for a complete answer;
    // 0 when there is no header), or the link's negative code. Only a complete answer
    // reaches `config`, moved so that its header lies at offset 0.
    int ReadConfig(std::span<std::uint8_t> config);
    // Serial write of offsets 4..27 of `config`: kConfirmed when the concentrator confirmed,
    // otherwise 0.
    int WriteConfig(std::span<const std::uint8_t> config);
    // TCP read: as ReadConfig; 0 after a message box (also for an answer without its
    // header), -1 after a receive error. `line` is the serial link record of the tab: its
    // byte pause and answer time-out go to the client, its speed and parity bound the
    // answer's collection as on the serial link (the gateway passes on the concentrator's
    // serial line).
    int ReadConfigTcp(std::span<std::uint8_t> config, const std::array<int, 4>& octets, int port,
                      const SerialLinkSettings& line);
    // TCP write: kConfirmed when the concentrator confirmed, otherwise 0.
    int WriteConfigTcp(std::span<const std::uint8_t> config, const std::array<int, 4>& octets,
                       int port, const SerialLinkSettings& line);

    // The offset of the first 68 1A 1A 68 that lies whole among `bytes`, or -1.
    static int FindHeader(std::span<const std::uint8_t> bytes);
    // True when one of the bytes is the confirmation 'O'.
    static bool HasConfirmation(std::span<const std::uint8_t> bytes);

    // True once the bytes collected so far are the whole answer.
    using AnswerDone = bool (*)(std::span<const std::uint8_t>);

    // How long the collection of an answer of at most `longest` bytes may last in all: the
    // time the line takes to carry them at the speed of `baudIndex` (300 Bd outside the
    // table), each byte with its start bit, eight data bits, the parity bit of
    // `parityIndex` (none only for no parity) and one stop bit, plus the silence that ends
    // an answer.
    static int AnswerBoundMs(std::size_t longest, int baudIndex, int parityIndex, int silenceMs);

    // Collects an answer that may come in pieces: until `done` holds for the bytes so far
    // (never when null), `into` is full, `silenceMs` pass without a byte, the peer closes,
    // the program closes or the worker's wake-up comes, and in any case once `boundMs` have
    // passed. The count, or -1 after a receive error of the client (its box shown, the
    // socket closed).
    static int CollectAnswer(CGniazdo& client, std::span<std::uint8_t> into, AnswerDone done,
                             int silenceMs, int boundMs);
    static int CollectAnswer(SerialHandle& port, std::span<std::uint8_t> into, AnswerDone done,
                             int silenceMs, int boundMs);

    CGniazdo m_client;
    CKomunikacja* m_transport = nullptr;
    std::array<std::uint8_t, 512> m_request{};
    std::array<std::uint8_t, CKomunikacja::kMaxAnswer> m_answer{};
    int m_received = 0;
    Texts m_texts;

private:
    // Builds the write request in m_request; its length, or 0 when `config` is too short.
    int BuildWriteRequest(std::span<const std::uint8_t> config);
    // Applies the header search to the `count` answer bytes in `answer` and copies a
    // complete answer to `config`; the read's result.
    static int TakeAnswer(std::span<const std::uint8_t> answer, std::span<std::uint8_t> config);
    // The exchange over the transport: the link sends the request (and shows its own
    // failures), the answer is collected from its port (its client on a TCP link) into
    // `answer`, silence and bound by the link's settings. The count, or a negative code.
    int ExchangeOverTransport(std::span<const std::uint8_t> request,
                              std::span<std::uint8_t> answer);
    // Connects, takes the time-outs and sends `length` request bytes; false after its box.
    bool ConnectAndSend(const std::array<int, 4>& octets, int port, const SerialLinkSettings& line,
                        int length);
    // The TCP collection of an answer into `into`, bound by the line's speed.
    int CollectTcpAnswer(std::span<std::uint8_t> into, AnswerDone done, int silenceMs,
                         const SerialLinkSettings& line);
    void Show(const QString& text, unsigned type) const;
};
