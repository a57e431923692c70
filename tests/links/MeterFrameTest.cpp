/*
 * Exercises the MeterFrame codec and the CProtPT01 statics that wrap it. Wire follows an outgoing
 * request: Build, then Scramble on the body, then Stuff to escape. Read follows an incoming answer
 * in reverse: Extract from noise, Unstuff, then Unscramble. Most tests compare the two paths
 * against each other or against worked byte sequences. Check sorts a plain frame into result codes
 * 0 to 3 with a text, and the protocol's CheckFrame variants must give the same code and show that
 * text in one message box.
 */
#include "links/MeterFrame.h"
#include "links/CProtPT01.h"
#include "links/Crc8.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sizes the buffer with LengthFor and requires Build to fill it exactly. The cases below show 7
// bytes for no data and the data length plus 8 otherwise (1 → 9, 6 → 14, 66 → 74).
Bytes Build(std::uint8_t marker, std::uint8_t address, std::uint8_t command, const Bytes& data) {
    Bytes frame(static_cast<std::size_t>(MeterFrame::LengthFor(static_cast<int>(data.size()))));
    EXPECT_EQ(MeterFrame::Build(marker, address, command, data, frame),
              static_cast<int>(frame.size()));
    return frame;
}

// Build, transform and escape, as a request goes out.
Bytes Wire(std::uint8_t marker, std::uint8_t address, std::uint8_t command, const Bytes& data) {
    Bytes frame = Build(marker, address, command, data);
    MeterFrame::Scramble(frame);
    // MaxStuffedLength gives a worst-case buffer, which is cut back to the length Stuff reports; a
    // result of 0 or less fails the test.
    Bytes wire(
        static_cast<std::size_t>(MeterFrame::MaxStuffedLength(static_cast<int>(frame.size()))));
    const int length = MeterFrame::Stuff(frame, wire);
    EXPECT_GT(length, 0);
    wire.resize(static_cast<std::size_t>(length));
    return wire;
}

// Extract, unescape and transform back, as an answer comes in; empty when no frame.
Bytes Read(const Bytes& received) {
    Bytes extracted(received.size());
    const int found = MeterFrame::Extract(received, extracted);
    // A negative result means no frame was found, and the empty result then cannot equal any built
    // frame.
    if (found < 0) {
        return {};
    }
    // Zero means the input already is exactly one frame and nothing was copied. Both branches of
    // the conditional yield a temporary, which the const reference keeps alive.
    const Bytes& frame =
        found == 0 ? received : Bytes(extracted.begin(), extracted.begin() + found);
    Bytes plain(frame.size());
    const int length = MeterFrame::Unstuff(frame, plain);
    EXPECT_GT(length, 0);
    plain.resize(static_cast<std::size_t>(length));
    MeterFrame::Unscramble(plain);
    return plain;
}

} // namespace

// ScrambleByte is checked on three fixed values, and UnscrambleByte is then shown to invert it for
// all 256 inputs. The frame part shows that the first and last bytes are left alone.
TEST(MeterFrameCodec, TransformExamplesAndInverse) {
    EXPECT_EQ(MeterFrame::ScrambleByte(0x00), 0xFF);
    EXPECT_EQ(MeterFrame::ScrambleByte(0xFF), 0x00);
    EXPECT_EQ(MeterFrame::ScrambleByte(0x01), 0xBF);
    for (int i = 0; i < 256; ++i) {
        const auto b = static_cast<std::uint8_t>(i);
        EXPECT_EQ(MeterFrame::UnscrambleByte(MeterFrame::ScrambleByte(b)), b) << i;
    }
    // Only the body changes; the statics of the protocol class return 0.
    Bytes frame = {'S', 0x00, 0xFF, 0x01, 0x16};
    EXPECT_EQ(CProtPT01::Scramble(frame), 0);
    EXPECT_EQ(frame, (Bytes{'S', 0xFF, 0x00, 0xBF, 0x16}));
    EXPECT_EQ(CProtPT01::Unscramble(frame), 0);
    EXPECT_EQ(frame, (Bytes{'S', 0x00, 0xFF, 0x01, 0x16}));
}

