// The search that the removal and the split of a named command share,
// defined here so that each makes it inside itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "cleaning/cleaning.hpp"
#include "tables.hpp"
#include "vector_search.hpp"

namespace modemlist {

// The slot of the last character of the first occurrence of `characters` in
// the text of row `index`; -1 where it does not occur.
inline int firstoccurrence(std::int16_t index, std::string_view characters) {
    if (characters.empty()) {
        return -1;
    }
    const std::int16_t last = commandcode(characters.back());
    const std::int16_t* const row = descriptor[index];
    // Each look stops at the next `last` or at the end of the text.
    for (int at = findslot(row, 0, last); at < RowSlots && row[at] != 0; at = findslot(row, at + 1, last)) {
        if (CharacterStripperChecker(index, static_cast<std::int16_t>(at), characters) == 1) {
            return at;
        }
    }
    return -1;
}

}  // namespace modemlist
