/*
 * Tests ReadUnitsTervi through the library bound by tervilib::Bind, and tests MeterAccessLock with
 * its busy text. The fixture loads a module by path and drives it through exported control
 * functions: reset, a recorded call log, preset segment answers, preset results and delays. Each
 * unit test checks the logged call lines together with the units written into CJednostkiLicznika.
 * The MeterAccess tests check that only one lock holder exists at a time and that ownership moves
 * with the lock object.
 */
#include "archive/MeterAccess.h"
#include "archive/TerviLibrary.h"
#include "tests/archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace archivetest;

namespace {

// The stand-in library, loaded by path and bound for the test.
class TerviUnits : public ::testing::Test {
protected:
    // The reset comes before binding, so every test starts with an empty log and default results.
    // The preset units are fields that ReadUnitsTervi is expected to leave alone.
    void SetUp() override {
        module = platform::LoadModule(QStringLiteral(HABITRA_STUB_TERVIK));
        ASSERT_NE(module, nullptr);
        Control<void (*)()>("stubTerviReset")();
        tervilib::Bind(module);
        units.energyUnit2 = QStringLiteral("second");
        units.volumeUnit = QStringLiteral("volume");
        units.powerUnit2 = QStringLiteral("power 2");
        units.longLayout = 1;
    }
    void TearDown() override {
        // Unbinding comes before freeing, so no bound function pointer outlives the module.
        tervilib::Bind(nullptr);
        platform::FreeModule(module);
    }

    // Control looks up an exported symbol by name and casts it to Fn. The caller must give the
    // real signature.
    template <class Fn> Fn Control(const char* name) {
        return reinterpret_cast<Fn>(platform::ModuleSymbol(module, name));
    }
    std::string Log() { return Control<const char* (*)()>("stubTerviLog")(); }
    // Sets the result code and the two arrays (9 and 16 ints) that the module's segment read hands
    // back.
    void Segments(int result, std::array<int, 9> a, std::array<int, 16> b1) {
        Control<void (*)(int, const int*, const int*)>("stubTerviSetSegments")(result, a.data(),
                                                                               b1.data());
    }
    // b1[12..15] are the codes behind counterUnit1..4. Code 2 gives Wh, while 0 and 1 give l.
    static std::array<int, 16> InputCodes(int c1, int c2, int c3, int c4) {
        std::array<int, 16> b1{};
        b1[12] = c1;
        b1[13] = c2;
        b1[14] = c3;
        b1[15] = c4;
        return b1;
    }
    // a[7] is the energy code. 0 gives kWh, 1 gives GJ, and 2 or any other value gives Gcal.
    static std::array<int, 9> EnergyCode(int code) {
        std::array<int, 9> a{};
        a[7] = code;
        return a;
    }
    // These are fields a unit read never writes, plus the three units it always sets to fixed
    // texts.
    void ExpectUntouchedAndFixed() {
        EXPECT_EQ(units.energyUnit2, QStringLiteral("second"));
        EXPECT_EQ(units.volumeUnit, QStringLiteral("volume"));
        EXPECT_EQ(units.powerUnit2, QStringLiteral("power 2"));
        EXPECT_EQ(units.longLayout, 1);
        EXPECT_EQ(units.powerUnit1, QStringLiteral("kW"));
        EXPECT_EQ(units.flowUnit, QStringLiteral("m3/h"));
        EXPECT_EQ(units.temperatureUnit, QStringLiteral("C"));
    }