TEST(MeterFrameCodec, EscapesOnlyTheBody) {
    // Transformed body bytes 0x16 and 0x6E, between a marker and an end byte that stay.
    const Bytes frame = {'M', 0x16, 0x6E, 0x10, 0x4D, 0x53, 0x68, 0x00, 0x16};
    // Six body bytes (0x16, 0x6E, 0x10, 0x4D, 0x53, 0x68) each become 0x6E followed by their
    // bitwise complement, e.g. 0x16 → 6E E9, while 0x00 passes unchanged, so 9 bytes grow to 9 + 6
    // = 15.
    Bytes wire(16);
    ASSERT_EQ(CProtPT01::Stuff(frame, wire), 15);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 15),
              (Bytes{'M', 0x6E, 0xE9, 0x6E, 0x91, 0x6E, 0xEF, 0x6E, 0xB2, 0x6E, 0xAC, 0x6E, 0x97,
                     0x00, 0x16}));
    Bytes back(15);
    ASSERT_EQ(CProtPT01::Unstuff(std::span(wire).first(15), back), 9);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 9), frame);

    // A frame without escape-set bytes keeps its length; too small a destination is refused.
    const Bytes plain = {'M', 0x01, 0x02, 0x16};
    Bytes out(4, 0xEE);
    EXPECT_EQ(CProtPT01::Stuff(plain, out), 4);
    EXPECT_EQ(out, plain);
    // This buffer is one byte short of the 15 needed, so Stuff returns -1 and writes nothing, as
    // the 0xEE fill shows.
    Bytes small(14, 0xEE);
    EXPECT_EQ(CProtPT01::Stuff(frame, small), -1);
    EXPECT_EQ(small, Bytes(14, 0xEE));
    EXPECT_EQ(CProtPT01::Unstuff(frame, std::span(small).first(8)), -1);
}

// Each Wire result is compared byte for byte with a known request, and the marker and end byte
// appear unchanged at both ends. The 16-bit block case holds one escape pair (6E B2), so its
// 10-byte frame takes 11 bytes on the wire.
TEST(MeterFrameCodec, WorkedRequestsByteForByte) {
    struct Case {
        const char* what;
        Bytes wire;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"version, address 1", Wire('M', 1, 0x01, {}), {0x4D, 0xBF, 0xBF, 0xFF, 0xFF, 0xF6, 0x16}},
        {"block 0x36, address 1",
         Wire('M', 1, 0x02, {0x36}),
         {0x4D, 0xBF, 0x7F, 0xBF, 0xFF, 0xFE, 0x72, 0x27, 0x16}},
        {"16-bit block 0x0123, address 1",
         Wire('M', 1, 0x10, {0x23, 0x01}),
         {0x4D, 0xBF, 0xFB, 0x7F, 0xFF, 0xEA, 0x37, 0xBF, 0x6E, 0xB2, 0x16}},
        {"Tervi version, address 7",
         Wire('M', 7, 0x21, {}),
         {0x4D, 0x3E, 0xB7, 0xFF, 0xFF, 0x91, 0x16}},
        {"archive pointers, address 7",
         Wire('M', 7, 0x2E, {1, 0}),
         {0x4D, 0x3E, 0x74, 0x7F, 0xFF, 0x22, 0xBF, 0xFF, 0xCE, 0x16}},
        {"archive entry 0x12345678, address 7",
         Wire('M', 7, 0x2F, {2, 0x78, 0x56, 0x34, 0x12}),
         {0x4D, 0x3E, 0x34, 0xBE, 0xFF, 0x6E, 0xAC, 0x7F, 0xE1, 0x6A, 0xF2, 0x7B, 0x55, 0x16}},
        {"version answer, address 1",
         Wire('S', 1, 0x01, {0x15, 0x06, 0x09, 0x20, 0x21}),
         {0x53, 0xBF, 0xBF, 0xBE, 0xFF, 0x09, 0xBA, 0x7E, 0xBD, 0xF7, 0xB7, 0x9A, 0x16}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.wire, c.expected) << c.what;
    }
    // The plain frame before Scramble and Stuff, so a wrong wire result can be traced to either
    // step.
    EXPECT_EQ(Build('M', 1, 0x02, {0x36}),
              (Bytes{0x4D, 0x01, 0x02, 0x01, 0x00, 0x04, 0x36, 0x63, 0x16}));
}

