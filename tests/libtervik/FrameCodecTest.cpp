// The library's frame codec: requests as they go on the line, replies as they are decoded,
// the last-frame texts and the frame log.

#include "LibTestSupport.h"
#include "libtervik/CPolaczenie.h"
#include "libtervik/LibraryTexts.h"
#include "libtervik/TextFunctions.h"
#include "sim/MeterSimWire.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>

using namespace libtest;
using sim::Bytes;
using tervik::CPolaczenie;
using tervik::LinkType;

namespace {

// A pseudo-terminal device that answers each request with the bytes a test sets, and a
// connection open on it.
class LibFrameCodec : public ::testing::Test {
protected:
    // The reply callback reads `reply` under `mutex`, the same lock Answer takes. A reply set
    // between two requests is therefore what the next request gets. The device answers a request
    // only once its bytes end with 0x16.
    LibFrameCodec()
        : model(sim::RequestDevice::EndsWith(0x16), [this](const Bytes&) {
              std::lock_guard lock(mutex);
              return reply;
          }) {}

    // The frame log is removed first, so the log checks see only this test's entries. COM6 must
    // point at the pseudo-terminal before Open names it. The short constant read time-out
    // (kSilenceMs) lets a silent reply fail quickly. Address 1 with no transform and header flag 0
    // is the setting that the expected lines below (second byte 0x01) assume.
    void SetUp() override {
        std::filesystem::remove("_serial.log");
        device = std::make_unique<sim::PtyDevice>(model);
        com = std::make_unique<ScopedComPort>(6, device->SlavePath());
        ASSERT_EQ(link.Open("COM6", LinkType::Serial), 0);
        link.SetReadTimeouts({.interval = 50, .perByte = 10, .constant = kSilenceMs});
        link.SetFrameOptions(1, 0, 0);
    }

    // Replaces the answer for every request that follows, until it is set again.
    void Answer(Bytes bytes) {
        std::lock_guard lock(mutex);
        reply = sim::Reply{.bytes = std::move(bytes)};
    }
    // The meter's answer as the simulator encodes it.
    void AnswerFrame(std::uint8_t command, Bytes data, bool scramble = false,
                     sim::terviwire::Faults faults = {}) {
        // Encodes an answer from address 1, as the fixture's frame options expect; `scramble` must
        // match the link's transform setting.
        Answer(sim::terviwire::Encode({sim::terviwire::kAnswer, 1, command, std::move(data)},
                                      scramble, faults));
    }
    // `count` is the total number of requests since set-up, not the number of new ones. The method
    // waits up to 2 s for that many and returns the latest, or no bytes if none came.
    Bytes SentLine(std::size_t count = 1) {
        EXPECT_TRUE(model.WaitForRequests(count, 2000ms));
        const auto requests = model.Requests();
        return requests.empty() ? Bytes{} : requests.back().bytes;
    }
    static std::string Text(const tervik::FrameText& text) { return std::string(text.View()); }

    // Declared before `model`, so the mutex and the reply already exist when the model's callback
    // is built.
    std::mutex mutex;
    sim::Reply reply;
    sim::RequestDevice model;
    std::unique_ptr<sim::PtyDevice> device;
    std::unique_ptr<ScopedComPort> com;
    CPolaczenie link;
};

// The labels of the frame-log entries in order.
std::vector<std::string> LogLabels() {
    // Entry lines start with one space and then a label; lines starting with two spaces are
    // skipped. From " wyslano bez szyfrowania >> (5)  01 21 00 00" the label is the text between
    // the first space and " (", here "wyslano bez szyfrowania >>".
    std::vector<std::string> labels;
    std::istringstream log(ReadFile("_serial.log"));
    std::string line;
    while (std::getline(log, line)) {
        if (line.size() > 1 && line[0] == ' ' && line[1] != ' ') {
            labels.push_back(line.substr(1, line.find(" (") - 1));
        }
    }
    return labels;
}

} // namespace

