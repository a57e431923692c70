// The built shared library as its callers see it: loaded from dll/ beside the tests, its 41
// functions found by name, and the four the program binds called with the program's types.

#include "LibTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "serialline/SerialPort.h"

#include <array>
#include <filesystem>
#include <thread>

using namespace libtest;

namespace {

// The program's view of the four functions it binds.
using PortSetFunction = int (*)(int, int, char, int, int, int, int, int);
using TcpipSetFunction = int (*)(const char*, int, int, int, int, int);
using SegmentRecvFunction = int (*)(int*, int*, int*);
using GetLastErrorFunction = int (*)(char**);

// The library is found through /proc/self/exe, next to the test executable itself. TestMain
// changes into a fresh temporary directory before any test runs, so a path relative to the working
// directory would not reach dll/.
std::filesystem::path LibraryPath() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "dll" / "LibTervik.so";
}

// Owns one dlopen handle for the length of a test. Copying is deleted so that the destructor is
// the only place that closes the handle, and it closes it once.
class LoadedLibrary {
public:
    // RTLD_NOW resolves every undefined symbol at load time, so a library with an unresolved
    // dependency fails here and not at its first call. RTLD_LOCAL keeps its symbols out of the
    // global namespace. On failure the handle is null and the tests print dlerror's reason.
    LoadedLibrary() : handle_(::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary() {
        // After a failed dlopen the handle is null, and dlclose is then skipped.
        if (handle_ != nullptr) {
            ::dlclose(handle_);
        }
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    // dlsym's result is cast to whatever pointer type the caller names, and nothing checks it
    // against the library's real signature. The using-declarations at the top must therefore agree
    // with the exports. A name that is not exported gives null.
    template <typename Function> Function Get(const char* name) const {
        return reinterpret_cast<Function>(::dlsym(handle_, name));
    }

private:
    void* handle_;
};

// Puts a few known values in segments A and B1. The tests that read segments back over serial or
// TCP compare exactly these positions: a[7], b1[12] to b1[15].
sim::TerviLibMemory UnitMemory() {
    sim::TerviLibMemory memory;
    memory.segmentA[7] = 1; // GJ
    memory.segmentB1[12] = 2;
    memory.segmentB1[13] = 0;
    memory.segmentB1[14] = 1;
    memory.segmentB1[15] = 2;
    return memory;
}

} // namespace

// Every listed name must resolve. A freshly loaded library must also report an empty error, its
// version and an empty last sent frame.
TEST(LibSharedLibrary, ExportsTheFortyOneFunctionsAndStartsEmpty) {
    LoadedLibrary library;
    ASSERT_TRUE(library.Loaded()) << LibraryPath() << ": " << ::dlerror();
    const char* names[] = {
        "libTerviPortSet",
        "libTerviTcpipSet",
        "libTerviGetVersion",
        "libTerviGetLastError",
        "libTerviGetLastFrameSent",
        "libTerviGetLastFrameReceived",
        "libTerviSegmentRecv",
        "libTerviSegmentSend",
        "libTerviCalibRecv",
        "libTerviCalibRecvTab",
        "libTerviCalibSend",
        "libTerviCalibSendTab",
        "libTerviDateTimeRecv",
        "libTerviDateTimeSend",
        "libTerviTimeSendAutoSetSummerWinter",
        "libTerviTimeRecvAutoSetSummerWinter",
        "libTerviVersionNrRecv",
        "libTerviNetworkNrRecv",
        "libTerviNetworkNrSend",
        "libTerviClientNrRecv",
        "libTerviClientNrSend",
        "libTerviStartValueSend",
        "libTerviWorkTimeZeroSend",
        "libTerviGetRecvByteCount",
        "libTerviGetCRC",
        "libTerviGetCewki",
        "libTerviRegSegmentRecv",
        "libTerviRegSegmentSend",
        "libTerviRegStart",
        "libTerviRegStop",
        "libTerviRegTempAverStart",
        "libTerviRegTempAverRead",
        "libTerviTestCieplo",
        "libTerviTestCieploZobjetoscia",
        "libTerviSerialNrRestore",
        "libTerviMbusInterfaceRecv",
        "libTerviMbusInterfaceSend",
        "libTerviNew",
        "libTerviSetPoint",
        "libTerviSetImp",
        "libTerviDoCalibration",
    };
    // This ties the list to the count in the test's name: adding or dropping a name without
    // changing 41 stops the build.
    static_assert(std::size(names) == 41);
    for (const char* name : names) {
        // These pointers are only tested for presence and are never called, so void* is enough
        // here.
        EXPECT_NE(library.Get<void*>(name), nullptr) << name;
    }
    // A symbol of the library's C++ internals is looked up too, and the test expects it not to
    // resolve: only the C functions above are meant to be visible.
    EXPECT_EQ(library.Get<void*>("_ZN6tervik7g_meterE"), nullptr) << "internals stay hidden";

    const auto getLastError = library.Get<GetLastErrorFunction>("libTerviGetLastError");
    char* text = nullptr;
    // Before any call has failed, the function returns 0 and gives a non-null, empty text. A null
    // out-pointer is answered with 1 instead.
    ASSERT_EQ(getLastError(&text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(getLastError(nullptr), 1);
    const auto getVersion = library.Get<int (*)(char**)>("libTerviGetVersion");
    char* version = nullptr;
    ASSERT_EQ(getVersion(&version), 0);
    // The version text is compared byte for byte, so changing the library's version string means
    // changing this line too.
    EXPECT_STREQ(version, "LibTervik 0.1.5");
    const auto getSent = library.Get<int (*)(char**)>("libTerviGetLastFrameSent");
    char* sent = nullptr;
    ASSERT_EQ(getSent(&sent), 0);
    EXPECT_STREQ(sent, "");
}

// Binds port settings and the segment read exactly as the program declares them, and runs them
// against the simulated meter on a pseudo-terminal.
TEST(LibSharedLibrary, ProgramReadsTheUnitSegmentsOverTheSerialPort) {
    LoadedLibrary library;
    ASSERT_TRUE(library.Loaded()) << ::dlerror();
    const auto portSet = library.Get<PortSetFunction>("libTerviPortSet");
    const auto segmentRecv = library.Get<SegmentRecvFunction>("libTerviSegmentRecv");
    ASSERT_NE(portSet, nullptr);
    ASSERT_NE(segmentRecv, nullptr);

    sim::TerviLibSim meter;
    meter.SetMemory(UnitMemory());
    sim::PtyDevice device(meter);
    // COM number 2 is tied to the pseudo-terminal's slave path while com lives, so port 2 given to
    // portSet reaches the simulator.
    ScopedComPort com(2, device.SlavePath());
    ASSERT_EQ(portSet(2, 2400, 'N', 0, 7, 1, 0, kTimeoutMs), 0);
    std::array<int, 9> a{};
    std::array<int, 16> b1{};
    // The third buffer is passed as null. The test expects the call to fill only the A and B1
    // arrays, sized 9 and 16 to cover the indices checked below.
    ASSERT_EQ(segmentRecv(a.data(), b1.data(), nullptr), 0);
    EXPECT_EQ(a[7], 1);
    EXPECT_EQ(b1[12], 2);
    EXPECT_EQ(b1[13], 0);
    EXPECT_EQ(b1[14], 1);
    EXPECT_EQ(b1[15], 2);
    const auto received = meter.Received();
    // One segment read makes two requests of the meter, and the first of them is checked for
    // address 7.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].frame.address, 7);
    // Once the call has returned, the library no longer holds the line, so another opener can take
    // it.
    EXPECT_TRUE(PortIsFree(device.SlavePath()));
}

// A close that goes on aside in one part of the process (here the tests' own copy of the
// serial line, as the program's) keeps the port busy for the library's copy as well: the
// library's open fails at once instead of waiting inside the kernel for that close.
TEST(LibSharedLibrary, APortClosingAsideElsewhereInTheProcessIsBusyForTheLibrary) {
    LoadedLibrary library;
    ASSERT_TRUE(library.Loaded()) << ::dlerror();
    const auto portSet = library.Get<PortSetFunction>("libTerviPortSet");
    const auto segmentRecv = library.Get<SegmentRecvFunction>("libTerviSegmentRecv");
    ASSERT_NE(segmentRecv, nullptr);

    sim::TerviLibSim meter;
    meter.SetMemory(UnitMemory());
    sim::PtyDevice device(meter);
    ScopedComPort com(2, device.SlavePath());
    // The recorder is installed for the block below, so the serialline::Port opened there goes
    // through it and its close can be held back.
    auto line = std::make_shared<SerialLineRecorder>();
    {
        const ScopedSerialLine installed(line);
        serialline::Port port;
        ASSERT_TRUE(port.Open(device.SlavePath()));
        // With 16 bytes reported stuck in the output queue and a kernel wait of kClosingTime, the
        // close that follows cannot complete at once. The Count check below shows it is still
        // pending after Close has returned.
        line->SetOutputStuck({.bytes = 16,
                              .discard = SerialLineRecorder::Discard::Leaves,
                              .kernelWait = kClosingTime});
        ASSERT_TRUE(port.Close());
    }
    // Setting the port still succeeds; only the open inside the segment read is refused.
    ASSERT_EQ(portSet(2, 2400, 'N', 0, 7, 1, 0, kTimeoutMs), 0);
    std::array<int, 9> a{};
    const auto start = Clock::now();
    // While the close is pending, the library's open fails and the read returns -1.
    EXPECT_EQ(segmentRecv(a.data(), nullptr, nullptr), -1);
    // The elapsed time shows the library gave up at once instead of blocking until the pending
    // close finished.
    EXPECT_LT(Clock::now() - start, kNoWait) << "no wait for the close's wait for the queue";
    EXPECT_EQ(line->Count(SerialLineRecorder::Op::Close), 0u) << "still closing aside";
    // Releasing the stuck output lets the pending close complete. WaitForClose allows up to 5 s
    // for that, and afterwards the same read succeeds.
    line->SetOutputStuck(0);
    ASSERT_TRUE(line->WaitForClose(device.SlavePath(), 5s));
    EXPECT_EQ(line->Count(SerialLineRecorder::Op::Close), 1u);
    EXPECT_EQ(segmentRecv(a.data(), nullptr, nullptr), 0) << "free once closed";
}

TEST(LibSharedLibrary, ProgramReadsTheUnitSegmentsOverTcpAndFetchesTheFailureText) {
    LoadedLibrary library;
    ASSERT_TRUE(library.Loaded()) << ::dlerror();
    const auto tcpipSet = library.Get<TcpipSetFunction>("libTerviTcpipSet");
    const auto segmentRecv = library.Get<SegmentRecvFunction>("libTerviSegmentRecv");
    const auto getLastError = library.Get<GetLastErrorFunction>("libTerviGetLastError");
    ASSERT_NE(tcpipSet, nullptr);

    sim::TerviLibSim meter;
    meter.SetMemory(UnitMemory());
    sim::TcpDevice device(meter);
    // The simulated device listens on a port chosen at run time, so the address is built as
    // host:port from it.
    const std::string address = "127.0.0.1:" + std::to_string(device.Port());
    ASSERT_EQ(tcpipSet(address.c_str(), 3, 1, 0, 0, kTimeoutMs), 0);
    std::array<int, 9> a{};
    std::array<int, 16> b1{};
    ASSERT_EQ(segmentRecv(a.data(), b1.data(), nullptr), 0);
    EXPECT_EQ(a[7], 1);
    EXPECT_EQ(b1[15], 2);

    // Nobody accepts on this port. Setting the address still returns 0; the refusal appears only
    // when the segment read tries to connect, which returns -1 and leaves a text for getLastError.
    const sim::RefusingPort nobody;
    const std::string refused = "127.0.0.1:" + std::to_string(nobody.Port());
    ASSERT_EQ(tcpipSet(refused.c_str(), 3, 1, 0, 0, kTimeoutMs), 0);
    EXPECT_EQ(segmentRecv(a.data(), b1.data(), nullptr), -1);
    char* text = nullptr;
    ASSERT_EQ(getLastError(&text), 0);
    // The library's texts are Windows-1250 bytes, so the expected text goes through W1250. It is
    // the operation's name, CR LF, then the reason.
    EXPECT_EQ(std::string(text),
              W1250("Odczyt segmentu danych:\r\nBłąd otwarcia połączenia TCP/IP"));
}
