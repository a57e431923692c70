#include "sim/demo/DemoInstallation.h"

#include "sim/MeterSimWire.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <stdexcept>

namespace demo {

namespace {

namespace zrm = sim::zrm;
namespace tervi = sim::tervi;

constexpr std::uint8_t kFrameStart = 0x10;
constexpr std::uint8_t kEnd = 0x16;
// A request whose bytes stop for this long is dropped.
constexpr sim::Millis kRequestGap{1000};
constexpr std::size_t kLongestRequest = 600;

// A calculator with values of its own, so that the meters of the demo differ.
sim::MbusCalculatorData Calculator(std::uint32_t number, int seed) {
    sim::MbusCalculatorData data;
    data.identification = 10000000 + number;
    data.fabricationNumber = number;
    data.energyKwh = 10000 + static_cast<std::uint32_t>(seed) * 1371;
    data.volumeCentiM3 = 50000 + static_cast<std::uint32_t>(seed) * 2713;
    data.powerHectoW = 80 + static_cast<std::uint32_t>(seed) * 7;
    data.flowLitresPerHour = 900 + static_cast<std::uint32_t>(seed) * 45;
    data.flowTempDeciC = static_cast<std::uint16_t>(700 - seed * 11);
    data.returnTempDeciC = static_cast<std::uint16_t>(450 - seed * 9);
    data.operatingHours = 20000 + static_cast<std::uint32_t>(seed) * 300;
    return data;
}

bool IsArchiveReaderCommand(std::uint8_t command) {
    switch (command) {
    case 0x01: // older family: version, block, 16-bit block
    case 0x02:
    case 0x10:
    case 0x21: // Tervi: version, archive pointers, archive entry
    case 0x2E:
    case 0x2F:
        return true;
    default:
        return false;
    }
}

// The length of a request beginning 10 <second>, or 0 when it is no concentrator's or ZQK
// device's request.
std::size_t ServiceRequestLength(std::uint8_t second, const PortDevices& devices) {
    if (devices.concentrator != nullptr) {
        switch (second) {
        case 0x01:
            return sim::Px07Sim::kWriteRequestLength;
        case 0x02:
            return sim::Px07Sim::kReadRequestLength;
        case 0x03:
            return sim::Px07Sim::kInitialStateRequestLength;
        default:
            break;
        }
    }
    if (devices.zqk != nullptr &&
        (second == sim::ZqkDevice::kReadSettings || second == sim::ZqkDevice::kTimeout ||
         second == sim::ZqkDevice::kDelay)) {
        return sim::ZqkDevice::kFrameSize;
    }
    return 0;
}

// A time `hoursBack` hours before the meters' newest entry (2014-03-20 12:00 UTC).
std::tm HoursBefore(int hoursBack) {
    std::tm base{};
    base.tm_year = 114;
    base.tm_mon = 2;
    base.tm_mday = 20;
    base.tm_hour = 12;
    const std::time_t t = timegm(&base) - static_cast<std::time_t>(hoursBack) * 3600;
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

// Entries newest first from `newest` downward in the area of segments first..last (first
// the lowest address), wrapping from its bottom to its top, every place of the area filled.
void FillArea(zrm::SegmentMemory& memory, int first, int last, std::size_t size, int newest,
              int hoursPerEntry, int seed) {
    const int low = static_cast<int>(zrm::SegmentMemory::AddressOf(first));
    const int top = static_cast<int>(zrm::SegmentMemory::AddressOf(last)) + 512;
    const int count = (top - low) / static_cast<int>(size);
    int address = newest;
    for (int k = 0; k < count; ++k) {
        const std::tm when = HoursBefore(k * hoursPerEntry);
        const int year = when.tm_year + 1900;
        const auto step = static_cast<std::uint64_t>(count - k);
        zrm::Entry entry(size);
        entry.Date(year, when.tm_mon + 1, when.tm_mday, when.tm_hour)
            .Value(4, 4, 1000 * static_cast<std::uint64_t>(seed) + 37 * step)
            .Value(8, 4, 500 * static_cast<std::uint64_t>(seed) + 11 * step)
            .Value(12, 4, 20000 + step * static_cast<std::uint64_t>(hoursPerEntry))
            .Value(16, 2, 650 - static_cast<std::uint64_t>(k % 40))
            .Value(18, 2, 420 - static_cast<std::uint64_t>(k % 30));
        if (size == 256) {
            for (int j = 0; j < 8; ++j) {
                const std::tm stamp = HoursBefore(k * hoursPerEntry + 24 * (j + 1));
                entry.Stamp(j, stamp.tm_year + 1900, stamp.tm_mon + 1, stamp.tm_mday);
            }
        }
        memory.Put(static_cast<std::size_t>(address), entry.bytes());
        address -= static_cast<int>(size);
        if (address < low) {
            address = top - static_cast<int>(size);
        }
    }
}

tervi::EntryValues TerviValues(std::uint32_t index, const std::tm& when, int step) {
    tervi::EntryValues v;
    v.index = index;
    v.year = static_cast<std::uint8_t>(when.tm_year - 100);
    v.month = static_cast<std::uint8_t>(when.tm_mon + 1);
    v.day = static_cast<std::uint8_t>(when.tm_mday);
    v.hour = static_cast<std::uint8_t>(when.tm_hour);
    v.minute = 0;
    v.energy = 40000 + 13 * static_cast<std::uint32_t>(step);
    v.volume = 9000 + 3 * static_cast<std::uint32_t>(step);
    v.hours1 = 30000 + static_cast<std::uint32_t>(step);
    v.hours2 = 29000 + static_cast<std::uint32_t>(step);
    for (std::size_t i = 0; i < v.inputs.size(); ++i) {
        v.inputs[i].whole =
            100 * static_cast<std::uint32_t>(i + 1) + static_cast<std::uint32_t>(step);
        v.inputs[i].fraction = 250;
    }
    v.current = {120, 850, 653, 421};
    v.extremes = {180, 60, 1200, 300, 712, 551, 480, 390};
    for (std::size_t j = 0; j < v.stamps.size(); ++j) {
        v.stamps[j] = {v.year, v.month, static_cast<std::uint8_t>(1 + j), 6};
    }
    v.period = 1;
    return v;
}

} // namespace

// ---- SharedLine ----

SharedLine::SharedLine(PortDevices devices) : devices_(devices) {
    RefreshConcentratorAnswer();
}

sim::Replies SharedLine::OnConnect() {
    pending_.clear();
    kind_ = Kind::None;
    return devices_.zqk != nullptr ? devices_.zqk->OnConnect() : sim::Replies{};
}

sim::Replies SharedLine::OnBreak() {
    if (devices_.libraryMeter != nullptr) {
        return devices_.libraryMeter->OnBreak();
    }
    if (devices_.archiveMeter != nullptr) {
        return devices_.archiveMeter->OnBreak();
    }
    return devices_.bus != nullptr ? devices_.bus->OnBreak() : sim::Replies{};
}

sim::Replies SharedLine::PassToBus(std::uint8_t byte) {
    if (devices_.bus == nullptr) {
        return {};
    }
    return devices_.bus->OnBytes(std::span<const std::uint8_t>(&byte, 1));
}

sim::Replies SharedLine::OnBytes(std::span<const std::uint8_t> bytes) {
    sim::Replies replies;
    const auto add = [&replies](sim::Replies more) {
        replies.insert(replies.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
    };
    const auto now = sim::Clock::now();
    if (kind_ != Kind::None && kind_ != Kind::Mbus && now - lastByte_ > kRequestGap) {
        pending_.clear(); // a request that never ended
        kind_ = Kind::None;
    }
    lastByte_ = now;
    for (const std::uint8_t byte : bytes) {
        switch (kind_) {
        case Kind::None:
            if (byte == kFrameStart) {
                pending_ = {byte};
                kind_ = Kind::Mbus; // until the second byte tells otherwise
                expected_ = 0;
            } else if (byte == sim::meterwire::kRequest &&
                       (devices_.archiveMeter != nullptr || devices_.libraryMeter != nullptr)) {
                pending_ = {byte};
                kind_ = Kind::Meter;
            } else {
                add(PassToBus(byte));
            }
            break;
        case Kind::Meter:
            pending_.push_back(byte);
            if (byte == kEnd) {
                add(Dispatch(pending_, Kind::Meter));
                kind_ = Kind::None;
            } else if (pending_.size() > kLongestRequest) {
                kind_ = Kind::None;
            }
            break;
        case Kind::Concentrator:
        case Kind::Zqk:
            pending_.push_back(byte);
            if (pending_.size() >= expected_) {
                add(Dispatch(pending_, kind_));
                kind_ = Kind::None;
            }
            break;
        case Kind::Mbus:
            if (pending_.size() == 1) {
                if (const std::size_t length = ServiceRequestLength(byte, devices_); length != 0) {
                    pending_.push_back(byte);
                    expected_ = length;
                    kind_ = byte == 0x01 || byte == 0x02 || byte == 0x03 ? Kind::Concentrator
                                                                         : Kind::Zqk;
                    break;
                }
                add(PassToBus(kFrameStart));
            }
            // The bus takes the request byte by byte; it ends with its end byte.
            pending_.push_back(byte);
            add(PassToBus(byte));
            if (byte == kEnd && pending_.size() >= 5) {
                kind_ = Kind::None;
            }
            break;
        }
    }
    return replies;
}

sim::Replies SharedLine::Dispatch(const sim::Bytes& frame, Kind kind) {
    const std::span<const std::uint8_t> whole(frame);
    switch (kind) {
    case Kind::Meter: {
        const auto decoded = sim::meterwire::Decode(whole);
        const bool archive = decoded.has_value() && IsArchiveReaderCommand(decoded->command);
        sim::MeterSim* meter =
            archive || devices_.libraryMeter == nullptr ? devices_.archiveMeter : nullptr;
        if (meter != nullptr) {
            return meter->OnBytes(whole);
        }
        return devices_.libraryMeter != nullptr ? devices_.libraryMeter->OnBytes(whole)
                                                : sim::Replies{};
    }
    case Kind::Concentrator: {
        // An initial state reaches the concentrator only at its own address.
        const bool initialState = frame[1] == 0x03;
        if (initialState && frame[2] != devices_.concentrator->Configuration()[16]) {
            return {};
        }
        sim::Replies replies = devices_.concentrator->OnBytes(whole);
        RefreshConcentratorAnswer();
        return replies;
    }
    case Kind::Zqk:
        return devices_.zqk->OnBytes(whole);
    default:
        return {};
    }
}

void SharedLine::RefreshConcentratorAnswer() {
    if (devices_.concentrator == nullptr || devices_.bus == nullptr) {
        return;
    }
    // Pulse constants in tenths of a dm3, by the configuration's codes 1 to 8.
    static constexpr std::uint32_t kTenthsPerPulse[] = {10, 25, 100, 250, 1000, 2500, 10000, 25000};
    const sim::Px07Sim::Config config = devices_.concentrator->Configuration();
    const auto counters = devices_.concentrator->Counters();
    sim::MbusConcentratorData data;
    std::uint32_t number = 0;
    for (int i = 17; i <= 20; ++i) {
        number = number * 100 + (config[i] >> 4) * 10 + (config[i] & 0x0F);
    }
    data.identification = number;
    data.fabricationNumber = number;
    for (std::size_t i = 0; i < data.inputLitres.size(); ++i) {
        const std::uint8_t code = config[i];
        const std::uint32_t tenths = code >= 1 && code <= 8 ? kTenthsPerPulse[code - 1] : 10;
        data.inputLitres[i] = static_cast<std::uint32_t>(counters[i]) * tenths / 10;
    }
    std::lock_guard lock(faceMutex_);
    const std::uint8_t address = config[16];
    if (faceAddress_.has_value() && *faceAddress_ != address) {
        devices_.bus->Remove(*faceAddress_);
    }
    faceAddress_ = address;
    devices_.bus->AddConcentrator(address, data);
}

// ---- the meters' memories ----

void FillOlderMeter(sim::MeterSim& meter) {
    // Firmware 6.2: memory variant 2, whose areas are 51..39 hourly, 38..23 daily, 22..10
    // monthly and 9..2 yearly. Each area is full, its newest entry inside it so that the
    // read wraps from its bottom to its top.
    zrm::SegmentMemory segments;
    constexpr std::uint16_t kNewestHourly = 0xA580;
    constexpr std::uint16_t kNewestDaily = 0xC200;
    constexpr std::uint16_t kNewestMonthly = 0xE000;
    constexpr std::uint16_t kNewestYearly = 0xF400;
    FillArea(segments, 51, 39, 128, kNewestHourly, 1, 1);
    FillArea(segments, 38, 23, 128, kNewestDaily, 24, 2);
    FillArea(segments, 22, 10, 256, kNewestMonthly, 24 * 30, 3);
    FillArea(segments, 9, 2, 256, kNewestYearly, 24 * 365, 4);

    // The error register: the ring of 96 entries from 0x9400, the newest at 0x9420, so that
    // the read wraps to the ring's top. Errors 1, 2, 4 and 8 start and end in turn; the
    // oldest entry is an end whose start the ring has dropped, the newest a start of error 1
    // that has not ended.
    zrm::ErrorRegisterMemory ring;
    constexpr int kRingEntries = 96;
    constexpr int kNewestError = 0x9420;
    int address = kNewestError;
    for (int k = 0; k < kRingEntries; ++k) {
        const int event = kRingEntries - 1 - k; // 0 the oldest
        const int pair = (event + 1) / 2;
        const bool start = event % 2 == 1;
        const auto code = static_cast<std::uint16_t>(1u << (pair % 4));
        const std::tm when = HoursBefore((kRingEntries - event) * 7 + (start ? 3 : 0));
        ring.Put(static_cast<std::size_t>(address),
                 zrm::ErrorEntry(code, start ? zrm::kErrorStarted : zrm::kErrorEnded,
                                 when.tm_year - 100, when.tm_mon + 1, when.tm_mday, when.tm_hour,
                                 (event * 13) % 60,
                                 150000 + 40 * static_cast<std::uint32_t>(event)));
        address -= 16;
        if (address < static_cast<int>(zrm::ErrorRegisterMemory::kBottom)) {
            address = static_cast<int>(zrm::ErrorRegisterMemory::kBottom) + 3 * 512 - 16;
        }
    }

    meter.EditMemory([&](sim::MeterMemory& m) {
        m.version = zrm::VersionData(0x62);
        segments.Export(m, 51, 2);
        m.blocks[0x37] = zrm::PointerBlock({{kNewestHourly, {1520431, 60127, 30344}}}, kNewestDaily,
                                           kNewestMonthly, kNewestYearly,
                                           static_cast<std::uint16_t>(kNewestError));
        m.blocks[0x36] = zrm::ParameterBlock(1, {1, 1, 1, 1, 1});
        ring.Export(m);
    });
}

void FillTerviMeter(sim::MeterSim& meter, sim::TerviLibSim& library) {
    meter.EditMemory([](sim::MeterMemory& m) {
        struct Archive {
            std::uint8_t type;
            std::uint16_t stored;
            std::uint32_t newest;
            int hoursPerEntry;
        };
        const Archive archives[] = {
            {1, 72, 5000, 1}, {2, 45, 1200, 24}, {3, 24, 80, 24 * 30}, {4, 5, 9, 24 * 365}};
        for (const auto& a : archives) {
            auto& archive = m.archives[a.type];
            archive.stored = a.stored;
            archive.newest = a.newest;
            archive.entries.clear();
            for (int k = 0; k < a.stored; ++k) {
                const std::uint32_t index = a.newest - static_cast<std::uint32_t>(k);
                const tervi::EntryValues v =
                    TerviValues(index, HoursBefore(k * a.hoursPerEntry), a.stored - k);
                archive.entries[index] = a.type == 1   ? tervi::HourlyEntry(v)
                                         : a.type == 2 ? tervi::DailyEntry(v)
                                                       : tervi::PeriodEntry(v);
            }
        }
        // The error log, newest first: errors appear (a bit set) and clear (the bit gone);
        // 0x01 is still set in the newest entry.
        static constexpr std::uint8_t kStates[][2] = {
            {0x01, 0x00}, {0x00, 0x00}, {0x04, 0x00}, {0x04, 0x02}, {0x00, 0x02}, {0x00, 0x00},
            {0x10, 0x00}, {0x11, 0x00}, {0x01, 0x00}, {0x00, 0x00}, {0x02, 0x00}, {0x00, 0x00},
        };
        std::vector<tervi::EntryValues> log;
        for (std::size_t k = 0; k < std::size(kStates); ++k) {
            tervi::EntryValues v = TerviValues(0, HoursBefore(static_cast<int>(k) * 17),
                                               static_cast<int>(std::size(kStates) - k));
            v.minute = static_cast<std::uint8_t>((k * 7) % 60);
            v.state1 = kStates[k][0];
            v.state2 = kStates[k][1];
            log.push_back(v);
        }
        tervi::PutErrorLog(m, static_cast<std::uint16_t>(log.size()), 340, log);
    });
    library.EditMemory([](sim::TerviLibMemory& memory) {
        memory.segmentA[7] = 1;   // energy in GJ
        memory.segmentB1[12] = 0; // inputs 1 to 4: litres, litres, Wh, litres
        memory.segmentB1[13] = 0;
        memory.segmentB1[14] = 2;
        memory.segmentB1[15] = 0;
        memory.factoryNumber = 0x905;
    });
}

// ---- DemoInstallation ----

DemoInstallation::DemoInstallation(bool sitePorts) {
    // "Ciepłownia Północ": meters 01 and 02 and the silent 04 on port 10001, meter 03 with
    // the second address 12 on 10002; "Pływalnia Miejska": meter 01 on 10003.
    north1_.AddCalculator(0x01, Calculator(50001, 1));
    north1_.AddCalculator(0x02, Calculator(50002, 2));
    north1_.AddCalculator(kSilentMeter, Calculator(50004, 13));
    north1_.SetMode(kSilentMeter, sim::MbusMode::Silent);
    north2_.AddCalculator(0x03, Calculator(50003, 3), 0x12);
    pool_.AddCalculator(0x01, Calculator(60001, 4));
    // The service port (config.ini IP and PORT): "Pływalnia Miejska - basen" 02 through the
    // default port, and the PX-7 concentrator with its M-Bus answer at its own address.
    service_.AddCalculator(0x02, Calculator(60002, 14));
    sim::Px07Sim::Config config{};
    static constexpr std::uint8_t kConstants[16] = {3, 3, 1, 2, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::copy(std::begin(kConstants), std::end(kConstants), config.begin());
    config[16] = kConcentratorAddress;
    config[17] = 0x70;
    config[18] = 0x01;
    config[19] = 0x00;
    config[20] = 0x07; // factory number 70010007
    config[22] = 4;    // 2400 baud
    config[23] = 2;    // even parity
    concentrator_.SetConfiguration(config);

    FillOlderMeter(olderMeter_);
    FillTerviMeter(terviMeter_, terviLibrary_);
    terviLine_ = std::make_unique<SharedLine>(
        PortDevices{.archiveMeter = &terviMeter_, .libraryMeter = &terviLibrary_});
    serviceLine_ = std::make_unique<SharedLine>(
        PortDevices{.bus = &service_, .concentrator = &concentrator_, .zqk = &zqk_});

    // The serial line: "Kotłownia Lipowa 3" 01 to 03 and "Węzeł Brzozowa 7" 0a and 0b answer
    // directly; behind the modem "Osiedle Zielone" 01 and 02 and "Szkoła nr 2" 05.
    direct_.AddCalculator(0x01, Calculator(11001, 5));
    direct_.AddCalculator(0x02, Calculator(11002, 6));
    direct_.AddCalculator(0x03, Calculator(11003, 7));
    direct_.AddCalculator(0x0A, Calculator(12010, 8));
    direct_.AddCalculator(0x0B, Calculator(12011, 9));
    direct_.AnswerBreaks(true);
    dialled_.AddCalculator(0x01, Calculator(31001, 10));
    dialled_.AddCalculator(0x02, Calculator(31002, 11));
    dialled_.AddCalculator(0x05, Calculator(41005, 12));
    dialled_.AnswerBreaks(true);
    modem_ = std::make_unique<sim::ModemSim>(dialled_, &direct_);
    // The line drops after a minute without data, so the direct meters are reached again.
    modem_->SetBehaviour({.answer = sim::ModemAnswer::Connect9600,
                          .answerDelay = sim::Millis(1500),
                          .idleHangUp = sim::Millis(60000)});

    const std::pair<std::uint16_t, sim::DeviceModel*> models[] = {
        {kNorthPort1, &north1_},    {kNorthPort2, &north2_},
        {kPoolPort, &pool_},        {kTerviPort, terviLine_.get()},
        {kOlderPort, &olderMeter_}, {kServicePort, serviceLine_.get()},
    };
    for (const auto& [port, model] : models) {
        servers_[port] = std::make_unique<sim::TcpDevice>(*model, sitePorts ? port : 0);
    }
    line_ = std::make_unique<sim::PtyDevice>(*modem_);
}

DemoInstallation::~DemoInstallation() {
    // The transports stop before the models they serve.
    line_.reset();
    servers_.clear();
}

std::uint16_t DemoInstallation::PortFor(std::uint16_t sitePort) const {
    const auto it = servers_.find(sitePort);
    return it != servers_.end() ? it->second->Port() : 0;
}

} // namespace demo
