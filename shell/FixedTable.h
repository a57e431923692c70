#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

// A table of a fixed number of rows. Rows live on the heap and every index is checked, so
// no caller can reach past the last row.
template <class Row, int Capacity> class FixedTable {
public:
    static constexpr int kCapacity = Capacity;

    FixedTable() : rows_(Capacity) {}

    Row& operator[](int index) { return rows_.at(Checked(index)); }
    const Row& operator[](int index) const { return rows_.at(Checked(index)); }

    static constexpr int capacity() { return Capacity; }
    static constexpr bool Contains(int index) { return index >= 0 && index < Capacity; }

    auto begin() { return rows_.begin(); }
    auto end() { return rows_.end(); }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }

private:
    static std::size_t Checked(int index) {
        if (!Contains(index)) {
            throw std::out_of_range("table row out of range");
        }
        return static_cast<std::size_t>(index);
    }

    std::vector<Row> rows_;
};
