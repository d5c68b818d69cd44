// The split of lookforAdvancedCmd, defined here so that the pipelines make
// it inside themselves.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "cleaning/cleaning.hpp"
#include "cleaning/named_command.hpp"
#include "tables.hpp"
#include "vector_search.hpp"

namespace modemlist {

// The search made inside, not called.
[[gnu::always_inline]] inline std::int16_t splitbehind(std::int16_t index, std::string_view advancedcmd) {
    int end = firstoccurrence(index, advancedcmd);
    if (end < 0) {
        return 0;
    }
    std::int16_t* const row = descriptor[index];
    std::int16_t* const next = descriptor[index + 1];
    while (end + 1 < RowSlots && isdecimaldigit(row[end + 1])) {
        ++end;
    }
    ++end;
    const int marker = end;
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

}  // namespace modemlist
