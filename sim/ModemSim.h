#pragma once

// A Hayes modem in front of a remote device: in command mode it takes AT command lines
// ended by CR (echoing them when asked), answers a dial command "ATD<number>" with a chosen
// result text, and after a CONNECT passes every byte to the remote device and its answers
// back, until the line drops (the program closes its port, HangUp, or the idle limit).
// Optionally a local device shares the line in command mode
// (bytes that do not begin an AT command go to it), as a direct meter on the same port.

#include "sim/DeviceModel.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// The result of a dial.
enum class ModemAnswer {
    Connect9600,
    Connect2400,
    Connect9600Then2400, // both result texts, 9600 first
    Busy,
    NoCarrier,
    Silent, // no result at all
};

struct ModemBehaviour {
    ModemAnswer answer = ModemAnswer::Connect9600;
    bool echo = true;       // the command line comes back first
    bool lowerCase = false; // the result text in lower case
    Millis answerDelay{0};  // silence between the echo and the result
    Millis idleHangUp{0};   // a connected line drops after this long without data; 0 never
};

class ModemSim : public DeviceModel {
public:
    // `remote` (and `local`, when given) must outlive the modem.
    explicit ModemSim(DeviceModel& remote, DeviceModel* local = nullptr);

    void SetBehaviour(ModemBehaviour behaviour);

    // Command lines received, without their CR.
    std::vector<std::string> Commands() const;
    // The numbers of the dial commands.
    std::vector<std::string> DialledNumbers() const;
    bool WaitForCommands(std::size_t count, Millis timeout) const;
    bool Connected() const;
    // The remote line drops: the modem is back in command mode.
    void HangUp();

    Replies OnBytes(std::span<const std::uint8_t> bytes) override;
    Replies OnBreak() override;
    // The program's side of the line closed: the line drops as with HangUp.
    void OnHangUp() override { HangUp(); }

private:
    Replies OnCommand(const std::string& line);

    DeviceModel& remote_;
    DeviceModel* local_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ModemBehaviour behaviour_;
    std::string line_;
    bool inLine_ = false;
    int localFrameBytes_ = 0; // bytes of a local device's request passed on so far
    bool connected_ = false;
    Clock::time_point lastData_{};
    std::vector<std::string> commands_;
    std::vector<std::string> dialled_;
};

} // namespace sim
