#pragma once

// The simulated installation of the sample site examples/site/: the M-Bus networks, the two
// archive meters, the service port with the PX-7 concentrator and the ZQK device on loopback
// TCP, and a serial line (a pseudo-terminal) with the direct serial meters and a modem in
// front of the dial-up meters.

#include "sim/ArchiveMeterSim.h"
#include "sim/MbusMeterSim.h"
#include "sim/ModemSim.h"
#include "sim/PtyDevice.h"
#include "sim/Px07Sim.h"
#include "sim/TcpDevice.h"
#include "sim/TerviLibSim.h"
#include "sim/ZqkSim.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace demo {

// The site's TCP ports, as address.ini and config.ini name them.
inline constexpr std::uint16_t kNorthPort1 = 10001; // "Ciepłownia Północ" 01, 02, 04 (silent)
inline constexpr std::uint16_t kNorthPort2 = 10002; // "Ciepłownia Północ" 03 (second address 12)
inline constexpr std::uint16_t kPoolPort = 10003;   // "Pływalnia Miejska" 01
inline constexpr std::uint16_t kTerviPort = 10004;  // "Liczniki serwisowe" 01, a Tervi meter
inline constexpr std::uint16_t kOlderPort = 10005;  // "Liczniki serwisowe" 02, the older family
inline constexpr std::uint16_t kServicePort = 10006; // config.ini PORT: PX-7, ZQK, "basen" 02
inline constexpr std::uint16_t kSitePorts[] = {kNorthPort1, kNorthPort2, kPoolPort,
                                               kTerviPort,  kOlderPort,  kServicePort};

// The devices one TCP port serves; null where the port has none.
struct PortDevices {
    sim::MbusBus* bus = nullptr;              // M-Bus requests and every other byte
    sim::MeterSim* archiveMeter = nullptr;    // meter frames of the archive reader's commands
    sim::TerviLibSim* libraryMeter = nullptr; // meter frames of the service library
    sim::Px07Sim* concentrator = nullptr;     // configuration and initial-state frames
    sim::ZqkDevice* zqk = nullptr;            // ZQK command frames
};

// Devices sharing one line: each request goes whole to the device whose protocol it is.
// Frames beginning 10 01, 10 02 and 10 03 are the concentrator's, 10 0B, 10 1B and 10 2B the
// ZQK device's, frames from 'M' to the end byte the meter's (the archive reader's commands to
// the archive meter, the others to the library's meter); every other byte goes to the bus,
// which finds its requests itself. The concentrator's counters and configuration show in the
// M-Bus answer of the bus device at the concentrator's address.
class SharedLine : public sim::DeviceModel {
public:
    explicit SharedLine(PortDevices devices);

    sim::Replies OnBytes(std::span<const std::uint8_t> bytes) override;
    sim::Replies OnConnect() override;
    sim::Replies OnBreak() override;

    // The concentrator's M-Bus answer follows its memory (also called at start).
    void RefreshConcentratorAnswer();

private:
    enum class Kind { None, Meter, Concentrator, Zqk, Mbus };

    sim::Replies Dispatch(const sim::Bytes& frame, Kind kind);
    sim::Replies PassToBus(std::uint8_t byte);

    PortDevices devices_;
    sim::Bytes pending_;
    Kind kind_ = Kind::None;
    std::size_t expected_ = 0;
    sim::Clock::time_point lastByte_{};
    std::mutex faceMutex_;
    std::optional<std::uint8_t> faceAddress_;
};

// Fills the meters' memories: archives of every type, error registers with events that start
// and end and a ring that wraps, and the Tervi meter's parameter segments.
void FillOlderMeter(sim::MeterSim& meter);
void FillTerviMeter(sim::MeterSim& meter, sim::TerviLibSim& library);

class DemoInstallation {
public:
    // With `sitePorts` the devices listen on the site's ports; otherwise each takes a free
    // port (PortFor tells which). Throws std::runtime_error when a device cannot start.
    explicit DemoInstallation(bool sitePorts = true);
    ~DemoInstallation();
    DemoInstallation(const DemoInstallation&) = delete;
    DemoInstallation& operator=(const DemoInstallation&) = delete;

    // The port that serves a site port; 0 for a port the site does not have.
    std::uint16_t PortFor(std::uint16_t sitePort) const;
    const std::string& SerialLine() const { return line_->SlavePath(); }

    sim::MbusBus& NorthBus() { return north1_; }
    sim::MbusBus& ServiceBus() { return service_; }
    sim::Px07Sim& Concentrator() { return concentrator_; }
    sim::ZqkDevice& Zqk() { return zqk_; }
    sim::ArchiveMeterSim& TerviMeter() { return terviMeter_; }
    sim::ArchiveMeterSim& OlderMeter() { return olderMeter_; }
    sim::TerviLibSim& TerviLibrary() { return terviLibrary_; }

    // The concentrator's network address and M-Bus data at start.
    static constexpr std::uint8_t kConcentratorAddress = 0x01;
    // The primary address of the meter that never answers.
    static constexpr std::uint8_t kSilentMeter = 0x04;

private:
    sim::MbusBus north1_;
    sim::MbusBus north2_;
    sim::MbusBus pool_;
    sim::MbusBus service_;
    sim::MbusBus direct_;
    sim::MbusBus dialled_;
    sim::ArchiveMeterSim terviMeter_{sim::MeterFamily::Tervi};
    sim::ArchiveMeterSim olderMeter_{sim::MeterFamily::Zrm};
    sim::TerviLibSim terviLibrary_;
    sim::Px07Sim concentrator_;
    sim::ZqkDevice zqk_{0x01};
    std::unique_ptr<SharedLine> terviLine_;
    std::unique_ptr<SharedLine> serviceLine_;
    std::unique_ptr<sim::ModemSim> modem_;
    std::map<std::uint16_t, std::unique_ptr<sim::TcpDevice>> servers_;
    std::unique_ptr<sim::PtyDevice> line_;
};

} // namespace demo
