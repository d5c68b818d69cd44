#include <algorithm>

#include "cleaning/cleaning.hpp"
#include "cleaning/occurrence.hpp"
#include "tables.hpp"

namespace modemlist {

// Called where a command's last character stands, which is seldom: kept out
// of the searches that call it, so that they stay small.
[[gnu::noinline]] std::int16_t CharacterStripperChecker(std::int16_t index, std::int16_t charoffset,
                                                       std::string_view characters) {
    const auto length = static_cast<int>(characters.size());
    const int first = charoffset - length + 1;
    if (length > 0 && first >= 0 && charoffset < RowSlots) {
        // Every slot compared lies in the row.
        const std::int16_t* const slots = descriptor[index] + first;
        for (int i = 0; i < length; ++i) {
            if (slots[i] != commandcode(characters[i])) {
                return 0;
            }
        }
        return 1;
    }
    std::int16_t CharFound = 0;
    for (int i = 0; i < length; ++i) {
        if (readslot(index, charoffset - length + 1 + i) != commandcode(characters[i])) {
            return 0;
        }
        CharFound = 1;
    }
    return CharFound;
}

namespace {

// The pass of StripAdvancedCmd from the command's first occurrence, which
// ends in slot `first`; apart, so that a text without the command is left
// at once.
template <bool Told>
[[gnu::noinline]] void stripfrom(std::int16_t index, std::string_view advanced, int first) {
    const auto length = static_cast<int>(advanced.size());
    const std::int16_t last = commandcode(advanced.back());
    int offset = first;
    int charoffset = first;
    while (readslot(index, offset) != 0) {
        if (readslot(index, offset) == last &&
            CharacterStripperChecker(index, static_cast<std::int16_t>(offset), advanced) == 1) {
            // Takes back the command's first characters, copied before its end
            // was seen; never below slot 0, whatever the command.
            const int takenback = charoffset - std::max(0, charoffset - (length - 1));
            const int from = offset - takenback;
            while (isdecimaldigit(readslot(index, offset + 1))) {
                ++offset;
            }
            charoffset -= takenback;
            tellremoved<Told>(index, from, offset - from + 1);
        } else {
            descriptor[index][charoffset] = descriptor[index][offset];
            ++charoffset;
        }
        ++offset;
    }
    descriptor[index][charoffset] = 0;
    tellpassended<Told>(index);
}

// The search made inside, not called: most texts lack the command.
template <bool Told>
[[gnu::flatten]] int removecommand(std::int16_t index, std::string_view advanced) {
    // Up to the command's first occurrence the pass copies each slot onto
    // itself; it starts there, and where there is none it changes nothing.
    const int first = firstoccurrence(index, advanced);
    if (first >= 0) {
        stripfrom<Told>(index, advanced, first);
    }
    return 1;
}

}  // namespace

int StripAdvancedCmd(std::int16_t index, std::string_view advanced) {
    if (cleaningobserver != nullptr) [[unlikely]] {
        return told(removecommand<true>, index, advanced);
    }
    return removecommand<false>(index, advanced);
}

}  // namespace modemlist