// The line is start 0x4D, address 0x01, command 0x2A, a two-byte length 0x00 0x00, header check
// 0x71 and end 0x16. A frame without data carries no data check. The text form writes the start
// byte in lower case and the other bytes without padding.
TEST_F(LibFrameCodec, RequestWithoutDataAndWithoutTransform) {
    ASSERT_EQ(link.SendFrame(0, 0x2A, nullptr), 0);
    EXPECT_EQ(SentLine(), (Bytes{0x4D, 0x01, 0x2A, 0x00, 0x00, 0x71, 0x16}));
    EXPECT_EQ(Text(tervik::g_lastFrameSent), "4d 1 2A 0 0 71 16");
}

// With one data byte the length field is 0x01 0x00 and the header check becomes 0x64. The data
// byte 0x02 is followed by its own check, 0xBC.
TEST_F(LibFrameCodec, RequestWithOneDataByte) {
    const std::uint8_t data[] = {2};
    ASSERT_EQ(link.SendFrame(1, 0x2C, data), 0);
    EXPECT_EQ(SentLine(), (Bytes{0x4D, 0x01, 0x2C, 0x01, 0x00, 0x64, 0x02, 0xBC, 0x16}));
    EXPECT_EQ(Text(tervik::g_lastFrameSent), "4d 1 2C 1 0 64 2 BC 16");
}

TEST_F(LibFrameCodec, HeaderCrcFlagComputesTheHeaderCheckOverAddressOne) {
    link.SetFrameOptions(7, 0, 1);
    ASSERT_EQ(link.SendFrame(0, 0x2A, nullptr), 0);
    EXPECT_EQ(SentLine(1), (Bytes{0x4D, 0x07, 0x2A, 0x00, 0x00, 0x71, 0x16}));
    link.SetFrameOptions(7, 0, 0);
    ASSERT_EQ(link.SendFrame(0, 0x2A, nullptr), 0);
    EXPECT_EQ(SentLine(2), (Bytes{0x4D, 0x07, 0x2A, 0x00, 0x00, 0x78, 0x16}));
}

// All 256 byte values are sent, so every byte that must be escaped occurs at least once. Decoding
// with the meter's own decoder must give back the address, the command and the data unchanged.
TEST_F(LibFrameCodec, TransformedRequestDecodesWithTheMetersOwnDecoder) {
    link.SetFrameOptions(0x21, 1, 0);
    Bytes data;
    for (int i = 0; i < 256; ++i) {
        data.push_back(static_cast<std::uint8_t>(i)); // every value, those escaped included
    }
    ASSERT_EQ(link.SendFrame(256, 0x29, data.data()), 0);
    const Bytes line = SentLine();
    const auto decoded = sim::terviwire::Decode(line, true);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frame.address, 0x21);
    EXPECT_EQ(decoded->frame.command, 0x29);
    EXPECT_EQ(decoded->frame.data, data);
    // No start, escape-set or end byte is left bare inside.
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        EXPECT_NE(line[i], 0x16);
        EXPECT_NE(line[i], 0x4D);
        EXPECT_NE(line[i], 0x53);
    }
}

