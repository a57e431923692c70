/*
 * Checks the frame helpers of the reading code: building a request from address texts, finding and
 * checking a long answer in a fixed receive buffer, the hex dump line, and the queue helpers that
 * parse input names and decimal fields. The answers come from the simulated bus, so these checks
 * use the frames the simulators produce. The request test also feeds a built request back through
 * the simulators' own parser. Answer copies a byte vector into a buffer of the reader's size and
 * applies the checks in the reader's order: find the frame, then length and address, then checksum
 * and stop byte.
 */
#include "reading/ReadingFrames.h"
#include "reading/ReadingQueue.h"
#include "sim/MbusMeterSim.h"
#include "sim/MbusWire.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

namespace {

using reading::FrameKind;
using Bytes = std::vector<std::uint8_t>;

TEST(ReadingFrames, RequestForms) {
    // Each case pairs a primary and a secondary address text with the exact request bytes they
    // must produce.
    struct Case {
        const char* primary;
        const char* secondary;
        Bytes request;
    };
    // The byte before 0x16 is the sum of the bytes from 0x7B on, kept to one byte: 0x7B + 0x01 =
    // 0x7C, and with second byte 0x05, 0x7B + 0x01 + 0x05 = 0x81. A lowercase "bb" adds no second
    // byte while "BB" is sent as 0xBB, so that comparison is case-sensitive. Hex text is read
    // after leading spaces and an optional 0x.
    const Case cases[] = {
        {"01", "bb", {0x10, 0x7B, 0x01, 0x7C, 0x16}},
        {"01", "05", {0x10, 0x7B, 0x01, 0x05, 0x81, 0x16}},
        {"fe", "bb", {0x10, 0x7B, 0xFE, 0x79, 0x16}}, // the sum wraps at 256
        {"FE", "bb", {0x10, 0x7B, 0xFE, 0x79, 0x16}},
        {" 0x0a", "bb", {0x10, 0x7B, 0x0A, 0x85, 0x16}},
        {"1ff", "bb", {0x10, 0x7B, 0xFF, 0x7A, 0x16}}, // cut to the low byte
        {"zz", "bb", {0x10, 0x7B, 0x00, 0x7B, 0x16}},  // no number reads as 0
        {"03", "BB", {0x10, 0x7B, 0x03, 0xBB, 0x39, 0x16}},
    };
    // Streaming both texts names the failing case in the test output.
    for (const auto& c : cases) {
        EXPECT_EQ(reading::MbusReqUd2(c.primary, c.secondary), c.request)
            << c.primary << " " << c.secondary;
    }
    // The simulators read the same requests with their own parser.
    const auto parsed = sim::mbuswire::ParseReqUd2(reading::MbusReqUd2("12", "34"));
    // ASSERT stops the test before an empty optional would be dereferenced.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->address, 0x12);
    EXPECT_EQ(parsed->second, 0x34);
}

// A received answer as the reader holds it: a zero-filled buffer of kAnswerBufferSize bytes and
// the count actually read.
struct Answer {
    std::array<std::uint8_t, reading::kAnswerBufferSize> buffer{};
    int received = 0;

