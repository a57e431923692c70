/*
 * Feeds a demo shared line one byte at a time and checks where each request goes. The line is
 * built over an M-Bus bus, a concentrator simulator and a ZQK device. The tests check that each
 * request reaches only the device of its protocol, that a concentrator initial-state command
 * changes the concentrator's M-Bus answer, and that a half-sent frame is dropped after a pause.
 * The fixture configures the concentrator and adds a calculator at address 0x02 before it builds
 * the line.
 */
#include "sim/MbusWire.h"
#include "sim/demo/DemoInstallation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Feeds `bytes` one at a time, as a link that sends byte by byte, and collects the replies.
sim::Bytes Feed(demo::SharedLine& line, const sim::Bytes& bytes) {
    sim::Bytes answer;
    for (const std::uint8_t byte : bytes) {
        // Each call gets a one-byte span, so the line has to assemble frames across calls. Every
        // reply produced along the way is appended in order.
        for (const sim::Reply& reply : line.OnBytes(std::span<const std::uint8_t>(&byte, 1))) {
            answer.insert(answer.end(), reply.bytes.begin(), reply.bytes.end());
        }
    }
    return answer;
}

class SharedLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Px07Sim::Config config{};
        config[0] = 3; // input 1: 10 dm3 a pulse
        config[16] = 0x07;
        config[17] = 0x12;
        config[18] = 0x34;
        config[19] = 0x56;
        config[20] = 0x78;
        concentrator.SetConfiguration(config);
        bus.AddCalculator(0x02);
        // The line holds pointers to the fixture's devices. As members declared before it, they
        // are destroyed after the line.
        line = std::make_unique<demo::SharedLine>(
            demo::PortDevices{.bus = &bus, .concentrator = &concentrator, .zqk = &zqk});
    }

    sim::MbusBus bus;
    sim::Px07Sim concentrator;
    sim::ZqkDevice zqk{0x01};
    std::unique_ptr<demo::SharedLine> line;
};

TEST_F(SharedLineTest, EachRequestReachesTheDeviceOfItsProtocol) {
    // An M-Bus request among noise goes to the bus.
    sim::Bytes request = {0x55, 0x00};
    const sim::Bytes reqUd2 = sim::mbuswire::ReqUd2(0x02);
    request.insert(request.end(), reqUd2.begin(), reqUd2.end());
    // The reply must equal the calculator's normal answer, and the bus must count exactly one
    // request to 0x02.
    EXPECT_EQ(Feed(*line, request), *bus.NormalAnswer(0x02));
    EXPECT_EQ(bus.RequestsTo(0x02), 1U);

    // A ZQK command and a concentrator read, byte by byte.
    EXPECT_FALSE(Feed(*line, sim::ZqkDevice::CommandFrame(0x0B, 0x00, 0x01)).empty());
    EXPECT_EQ(zqk.Frames().size(), 1U);
    EXPECT_EQ(Feed(*line, {0x10, 0x02, 0xFE, 0x00, 0x16}),
              sim::Px07Sim::ReadAnswer(concentrator.Configuration()));
    // The count is still one from the first request, so neither the ZQK frame nor the concentrator
    // read was passed on to the bus.
    EXPECT_EQ(bus.Requests().size(), 1U) << "nothing more reached the bus";
}

TEST_F(SharedLineTest, AnInitialStateAtTheConcentratorsAddressShowsInItsMbusAnswer) {
    const sim::Bytes before = *bus.NormalAnswer(0x07);
    // Another address: the concentrator stays silent and keeps its counters.
    EXPECT_TRUE(Feed(*line, sim::Px07Sim::InitialStateRequest(0x01, 1, 500)).empty());
    EXPECT_EQ(concentrator.Counters()[0], 0);
    EXPECT_EQ(Feed(*line, sim::Px07Sim::InitialStateRequest(0x07, 1, 500)), sim::Bytes({'O', 'K'}));
    // With input 1 at 10 dm3 a pulse, the 500 pulses become the 5000 litres in the expected M-Bus
    // data below.
    EXPECT_EQ(concentrator.Counters()[0], 500);
    sim::MbusConcentratorData expected;
    expected.identification = 12345678;
    expected.fabricationNumber = 12345678;
    expected.inputLitres = {5000, 0, 0, 0};
    sim::MbusBus reference;
    reference.AddConcentrator(0x07, expected);
    // The concentrator's M-Bus answer must differ from before and must match a reference bus built
    // from the expected data alone.
    EXPECT_NE(*bus.NormalAnswer(0x07), before);
    EXPECT_EQ(*bus.NormalAnswer(0x07), *reference.NormalAnswer(0x07));
}

TEST_F(SharedLineTest, ARequestThatStopsHalfWayIsDroppedAfterAPause) {
    sim::Bytes half = sim::ZqkDevice::CommandFrame(0x0B, 0x00, 0x01);
    half.resize(3);
    EXPECT_TRUE(Feed(*line, half).empty());
    // The test expects the three buffered bytes to be discarded during this wait. The full frame
    // fed next is then read on its own and is the only frame the ZQK device records.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_FALSE(Feed(*line, sim::ZqkDevice::CommandFrame(0x0B, 0x00, 0x01)).empty());
    EXPECT_EQ(zqk.Frames().size(), 1U);
}

} // namespace
