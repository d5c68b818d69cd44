// Searches of the rows' slots and of runs of bytes, many lanes at a time.
// They use the vector extension of GCC and Clang (vector_size, lane-wise
// comparison); another compiler would need these written with its own
// vectors or as plain loops.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "tables.hpp"

namespace modemlist {

// The lowest set bit of `marks`, the 16-byte result of comparing vectors of
// the compiler's (a lane that compared true is all one bits, the first lane
// in the lowest bits on a little-endian machine); -1 where no lane did.
template <typename Marks>
int firstmarkedbit(const Marks& marks) {
    static_assert(sizeof(Marks) == 2 * sizeof(std::uint64_t));
    std::uint64_t halves[2];
    std::memcpy(halves, &marks, sizeof halves);
    if (halves[0] != 0) {
        return std::countr_zero(halves[0]);
    }
    return halves[1] != 0 ? 64 + std::countr_zero(halves[1]) : -1;
}

// Whether any lane of `marks`, such a result, compared true.
template <typename Marks>
bool anymarked(const Marks& marks) {
    static_assert(sizeof(Marks) == 2 * sizeof(std::uint64_t));
    std::uint64_t halves[2];
    std::memcpy(halves, &marks, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The first slot of `row` from slot `from` on that holds `code` or 0, the
// end of the text; RowSlots where none does. Eight slots are compared at a
// time, as one vector of the compiler's.
inline int findslot(const std::int16_t* row, int from, std::int16_t code) {
    using Slots = std::int16_t __attribute__((vector_size(16)));
    constexpr int Width = sizeof(Slots) / sizeof(std::int16_t);
    int at = from;
    for (; std::endian::native == std::endian::little && at + Width <= RowSlots; at += Width) {
        Slots slots;
        std::memcpy(&slots, row + at, sizeof slots);
        if (const int bit = firstmarkedbit((slots == 0) | (slots == code)); bit >= 0) {
            return at + bit / 16;
        }
    }
    while (at < RowSlots && row[at] != 0 && row[at] != code) {
        ++at;
    }
    return at;
}

// The number of slots of the text in `row`: those before its first 0.
inline int textlength(const std::int16_t* row) { return findslot(row, 0, 0); }

}  // namespace modemlist
