#pragma once

// A PX-7 pulse concentrator answering the configuration read (10 02 FE 00 16) with its 24
// configuration bytes in a 32-byte answer, the configuration write (10 01 FE FF 16, 24
// bytes, their sum, AA) and the initial state of one input (10 03 A A+3 16, input - 1, the
// value in four bytes least significant first, their sum) with a confirmation, shaped as the
// test chooses.

#include "sim/DeviceModel.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

// How an answer goes out.
struct Px07Shape {
    bool silent = false;
    Bytes before{};                       // noise before the answer
    bool withoutHeader = false;           // the 68 1A 1A 68 header replaced by noise
    std::size_t cutAfter = Reply::kWhole; // only this many bytes (noise included) go out
    // The answer in pieces: the sizes of the first pieces, the rest in one last piece, each
    // after `pieceGap` (TCP: separate segments).
    std::vector<std::size_t> pieces{};
    Millis pieceGap{0};
    Millis delay{0};
    Millis byteGap{0}; // a pause between every two bytes: a device that trickles
    After afterReply = After::Stay;
    Bytes trailing{}; // bytes after the answer, before any cut
};

class Px07Sim : public RequestDevice {
public:
    using Config = std::array<std::uint8_t, 24>;
    static constexpr std::size_t kReadRequestLength = 5;
    static constexpr std::size_t kWriteRequestLength = 31;
    static constexpr std::size_t kInitialStateRequestLength = 11;
    static constexpr std::size_t kInputs = 16;

    // One initial state taken: the address of its header, the input (1 to 16), the value.
    struct InitialState {
        std::uint8_t address = 0;
        int input = 0;
        std::int32_t value = 0;
        friend bool operator==(const InitialState&, const InitialState&) = default;
    };

    Px07Sim();

    Config Configuration() const;
    void SetConfiguration(const Config& config);
    void SetReadShape(Px07Shape shape);
    void SetWriteShape(Px07Shape shape);
    // What a valid write request gets; "OK" unless set.
    void SetWriteAnswer(Bytes answer);
    void SetInitialStateShape(Px07Shape shape);
    // What a valid initial-state request gets; "OK" unless set.
    void SetInitialStateAnswer(Bytes answer);

    // Valid write requests taken, and requests that were not understood.
    std::size_t Writes() const;
    std::size_t BadRequests() const;
    // Valid initial-state requests taken, in order, and the counters they set.
    std::vector<InitialState> InitialStates() const;
    std::array<std::int32_t, kInputs> Counters() const;

    // The 32-byte read answer for a configuration.
    static Bytes ReadAnswer(const Config& config);
    // The initial-state request for an address, an input (1 to 16) and a value.
    static Bytes InitialStateRequest(std::uint8_t address, int input, std::int32_t value);

    Replies OnBytes(std::span<const std::uint8_t> bytes) override;

private:
    struct Split {
        std::vector<std::size_t> pieces;
        Millis gap{0};
    };

    Reply Answer(const Bytes& request);
    Reply Shaped(Bytes answer, const Px07Shape& shape);
    // The initial state a request carries, when it is one and its check bytes are right.
    static std::optional<InitialState> DecodeInitialState(const Bytes& request);

    mutable std::mutex mutex_;
    Config config_{};
    Px07Shape readShape_;
    Px07Shape writeShape_;
    Bytes writeAnswer_ = {'O', 'K'};
    Px07Shape initialStateShape_;
    Bytes initialStateAnswer_ = {'O', 'K'};
    std::vector<InitialState> initialStates_;
    std::array<std::int32_t, kInputs> counters_{};
    std::size_t writes_ = 0;
    std::size_t badRequests_ = 0;
    std::deque<Split> splits_; // one for each reply Answer gave, in order
};

} // namespace sim
