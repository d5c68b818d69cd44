// The passes of StripATsomething, defined here so that the pipelines make
// them inside themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "cleaning/cleaning.hpp"
#include "tables.hpp"
#include "vector_search.hpp"

namespace modemlist {

// A letter directly behind one of these belongs to the command they begin.
inline constexpr char KeepingPrefixes[] = "!#$%&()*+-\\;@~";
// A letter two slots behind one of these belongs to its command too.
inline constexpr char KeepingPrefixesTwoBack[] = "%$*";
// Neighbours in +FCLASS: the letters behind them belong to it.
inline constexpr char FclassPairs[][2] = {{'+', 'F'}, {'F', 'C'}, {'C', 'L'}, {'L', 'A'}, {'A', 'S'}};

// What a code in front of a letter tells of it, for each code from 0 to 127
// (the prefixes are ASCII); every other code tells nothing.
inline constexpr std::uint8_t KeepsDirectly = 1;  // one of KeepingPrefixes
inline constexpr std::uint8_t KeepsTwoBack = 2;   // one of KeepingPrefixesTwoBack
struct Context {
    std::uint8_t keeps = 0;       // the two flags above
    std::int8_t fclassnext = 0;   // the code behind it in +FCLASS, or 0
};
inline constexpr std::size_t ContextCount = 128;
inline constexpr auto Contexts = [] {
    std::array<Context, ContextCount> contexts{};
    for (const char* prefix = KeepingPrefixes; *prefix != '\0'; ++prefix) {
        contexts.at(static_cast<std::size_t>(commandcode(*prefix))).keeps |= KeepsDirectly;
    }
    for (const char* prefix = KeepingPrefixesTwoBack; *prefix != '\0'; ++prefix) {
        contexts.at(static_cast<std::size_t>(commandcode(*prefix))).keeps |= KeepsTwoBack;
    }
    // No two pairs begin with the same character.
    for (const auto& pair : FclassPairs) {
        contexts.at(static_cast<std::size_t>(commandcode(pair[0]))).fclassnext = static_cast<std::int8_t>(pair[1]);
    }
    return contexts;
}();

inline Context context(std::int16_t code) {
    return static_cast<std::uint16_t>(code) < ContextCount ? Contexts[static_cast<std::size_t>(code)] : Context{};
}

// previouscharOK, as the passes make it inside themselves.
inline bool removable(std::int16_t twoinfront, std::int16_t directlyinfront) {
    const Context two = context(twoinfront);
    if ((two.keeps & KeepsTwoBack) != 0 || (context(directlyinfront).keeps & KeepsDirectly) != 0) {
        return false;
    }
    return two.fclassnext == 0 || two.fclassnext != directlyinfront;
}

// One pass for `letter` over a text of `length` slots, from the letter's
// first removable occurrence in slot `first`; returns the new length.
template <bool Told>
inline int removeletter(std::int16_t index, std::int16_t letter, int first, int length) {
    std::int16_t* const row = descriptor[index];
    int slot = first;
    int charoffset = first;
    // The two characters in front of `slot` as this pass found them:
    // the compaction may already have overwritten their slots.
    std::int16_t twoinfront = first >= 2 ? row[first - 2] : std::int16_t{0};
    std::int16_t directlyinfront = first >= 1 ? row[first - 1] : std::int16_t{0};
    // The text ends at `length`, whose slot holds 0 or lies past the row.
    for (; slot < length; ++slot) {
        const std::int16_t code = row[slot];
        if (code == letter && removable(twoinfront, directlyinfront)) {
            const int from = slot;
            twoinfront = directlyinfront;
            directlyinfront = code;
            for (; slot + 1 < length && isdecimaldigit(row[slot + 1]); ++slot) {
                twoinfront = directlyinfront;
                directlyinfront = row[slot + 1];
            }
            tellremoved<Told>(index, from, slot - from + 1);
        } else {
            row[charoffset] = code;
            ++charoffset;
            twoinfront = directlyinfront;
            directlyinfront = code;
        }
    }
    row[charoffset] = 0;
    return charoffset;
}

// The pass for `letter` over the text of row `index`, `length` slots long,
// whose codes' bits are `given` or fewer; returns the new length. Up to the
// letter's first removal, each slot is copied onto itself and the characters
// in front of one are those of its row: the pass starts there, and where
// there is none it changes nothing.
template <bool Told>
[[gnu::always_inline]] inline int passfor(std::int16_t index, std::int16_t letter, std::uint64_t given, int length) {
    // A pass removes letters and digits only: a letter the text lacks at the
    // start it lacks at every pass, and its pass would leave the text as it is.
    if ((given & codebit(letter)) == 0) {
        return length;
    }
    const std::int16_t* const row = descriptor[index];
    int first = findslot(row, 0, letter);
    while (first < length && !removable(first >= 2 ? row[first - 2] : std::int16_t{0}, first >= 1 ? row[first - 1] : std::int16_t{0})) {
        first = findslot(row, first + 1, letter);
    }
    if (first < length) {
        length = removeletter<Told>(index, letter, first, length);
    }
    tellpassended<Told>(index);
    return length;
}

// The passes for the program's own letters, each letter known when the
// program is compiled.
template <std::size_t... Letter>
[[gnu::always_inline]] inline int removestripletters(std::int16_t index, std::uint64_t given,
                                                     std::index_sequence<Letter...> /*letters*/) {
    constexpr std::uint64_t Bits = codebits(stripchars);
    if ((given & Bits) == 0) {
        return 1;
    }
    int length = textlength(descriptor[index]);
    ((length = passfor<false>(index, commandcode(stripchars[Letter]), given, length)), ...);
    return 1;
}
using StripLetters = std::make_index_sequence<std::char_traits<char>::length(stripchars)>;

// Other letters, given as the program runs, a pass at a time.
template <bool Told>
inline int removegivenletters(std::int16_t index, const char* characters) {
    const std::uint64_t given = textcodes(descriptor[index]);
    int length = textlength(descriptor[index]);
    for (; *characters != '\0'; ++characters) {
        length = passfor<Told>(index, commandcode(*characters), given, length);
    }
    return 1;
}

}  // namespace modemlist
