#pragma once

#include "links/CGniazdo.h"
#include "links/CKomunikacja.h"
#include "shell/CCzytnikINI.h"

#include <array>
#include <cstdint>
#include <span>

// Reads and writes the configuration of a PX-7 pulse concentrator, over a serial link given
// to it or over its own TCP client. The TCP variants show their failures in message boxes
// with texts of the language file (section MSG_BOX).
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
    static constexpr int kTcpWriteAnswer = 512;

    static constexpr std::array<std::uint8_t, 5> kReadRequest = {0x10, 0x02, 0xFE, 0x00, 0x16};
    static constexpr std::array<std::uint8_t, 4> kAnswerHeader = {0x68, 0x1A, 0x1A, 0x68};

    // Message keys (section MSG_BOX).
    static constexpr int kTextNoConnection = 43;
    static constexpr int kTextNotSent = 44;
    static constexpr int kTextShortAnswer = 45;
    static constexpr int kTextNoAnswer = 47;

    CProtPX07();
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
    // header), -1 after a receive error.
    int ReadConfigTcp(std::span<std::uint8_t> config, const std::array<int, 4>& octets, int port,
                      int byteDelay, int answerTimeout);
    // TCP write: kConfirmed when the concentrator confirmed, otherwise 0.
    int WriteConfigTcp(std::span<const std::uint8_t> config, const std::array<int, 4>& octets,
                       int port, int byteDelay, int answerTimeout);

    // The offset of the first 68 1A 1A 68 that lies whole among `bytes`, or -1.
    static int FindHeader(std::span<const std::uint8_t> bytes);
    // True when one of the bytes is the confirmation 'O'.
    static bool HasConfirmation(std::span<const std::uint8_t> bytes);

    // Collects an answer that may come in pieces over a connected client: receives until
    // `done` holds for the bytes so far, `into` is full, or a receive brings nothing within
    // the client's receive time-out (or the peer closed). The count, or -1 after a receive
    // error (its box shown, the socket closed).
    static int CollectAnswer(CGniazdo& client, std::span<std::uint8_t> into,
                             bool (*done)(std::span<const std::uint8_t>));

    CGniazdo m_client;
    CKomunikacja* m_transport = nullptr;
    std::array<std::uint8_t, 512> m_request{};
    std::array<std::uint8_t, CKomunikacja::kMaxAnswer> m_answer{};
    int m_received = 0;
    CCzytnikINI m_texts;

private:
    // Builds the write request in m_request; its length, or 0 when `config` is too short.
    int BuildWriteRequest(std::span<const std::uint8_t> config);
    // Applies the header search to the `count` answer bytes in `answer` and copies a
    // complete answer to `config`; the read's result.
    static int TakeAnswer(std::span<const std::uint8_t> answer, std::span<std::uint8_t> config);
    // Connects, takes the time-outs and sends `length` request bytes; false after its box.
    bool ConnectAndSend(const std::array<int, 4>& octets, int port, int byteDelay,
                        int answerTimeout, int length);
    void Show(int key, unsigned type) const;
};
