/*
 * Runs the ZRM reader's steps against a simulated meter reached over loopback TCP. Each test first
 * sets the meter's memory through SetMemory: the version bytes plus numbered blocks (0x21 bounds,
 * 0x36 parameters, 0x37 pointers). It then builds a fresh reader with TcpReader and calls one
 * step. IdentifyZRM fills the version text, date text and memory variant that the later steps
 * depend on. The pointer and units steps run on an open link, so those tests open it first.
 * Message boxes are recorded rather than shown, so tests count them.
 */
#include "tests/archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

using namespace archivetest;
using sim::MeterFamily;
namespace zrm = sim::zrm;

namespace {

class ZrmReader : public ::testing::Test {
protected:
    // Version and extra blocks are written inside one EditMemory call. The version byte reads as
    // its two hex digits with a point, so 0x62 becomes "6.2".
    void SetMemory(std::uint8_t version, const std::function<void(sim::MeterMemory&)>& more = {}) {
        meter.meter.EditMemory([&](sim::MeterMemory& m) {
            m.version = zrm::VersionData(version);
            if (more) {
                more(m);
            }
        });
    }

    // Member order matters: the store is built from dir.Path(), so dir must be declared first and
    // outlive it.
    testsupport::ScopedWorkDir dir;
    ScopedArchiveStore store{dir.Path()};
    testsupport::MessageBoxRecorder boxes;
    TcpMeter meter{MeterFamily::Zrm};
};

// The variant depends only on the version text. For example, "6.1" is variant 1 but "6.2" is
// variant 2, and "4.2" is 3 but "4.7" is unknown. Every unknown version, including an empty one,
// returns -1 and raises exactly one box.
TEST_F(ZrmReader, VariantByFirmwareVersion) {
    struct Case {
        const char* version;
        int variant;
    };
    const Case cases[] = {{"1.0", 1}, {"9.5", 1}, {"6.1", 1},  {"6.2", 2},  {"1.8", 3}, {"4.2", 3},
                          {"2.0", 4}, {"4.9", 4}, {"4.7", -1}, {"3.0", -1}, {"", -1}};
    auto reader = TcpReader(meter);
    for (const auto& c : cases) {
        // Clearing the recorder on each pass makes the box count apply to this case alone.
        boxes.Clear();
        reader->m_versionText = QString::fromLatin1(c.version);
        reader->m_dateText = QStringLiteral("15-06-2009");
        EXPECT_EQ(reader->SelectMemoryVariant(), c.variant) << c.version;
        EXPECT_EQ(reader->m_memoryVariant, c.variant) << c.version;
        EXPECT_EQ(boxes.Count(), c.variant < 0 ? 1U : 0U) << c.version;
    }
    // The last case has an empty version, so the text shows two spaces where the version would
    // stand.
    EXPECT_EQ(boxes.Texts().back(), QStringLiteral("Wersja  z 15-06-2009 nieznana"));
}

// Identification must clear a leftover archive-end flag and leave the link connected. The
// disconnect after CloseLink is awaited because it is not seen at once.
TEST_F(ZrmReader, IdentifiesTheMeterAndKeepsTheLinkOpen) {
    SetMemory(0x62);
    auto reader = TcpReader(meter);
    reader->m_archiveEnd = true;
    EXPECT_EQ(reader->IdentifyZRM(kMeterAddress), 0);
    EXPECT_FALSE(reader->m_archiveEnd);
    EXPECT_EQ(reader->m_versionText, QStringLiteral("6.2"));
    EXPECT_EQ(reader->m_dateText, QStringLiteral("15-06-2009"));
    EXPECT_EQ(reader->m_memoryVariant, 2);
    EXPECT_TRUE(meter.device.IsConnected());
    reader->CloseLink();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !meter.device.IsConnected(); }));
}

// An unknown version is not an identification failure: the result is still 0, only the variant is
// -1 and one box is shown.
TEST_F(ZrmReader, UnknownVersionStillIdentifies) {
    SetMemory(0x30);
    auto reader = TcpReader(meter);
    EXPECT_EQ(reader->IdentifyZRM(kMeterAddress), 0);
    EXPECT_EQ(reader->m_memoryVariant, -1);
    ASSERT_EQ(boxes.Count(), 1U);
    EXPECT_EQ(boxes.Texts()[0], QStringLiteral("Wersja 3.0 z 15-06-2009 nieznana"));
}

// The box recorder is not cleared between steps. The count of 0 after the echo and no-answer
// errors, then 1 after the frame error, shows that only a bad data check raises a box. A refused
// connection fails with -1, and the same -1 is kept as the last status.
TEST_F(ZrmReader, IdentificationFailures) {
    {
        const sim::RefusingPort refused;
        CArchiwumZRMIII reader(SerialFor(), TcpFor(refused.Port()), kLinkTcp);
        EXPECT_EQ(reader.IdentifyZRM(kMeterAddress), -1);
        EXPECT_EQ(reader.m_lastStatus, -1);
    }
    SetMemory(0x62);
    meter.meter.SetMode(sim::MeterMode::WrongAddress);
    EXPECT_EQ(TcpReader(meter)->IdentifyZRM(kMeterAddress), PT_ERR_ECHO);
    meter.meter.SetMode(sim::MeterMode::Silent);
    EXPECT_EQ(TcpReader(meter)->IdentifyZRM(kMeterAddress), PT_ERR_NO_ANSWER);
    EXPECT_EQ(boxes.Count(), 0U);
    meter.meter.SetMode(sim::MeterMode::WrongDataCheck);
    EXPECT_EQ(TcpReader(meter)->IdentifyZRM(kMeterAddress), PT_ERR_FRAME);
    EXPECT_EQ(boxes.Count(), 1U);
}