TEST(MeterFrameCodec, MarkerAndEndAreNeverTransformedOrEscaped) {
    // Body bytes equal to the marker and the end byte before the transform.
    const Bytes wire = Wire('S', 'S', 0x16, {'M', 0x16, 'S'});
    // Address 'S', command 0x16 and data holding 'M', 0x16 and 'S' must all be transformed away. A
    // scan for 'S' and 0x16 on the wire then finds only the true edges, one of each.
    EXPECT_EQ(wire.front(), 'S');
    EXPECT_EQ(wire.back(), 0x16);
    EXPECT_EQ(std::count(wire.begin(), wire.end(), std::uint8_t{0x16}), 1);
    EXPECT_EQ(std::count(wire.begin(), wire.end(), std::uint8_t{'S'}), 1);
    EXPECT_EQ(Read(wire), Build('S', 'S', 0x16, {'M', 0x16, 'S'}));
}

TEST(MeterFrameCodec, EveryByteValueInEveryPositionRoundTrips) {
    // Ten positions (address, command and eight data bytes) times 256 values give 2560 frames,
    // each read back alone and inside noise.
    const Bytes base = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The noise puts an end byte and an 'M' (0x4D) before the frame and an 'S' after it, all of
    // which Extract must skip past.
    const Bytes noiseBefore = {0x00, 0x16, 0x4D};
    const Bytes noiseAfter = {0x53, 0x01};
    // Positions: address, command, each data byte.
    for (std::size_t position = 0; position < base.size() + 2; ++position) {
        for (int value = 0; value < 256; ++value) {
            const auto v = static_cast<std::uint8_t>(value);
            Bytes data = base;
            std::uint8_t address = 0x05;
            std::uint8_t command = 0x2F;
            if (position == 0) {
                address = v;
            } else if (position == 1) {
                command = v;
            } else {
                data[position - 2] = v;
            }
            const Bytes frame = Build('S', address, command, data);
            const Bytes wire = Wire('S', address, command, data);
            ASSERT_EQ(Read(wire), frame) << position << " " << value;
            Bytes noisy = noiseBefore;
            noisy.insert(noisy.end(), wire.begin(), wire.end());
            noisy.insert(noisy.end(), noiseAfter.begin(), noiseAfter.end());
            ASSERT_EQ(Read(noisy), frame) << position << " " << value;
            // Every built frame must also pass Check under the Plain rule, whatever values its
            // fields take.
            ASSERT_EQ(MeterFrame::Check(frame, MeterFrame::Rule::Plain).code, 0);
        }
    }
}

TEST(MeterFrameCodec, LongestAnswerEscapedInFull) {
    // Data bytes whose transform is in the escape set: the 520-byte block takes over 1024
    // bytes on the wire.
    const std::uint8_t escaping[] = {0x46, 0x5E, 0xA7, 0xB2, 0xBF, 0xCA};
    // With each of the 512 data bytes doubled, the data alone needs 1024 wire bytes, and
    // MaxStuffedLength(520) must still bound the total.
    Bytes data(512);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = escaping[i % std::size(escaping)];
    }
    const Bytes wire = Wire('S', 1, 0x02, data);
    EXPECT_GT(wire.size(), 1024U);
    EXPECT_LE(wire.size(), static_cast<std::size_t>(MeterFrame::MaxStuffedLength(520)));
    EXPECT_EQ(Read(wire), Build('S', 1, 0x02, data));
}