    platform::ModuleHandle module = nullptr;
    CJednostkiLicznika units;
};

TEST_F(TerviUnits, SerialSettingsAndUnitTexts) {
    // Baud index 3 is logged as 2400, parity index 2 as N, and the answer timeout 150 appears as
    // the last field.
    Segments(0, EnergyCode(1), InputCodes(2, 0, 1, 2));
    SerialLinkSettings serial = SerialFor(7);
    serial.baudIndex = 3;
    serial.parityIndex = 2;
    serial.answerTimeout = 150;
    CArchiwumZRMIII reader(serial, TcpLinkSettings{}, kLinkSerial);
    EXPECT_EQ(reader.ReadUnitsTervi(0x105, units), 0);
    EXPECT_EQ(Log(), "PortSet 8 2400 N 0 5 1 0 150\nSegmentRecv ab1-\n");
    EXPECT_EQ(units.energyUnit1, QStringLiteral("GJ"));
    EXPECT_EQ(units.counterUnit1, QStringLiteral("Wh"));
    EXPECT_EQ(units.counterUnit2, QStringLiteral("l"));
    EXPECT_EQ(units.counterUnit3, QStringLiteral("l"));
    EXPECT_EQ(units.counterUnit4, QStringLiteral("Wh"));
    ExpectUntouchedAndFixed();
}

TEST_F(TerviUnits, BaudParityAndWakeByTheLink) {
    struct Case {
        int baud, parity, wake;
        const char* expected;
    };
    // Out-of-range baud indexes 9 and -1 fall back to 2400. Only the break wake-up puts 1 in the
    // fourth field.
    const Case cases[] = {
        {0, 0, kWakeUpNone, "PortSet 1 300 E 0 5 1 0 500\n"},
        {7, 4, kWakeUpBreak, "PortSet 1 19200 S 1 5 1 0 500\n"},
        {6, 3, kWakeUpOptical, "PortSet 1 14400 O 0 5 1 0 500\n"},
        {9, 7, kWakeUpNone, "PortSet 1 2400 E 0 5 1 0 500\n"},
        {-1, 1, kWakeUpNone, "PortSet 1 2400 M 0 5 1 0 500\n"},
    };
    for (const auto& c : cases) {
        Control<void (*)()>("stubTerviReset")();
        SerialLinkSettings serial = SerialFor(0, c.wake);
        serial.baudIndex = c.baud;
        serial.parityIndex = c.parity;
        CArchiwumZRMIII reader(serial, TcpLinkSettings{}, kLinkSerial);
        reader.ReadUnitsTervi(kMeterAddress, units);
        EXPECT_EQ(Log(), std::string(c.expected) + "SegmentRecv ab1-\n") << c.expected;
    }
}

TEST_F(TerviUnits, TcpAddressText) {
    Segments(0, EnergyCode(0), InputCodes(0, 0, 0, 0));
    TcpLinkSettings tcp;
    tcp.octets[0] = 10;
    tcp.octets[3] = 5;
    tcp.port = 4001;
    CArchiwumZRMIII reader(SerialFor(), tcp, kLinkTcp);
    EXPECT_EQ(reader.ReadUnitsTervi(kMeterAddress, units), 0);
    // The four octets are joined as a dotted address with the port appended.
    EXPECT_EQ(Log(), "TcpipSet 10.0.0.5:4001 5 1 0 0 500\nSegmentRecv ab1-\n");
    EXPECT_EQ(units.energyUnit1, QStringLiteral("kWh"));
}

TEST_F(TerviUnits, EnergyUnitCodes) {
    const std::pair<int, const char*> cases[] = {
        {0, "kWh"}, {1, "GJ"}, {2, "Gcal"}, {7, "Gcal"}, {-1, "Gcal"}};
    for (const auto& [code, unit] : cases) {
        Segments(0, EnergyCode(code), InputCodes(2, 2, 2, 2));
        CArchiwumZRMIII reader(SerialFor(), TcpLinkSettings{}, kLinkSerial);
        reader.ReadUnitsTervi(kMeterAddress, units);
        EXPECT_EQ(units.energyUnit1, QString::fromLatin1(unit)) << code;
    }
}

TEST_F(TerviUnits, FailedSegmentReadEmptiesTheUnits) {
    // A segment read result of -3 makes the reader fetch the library's last error into
    // m_libraryError and empty the read units. The call still returns 0.
    Segments(-3, EnergyCode(1), InputCodes(2, 2, 2, 2));
    units.energyUnit1 = QStringLiteral("GJ");
    units.counterUnit3 = QStringLiteral("Wh");
    CArchiwumZRMIII reader(SerialFor(), TcpLinkSettings{}, kLinkSerial);
    EXPECT_EQ(reader.ReadUnitsTervi(kMeterAddress, units), 0);
    EXPECT_EQ(Log(), "PortSet 1 9600 N 0 5 1 0 500\nSegmentRecv ab1-\nGetLastError\n");
    EXPECT_EQ(reader.m_libraryError, Control<char* (*)()>("stubTerviErrorBuffer")());
    for (int i : {0, 3, 4, 5, 6}) {
        EXPECT_TRUE(units.Unit(i).isEmpty()) << i;
    }
    ExpectUntouchedAndFixed();
}

TEST_F(TerviUnits, RefusedSettingsLeaveTheUnits) {
    // When the settings are refused, the reader returns 1 and never reads segments. No unit is
    // written, not even the fixed ones, so temperatureUnit stays empty.
    Control<void (*)(int)>("stubTerviSetSettingsResult")(4);
    units.energyUnit1 = QStringLiteral("GJ");
    CArchiwumZRMIII reader(SerialFor(), TcpLinkSettings{}, kLinkSerial);
    EXPECT_EQ(reader.ReadUnitsTervi(kMeterAddress, units), 1);
    EXPECT_EQ(Log(), "PortSet 1 9600 N 0 5 1 0 500\n");
    EXPECT_EQ(units.energyUnit1, QStringLiteral("GJ"));
    EXPECT_TRUE(units.temperatureUnit.isEmpty());
}

TEST_F(TerviUnits, WithoutTheLibrary) {
    // Without a bound library the read still returns 0, empties the read units, sets the fixed
    // ones and makes no library call.
    tervilib::Bind(nullptr);
    units.energyUnit1 = QStringLiteral("GJ");
    units.counterUnit1 = QStringLiteral("Wh");
    CArchiwumZRMIII reader(SerialFor(), TcpLinkSettings{}, kLinkSerial);
    EXPECT_EQ(reader.ReadUnitsTervi(kMeterAddress, units), 0);
    EXPECT_TRUE(units.energyUnit1.isEmpty());
    EXPECT_TRUE(units.counterUnit1.isEmpty());
    ExpectUntouchedAndFixed();
    EXPECT_EQ(Log(), "");
}

TEST_F(TerviUnits, OneLibraryCallAtATime) {
    Segments(0, EnergyCode(1), InputCodes(2, 2, 2, 2));
    // Every segment read takes 100 ms, so three overlapping reads would show in the in-flight
    // maximum. A maximum of 1 means the calls ran one after another.
    Control<void (*)(int)>("stubTerviSetSegmentDelay")(100);
    const auto unitStep = [] {
        CArchiwumZRMIII reader(SerialFor(), TcpLinkSettings{}, kLinkSerial);
        CJednostkiLicznika own;
        reader.ReadUnitsTervi(kMeterAddress, own);
    };
    std::thread first(unitStep);
    std::thread second(unitStep);
    unitStep();
    first.join();
    second.join();
    EXPECT_EQ(Control<int (*)()>("stubTerviMostInFlight")(), 1);
}

TEST(MeterAccess, OneJobAtATime) {
    MeterAccessLock first = MeterAccessLock::TryAcquire();
    ASSERT_TRUE(first.OwnsLock());
    EXPECT_TRUE(MeterAccessLock::IsHeld());
    // A second job is refused at once, on any thread.
    EXPECT_FALSE(MeterAccessLock::TryAcquire().OwnsLock());
    std::thread([] { EXPECT_FALSE(MeterAccessLock::TryAcquire().OwnsLock()); }).join();

    // The line moves with the job to its worker, which gives it back there.
    MeterAccessLock handedOver = std::move(first);
    EXPECT_FALSE(first.OwnsLock());
    EXPECT_TRUE(handedOver.OwnsLock());
    // The lock can be released on a thread other than the one that acquired it.
    std::thread([job = std::move(handedOver)]() mutable { job.Release(); }).join();
    EXPECT_FALSE(MeterAccessLock::IsHeld());

    // Released by the end of its scope, and free again afterwards.
    {
        const MeterAccessLock scoped = MeterAccessLock::TryAcquire();
        EXPECT_TRUE(scoped.OwnsLock());
    }
    EXPECT_FALSE(MeterAccessLock::IsHeld());
    MeterAccessLock again = MeterAccessLock::TryAcquire();
    EXPECT_TRUE(again.OwnsLock());
    // Assigning an empty lock releases the one held before.
    again = MeterAccessLock();
    EXPECT_FALSE(MeterAccessLock::IsHeld());
}

TEST(MeterAccess, BusyTextFromTheLanguageFileOrFixed) {
    const testsupport::ScopedWorkDir dir;
    const ScopedArchiveStore store(dir.Path());
    CCzytnikINI texts;
    texts.SetFileName(theMatrix.languagePath);
    // The text is taken from the language file at theMatrix.languagePath. When that file is
    // missing, the fixed longer text is used instead.
    EXPECT_EQ(MeterLineBusyText(texts), QStringLiteral("Druga zakładka czyta"));
    texts.SetFileName(dir.Path() + QStringLiteral("/missing.ini"));
    EXPECT_EQ(MeterLineBusyText(texts),
              QStringLiteral("Druga zakładka odczytuje teraz licznik. Spróbuj ponownie po "
                             "zakończeniu jej odczytu."));
}

} // namespace