// Variants 1 and 2 share the same counts, and variant 3 differs only in its yearly count of 8.
// Variant 4's counts are expected from the bounds block. An unknown version returns -1 and leaves
// all four counts at zero.
TEST_F(ZrmReader, RangesByVariant) {
    struct Case {
        std::uint8_t version;
        int result;
        std::array<int, 4> counts;
    };
    const Case cases[] = {
        {0x10, 0, {52, 64, 26, 16}},     {0x62, 0, {52, 64, 26, 16}}, {0x18, 0, {52, 64, 26, 8}},
        {0x21, 0, {300, 600, 1598, 16}}, {0x30, -1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SetMemory(c.version, [](sim::MeterMemory& m) {
            // The same bounds block is present in every case, so only the version changes the
            // counts.
            m.blocks[0x21] = zrm::BoundsBlock({0, 10, 300, 320, 900, 1000});
        });
        auto reader = TcpReader(meter);
        EXPECT_EQ(reader->ReadRangesZRM(kMeterAddress), c.result) << int(c.version);
        const CZakresyArchiwum& r = reader->m_ranges;
        EXPECT_EQ((std::array<int, 4>{r.hourlyCount, r.dailyCount, r.monthlyCount, r.yearlyCount}),
                  c.counts)
            << int(c.version);
        if (c.result == 0) {
            // A successful ranges read closes its link.
            EXPECT_TRUE(testsupport::WaitUntil([&] { return !meter.device.IsConnected(); }));
        }
    }
}

// Variant four fails with the no-answer status when the meter has no 0x21 block, and its hourly
// count stays 0.
TEST_F(ZrmReader, RangesOfVariantFourNeedTheBoundsBlock) {
    SetMemory(0x21);
    auto reader = TcpReader(meter);
    EXPECT_EQ(reader->ReadRangesZRM(kMeterAddress), PT_ERR_NO_ANSWER);
    EXPECT_EQ(reader->m_ranges.hourlyCount, 0);
}

// The block is built with fixed daily, monthly and yearly pointers, and its first byte is then
// overwritten with 0x42. With no slot filled, slot 0 is taken and its hourly pointer reads 0x0042,
// which includes that byte. With four slots filled, the last one (slot 3) supplies both the
// pointer and the three counters.
TEST_F(ZrmReader, PointerBlockTakesTheNewestSlot) {
    struct Case {
        const char* what;
        std::vector<zrm::PointerSlot> slotList;
        std::uint16_t hourly;
        std::array<std::uint32_t, 3> counters;
    };
    const Case cases[] = {
        {"every slot empty: slot 0", {}, 0x0042, {0, 0, 0}},
        {"slots 0 to 3 filled: slot 3",
         {{0x1000, {1, 2, 3}},
          {0x1100, {4, 5, 6}},
          {0x1200, {7, 8, 9}},
          {0x9A80, {12345678, 90, 99999999}}},
         0x9A80,
         {12345678, 90, 99999999}},
    };
    for (const auto& c : cases) {
        SetMemory(0x62, [&](sim::MeterMemory& m) {
            m.blocks[0x37] = zrm::PointerBlock(c.slotList, 0x8000, 0x9000, 0xF000);
            m.blocks[0x37][0] = 0x42;
        });
        auto reader = TcpReader(meter);
        ASSERT_EQ(reader->m_protocol.m_link.Open(), 0);
        ASSERT_EQ(reader->ReadPointerBlockZRM(kMeterAddress), 0) << c.what;
        EXPECT_EQ(reader->m_newestHourly, c.hourly) << c.what;
        EXPECT_EQ(reader->m_newestDaily, 0x8000);
        EXPECT_EQ(reader->m_newestMonthly, 0x9000);
        EXPECT_EQ(reader->m_newestYearly, 0xF000);
        EXPECT_EQ(reader->m_slotCounters.counters, c.counters) << c.what;
        EXPECT_EQ(reader->m_slotCounters.firstByte, 0x42) << c.what;
    }
}

// A 37-byte block is rejected with the same no-answer status as a missing one.
TEST_F(ZrmReader, ShortPointerBlockIsNoPointerBlock) {
    SetMemory(0x62, [](sim::MeterMemory& m) { m.blocks[0x37] = sim::Bytes(37, 0x11); });
    auto reader = TcpReader(meter);
    ASSERT_EQ(reader->m_protocol.m_link.Open(), 0);
    EXPECT_EQ(reader->ReadPointerBlockZRM(kMeterAddress), PT_ERR_NO_ANSWER);
}

// The parameter block's flag and five unit codes give eleven unit texts, the long-layout flag and
// nine scales. Flags 0x80 and 1 give long layout 1, and 0 gives 0. Units 9 and 10 are "m3/h" and
// "'C" in every case. A code with no unit gives "?".
TEST_F(ZrmReader, UnitsAndScalesByUnitCode) {
    struct Case {
        std::uint8_t flag;
        std::array<std::uint8_t, 5> codes;
        std::array<const char*, 11> units;
        std::uint8_t longLayout;
        std::array<double, 9> scales; // A1 A2 C1 C2 C3 B1 C1 B2 C2
    };
    const Case cases[] = {
        {0x80,
         {9, 0, 1, 3, 5},
         {"kWh", "GJ", "m3", "m3", "m3", "m3", "m3", "kW", "?", "m3/h", "'C"},
         1,
         {0.1, 1.0, 0.001, 0.01, 0.1, 0.01, 0.001, 1.0, 1.0}},
        {0,
         {13, 15, 7, 11, 16},
         {"MWh", "MWh", "m3", "MWh", "m3", "kWh", "?", "MW", "MW", "m3/h", "'C"},
         0,
         {0.01, 0.1, 1.0, 1.0, 1.0, 0.001, 0.1, 0.01, 1.0}},
        {1,
         {10, 3, 13, 9, 15},
         {"?", "GJ", "m3", "m3", "MWh", "kWh", "MWh", "?", "kW", "m3/h", "'C"},
         1,
         {1.0, 0.01, 0.01, 0.1, 0.1, 1.0, 1.0, 0.1, 0.01}},
    };
    for (const auto& c : cases) {
        SetMemory(0x62, [&](sim::MeterMemory& m) {
            m.blocks[0x36] = zrm::ParameterBlock(c.flag, c.codes);
        });
        auto reader = TcpReader(meter);
        ASSERT_EQ(reader->m_protocol.m_link.Open(), 0);
        ASSERT_EQ(reader->ReadUnitsZRM(kMeterAddress), 0);
        for (int i = 0; i < 11; ++i) {
            EXPECT_EQ(reader->m_units.Unit(i), QString::fromLatin1(c.units[i])) << i;
        }
        EXPECT_EQ(reader->m_units.longLayout, c.longLayout);
        // The expected scales are listed in the order of these fields.
        const std::array<double, 9> scales = {
            reader->m_scaleA1,       reader->m_scaleA2,       reader->m_scaleCounter1,
            reader->m_scaleCounter2, reader->m_scaleCounter3, reader->m_scaleB1,
            reader->m_scaleC1,       reader->m_scaleB2,       reader->m_scaleC2};
        EXPECT_EQ(scales, c.scales) << int(c.codes[0]);
    }
}

// ReadMeterInfoZRM runs on a link left open by IdentifyZRM. It copies the newest slot's counters
// and overwrites units that already hold text. ReadMeterInfoV4 keeps the six bounds as given and
// sets the temperature unit.
TEST_F(ZrmReader, MeterInfoCopiesCountersAndUnits) {
    SetMemory(0x62, [](sim::MeterMemory& m) {
        m.blocks[0x37] = zrm::PointerBlock({{0x9A00, {11, 22, 33}}}, 0, 0, 0);
        m.blocks[0x36] = zrm::ParameterBlock(1, {1, 1, 1, 1, 1});
        m.blocks[0x21] = zrm::BoundsBlock({0, 2, 28, 30, 64, 100});
    });
    auto reader = TcpReader(meter);
    ASSERT_EQ(reader->IdentifyZRM(kMeterAddress), 0);
    MeterInfoZRM info;
    CJednostkiLicznika units;
    units.energyUnit2 = QStringLiteral("old");
    EXPECT_EQ(reader->ReadMeterInfoZRM(kMeterAddress, info, units), 0);
    EXPECT_EQ(info.counters, (std::array<std::uint32_t, 3>{11, 22, 33}));
    EXPECT_EQ(units.energyUnit1, QStringLiteral("GJ"));
    EXPECT_EQ(units.energyUnit2, QStringLiteral("GJ"));
    EXPECT_EQ(units.longLayout, 1);

    CJednostkiLicznika v4;
    EXPECT_EQ(reader->ReadMeterInfoV4(kMeterAddress, v4), 0);
    EXPECT_EQ(reader->m_boundsV4, (std::array<std::uint16_t, 6>{0, 2, 28, 30, 64, 100}));
    EXPECT_EQ(v4.temperatureUnit, QStringLiteral("'C"));

    // Without its parameter block the information step fails with the meter's status.
    meter.meter.EditMemory([](sim::MeterMemory& m) { m.blocks.erase(0x36); });
    EXPECT_EQ(reader->ReadMeterInfoZRM(kMeterAddress, info, units), PT_ERR_NO_ANSWER);
    EXPECT_EQ(reader->m_lastStatus, PT_ERR_NO_ANSWER);
}

} // namespace
