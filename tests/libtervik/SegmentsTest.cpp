// The meter object's parameter segments: fields by width tables, short and faulty replies,
// writes with the meter's refusals, verification.

#include "LibTestSupport.h"
#include "libtervik/LibraryState.h"
#include "libtervik/LibraryTexts.h"

#include <gtest/gtest.h>

#include <array>

using namespace libtest;
using sim::Bytes;
using tervik::CLicznik;

namespace {

// bench is declared before meter, so the bench is built first and destroyed last, after meter.
// SetUp opens meter over the serial line and copies the library settings into it.
class LibSegments : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(meter.OpenSerial(), 0);
        tervik::CopySettings(meter);
    }
    void TearDown() override { meter.Close(); }

    void ReplyData(std::uint8_t command, Bytes data) {
        // The planned reply carries exactly the given data, so each case sets the reply bytes
        // itself.
        bench.meter.Plan(command, {.data = std::move(data), .applyWrite = false});
    }

    MeterBench bench;
    CLicznik meter;
};

// The bytes count up from 1, so Sequence(4) gives 01 02 03 04.
Bytes Sequence(std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i + 1));
    }
    return bytes;
}

} // namespace

TEST_F(LibSegments, SegmentAFieldsAreBigEndianByTheirWidths) {
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        m.segmentA = {0x01020304, -2, 3, 0xBEEF, 0x00000905, 0x1234, 5, 1, 0xFF};
    });
    std::array<int, 9> a{};
    int fields = -1;
    int shortReply = -1;
    ASSERT_EQ(meter.ReadSegment("A", a.data(), &fields, &shortReply), 0);
    // A field written as 0x00000905 comes back as 0x905.
    EXPECT_EQ(a, (std::array<int, 9>{0x01020304, -2, 3, 0xBEEF, 0x905, 0x1234, 5, 1, 0xFF}));
    EXPECT_EQ(fields, 9);
    EXPECT_EQ(shortReply, 0);
    EXPECT_EQ(bench.meter.Received().back().frame.data, Bytes{}) << "the A read carries no data";
}

