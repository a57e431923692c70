#pragma once

// Values taken one after another from a fuzz input, for the round trips of the archive
// targets; past the input's end every value is 0.

#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzzsupport {

class InputValues {
public:
    explicit InputValues(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t Byte() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
    // A number from `low` to `high`.
    int Between(int low, int high) {
        const std::uint32_t wide = Byte() | (static_cast<std::uint32_t>(Byte()) << 8) |
                                   (static_cast<std::uint32_t>(Byte()) << 16);
        return low + static_cast<int>(wide % static_cast<std::uint32_t>(high - low + 1));
    }
    std::uint32_t Word32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | Byte();
        }
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

} // namespace fuzzsupport
