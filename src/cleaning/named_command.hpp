// The passes of StripAdvancedCmd and the search for a command that the
// split shares, defined here so that the pipelines make them inside
// themselves.
#pragma once

#include <algorithm>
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

// The pass of StripAdvancedCmd from the command's first occurrence, which
// ends in slot `first`; apart, so that a text without the command is left
// at once.
template <bool Told>
inline void stripfrom(std::int16_t index, std::string_view advanced, int first) {
    std::int16_t* const row = descriptor[index];
    const auto length = static_cast<int>(advanced.size());
    const std::int16_t last = commandcode(advanced.back());
    int at = first;
    int charoffset = first;
    // The text ends at its first 0 or with the row.
    while (at < RowSlots && row[at] != 0) {
        if (row[at] == last && CharacterStripperChecker(index, static_cast<std::int16_t>(at), advanced) == 1) {
            // Takes back the command's first characters, copied before its end
            // was seen; never below slot 0, whatever the command.
            const int takenback = charoffset - std::max(0, charoffset - (length - 1));
            const int from = at - takenback;
            while (at + 1 < RowSlots && isdecimaldigit(row[at + 1])) {
                ++at;
            }
            charoffset -= takenback;
            tellremoved<Told>(index, from, at - from + 1);
        } else {
            row[charoffset] = row[at];
            ++charoffset;
        }
        ++at;
    }
    row[charoffset] = 0;
    tellpassended<Told>(index);
}

// The search made inside, not called: most texts lack the command.
template <bool Told>
[[gnu::always_inline]] inline int removecommand(std::int16_t index, std::string_view advanced) {
    // Up to the command's first occurrence the pass copies each slot onto
    // itself; it starts there, and where there is none it changes nothing.
    const int first = firstoccurrence(index, advanced);
    if (first >= 0) {
        stripfrom<Told>(index, advanced, first);
    }
    return 1;
}

}  // namespace modemlist