// Even a command equal to the end byte is escaped: it goes out as the pair 0x6E 0xE9 at positions
// 2 and 3.
TEST_F(LibFrameCodec, EndByteInsideTheFrameIsEscaped) {
    ASSERT_EQ(link.SendFrame(0, 0x16, nullptr), 0);
    const Bytes line = SentLine();
    ASSERT_GE(line.size(), 4u);
    EXPECT_EQ(line[2], 0x6E);
    EXPECT_EQ(line[3], 0xE9);
    // And back: a reply carrying 0x16 in its data.
    AnswerFrame(0x2A, {0x16, 0x6E, 0x4D});
    ASSERT_EQ(link.SendFrame(0, 0x2A, nullptr), 0);
    std::array<std::uint8_t, 8> out{};
    int command = 0;
    int length = 0;
    ASSERT_EQ(link.ReceiveFrame(out, &command, &length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(out[0], 0x16);
    EXPECT_EQ(out[1], 0x6E);
    EXPECT_EQ(out[2], 0x4D);
}

// The first exchange makes request 1, so SentLine(2) below waits for the 512-byte request. A
// refused 513-byte request returns 1, empties the last-sent text and writes no log file. It also
// sends nothing: the device ends with only two requests.
TEST_F(LibFrameCodec, RequestOfMoreThan512DataBytesIsRefusedUnsent) {
    const std::vector<std::uint8_t> data(513, 0x11);
    ASSERT_EQ(link.SendFrame(0, 0x2A, nullptr), 0);
    SentLine();
    EXPECT_EQ(link.SendFrame(513, 0x29, data.data()), 1);
    EXPECT_EQ(Text(tervik::g_lastFrameSent), "");
    std::filesystem::remove("_serial.log");
    EXPECT_EQ(link.SendFrame(513, 0x29, data.data()), 1);
    EXPECT_FALSE(std::filesystem::exists("_serial.log")) << "nothing logged";
    ASSERT_EQ(link.SendFrame(512, 0x29, data.data()), 0);
    const auto decoded = sim::terviwire::Decode(SentLine(2), false);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frame.data.size(), 512u);
    EXPECT_EQ(model.Requests().size(), 2u) << "the refused requests never went out";
}

TEST_F(LibFrameCodec, NullDataSendsAFrameWithoutData) {
    ASSERT_EQ(link.SendFrame(10, 0x2A, nullptr), 0);
    EXPECT_EQ(SentLine(), (Bytes{0x4D, 0x01, 0x2A, 0x00, 0x00, 0x71, 0x16}));
}

// A reply is accepted when its data check is wrong, or when bytes follow that check.
TEST_F(LibFrameCodec, ReplyIsAcceptedWithoutDataCheckAndWithBytesBehindIt) {
    struct Case {
        const char* name;
        sim::terviwire::Faults faults;
    };
    const Case cases[] = {
        {"wrong data check", {.wrongDataCheck = true}},
        {"bytes behind the data check", {.trailing = {0x01, 0x02, 0x03}}},
    };
    for (const auto& c : cases) {
        AnswerFrame(0x2C, {0x10, 0x20, 0x30}, false, c.faults);
        ASSERT_EQ(link.SendFrame(0, 0x2C, nullptr), 0);
        std::array<std::uint8_t, 8> out{};
        int command = 0;
        int length = 0;
        EXPECT_EQ(link.ReceiveFrame(out, &command, &length), 0) << c.name;
        EXPECT_EQ(command, 0x2C) << c.name;
        EXPECT_EQ(length, 3) << c.name;
        EXPECT_EQ(out[2], 0x30) << c.name;
    }
}

// With no data the output buffer keeps its 9s and the length becomes 0. The received text ends
// with the header check, computed by the meter's Crc8 over address, command and both length bytes.
TEST_F(LibFrameCodec, ReplyWithoutDataHandsOutItsCommandAndNothingElse) {
    AnswerFrame(0x3A, {});
    ASSERT_EQ(link.SendFrame(0, 0x3A, nullptr), 0);
    std::array<std::uint8_t, 4> out = {9, 9, 9, 9};
    int command = 0;
    int length = 77;
    ASSERT_EQ(link.ReceiveFrame(out, &command, &length), 0);
    EXPECT_EQ(command, 0x3A);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
    EXPECT_EQ(Text(tervik::g_lastFrameReceived),
              "53 1 3A 0 0 " + tervik::ToHexText(sim::meterwire::Crc8(Bytes{1, 0x3A, 0, 0}), 1) +
                  " 16");
}

// Codes: 1 for silence, a frame too short or empty, or 1024 bytes with no start byte; 2 for a
// missing end byte; 3 for a wrong header check; 4 for data shorter than the length field. Every
// code sets the length to 0, and codes 1 and 2 leave the command untouched.
TEST_F(LibFrameCodec, FaultyRepliesGiveTheirCodes) {
    Bytes noise(1024, 0x00);
    Bytes longBody = {0x53};
    longBody.insert(longBody.end(), 1024, 0x01);
    struct Case {
        const char* name;
        Bytes wire;
        int code;
    };
    const Case cases[] = {
        {"silence", {}, 1},
        {"fewer than five bytes", {0x53, 0x01, 0x2A, 0x00, 0x16}, 1},
        {"nothing between start and end", {0x53, 0x16}, 1},
        {"1024 bytes without start byte", noise, 1},
        {"no end byte", {0x53, 0x01, 0x2A, 0x00}, 2},
        {"1024 bytes without end byte", longBody, 2},
        {"header check wrong",
         sim::terviwire::Encode({0x53, 1, 0x2A, {1, 2}}, false, {.wrongHeaderCheck = true}), 3},
        {"data shorter than announced",
         sim::terviwire::Encode({0x53, 1, 0x2A, {1, 2}}, false, {.lengthField = 3}), 4},
    };
    for (const auto& c : cases) {
        Answer(c.wire);
        ASSERT_EQ(link.SendFrame(0, 0x2A, nullptr), 0) << c.name;
        std::array<std::uint8_t, 4> out{};
        int command = -5;
        int length = 77;
        EXPECT_EQ(link.ReceiveFrame(out, &command, &length), c.code) << c.name;
        EXPECT_EQ(length, 0) << c.name;
        if (c.code == 1 || c.code == 2) {
            EXPECT_EQ(command, -5) << c.name;
        }
        // Nothing of one reply is left for the next one.
        link.SetReadTimeouts({.interval = 50, .perByte = 10, .constant = 20});
        std::uint8_t rest = 0;
        while (link.Read(&rest, 1) == 1) {
        }
        link.SetReadTimeouts({.interval = 50, .perByte = 10, .constant = kSilenceMs});
    }
}

// 1017 data bytes plus address, command, two length bytes, header check and data check make 1023
// bytes. With start and end the wire holds 1025 bytes, and this largest reply is still accepted.
TEST_F(LibFrameCodec, AtMost1023BytesBetweenStartAndEnd) {
    // 1017 data bytes, each sent plain: 6 + 1017 = 1023 bytes between start and end.
    Bytes data(1017, 0x01);
    Bytes wire = sim::terviwire::Encode({0x53, 1, 0x2A, data}, false);
    ASSERT_EQ(wire.size(), 1025u);
    Answer(wire);
    ASSERT_EQ(link.SendFrame(0, 0x2A, nullptr), 0);
    std::vector<std::uint8_t> out(2048);
    int length = 0;
    EXPECT_EQ(link.ReceiveFrame(out, nullptr, &length), 0);
    EXPECT_EQ(length, 1017);
}

// Only the first 4 bytes of the 6-byte buffer are handed over. The library fills just those 4 yet
// reports the full 8, and buffer[4..5] stay 0.
TEST_F(LibFrameCodec, ReplyDataBeyondTheCallersBufferIsCut) {
    AnswerFrame(0x31, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(link.SendFrame(0, 0x31, nullptr), 0);
    std::array<std::uint8_t, 6> buffer{};
    int length = 0;
    ASSERT_EQ(link.ReceiveFrame(std::span(buffer).first(4), nullptr, &length), 0);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 0, 0}));
}