// ExtractFrame returns -1 when no 'S' is followed by a 0x16, 0 when the input already is one whole
// frame, and otherwise the count copied. It takes the first 'S' and stops at the next 0x16,
// skipping any 0x16 before it.
TEST(MeterFrameCodec, Extraction) {
    struct Case {
        const char* what;
        Bytes received;
        int expected;
        Bytes frame; // what lands in the destination
    };
    const std::vector<Case> cases = {
        {"the frame in place", {'S', 1, 2, 0x16}, 0, {}},
        {"noise around it", {0x00, 0x99, 'S', 1, 2, 0x16, 0x16, 'S'}, 4, {'S', 1, 2, 0x16}},
        {"end byte first", {0x16, 'S', 9, 0x16}, 3, {'S', 9, 0x16}},
        {"'S' only in the last place", {0x01, 0x16, 'S'}, -1, {}},
        {"no end byte after the 'S'", {0x16, 'S', 1, 2}, -1, {}},
        {"no 'S'", {0x01, 0x02, 0x16}, -1, {}},
        {"one byte", {'S'}, -1, {}},
        {"nothing", {}, -1, {}},
    };
    for (const auto& c : cases) {
        // Two spare bytes of 0xEE show that nothing past the copied frame is written.
        Bytes destination(c.received.size() + 2, 0xEE);
        EXPECT_EQ(CProtPT01::ExtractFrame(c.received, destination), c.expected) << c.what;
        const auto copied = static_cast<std::size_t>(std::max(c.expected, 0));
        EXPECT_EQ(Bytes(destination.begin(), destination.begin() + copied), c.frame) << c.what;
        // Nothing else is touched.
        EXPECT_TRUE(std::all_of(destination.begin() + copied, destination.end(),
                                [](std::uint8_t b) { return b == 0xEE; }))
            << c.what;
    }
    // A destination without room for the frame gets nothing.
    const Bytes received = {0x00, 'S', 1, 2, 3, 0x16};
    // The 5-byte frame does not fit in 3 bytes, so nothing at all is copied rather than a part of
    // it.
    Bytes small(3, 0xEE);
    EXPECT_EQ(CProtPT01::ExtractFrame(received, small), -1);
    EXPECT_EQ(small, Bytes(3, 0xEE));
}

TEST(MeterFrameCodec, EscapeBeforeTheEndTakesTheEndByte) {
    // An escape right before the end byte takes that byte as its second byte. This gives 0xE9 and
    // a 3-byte result without any end byte.
    const Bytes received = {'S', 0x01, 0x6E, 0x16};
    Bytes frame(4);
    ASSERT_EQ(CProtPT01::Unstuff(received, frame), 3);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 3), (Bytes{'S', 0x01, 0xE9}));
    // An escape as the marker or as the end byte is an ordinary byte.
    const Bytes edges = {0x6E, 0x01, 0x6E};
    ASSERT_EQ(CProtPT01::Unstuff(edges, frame), 3);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 3), edges);
}