TEST_F(LibSegments, ReplyLengthsDecideWhatIsParsed) {
    struct Case {
        std::size_t bytes;
        int result;
        int fields;
        int shortReply;
    };
    // The cases: 24 bytes is the full form with 9 fields, and 10 bytes the short form with 9
    // fields. Twelve bytes give three 4-byte fields, 13 and 30 bytes are bad frames, and 0 bytes
    // succeeds with no fields.
    const Case cases[] = {
        {24, 0, 9, 0}, {10, 0, 9, 1}, {12, 0, 3, 0}, {13, -9, 0, 0}, {30, -9, 0, 0}, {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ReplyData(0x2A, Sequence(c.bytes));
        std::array<int, 9> a;
        a.fill(77);
        int fields = -1;
        int shortReply = -1;
        EXPECT_EQ(meter.ReadSegment("A", a.data(), &fields, &shortReply), c.result) << c.bytes;
        EXPECT_EQ(fields, c.fields) << c.bytes;
        EXPECT_EQ(shortReply, c.shortReply) << c.bytes;
        if (c.bytes == 10) {
            // The 10 bytes split as 4 + 2 + 2 + 1 + 1 into fields 4 to 8, so 0x0506 is built from
            // bytes 5 and 6.
            EXPECT_EQ(a, (std::array<int, 9>{-1, -1, -1, -1, 0x01020304, 0x0506, 0x0708, 9, 10}));
        }
        if (c.bytes == 12) {
            // Fields 3 to 8 keep their fill value of 77, because nothing was parsed into them.
            EXPECT_EQ(a, (std::array<int, 9>{0x01020304, 0x05060708, 0x090A0B0C, 77, 77, 77, 77, 77,
                                             77}));
        }
        if (c.bytes == 0) {
            EXPECT_EQ(a[0], 77) << "a reply without data writes no field";
        }
        if (c.result == -9) {
            EXPECT_EQ(LastError(), W1250("Pobranie segmentu: Zła ramka odpowiedzi!"));
        }
    }
}

TEST_F(LibSegments, SegmentNamesAreExact) {
    std::array<int, 16> values{};
    // Segment names are case-sensitive, so "a" is refused with -6 before anything is sent.
    EXPECT_EQ(meter.ReadSegment("a", values.data(), nullptr, nullptr), -6);
    EXPECT_EQ(LastError(), W1250("Pobranie segmentu: Błędny parametr!"));
    EXPECT_EQ(meter.WriteSegment("B3", values.data()), -6);
    EXPECT_EQ(LastError(), W1250("Zapis danych konfiguracyjnych: Błędny parametr!"));
    EXPECT_TRUE(bench.meter.Received().empty());
}

TEST_F(LibSegments, SegmentB1AndB2AreAskedForByNumber) {
    bench.meter.EditMemory([](sim::TerviLibMemory& m) {
        m.segmentB1[0] = -7;
        m.segmentB1[15] = 2;
        m.segmentB2[13] = 0x8001;
        m.segmentB2[14] = 9;
    });
    std::array<int, 16> b1{};
    std::array<int, 16> b2{};
    ASSERT_EQ(meter.ReadSegment("B1", b1.data(), nullptr, nullptr), 0);
    ASSERT_EQ(meter.ReadSegment("B2", b2.data(), nullptr, nullptr), 0);
    EXPECT_EQ(b1[0], -7);
    EXPECT_EQ(b1[15], 2);
    // 0x8001 comes back as 32769, not as a negative value.
    EXPECT_EQ(b2[13], 0x8001) << "a 2-byte field comes back unsigned";
    EXPECT_EQ(b2[14], 9);
    EXPECT_EQ(RequestsWith(bench.meter, 0x2C), (std::vector<Bytes>{{1}, {2}}));
}

TEST_F(LibSegments, FailedSendOrReceiveOfASegmentRead) {
    // The new settings take effect only after they are copied into meter and the port is reopened.
    bench.Configure(0, 1, 1, 0, kSilenceMs);
    tervik::CopySettings(meter);
    meter.Close();
    ASSERT_EQ(meter.OpenSerial(), 0);
    bench.meter.Plan(0x2A, {.silent = true});
    std::array<int, 9> a{};
    EXPECT_EQ(meter.ReadSegment("A", a.data(), nullptr, nullptr), -8);
    EXPECT_EQ(LastError(), W1250("Pobranie segmentu: Błąd odebrania odpowiedzi!"));
    meter.Close();
    // On a closed port the send fails, which gives -7, unlike the -8 of a missing reply.
    EXPECT_EQ(meter.ReadSegment("A", a.data(), nullptr, nullptr), -7) << "the port is closed";
    EXPECT_EQ(LastError(), W1250("Pobranie segmentu: Błąd wysłania polecenia!"));
}

TEST_F(LibSegments, WritingSegmentB2SendsItsNumberAndBigEndianFields) {
    std::array<int, 16> b2{};
    b2[0] = 0x1234;
    b2[7] = 300; // a 1-byte field keeps its low byte
    b2[15] = 0x7FFF;
    ASSERT_EQ(meter.WriteSegment("B2", b2.data()), 0);
    const auto writes = RequestsWith(bench.meter, 0x2B);
    ASSERT_EQ(writes.size(), 1u);
    const Bytes& data = writes[0];
    // 27 bytes: one segment-number byte, followed by 26 bytes of fields.
    ASSERT_EQ(data.size(), 27u);
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(data[1], 0x12);
    EXPECT_EQ(data[2], 0x34);
    EXPECT_EQ(data[15], 0x2C) << "the eighth field, the first of 1 byte, at offset 1 + 14";
    // The last field takes two bytes, at offsets 25 and 26.
    EXPECT_EQ(data[25], 0x7F);
    EXPECT_EQ(data[26], 0xFF);
    // The value 300 does not fit its field: the read-back differs.
    EXPECT_EQ(meter.VerifySegment("B2", b2.data()), -2);
    EXPECT_EQ(LastError(),
              W1250("Weryfikacja danych zapisanych do segmentu B2:\r\nBłąd weryfikacji danych"));
    b2[7] = 0x2C;
    // The marker shows that a successful verification clears the text.
    tervik::g_lastError = "marker";
    EXPECT_EQ(meter.VerifySegment("B2", b2.data()), 0);
    EXPECT_EQ(LastError(), "") << "a verification that succeeds empties the text";
}

TEST_F(LibSegments, WriteRepliesOfTheMeter) {
    struct Case {
        Bytes reply;
        int result;
        std::string text; // the last-error text after the write
    };
    const std::string prefix = W1250("Zapis danych konfiguracyjnych: ");
    // Only the exact two-byte replies EF 01 and EF 02 count as refusals. Every other reply shown,
    // including EF 03, a lone EF and a three-byte EF 01 00, counts as a success and leaves the
    // text untouched.
    const Case cases[] = {
        {{0xEF, 0x01}, 1, prefix + W1250("Brak dostępu do licznika, dane zabezpieczone zworką!")},
        {{0xEF, 0x02}, 2, prefix + W1250("Błąd zapisu do Flash!")},
        {{0xEF, 0x03}, 0, "before"},
        {{0xEF}, 0, "before"},
        {{0xEF, 0x01, 0x00}, 0, "before"},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0, "before"},
    };
    std::array<int, 9> a{};
    for (const auto& c : cases) {
        tervik::g_lastError = "before";
        ReplyData(0x29, c.reply);
        EXPECT_EQ(meter.WriteSegment("A", a.data()), c.result) << c.reply.size();
        EXPECT_EQ(LastError(), c.text) << c.reply.size();
    }
}

