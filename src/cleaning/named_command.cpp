#include <algorithm>

#include "cleaning/cleaning.hpp"
#include "cleaning/occurrence.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

// The pass of StripAdvancedCmd from the command's first occurrence, which
// ends in slot `first`; apart, so that a text without the command is left
// at once.
template <bool Told>
void stripfrom(std::int16_t index, std::string_view advanced, int first) {
    std::int16_t* const row = descriptor[index];
    const auto length = static_cast<int>(advanced.size());
    const std::int16_t last = commandcode(advanced.back());
    int offset = first;
    int charoffset = first;
    // The text ends at its first 0 or with the row.
    while (offset < RowSlots && row[offset] != 0) {
        if (row[offset] == last && CharacterStripperChecker(index, static_cast<std::int16_t>(offset), advanced) == 1) {
            // Takes back the command's first characters, copied before its end
            // was seen; never below slot 0, whatever the command.
            const int takenback = charoffset - std::max(0, charoffset - (length - 1));
            const int from = offset - takenback;
            while (offset + 1 < RowSlots && isdecimaldigit(row[offset + 1])) {
                ++offset;
            }
            charoffset -= takenback;
            tellremoved<Told>(index, from, offset - from + 1);
        } else {
            row[charoffset] = row[offset];
            ++charoffset;
        }
        ++offset;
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

}  // namespace

[[gnu::flatten]] int StripAdvancedCmd(std::int16_t index, std::string_view advanced) {
    if (cleaningobserver != nullptr) [[unlikely]] {
        return told(removecommand<true>, index, advanced);
    }
    return removecommand<false>(index, advanced);
}

[[gnu::flatten]] int StripcaretN(std::int16_t index) { return removecommand<false>(index, caretN); }
[[gnu::flatten]] int StripS7(std::int16_t index) { return removecommand<false>(index, ATS7); }

}  // namespace modemlist