// The codes are 0 valid, 1 header check, 2 data check and 3 end byte. Under Residue, a frame
// longer than 14 bytes must also carry a data check of zero: a wrong check gives the transfer
// text, and a right but nonzero one gives the data text. Frames of 14 bytes or fewer, and the
// Plain rule, accept a nonzero check.
TEST(MeterFrameCheck, ResultsAndTexts) {
    // A 14-byte frame (6 data bytes) and a 74-byte one whose data ends in its own CRC-8.
    const Bytes pointers = Build('S', 7, 0x2E, {1, 2, 3, 4, 5, 6});
    // Sixty-five bytes followed by their own CRC-8 make the CRC-8 over the whole data zero, so the
    // frame's check byte at offset 72 is 0. The same 66 bytes without that ending give a nonzero
    // check byte.
    Bytes entryData(65, 0x21);
    entryData.push_back(Crc8(entryData));
    const Bytes entry = Build('S', 7, 0x2F, entryData);
    ASSERT_EQ(entry.size(), 74U);
    ASSERT_EQ(entry[72], 0x00);
    Bytes plainData(66, 0x21);
    const Bytes entryWithoutResidue = Build('S', 7, 0x2F, plainData);
    ASSERT_NE(entryWithoutResidue[72], 0x00);

    auto spoiled = [](Bytes frame, std::size_t offset) {
        frame[offset] ^= 0x40;
        return frame;
    };
    const Bytes empty = Build('S', 1, 0x21, {});
    Bytes emptyWithLength = empty;
    // Byte 3 is set to 1 and byte 5, the header check over bytes 1 to 4, is recomputed. The header
    // then passes but promises data that the 7-byte frame lacks.
    emptyWithLength[3] = 0x01;
    emptyWithLength[5] = Crc8(std::span(emptyWithLength).subspan(1, 4));

    struct Case {
        const char* what;
        Bytes frame;
        MeterFrame::Rule rule;
        int code;
        const char* text;
    };
    using enum MeterFrame::Rule;
    const std::vector<Case> cases = {
        {"valid", pointers, Plain, 0, nullptr},
        {"valid, residue", entry, Residue, 0, nullptr},
        {"no data: only the header and end byte count", empty, Plain, 0, nullptr},
        {"header check", spoiled(pointers, 5), Plain, 1, MeterFrame::kHeaderText},
        {"address under the header check", spoiled(pointers, 1), Residue, 1,
         MeterFrame::kHeaderText},
        {"data check", spoiled(pointers, 12), Plain, 2, MeterFrame::kDataText},
        {"data check, residue", spoiled(entry, 20), Residue, 2, MeterFrame::kTransferText},
        {"end byte", spoiled(pointers, 13), Plain, 3, MeterFrame::kEndText},
        {"right but not zero over 14 bytes", entryWithoutResidue, Residue, 2,
         MeterFrame::kDataText},
        {"right but not zero, older family", entryWithoutResidue, Plain, 0, nullptr},
        {"right, not zero, 14 bytes", pointers, Residue, 0, nullptr},
        {"right, not zero, 10 bytes", Build('S', 7, 0x21, {5, 2}), Residue, 0, nullptr},
        // The data check sits by the frame's length: a 7-byte frame with a length field.
        {"length field without data", emptyWithLength, Plain, 2, MeterFrame::kDataText},
        {"too short for a header", Bytes{'S', 1, 2, 3, 4, 0x16}, Plain, 1, MeterFrame::kHeaderText},
        {"nothing", Bytes{}, Residue, 1, MeterFrame::kHeaderText},
    };
    for (const auto& c : cases) {
        const auto result = MeterFrame::Check(c.frame, c.rule);
        EXPECT_EQ(result.code, c.code) << c.what;
        if (c.text == nullptr) {
            EXPECT_EQ(result.text, nullptr) << c.what;
        } else {
            EXPECT_STREQ(result.text, c.text) << c.what;
        }
        // The protocol's checks show the same text once in a box.
        testsupport::MessageBoxRecorder boxes;
        const int shown = c.rule == Residue ? CProtPT01::CheckFrameResidue(c.frame)
                                            : CProtPT01::CheckFrame(c.frame);
        EXPECT_EQ(shown, c.code) << c.what;
        if (c.text == nullptr) {
            EXPECT_EQ(boxes.Count(), 0U) << c.what;
        } else {
            ASSERT_EQ(boxes.Count(), 1U) << c.what;
            EXPECT_EQ(boxes.Calls()[0].text, QString::fromUtf8(c.text)) << c.what;
            // Only the button bits of the box type are compared, and they must be Ok.
            EXPECT_EQ(boxes.Calls()[0].type & platform::mb::ButtonMask, platform::mb::Ok);
        }
    }
    // The full texts are compared as decoded UTF-8, which catches a wrong encoding of the accented
    // letters as well as a changed wording.
    EXPECT_EQ(QString::fromUtf8(MeterFrame::kHeaderText),
              QStringLiteral("Błąd crc nagłówka.\nBłąd komunikacji."));
    EXPECT_EQ(QString::fromUtf8(MeterFrame::kDataText),
              QStringLiteral("Błąd crc danych.\nBłąd komunikacji."));
    EXPECT_EQ(QString::fromUtf8(MeterFrame::kTransferText),
              QStringLiteral("Błąd crc transmisji danych.\nBłąd komunikacji."));
    EXPECT_EQ(QString::fromUtf8(MeterFrame::kEndText),
              QStringLiteral("Błąd znaku końca ramki.\nBłąd komunikacji."));
}