TEST_F(LibSegments, VerificationAfterAShortReplyComparesTheFieldsThatCame) {
    std::array<int, 9> written = {0x01020304, 0x05060708, 0x090A0B0C, 1, 2, 3, 4, 5, 6};
    ReplyData(0x2A, Sequence(12));
    // Only fields 0 to 2 came back, and they match; written[3] onwards is not compared.
    EXPECT_EQ(meter.VerifySegment("A", written.data()), 0);
    ReplyData(0x2A, Sequence(13));
    EXPECT_EQ(meter.VerifySegment("A", written.data()), -1);
    EXPECT_EQ(LastError(), W1250("Weryfikacja danych zapisanych do segmentu A:\r\nPobranie "
                                 "segmentu: Zła ramka odpowiedzi!"));
    // After a short reply fields 0 to 3 verify only against -1.
    ReplyData(0x2A, Sequence(10));
    // The short form returns -1 for fields 0 to 3, which do not match the written values.
    EXPECT_EQ(meter.VerifySegment("A", written.data()), -2);
    std::array<int, 9> shortForm = {-1, -1, -1, -1, 0x01020304, 0x0506, 0x0708, 9, 10};
    ReplyData(0x2A, Sequence(10));
    EXPECT_EQ(meter.VerifySegment("A", shortForm.data()), 0);
}

TEST_F(LibSegments, WriteWakesTheMeterFirstWhenAsked) {
    // With the wake flag set, a write sends a break first, while a read sends none.
    meter.SetWakeFlag(1);
    std::array<int, 9> a{};
    ASSERT_EQ(meter.WriteSegment("A", a.data()), 0);
    EXPECT_EQ(bench.meter.BreakCount(), 1u);
    std::array<int, 9> read{};
    ASSERT_EQ(meter.ReadSegment("A", read.data(), nullptr, nullptr), 0);
    EXPECT_EQ(bench.meter.BreakCount(), 1u) << "a segment read wakes nothing";
}

TEST(LibMeterLink, TcpWaitFollowsTheLibraryTimeOut) {
    sim::TerviLibSim model;
    sim::TcpDevice device(model);
    const std::string address = "127.0.0.1:" + std::to_string(device.Port());
    // The library time-out is 1500 ms.
    libTerviTcpipSet(address.c_str(), 1, 1, 0, 0, 1500);
    CLicznik meter;
    ASSERT_EQ(meter.OpenTcp(address), 0);
    EXPECT_EQ(meter.Connection().TcpWaitSeconds(), 1);
    // The 1500 ms are split into 1 whole second and 500000 microseconds.
    EXPECT_EQ(meter.Connection().TcpWaitMicroseconds(), 500000);
    EXPECT_EQ(meter.Close(), 0);
    EXPECT_FALSE(meter.Connection().IsConnected());
    // An address with no port part gives 1 from OpenTcp.
    EXPECT_EQ(meter.OpenTcp("127.0.0.1"), 1);
}

TEST(LibMeterLink, SerialOpenNamesThePortAfterTheSettings) {
    MeterBench bench;
    CLicznik meter;
    ASSERT_EQ(meter.OpenSerial(), 0);
    // The port name is built from the COM number in the bench's settings.
    EXPECT_EQ(meter.PortName(), "COM3");
    EXPECT_EQ(meter.Connection().Type(), tervik::LinkType::Serial);
    EXPECT_EQ(meter.Close(), 0);
    EXPECT_FALSE(meter.Connection().IsPortOpen());
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
}
