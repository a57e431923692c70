// The library never takes its caller down: huge or endless table files, failures inside an
// operation, and nothing thrown across the C interface.

#include "LibTestSupport.h"
#include "libtervik/LibraryTexts.h"
#include "libtervik/Operation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

using namespace libtest;

namespace {

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A serial line whose settings call throws, as a failed allocation inside the library would.
class ThrowingLine final : public serialline::SerialLine {
public:
    bool Configure(int, const serialline::LineSettings&) override { throw std::bad_alloc(); }
    bool RaiseModemLines(int) override { return true; }
    bool Purge(int) override { return true; }
    serialline::LineTiming Timing(int) override { return {}; }
    int OutputQueued(int) override { return 0; }
    bool DiscardOutput(int) override { return true; }
    bool SetBreak(int, bool) override { return true; }
    bool CloseDevice(int fd) override { return ::close(fd) == 0; }
};

} // namespace

TEST(LibRobustness, EndlessOrHugeTableFileIsAFailureCodeNotACrash) {
    MeterBench bench;
    // A sparse file of 8 GiB of zero bytes, and the endless /dev/zero.
    {
        // Opened write-only with O_TRUNC, so a huge.txt left in the working directory is cut back
        // before it is sized again.
        const int fd = ::open("huge.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // The shift is done on a long long because 8 << 30 is 8589934592, which is beyond the
        // range of int.
        ASSERT_EQ(::ftruncate(fd, 8LL << 30), 0);
        ::close(fd);
    }
    // Both inputs read as nothing but zero bytes; the difference is that /dev/zero has no end at
    // all, while huge.txt ends after 8 GiB.
    for (const char* file : {"/dev/zero", "huge.txt"}) {
        const auto start = Clock::now();
        // Each entry point has its own failure code for such input: 5 for the calibration send and
        // 2 for the register segment send.
        EXPECT_EQ(libTerviCalibSend(file), 5) << file;
        EXPECT_EQ(libTerviRegSegmentSend(file), 2) << file;
        // The clock restarts for each file, so each file gets its own 5 s bound.
        EXPECT_LT(MsSince(start), 5000) << "the file is not read whole";
    }
    // Numbers without end: reading stops at the first that does not fit.
    std::string digits(1 << 20, '7');
    // Three small numbers come first, then one number of 1048576 digits that cannot fit any
    // integer.
    WriteFile("digits.txt", "1 2 3 " + digits);
    // This input gives code 6, not the 5 that the zero-filled files give, and it fails before any
    // frame goes out.
    EXPECT_EQ(libTerviCalibSend("digits.txt"), 6);
    EXPECT_TRUE(bench.meter.Received().empty()) << "nothing was sent";
    // Only the 8 GiB file is removed; digits.txt stays behind.
    std::filesystem::remove("huge.txt");
    // The caller goes on.
    std::array<int, 9> a{};
    // A normal segment read on the same bench still returns 0 after all these failures.
    EXPECT_EQ(libTerviSegmentRecv(a.data(), nullptr, nullptr), 0);
}

TEST(LibRobustness, FailureInsideAnOperationIsItsCodeAndTheLinkIsClosed) {
    MeterBench bench;
    // A pause that fails as an allocation does, after the first request went out.
    const auto previous = tervik::InstallPause([](int) { throw std::bad_alloc(); });
    std::array<int, 9> a{};
    std::array<int, 16> b1{};
    // Asking for B1 reaches the pause that comes after the A request, so the throw happens partway
    // through the operation.
    EXPECT_EQ(libTerviSegmentRecv(a.data(), b1.data(), nullptr), -1);
    EXPECT_EQ(LastError(), W1250("Brak pamięci!"));
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
    // The return value is dropped; the hook is put back at the end from previous, not from this
    // call.
    tervik::InstallPause([](int) { throw std::runtime_error("anything else"); });
    // A thrown exception of any type other than std::bad_alloc gives the generic internal text.
    // The temporary array lives until the end of the full expression, so data() stays valid for
    // the whole call.
    EXPECT_EQ(libTerviCalibRecvTab(std::array<int, 256>{}.data()), 2);
    EXPECT_EQ(LastError(), W1250("Błąd wewnętrzny biblioteki!"));
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
    tervik::InstallPause(previous);
    // With the real pause back, the same read succeeds, so the failure left no state behind.
    EXPECT_EQ(libTerviSegmentRecv(a.data(), b1.data(), nullptr), 0) << "the library goes on";
}

TEST(LibRobustness, EveryOperationOnTheLineReturnsItsCodeWhenItFailsInside) {
    MeterBench bench;
    // ScopedSerialLine puts ThrowingLine in place for this scope only. Every operation that sets
    // up the serial line throws at its first Configure.
    ScopedSerialLine installed(std::make_shared<ThrowingLine>());
    int table[256] = {};
    int values[14] = {};
    int time[6] = {2024, 1, 2, 3, 4, 5};
    char bytes[8] = {};
    int number = 0;
    char* text = nullptr;
    // t.txt serves as input for some calls and as a target for others; the check near the end
    // proves that nothing rewrote it.
    WriteFile("t.txt", "1\r\n");
    struct Case {
        const char* name;
        int result;
        int code;
    };
    // The calls run while the array is built, in the listed order, because a braced initializer
    // list is evaluated left to right. Each code is that function's own failure value, so the
    // codes differ from one entry point to the next.
    const Case cases[] = {
        {"SegmentRecv", libTerviSegmentRecv(table, nullptr, nullptr), -1},
        {"SegmentSend", libTerviSegmentSend(table, nullptr, nullptr, false), -1},
        {"CalibRecv", libTerviCalibRecv("t.txt"), -1},
        {"CalibRecvTab", libTerviCalibRecvTab(table), 2},
        {"CalibSend", libTerviCalibSend("t.txt"), -1},
        {"CalibSendTab", libTerviCalibSendTab(table), 2},
        {"DateTimeRecv", libTerviDateTimeRecv(time), 2},
        {"DateTimeSend", libTerviDateTimeSend(time, true), 2},
        {"TimeSendAuto", libTerviTimeSendAutoSetSummerWinter(1, true), 1},
        {"TimeRecvAuto", libTerviTimeRecvAutoSetSummerWinter(bytes), -1},
        {"VersionNrRecv", libTerviVersionNrRecv(bytes, bytes + 1), 1},
        {"NetworkNrRecv", libTerviNetworkNrRecv(905, bytes), 2},
        {"NetworkNrSend", libTerviNetworkNrSend(905, 3), 2},
        {"ClientNrRecv", libTerviClientNrRecv(905, bytes), -1},
        {"ClientNrSend", libTerviClientNrSend(905, "1234"), -1},
        {"StartValueSend", libTerviStartValueSend(values), 64},
        {"WorkTimeZeroSend", libTerviWorkTimeZeroSend(), 1},
        {"GetRecvByteCount", libTerviGetRecvByteCount(&number), 1},
        {"GetCRC", libTerviGetCRC(bytes), 1},
        {"GetCewki", libTerviGetCewki(bytes, &number), 1},
        {"RegSegmentRecv", libTerviRegSegmentRecv("t.txt"), -1},
        {"RegSegmentSend", libTerviRegSegmentSend("t.txt"), 1},
        {"RegStart", libTerviRegStart(), 1},
        {"RegStop", libTerviRegStop(), 1},
        {"RegTempAverStart", libTerviRegTempAverStart(), -1},
        {"RegTempAverRead", libTerviRegTempAverRead(&number, &number), -1},
        {"TestCieplo", libTerviTestCieplo(), 1},
        {"TestCieploZobjetoscia", libTerviTestCieploZobjetoscia(3), -1},
        {"SerialNrRestore", libTerviSerialNrRestore(), -1},
        {"MbusInterfaceRecv", libTerviMbusInterfaceRecv(bytes, bytes, bytes, &number), 2},
        {"MbusInterfaceSend", libTerviMbusInterfaceSend(1, 2, 3, 4), 2},
        {"DoCalibration", libTerviDoCalibration(0, &text, &number, 1000, 0, nullptr, false), 2},
    };
    for (const auto& c : cases) {
        // The name is printed with any mismatch, so a failing case can be told apart.
        EXPECT_EQ(c.result, c.code) << c.name;
    }
    // LastError holds the text of the last call in the table. That text is the memory text,
    // because ThrowingLine throws std::bad_alloc.
    EXPECT_EQ(LastError(), W1250("Brak pamięci!"));
    EXPECT_TRUE(PortIsFree(bench.device.SlavePath()));
    EXPECT_EQ(ReadFile("t.txt"), "1\r\n");
    // Configure throws before any request is written, so the meter received nothing.
    EXPECT_TRUE(bench.meter.Received().empty());
}

// InternalFailure only makes sense inside a catch block. It sorts the exception being handled:
// std::bad_alloc gets the memory text, and anything else gets the internal text, even a plain int
// such as 42. The code it returns is its argument unchanged, negative ones included.
TEST(LibRobustness, FailureEndSetsItsTextAndCode) {
    try {
        throw std::bad_alloc();
    } catch (...) {
        EXPECT_EQ(tervik::InternalFailure(-7), -7);
    }
    EXPECT_EQ(LastError(), W1250("Brak pamięci!"));
    try {
        throw 42;
    } catch (...) {
        EXPECT_EQ(tervik::InternalFailure(3), 3);
    }
    EXPECT_EQ(LastError(), W1250("Błąd wewnętrzny biblioteki!"));
}
