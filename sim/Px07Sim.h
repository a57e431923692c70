#pragma once

// A PX-7 pulse concentrator answering the configuration read (10 02 FE 00 16) with its 24
// configuration bytes in a 32-byte answer, and the configuration write (10 01 FE FF 16, 24
// bytes, their sum, AA) with a confirmation, shaped as the test chooses.

#include "sim/DeviceModel.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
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
    After afterReply = After::Stay;
};

class Px07Sim : public RequestDevice {
public:
    using Config = std::array<std::uint8_t, 24>;
    static constexpr std::size_t kReadRequestLength = 5;
    static constexpr std::size_t kWriteRequestLength = 31;

    Px07Sim();

    Config Configuration() const;
    void SetConfiguration(const Config& config);
    void SetReadShape(Px07Shape shape);
    void SetWriteShape(Px07Shape shape);
    // What a valid write request gets; "OK" unless set.
    void SetWriteAnswer(Bytes answer);

    // Valid write requests taken, and requests that were not understood.
    std::size_t Writes() const;
    std::size_t BadRequests() const;

    // The 32-byte read answer for a configuration.
    static Bytes ReadAnswer(const Config& config);

    Replies OnBytes(std::span<const std::uint8_t> bytes) override;

private:
    struct Split {
        std::vector<std::size_t> pieces;
        Millis gap{0};
    };

    Reply Answer(const Bytes& request);
    Reply Shaped(Bytes answer, const Px07Shape& shape);

    mutable std::mutex mutex_;
    Config config_{};
    Px07Shape readShape_;
    Px07Shape writeShape_;
    Bytes writeAnswer_ = {'O', 'K'};
    std::size_t writes_ = 0;
    std::size_t badRequests_ = 0;
    std::deque<Split> splits_; // one for each reply Answer gave, in order
};

} // namespace sim
