#pragma once

#include "links/CGniazdo.h"
#include "links/CPort.h"
#include "links/LinkSettings.h"

#include <cstdint>
#include <span>

// The link of the meter and concentrator protocols: a serial port, optionally with an
// optical-head or break wake-up before every query, or a TCP connection. Exchange failures
// are shown in fixed message boxes on the calling thread and returned as negative codes.
class CKomunikacja {
public:
    // The most one exchange delivers; answer buffers hold at least this many bytes.
    static constexpr int kMaxAnswer = 1024;

    CKomunikacja() = default;
    // Closes the serial port and the socket.
    virtual ~CKomunikacja();
    CKomunikacja(const CKomunikacja&) = delete;
    CKomunikacja& operator=(const CKomunikacja&) = delete;

    // Stores the settings without any I/O; without a TCP record the stored address and port
    // stay. The client takes the answer time-out and the byte pause as its receive and send
    // time-outs at its next connection.
    void SetLink(const SerialLinkSettings& serial, const TcpLinkSettings* tcp, LinkKind kind);
    // Kind 101 connects (a standing connection stays); any other kind (re)opens the serial
    // port. 0 on success, -1 on failure; shows nothing.
    int Open();
    // One query and its answer: the answer bytes collected (at most maxAnswer and at most
    // the buffer's size), 1 with nothing sent when the kind is neither serial nor TCP, or a
    // negative code after its message box. The meter protocol collects more than kMaxAnswer
    // bytes: an escaped 512-byte block can be longer.
    int Exchange(std::span<const std::uint8_t> request, std::span<std::uint8_t> answer,
                 std::size_t maxAnswer = kMaxAnswer);
    // Kind 100 closes the serial port, any other kind the socket.
    void Close();

    // 1 done, -2 port not open, -3 a wake-up byte was not written.
    int OpticalWakeUp();
    // The bytes received while the line was in break (0 or 1), -2 port not open. A break that
    // cannot be set (a line whose output stays queued) receives nothing: 0 at once.
    int BreakWakeUp();

    // Time-outs of the port while the line is held in break.
    static constexpr SerialTimeouts kBreakTimeouts{50, 1, 2000, 0, 0};

    SerialLinkSettings m_serial{};
    LinkKind m_kind = kLinkNone;
    TcpLinkSettings m_tcp{};
    CPort m_port;
    CGniazdo m_client;

private:
    int ExchangeSerial(std::span<const std::uint8_t> request, std::span<std::uint8_t> answer);
    int ExchangeTcp(std::span<const std::uint8_t> request, std::span<std::uint8_t> answer);
};
