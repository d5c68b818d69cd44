#include <cstring>

#include "cleaning/cleaning.hpp"
#include "cleaning/occurrence.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

// The search made inside, not called.
[[gnu::always_inline]] inline std::int16_t split(std::int16_t index, std::string_view advancedcmd) {
    int offset = firstoccurrence(index, advancedcmd);
    if (offset < 0) {
        return 0;
    }
    std::int16_t* const row = descriptor[index];
    std::int16_t* const next = descriptor[index + 1];
    while (offset + 1 < RowSlots && isdecimaldigit(row[offset + 1])) {
        ++offset;
    }
    ++offset;
    const int marker = offset;
    // The rest of the text, to its first 0 or the row's end, behind "AT".
    const int rest = findslot(row, marker, 0) - marker;
    next[0] = 'A';
    next[1] = 'T';
    std::memmove(next + 2, row + marker, static_cast<std::size_t>(rest) * sizeof row[0]);
    next[2 + rest] = 0;
    if (marker < RowSlots) {
        row[marker] = 0;
    }
    if (cleaningobserver != nullptr) [[unlikely]] {
        cleaningobserver->split(index, marker);
    }
    return 1;
}

}  // namespace

[[gnu::flatten]] std::int16_t lookforAdvancedCmd(std::int16_t index, std::string_view advancedcmd) {
    return split(index, advancedcmd);
}
[[gnu::flatten]] std::int16_t lookforTZ(std::int16_t index) { return split(index, ATZ); }
[[gnu::flatten]] std::int16_t lookforampF(std::int16_t index) { return split(index, ampF); }

}  // namespace modemlist