// The transform option (second argument 1) must match a scrambled answer for the reply to decode.
TEST_F(LibFrameCodec, TransformedReplyIsDecoded) {
    link.SetFrameOptions(1, 1, 0);
    AnswerFrame(0x21, {0x05, 0x01}, true);
    ASSERT_EQ(link.SendFrame(0, 0x21, nullptr), 0);
    std::array<std::uint8_t, 4> out{};
    int command = 0;
    int length = 0;
    ASSERT_EQ(link.ReceiveFrame(out, &command, &length), 0);
    EXPECT_EQ(command, 0x21);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(out[0], 0x05);
    EXPECT_EQ(out[1], 0x01);
}

// The raw frame starts at the address: [0] address, [1] command, [2..3] length, [4] header check,
// and the data from [5]. `length` counts the data bytes only, and g_lastFrameReceived is left as
// it was.
TEST_F(LibFrameCodec, RawReceiveHandsOutTheWholeDecodedFrame) {
    Answer(sim::terviwire::Encode({0x53, 0x2F, 0x37, {0x44, 0x33, 0x22, 0x11}}, false));
    ASSERT_EQ(link.SendFrame(0, 0x37, nullptr), 0);
    tervik::g_lastFrameReceived.Assign("kept");
    std::array<std::uint8_t, 16> frame{};
    int length = 0;
    ASSERT_EQ(link.ReceiveRawFrame(frame, &length), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(frame[0], 0x2F);
    EXPECT_EQ(frame[1], 0x37);
    EXPECT_EQ(frame[5], 0x44);
    EXPECT_EQ(frame[8], 0x11);
    EXPECT_EQ(Text(tervik::g_lastFrameReceived), "kept") << "the raw receive leaves it alone";
    // A reply without data: its five header bytes.
    Answer(sim::terviwire::Encode({0x53, 0x05, 0x0E, {}}, false));
    ASSERT_EQ(link.SendFrame(0, 0x0E, nullptr), 0);
    frame.fill(0);
    ASSERT_EQ(link.ReceiveRawFrame(frame, &length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(frame[0], 0x05);
    EXPECT_EQ(frame[4], sim::meterwire::Crc8(Bytes{0x05, 0x0E, 0, 0}));
}

// A null command and length pointer and an empty buffer are accepted. The log gets two entries for
// the outgoing frame, then "serial.send", then one "serial.recv" per wire byte, then the decoded
// reply. The counts 5 and 8 are the header, then header plus 2 data bytes and the data check.
TEST_F(LibFrameCodec, OneExchangeLeavesItsEntriesInTheFrameLogInOrder) {
    const Bytes wire = sim::terviwire::Encode({0x53, 1, 0x21, {0x05, 0x01}}, false);
    Answer(wire);
    ASSERT_EQ(link.SendFrame(0, 0x21, nullptr), 0);
    ASSERT_EQ(link.ReceiveFrame({}, nullptr, nullptr), 0);
    std::vector<std::string> expected = {"wyslano bez szyfrowania >>", "wyslano z szyfrowaniem>>",
                                         "serial.send"};
    expected.insert(expected.end(), wire.size(), "serial.recv");
    expected.push_back("odebrano bez szyfrowania >>");
    EXPECT_EQ(LogLabels(), expected);
    const std::string log = ReadFile("_serial.log");
    EXPECT_NE(log.find(" wyslano bez szyfrowania >> (5)  01 21 00 00 "), std::string::npos);
    EXPECT_NE(log.find(" odebrano bez szyfrowania >> (8)  01 21 02 00 "), std::string::npos);
}

// Over TCP the log has only the frame entries, with no "serial.send" or "serial.recv". The device
// sends scrambled replies, so the link is set with transform 1.
TEST(LibFrameCodecTcp, TcpExchangeLogsOnlyTheFrames) {
    std::filesystem::remove("_serial.log");
    sim::RequestDevice model(sim::RequestDevice::EndsWith(0x16), [](const Bytes&) {
        return sim::Reply{.bytes = sim::terviwire::Encode({0x53, 1, 0x21, {0x05, 0x01}}, true)};
    });
    sim::TcpDevice device(model);
    CPolaczenie link;
    ASSERT_EQ(link.Open("127.0.0.1:" + std::to_string(device.Port()), LinkType::Tcp), 0);
    link.SetFrameOptions(1, 1, 0);
    link.SetTcpWait(1, 500000);
    ASSERT_EQ(link.SendFrame(0, 0x21, nullptr), 0);
    std::array<std::uint8_t, 2> out{};
    int length = 0;
    ASSERT_EQ(link.ReceiveFrame(out, nullptr, &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(LogLabels(),
              (std::vector<std::string>{"wyslano bez szyfrowania >>", "wyslano z szyfrowaniem>>",
                                        "odebrano bez szyfrowania >>"}));
}
