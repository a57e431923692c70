/*
 * Models a Hayes modem as a byte-by-byte state machine under one mutex. In command mode, bytes
 * opened by 'a' or 'A' gather into a line until CR. That line is recorded, answered by OnCommand
 * and signalled to WaitForCommands. Other bytes pass one at a time to the local device. After a
 * connecting dial, every following byte goes to the remote device until HangUp or the idle limit
 * drops the line.
 */
#include "sim/ModemSim.h"

#include <algorithm>
#include <cctype>

namespace sim {

namespace {

Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return text;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

// Only 'a' or 'A' opens a command line. Any other byte outside a line is meant for the local
// device.
bool BeginsCommand(std::uint8_t byte) {
    return byte == 'a' || byte == 'A';
}

} // namespace

ModemSim::ModemSim(DeviceModel& remote, DeviceModel* local) : remote_(remote), local_(local) {}

void ModemSim::SetBehaviour(ModemBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
}

std::vector<std::string> ModemSim::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> ModemSim::DialledNumbers() const {
    std::lock_guard lock(mutex_);
    return dialled_;
}

bool ModemSim::WaitForCommands(std::size_t count, Millis timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

bool ModemSim::Connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

void ModemSim::HangUp() {
    std::lock_guard lock(mutex_);
    connected_ = false;
    line_.clear();
    inLine_ = false;
    localFrameBytes_ = 0;
}

// Runs with the lock that OnBytes holds. The dial test ignores case, but the number keeps the
// line's own text after its first three characters, so "atd12" records "12".
Replies ModemSim::OnCommand(const std::string& line) {
    Replies replies;
    if (behaviour_.echo) {
        replies.push_back(Reply{TextBytes(line + "\r")});
    }
    const std::string upper = Upper(line);
    std::vector<std::string> results;
    if (upper.rfind("ATD", 0) == 0) {
        dialled_.push_back(line.substr(3));
        switch (behaviour_.answer) {
        case ModemAnswer::Connect9600:
            results = {"CONNECT 9600"};
            break;
        case ModemAnswer::Connect2400:
            results = {"CONNECT 2400"};
            break;
        case ModemAnswer::Connect9600Then2400:
            results = {"CONNECT 9600", "CONNECT 2400"};
            break;
        case ModemAnswer::Busy:
            results = {"BUSY"};
            break;
        case ModemAnswer::NoCarrier:
            results = {"NO CARRIER"};
            break;
        case ModemAnswer::Silent:
            break;
        }
        // The idle limit counts from the dial. After that it counts only from bytes that arrive
        // while connected.
        lastData_ = Clock::now();
        connected_ = behaviour_.answer == ModemAnswer::Connect9600 ||
                     behaviour_.answer == ModemAnswer::Connect2400 ||
                     behaviour_.answer == ModemAnswer::Connect9600Then2400;
    } else if (upper.rfind("AT", 0) == 0) {
        results = {"OK"};
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::string text = behaviour_.lowerCase ? Lower(results[i]) : results[i];
        Reply reply{TextBytes("\r\n" + text + "\r\n")};
        // Only the first result waits answerDelay. With Connect9600Then2400 the second text
        // follows at once, each wrapped in CR LF on both sides.
        reply.delay = i == 0 ? behaviour_.answerDelay : Millis(0);
        replies.push_back(std::move(reply));
    }
    return replies;
}

Replies ModemSim::OnBytes(std::span<const std::uint8_t> bytes) {
    Replies replies;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::unique_lock lock(mutex_);
        const auto now = Clock::now();
        // The idle limit is checked only when bytes arrive, so a quiet line drops at the next
        // byte. That byte is then handled in command mode.
        if (connected_ && behaviour_.idleHangUp > Millis(0) &&
            now - lastData_ > behaviour_.idleHangUp) {
            connected_ = false; // the modem's inactivity timer dropped the line
        }
        if (connected_) {
            lastData_ = now;
            lock.unlock();
            // This byte and the rest of the current chunk all go to the remote device, and OnBytes
            // returns.
            const Replies remote = remote_.OnBytes(bytes.subspan(i));
            replies.insert(replies.end(), remote.begin(), remote.end());
            return replies;
        }
        const std::uint8_t byte = bytes[i++];
        if (!inLine_) {
            // A local request runs from its start byte to its stop byte (at most 6 bytes),
            // whatever letters its address or checksum make.
            const bool inFrame = localFrameBytes_ > 0 || byte == 0x10;
            // CR and LF outside both a line and a local frame go nowhere.
            const bool toLocal = inFrame || (!BeginsCommand(byte) && byte != '\r' && byte != '\n');
            if (localFrameBytes_ > 0) {
                ++localFrameBytes_;
                // A frame ends on 0x16 as its fifth or later byte, or else at its sixth byte. So
                // 10 xx 16 xx 16 ends at the second 0x16.
                if ((byte == 0x16 && localFrameBytes_ >= 5) || localFrameBytes_ >= 6) {
                    localFrameBytes_ = 0;
                }
            } else if (byte == 0x10) {
                localFrameBytes_ = 1;
            } else if (BeginsCommand(byte)) {
                inLine_ = true;
                line_.assign(1, static_cast<char>(byte));
            }
            if (toLocal && local_ != nullptr) {
                lock.unlock();
                // Passes only the current byte (i has already moved past it), and calls the local
                // device without holding the modem's lock.
                const Replies local = local_->OnBytes(bytes.subspan(i - 1, 1));
                replies.insert(replies.end(), local.begin(), local.end());
            }
            continue;
        }
        // Inside a line every byte but CR is kept, LF included, and none reaches the local device.
        if (byte != '\r') {
            line_.push_back(static_cast<char>(byte));
            continue;
        }
        inLine_ = false;
        commands_.push_back(line_);
        const Replies answer = OnCommand(line_);
        replies.insert(replies.end(), answer.begin(), answer.end());
        lock.unlock();
        // The waiters are notified after the unlock, so WaitForCommands wakes with the new command
        // already counted.
        changed_.notify_all();
    }
    return replies;
}

Replies ModemSim::OnBreak() {
    // Connected takes the lock itself. A break goes to the remote device while connected,
    // otherwise to the local one, or gets no answer.
    if (Connected()) {
        return remote_.OnBreak();
    }
    return local_ != nullptr ? local_->OnBreak() : Replies{};
}

} // namespace sim
