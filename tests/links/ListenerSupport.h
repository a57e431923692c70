#pragma once

// Listeners on 127.0.0.1 that tell whether the program connected to them: a device at a port
// the test names, and a probe that makes sure every connection made before it was counted.

#include "links/CGniazdo.h"
#include "sim/TcpDevice.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>

namespace linktest {

// The port the address loader gives a row whose address does not scan.
inline constexpr std::uint16_t kAddressFileDefaultPort = 10001;

// A device at `port`. Other tests take the same port for a while, so a port in use is tried
// again until `patience` has passed; null when it stayed in use.
inline std::unique_ptr<sim::TcpDevice>
DeviceAtPort(sim::DeviceModel& model, std::uint16_t port,
             std::chrono::milliseconds patience = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
        try {
            return std::make_unique<sim::TcpDevice>(model, port);
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() >= end) {
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// The connections the device accepted before a probe of the test's own. The probe connects
// after them and sends one byte; once the device has it, every earlier connection (closed or
// not) has been accepted, so the count is complete. -1 when the probe did not get through.
inline long ConnectionsBeforeProbe(sim::TcpDevice& device) {
    const std::size_t received = device.Received().size();
    CGniazdo probe;
    if (probe.Connect(127, 0, 0, 1, device.Port()) != 1) {
        return -1;
    }
    const std::uint8_t byte = 0;
    if (probe.SendBytes({&byte, 1}) != 1 ||
        !device.WaitForReceived(received + 1, std::chrono::seconds(10))) {
        return -1;
    }
    return static_cast<long>(device.Connections()) - 1;
}

} // namespace linktest
