#pragma once

#include "links/CKomunikacja.h"
#include "links/MeterFrame.h"

#include <QString>

#include <array>
#include <cstdint>
#include <span>

// Failure codes of the meter commands.
inline constexpr int PT_ERR_NO_ANSWER = -20; // no answer, no frame, or a length not accepted
inline constexpr int PT_ERR_FRAME = -21;     // header check, data check or end byte wrong
inline constexpr int PT_ERR_ECHO = -22;      // the answer's address or command is not the request's

// Commands of the Tervi meter.
inline constexpr std::uint8_t CMD_VERSION = 0x21;
inline constexpr std::uint8_t CMD_ARCHIVE_POINTERS = 0x2E;
inline constexpr std::uint8_t CMD_ARCHIVE_ENTRY = 0x2F;
// Commands of the older family.
inline constexpr std::uint8_t CMD_OLD_VERSION = 0x01;
inline constexpr std::uint8_t CMD_OLD_READ_BLOCK = 0x02;
inline constexpr std::uint8_t CMD_OLD_READ_BLOCK16 = 0x10;

// The parameter block 0x36 of an older-family meter, decoded; the record keeps the offsets
// of the block's 37 data bytes. 16-bit fields are stored low byte first.
struct Block36Record {
    static constexpr int kSize = 37;

    std::uint8_t Byte(int offset) const { return bytes.at(static_cast<std::size_t>(offset)); }
    std::uint16_t Word(int offset) const {
        return static_cast<std::uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
    }

    std::array<std::uint8_t, kSize> bytes{};
};

// The meter frame protocol: one operation per meter query, each building a request frame,
// exchanging it over the link and handing over the data of the verified answer. The owner
// sets, opens and closes m_link itself. Link failures and frame-check failures have shown
// their message boxes by the time an operation returns.
class CProtPT01 {
public:
    // The longest answer: a 512-byte block of the older family.
    static constexpr int kLongestAnswer = MeterFrame::LengthFor(512);
    // The longest request: five data bytes.
    static constexpr int kLongestRequest = MeterFrame::LengthFor(5);
    // Room for the longest answer escaped in full (1038 bytes), and for bytes before it.
    static constexpr int kReceiveArea = 2048;
    static constexpr int kSendArea = MeterFrame::MaxStuffedLength(kLongestRequest);
    // QueryWithData: exchanges while no byte comes, and the sleep after each of them.
    static constexpr int kTries = 3;
    static constexpr unsigned kTryPauseMs = 1000;

    CProtPT01() = default;
    virtual ~CProtPT01() = default;
    CProtPT01(const CProtPT01&) = delete;
    CProtPT01& operator=(const CProtPT01&) = delete;

    // Tervi meter: a request with 2 or 5 data bytes (`firstByte`, then dataLength-1 bytes of
    // `further`), tried up to kTries times while no byte comes. The whole answer frame goes
    // to `answer`; its length (14, 74, 76, 82 or 122), or a failure code. Any other data
    // length, or too few further bytes, gives PT_ERR_NO_ANSWER with nothing sent.
    int QueryWithData(int address, int command, int dataLength, int firstByte,
                      std::span<const std::uint8_t> further, std::span<std::uint8_t> answer);
    // Tervi meter: a request without data; the 2 data bytes of the 10-byte answer go to
    // `data`. 2, or a failure code.
    int Query(int address, int command, std::span<std::uint8_t> data);
    // Older family, command 0x02: the 37, 128 or 512 data bytes of the answer go to `data`
    // (room for 512) and their number to `dataCount` when given. 0, or a failure code.
    int ReadBlock(int address, int block, std::span<std::uint8_t> data, int* dataCount = nullptr);
    // Older family, command 0x10 with the block number low byte first: the 132 data bytes
    // (the first 128 are the block) go to `data`. 0, or a failure code.
    int ReadBlock16(int address, int block, std::span<std::uint8_t> data);
    // Older family, command 0x01: the version text ("2.1") and the date text ("15-06-2009").
    // 0, or a failure code.
    int ReadVersion(int address, QString& version, QString& date);
    // Older family, parameter block 0x36, decoded into `record`. 0, or a failure code.
    int ReadBlock36(int address, Block36Record& record);
    // Fills `record` from the 37 data bytes of block 0x36. 0, or PT_ERR_NO_ANSWER (the record
    // untouched) when fewer than 37 bytes are given.
    static int DecodeBlock36(Block36Record& record, std::span<const std::uint8_t> data);

    // The codec steps, over caller buffers (see MeterFrame).
    static int Scramble(std::span<std::uint8_t> frame);
    static int Unscramble(std::span<std::uint8_t> frame);
    static int Stuff(std::span<const std::uint8_t> frame, std::span<std::uint8_t> destination);
    static int Unstuff(std::span<const std::uint8_t> received, std::span<std::uint8_t> destination);
    static int ExtractFrame(std::span<const std::uint8_t> received,
                            std::span<std::uint8_t> destination);
    // The older family's frame check: 0 valid, 1 header, 2 data, 3 end byte wrong; a failure
    // is shown in a message box first.
    static int CheckFrame(std::span<const std::uint8_t> frame);
    // The Tervi meter's check: as CheckFrame, and an answer over 14 bytes must carry a data
    // block that ends with its own CRC-8.
    static int CheckFrameResidue(std::span<const std::uint8_t> frame);

    // The request while it is built; then the unescaped answer.
    std::array<std::uint8_t, kReceiveArea> m_frame{};
    CKomunikacja m_link;
    std::array<std::uint8_t, kSendArea> m_sendArea{};
    // The bytes of the last exchange; an extracted frame is moved to its start.
    std::array<std::uint8_t, kReceiveArea> m_receiveArea{};
    int m_received = 0;

private:
    // One request and its verified answer, left in m_frame; the answer's length, or a
    // failure code.
    int Transact(int address, int command, std::span<const std::uint8_t> data,
                 std::span<const int> acceptedLengths, MeterFrame::Rule rule, int tries);
    int ExchangeOnce(int length);
    int DecodeAnswer(int address, int command, std::span<const int> acceptedLengths,
                     MeterFrame::Rule rule);
};
