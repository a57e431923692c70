/*
 * Simulates a meter on the meterwire protocol on top of RequestDevice: requests end at
 * meterwire::kEnd, a leading 0x55 wake-up burst is skipped, and each whole request goes to Answer.
 * Answer decodes the frame, logs it, picks the set or next queued mode and looks the data up in
 * MeterMemory by command. It then wraps the data in an answer frame, applying the mode's fault and
 * the reply shape. Tests set memory, modes and shape under the same mutex the answer path locks.
 */
#include "sim/MeterSim.h"

namespace sim {

namespace {

// The only caller passes at = 1 with exactly five data bytes, so indices 1 to 4 exist.
std::uint32_t Little32(const Bytes& data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
           (static_cast<std::uint32_t>(data[at + 2]) << 16) |
           (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

// Copies the mapped value out, or gives nullopt for a missing key.
std::optional<Bytes> Found(const auto& map, const auto& key) {
    const auto it = map.find(key);
    if (it == map.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace

MeterSim::MeterSim()
    : RequestDevice(EndsWith(meterwire::kEnd), [this](const Bytes& wire) { return Answer(wire); }) {
    SkipLeading(0x55);
}

MeterMemory MeterSim::Memory() const {
    std::lock_guard lock(mutex_);
    return memory_;
}

void MeterSim::SetMemory(MeterMemory memory) {
    std::lock_guard lock(mutex_);
    memory_ = std::move(memory);
}

void MeterSim::EditMemory(const std::function<void(MeterMemory&)>& edit) {
    std::lock_guard lock(mutex_);
    // edit runs with mutex_ held, so it must not call methods of this object that lock it.
    edit(memory_);
}

void MeterSim::SetMode(MeterMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

void MeterSim::QueueModes(std::vector<MeterMode> modes) {
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), modes.begin(), modes.end());
}

void MeterSim::SetShape(MeterReplyShape shape) {
    std::lock_guard lock(mutex_);
    shape_ = std::move(shape);
}

std::vector<meterwire::Frame> MeterSim::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::size_t MeterSim::BadRequests() const {
    std::lock_guard lock(mutex_);
    return badRequests_;
}

Bytes MeterSim::WithBlockCheck(Bytes contents) {
    contents.push_back(meterwire::Crc8(contents));
    return contents;
}

std::optional<Bytes> MeterSim::AnswerData(const meterwire::Frame& request,
                                          const MeterMemory& memory) const {
    const Bytes& data = request.data;
    // Each command requires an exact data length. A wrong length, unknown command or missing key
    // gives nullopt, and thus no answer.
    switch (request.command) {
    case 0x01:
        if (data.empty()) {
            return Bytes(memory.version.begin(), memory.version.end());
        }
        break;
    case 0x02:
        if (data.size() == 1) {
            return Found(memory.blocks, data[0]);
        }
        break;
    case 0x10:
        if (data.size() == 2) {
            // The two data bytes form a little-endian key, so 34 12 looks up 0x1234.
            return Found(memory.blocks16, static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
        }
        break;
    case 0x21:
        if (data.empty()) {
            return Bytes(memory.terviVersion.begin(), memory.terviVersion.end());
        }
        break;
    case 0x2E: {
        if (data.size() != 2) {
            break;
        }
        const auto archive = memory.archives.find(data[0]);
        if (archive == memory.archives.end()) {
            break;
        }
        const MeterMemory::Archive& a = archive->second;
        // Sub-command 0 answers six bytes: stored as two little-endian bytes, then newest as four.
        // Sub-command 1 answers the newest entry with its Crc8 appended.
        if (data[1] == 0) {
            return Bytes{static_cast<std::uint8_t>(a.stored & 0xFF),
                         static_cast<std::uint8_t>(a.stored >> 8),
                         static_cast<std::uint8_t>(a.newest & 0xFF),
                         static_cast<std::uint8_t>((a.newest >> 8) & 0xFF),
                         static_cast<std::uint8_t>((a.newest >> 16) & 0xFF),
                         static_cast<std::uint8_t>(a.newest >> 24)};
        }
        if (data[1] == 1) {
            if (auto entry = Found(a.entries, a.newest)) {
                return WithBlockCheck(std::move(*entry));
            }
        }
        break;
    }
    case 0x2F: {
        if (data.size() != 5) {
            break;
        }
        const auto archive = memory.archives.find(data[0]);
        if (archive == memory.archives.end()) {
            break;
        }
        // The data is the archive byte and a four-byte little-endian index, so 03 10 00 00 00 asks
        // archive 3 for entry 16.
        if (auto entry = Found(archive->second.entries, Little32(data, 1))) {
            return WithBlockCheck(std::move(*entry));
        }
        break;
    }
    default:
        break;
    }
    return std::nullopt;
}

Reply MeterSim::Answer(const Bytes& wire) {
    // Decoding needs no shared state, so it runs before the lock is taken.
    const auto request = meterwire::Decode(wire);
    std::lock_guard lock(mutex_);
    // Undecodable frames and frames not marked as requests are counted and get an empty Reply,
    // which sends nothing.
    if (!request || request->marker != meterwire::kRequest) {
        ++badRequests_;
        return {};
    }
    // The request is logged before the mode is chosen, so Silent requests still appear in Frames.
    // A queued mode is used up even when no data is found.
    frames_.push_back(*request);
    MeterMode mode = mode_;
    if (!queued_.empty()) {
        mode = queued_.front();
        queued_.pop_front();
    }
    if (mode == MeterMode::Silent) {
        return {};
    }
    auto data = AnswerData(*request, memory_);
    if (!data) {
        return {};
    }
    // Only the last data byte changes, which for archive entries is the appended Crc8. Six-byte
    // answers such as the 0x2E header pass unaltered.
    if (mode == MeterMode::WrongBlockCheck && data->size() > 6) {
        data->back() ^= 0x5A;
    }
    meterwire::Frame answer{meterwire::kAnswer, request->address, request->command,
                            std::move(*data)};
    if (mode == MeterMode::WrongAddress) {
        ++answer.address;
    }
    if (mode == MeterMode::WrongCommand) {
        ++answer.command;
    }
    const meterwire::Faults faults{.wrongHeaderCheck = mode == MeterMode::WrongHeaderCheck,
                                   .wrongDataCheck = mode == MeterMode::WrongDataCheck,
                                   .escapeEveryByte = mode == MeterMode::EscapeEveryByte,
                                   .escapeBeforeEnd = mode == MeterMode::EscapeBeforeEnd};
    // The reply bytes are before, the encoded frame and after, in that order. cutAfter and the
    // closing behaviour come from the shape as set.
    Bytes bytes = shape_.before;
    const Bytes frame = meterwire::Encode(answer, faults);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.insert(bytes.end(), shape_.after.begin(), shape_.after.end());
    return Reply{.bytes = std::move(bytes),
                 .delay = shape_.delay,
                 .byteGap = shape_.byteGap,
                 .cutAfter = shape_.cutAfter,
                 .after = shape_.afterReply};
}

} // namespace sim
