// The segment read, the model of every exported operation: over the serial port and TCP.

#include "LibTestSupport.h"

#include <gtest/gtest.h>

#include <array>

using namespace libtest;
using Op = LineRecorder::Op;

namespace {

sim::TerviLibMemory SampleMemory() {
    sim::TerviLibMemory memory;
    memory.segmentA = {1, 2, -3, 0x1234, 0x00012345, 7, 8, 1, 9};
    for (int i = 0; i < 16; ++i) {
        memory.segmentB1[static_cast<std::size_t>(i)] = i < 12 ? 1000 * i : (i % 2 == 0 ? 2 : 0);
        memory.segmentB2[static_cast<std::size_t>(i)] = i + 1;
    }
    return memory;
}

} // namespace

TEST(SegmentRecv, ReadsAllThreeSegmentsOverTheSerialPort) {
    MeterBench bench;
    bench.meter.SetMemory(SampleMemory());
    std::array<int, 9> a{};
    std::array<int, 16> b1{};
    std::array<int, 16> b2{};
    ASSERT_EQ(libTerviSegmentRecv(a.data(), b1.data(), b2.data()), 0);
    EXPECT_EQ(a, SampleMemory().segmentA);
    EXPECT_EQ(b1, SampleMemory().segmentB1);
    EXPECT_EQ(b2, SampleMemory().segmentB2);
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(bench.meter.Commands(), (std::vector<std::uint8_t>{0x2A, 0x2C, 0x2C}));
    EXPECT_EQ(RequestsWith(bench.meter, 0x2C), (std::vector<sim::Bytes>{{1}, {2}}));
    // A 5 ms pause before each B segment, none before A.
    const auto pauses = bench.pauses.Pauses();
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].ms, 5);
    EXPECT_EQ(pauses[0].requestsBefore, 1u);
    EXPECT_EQ(pauses[1].requestsBefore, 2u);
    // The port was set up as asked: 9600 baud, no parity, DTR and RTS on.
    const auto entries = bench.line->Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].op, Op::Configure);
    EXPECT_EQ(entries[0].baudRate, 9600);
    EXPECT_EQ(entries[0].parity, tervik::Parity::None);
    EXPECT_EQ(bench.line->Count(Op::RaiseModemLines), 1u);
    EXPECT_EQ(bench.line->Count(Op::BreakOn), 0u);
}
