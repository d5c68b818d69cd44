// Cleaning of the AT command strings in the rows of `descriptor`. Every
// operation takes the row number first and works on that row in place, in
// one left-to-right pass, closing the gaps it leaves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tables.hpp"
#include "vector_search.hpp"

namespace modemlist {

// The steps of the two pipelines, in the words an observer is told them.
enum class CleaningStep : std::uint8_t {
    Begun,      // the pipeline starts on its row
    InnerAT,    // StripinvalidAT
    SplitTZ,    // lookforAdvancedCmd with "TZ"
    SplitampF,  // lookforAdvancedCmd with "&F"
    CaretN,     // StripAdvancedCmd with "^N"
    Letters,    // StripATsomething
    S7,         // StripAdvancedCmd with "S7="
    FilledAT,   // an empty init row written as "AT"
    Written,    // the row written to the list
};

// Told what the cleaning does, step by step, where one is installed: the page
// does, to explain what each step removed; the program installs none. Slots
// are those of the row as the pass under way found it.
struct CleaningObserver {
    // The pipeline of row `index` begins `step` (Written: has written the row).
    void (*step)(std::int16_t index, CleaningStep step);
    // The pass under way drops slots `first` to `first` + `count` - 1.
    void (*removed)(std::int16_t index, int first, int count);
    // The pass under way has ended: the row holds its result.
    void (*passended)(std::int16_t index);
    // Row `index` was cut in front of slot `at`, and the rest moved behind
    // "AT" into row `index` + 1.
    void (*split)(std::int16_t index, int at);
};
extern const CleaningObserver* cleaningobserver;

// The operations are made twice, told and untold, so that without an
// observer they cost the program nothing; the told one is called out of the
// program's way.
template <typename Operation, typename... Arguments>
[[gnu::noinline, gnu::cold]] auto told(Operation operation, Arguments... arguments) {
    return operation(arguments...);
}
template <bool Told>
void tellremoved(std::int16_t index, int first, int count) {
    if constexpr (Told) {
        cleaningobserver->removed(index, first, count);
    }
}
template <bool Told>
void tellpassended(std::int16_t index) {
    if constexpr (Told) {
        cleaningobserver->passended(index);
    }
}

// 1 when `characters` stands in row `index` with its last character in slot
// `charoffset`, else 0. Inline, so that where the command is known when the
// program is compiled each comparison is made with it.
inline std::int16_t CharacterStripperChecker(std::int16_t index, std::int16_t charoffset, std::string_view characters) {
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

// Removes every occurrence of the command `advanced`, each with the decimal
// digits directly behind it.
int StripAdvancedCmd(std::int16_t index, std::string_view advanced);

// 1 when a letter with these two characters in front of it may be removed,
// 0 when they show that it belongs to another command.
std::int16_t previouscharOK(std::int16_t twoinfront, std::int16_t directlyinfront);
// Removes each single-letter command of `characters`, with its digits, one
// pass per letter in the order given.
int StripATsomething(std::int16_t index, const char* characters);

// One bit for each code's lowest six bits: where the bits of a text's codes
// lack a code's, the text lacks the code. The steps of a pipeline only
// remove, so the bits of a text stand for what it holds after each of them.
constexpr std::uint64_t codebit(std::int16_t code) { return std::uint64_t{1} << (static_cast<unsigned>(code) & 63U); }
// The bits of the codes of a command text.
constexpr std::uint64_t codebits(std::string_view text) {
    std::uint64_t bits = 0;
    for (const char character : text) {
        bits |= codebit(commandcode(character));
    }
    return bits;
}
// The bits of the codes of the text in `row`, up to its first 0: its end
// found first, so that the slots are then taken four at a time, each code's
// bit looked up by its low byte, which holds its lowest six bits.
inline std::uint64_t textcodes(const std::int16_t* row) {
    static constexpr auto ByteBits = [] {
        std::array<std::uint64_t, 256> bits{};
        for (std::size_t byte = 0; byte < bits.size(); ++byte) {
            bits[byte] = codebit(static_cast<std::int16_t>(byte));
        }
        return bits;
    }();
    const auto bitof = [](std::int16_t code) { return ByteBits[static_cast<std::uint8_t>(code)]; };
    const int length = textlength(row);
    std::uint64_t bits[4] = {};
    int slot = 0;
    for (; slot + 4 <= length; slot += 4) {
        bits[0] |= bitof(row[slot]);
        bits[1] |= bitof(row[slot + 1]);
        bits[2] |= bitof(row[slot + 2]);
        bits[3] |= bitof(row[slot + 3]);
    }
    for (; slot < length; ++slot) {
        bits[0] |= bitof(row[slot]);
    }
    return bits[0] | bits[1] | bits[2] | bits[3];
}

// Removes every "AT" pair that does not begin the text, except one directly
// behind "A" or "+".
int StripinvalidAT(std::int16_t index);

// At the first occurrence of `advancedcmd` cuts row `index` behind the command
// and its digits and writes "AT" and the rest into row `index` + 1. 1 when it
// split, 0 (nothing changed) when the command does not occur.
std::int16_t lookforAdvancedCmd(std::int16_t index, std::string_view advancedcmd);

// Reset pipeline: writes the reset line of row `index` and returns whether the
// init row still needs its inner "AT" pairs removed.
std::int16_t ParseResetString1(std::int16_t index);
// Init pipeline: writes the init line of row `index`.
void ParseResetString2(std::int16_t index, std::int16_t ParsingNeeded);

}  // namespace modemlist