    // The bytes must not outnumber the buffer, since std::copy would write past the array; the
    // unused tail stays zero.
    explicit Answer(const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        received = static_cast<int>(bytes.size());
    }
    // The search looks only at the first `received` bytes.
    reading::FrameStart Frame() const { return reading::FindLongFrame(buffer, received); }
    // Accepted as the answer of `address`: frame found, length, address, sum and stop fit.
    bool Accepted(std::uint8_t address) const {
        // Both checks start from the frame the search found; through && the checksum is looked at
        // only when length and address fit.
        const auto frame = Frame();
        return reading::LengthAndAddressFit(buffer, received, frame.start, address) &&
               reading::ChecksumAndStopFit(buffer, frame.start);
    }
};

TEST(ReadingFrames, LongAnswerChecks) {
    sim::MbusBus bus;
    bus.AddCalculator(0x05);
    // The dereference relies on NormalAnswer giving a frame for an address added to the bus.
    const Bytes frame = *bus.NormalAnswer(0x05);

    const Answer plain(frame);
    EXPECT_EQ(plain.Frame().start, 0);
    EXPECT_EQ(plain.Frame().kind, FrameKind::Meter);
    EXPECT_TRUE(plain.Accepted(0x05));
    EXPECT_FALSE(plain.Accepted(0x06)) << "another address";

    // The stray 0x68 at index 2 is followed by no valid header, so the search goes on to the real
    // frame at index 4.
    Bytes noisy = {0x00, 0xE5, 0x68, 0x01};
    noisy.insert(noisy.end(), frame.begin(), frame.end());
    const Answer afterNoise(noisy);
    EXPECT_EQ(afterNoise.Frame().start, 4);
    EXPECT_TRUE(afterNoise.Accepted(0x05));

    Bytes extra = frame;
    extra.push_back(0x00);
    // One byte more than the frame's length makes the length check fail even though the frame
    // itself is whole.
    EXPECT_FALSE(Answer(extra).Accepted(0x05)) << "one byte after the stop byte";
    EXPECT_FALSE(
        reading::LengthAndAddressFit(Answer(extra).buffer, Answer(extra).received, 0, 0x05));

    Bytes badSum = frame;
    // The byte before the stop byte is the checksum; bumping it leaves length and address intact,
    // so only the second check fails.
    ++badSum[badSum.size() - 2];
    const Answer sum(badSum);
    EXPECT_TRUE(reading::LengthAndAddressFit(sum.buffer, sum.received, 0, 0x05));
    EXPECT_FALSE(reading::ChecksumAndStopFit(sum.buffer, 0));

    Bytes badStop = frame;
    // 0x17 stands in place of the stop byte 0x16.
    badStop.at(badStop.size() - 1) = 0x17;
    EXPECT_FALSE(Answer(badStop).Accepted(0x05));

    const Answer nothing(Bytes{});
    EXPECT_EQ(nothing.Frame().kind, FrameKind::None);
    EXPECT_FALSE(nothing.Accepted(0x05));
    const Answer silent(Bytes{});
    // A negative count, as after a failed read, fails the length check.
    EXPECT_FALSE(reading::LengthAndAddressFit(silent.buffer, -1, 0, 0x00)) << "nothing read";
}

TEST(ReadingFrames, ConcentratorHeaderWinsAnywhere) {
    sim::MbusBus bus;
    bus.AddConcentrator(0x07);
    const Bytes frame = *bus.NormalAnswer(0x07);
    // The length field 0x8C plus the four header bytes and the checksum and stop bytes gives 146
    // bytes.
    ASSERT_EQ(frame.size(), 0x8Cu + 6);
    EXPECT_EQ(Answer(frame).Frame().kind, FrameKind::Concentrator);
    EXPECT_TRUE(Answer(frame).Accepted(0x07));

    // A meter header first, the concentrator's later: the concentrator's start counts.
    Bytes both = {0x68, 0x03, 0x03, 0x68};
    both.insert(both.end(), frame.begin(), frame.end());
    // The concentrator header at index 4 wins over the meter header at index 0.
    const auto found = Answer(both).Frame();
    EXPECT_EQ(found.kind, FrameKind::Concentrator);
    EXPECT_EQ(found.start, 4);
}

TEST(ReadingFrames, HexDumpLine) {
    const std::array<std::uint8_t, 4> bytes = {0x68, 0x0A, 0x00, 0xFF};
    // Each byte becomes a space and its lowercase hex value without a leading zero, and the line
    // ends with CR LF; a count of zero or below gives only the line end.
    EXPECT_EQ(reading::HexDumpLine(bytes, 4), " 68 a 0 ff\r\n");
    EXPECT_EQ(reading::HexDumpLine(bytes, 0), "\r\n");
    EXPECT_EQ(reading::HexDumpLine(bytes, -1), "\r\n");
}

TEST(ReadingQueue, InputNamesAndDelays) {
    using Names = std::array<QString, 16>;
    // Names are taken by position only when a '|' ends them: the trailing "łazienka" without a bar
    // is dropped, and text with no bar gives sixteen empty names.
    Names two;
    two[0] = "kuchnia";
    two[1] = "łazienka";
    EXPECT_EQ(reading::InputNamesOf("kuchnia|łazienka|"), two);
    Names one;
    one[0] = "kuchnia";
    EXPECT_EQ(reading::InputNamesOf("kuchnia|łazienka"), one);
    EXPECT_EQ(reading::InputNamesOf("bez nazw"), Names{});
    Names empties;
    empties[1] = "b";
    // An empty field keeps its position, so index 0 stays empty and "b" lands at index 1.
    EXPECT_EQ(reading::InputNamesOf("|b|"), empties);
    // At most sixteen names are taken.
    QString many;
    for (int i = 0; i < 20; ++i) {
        many += QString::number(i) + u'|';
    }
    // Of the twenty names 0 to 19, those up to "15" are kept and the last four dropped.
    EXPECT_EQ(reading::InputNamesOf(many)[15], "15");

    // DecimalPrefix skips leading spaces and reads an optional sign and the digits that follow. It
    // gives 0 when no digit comes first and clamps an overflowing value to INT_MAX.
    EXPECT_EQ(reading::DecimalPrefix("0020"), 20);
    EXPECT_EQ(reading::DecimalPrefix("  -7x"), -7);
    EXPECT_EQ(reading::DecimalPrefix("abc"), 0);
    EXPECT_EQ(reading::DecimalPrefix(""), 0);
    EXPECT_EQ(reading::DecimalPrefix("99999999999"), INT_MAX);

    // The network's delay texts become the entry's numbers, so "0002" gives 2 and " 50 " gives 50.
    // The description is kept whole and also split into input names.
    NetworkEntry network;
    network.networkId = "01";
    network.delayBetweenBytes = "0002";
    network.answerTimeout = "1000";
    network.nextQueryDelay = " 50 ";
    AddressRecord row;
    row.networkId = "01";
    row.description = "a|b|";
    const AddressRecord entry = reading::QueueEntryOf(row, &network);
    EXPECT_EQ(entry.delayBetweenBytes, 2);
    EXPECT_EQ(entry.answerTimeout, 1000);
    EXPECT_EQ(entry.nextQueryDelay, 50);
    EXPECT_EQ(entry.inputNames[1], "b");
    EXPECT_EQ(entry.description, "a|b|");
    // Without a network the numeric fields stay 0.
    EXPECT_EQ(reading::QueueEntryOf(row, nullptr).answerTimeout, 0);
}

} // namespace
