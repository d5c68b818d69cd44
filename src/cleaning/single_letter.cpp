#include <array>
#include <cstddef>
#include <cstdint>

#include "cleaning/cleaning.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

// A letter directly behind one of these belongs to the command they begin.
constexpr char KeepingPrefixes[] = "!#$%&()*+-\\;@~";
// A letter two slots behind one of these belongs to its command too.
constexpr char KeepingPrefixesTwoBack[] = "%$*";
// Neighbours in +FCLASS: the letters behind them belong to it.
constexpr char FclassPairs[][2] = {{'+', 'F'}, {'F', 'C'}, {'C', 'L'}, {'L', 'A'}, {'A', 'S'}};

// What a code in front of a letter tells of it, for each code from -128 to
// 127 (a command text's bytes, widened as a slot holds them); every other
// code tells nothing.
struct Context {
    bool keepsdirectly = false;  // one of KeepingPrefixes
    bool keepstwoback = false;   // one of KeepingPrefixesTwoBack
    std::int16_t fclassnext = 0; // the code behind it in +FCLASS, or 0
};
constexpr std::size_t ContextCount = 256;
constexpr std::size_t contextslot(std::int16_t code) { return static_cast<std::size_t>(code + 128); }
constexpr auto Contexts = [] {
    std::array<Context, ContextCount> contexts{};
    for (const char* prefix = KeepingPrefixes; *prefix != '\0'; ++prefix) {
        contexts[contextslot(commandcode(*prefix))].keepsdirectly = true;
    }
    for (const char* prefix = KeepingPrefixesTwoBack; *prefix != '\0'; ++prefix) {
        contexts[contextslot(commandcode(*prefix))].keepstwoback = true;
    }
    // No two pairs begin with the same character.
    for (const auto& pair : FclassPairs) {
        contexts[contextslot(commandcode(pair[0]))].fclassnext = commandcode(pair[1]);
    }
    return contexts;
}();
constexpr Context NoContext{};

const Context& context(std::int16_t code) {
    return code >= -128 && code < 128 ? Contexts[contextslot(code)] : NoContext;
}

}  // namespace

std::int16_t previouscharOK(std::int16_t twoinfront, std::int16_t directlyinfront) {
    const Context& two = context(twoinfront);
    if (two.keepstwoback || context(directlyinfront).keepsdirectly) {
        return 0;
    }
    const bool infclass = two.fclassnext != 0 && two.fclassnext == directlyinfront;
    return infclass ? 0 : 1;
}

namespace {

// The program's own letters, with their bits, known when it is compiled.
struct Letters {
    std::int16_t codes[sizeof stripchars] = {};
    int count = 0;
    std::uint64_t bits = 0;
};
constexpr Letters StripLetters = [] {
    Letters letters;
    for (; stripchars[letters.count] != '\0'; ++letters.count) {
        letters.codes[letters.count] = commandcode(stripchars[letters.count]);
        letters.bits |= codebit(letters.codes[letters.count]);
    }
    return letters;
}();

// One pass for `letter` over a text of `length` slots, from the letter's
// first removable occurrence in slot `first`; returns the new length.
template <bool Told>
int removeletter(std::int16_t index, std::int16_t letter, int first, int length) {
    std::int16_t* const row = descriptor[index];
    int offset = first;
    int charoffset = first;
    // The two characters in front of slot `offset` as this pass found them:
    // the compaction may already have overwritten their slots.
    std::int16_t twoinfront = readslot(index, offset - 2);
    std::int16_t directlyinfront = readslot(index, offset - 1);
    // The text ends at `length`, whose slot holds 0 or lies past the row.
    for (; offset < length; ++offset) {
        const std::int16_t code = row[offset];
        if (code == letter && previouscharOK(twoinfront, directlyinfront) == 1) {
            const int from = offset;
            twoinfront = directlyinfront;
            directlyinfront = code;
            for (; offset + 1 < length && isdecimaldigit(row[offset + 1]); ++offset) {
                twoinfront = directlyinfront;
                directlyinfront = row[offset + 1];
            }
            tellremoved<Told>(index, from, offset - from + 1);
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

// One pass for each of the `count` letters at `codes`, in their order;
// `bits` are theirs, and `given` those of the codes of the text or more.
// The context test is made inside the passes, not called for each letter.
template <bool Told>
[[gnu::always_inline]] inline int removeletters(std::int16_t index, const std::int16_t* codes, int count,
                                                std::uint64_t bits, std::uint64_t given) {
    // A pass removes letters and digits only: a letter the text lacks at the
    // start it lacks at every pass, and its pass would leave the text as it is.
    if ((given & bits) == 0) {
        return 1;
    }
    std::int16_t* const row = descriptor[index];
    int length = textlength(row);
    for (int charnumber = 0; charnumber < count; ++charnumber) {
        const std::int16_t letter = codes[charnumber];
        if ((given & codebit(letter)) == 0) {
            continue;
        }
        // Up to the letter's first removal, each slot is copied onto itself
        // and the characters in front of one are those of its row: the pass
        // starts there, and where there is none it changes nothing.
        int first = findslot(row, 0, letter);
        while (first < length && previouscharOK(readslot(index, first - 2), readslot(index, first - 1)) != 1) {
            first = findslot(row, first + 1, letter);
        }
        if (first < length) {
            length = removeletter<Told>(index, letter, first, length);
        }
        tellpassended<Told>(index);
    }
    return 1;
}

[[gnu::flatten]] int removestripletters(std::int16_t index, std::uint64_t given) {
    return removeletters<false>(index, StripLetters.codes, StripLetters.count, StripLetters.bits, given);
}

// Other letters, given as the program runs, a pass at a time.
template <bool Told>
int removegivenletters(std::int16_t index, const char* characters) {
    for (; *characters != '\0'; ++characters) {
        const std::int16_t letter = commandcode(*characters);
        removeletters<Told>(index, &letter, 1, codebit(letter), textcodes(descriptor[index]));
    }
    return 1;
}

}  // namespace

int StripATsomething(std::int16_t index, const char* characters) {
    if (cleaningobserver != nullptr) [[unlikely]] {
        return told(removegivenletters<true>, index, characters);
    }
    return characters == stripchars ? removestripletters(index, textcodes(descriptor[index]))
                                    : removegivenletters<false>(index, characters);
}

int StripATsomethingwithin(std::int16_t index, std::uint64_t given) { return removestripletters(index, given); }

}  // namespace modemlist
