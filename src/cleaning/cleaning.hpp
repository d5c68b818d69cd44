// Cleaning of the AT command strings in the rows of `descriptor`. Every
// operation takes the row number first and works on that row in place, in
// one left-to-right pass, closing the gaps it leaves.
#pragma once

#include <cstdint>
#include <string_view>

namespace modemlist {

// 1 when `characters` stands in row `index` with its last character in slot
// `charoffset`, else 0.
std::int16_t CharacterStripperChecker(std::int16_t index, std::int16_t charoffset, std::string_view characters);
// Removes every occurrence of the command `advanced`, each with the decimal
// digits directly behind it.
int StripAdvancedCmd(std::int16_t index, std::string_view advanced);

// 1 when a letter with these two characters in front of it may be removed,
// 0 when they show that it belongs to another command.
std::int16_t previouscharOK(std::int16_t twoinfront, std::int16_t directlyinfront);
// Removes each single-letter command of `characters`, with its digits, one
// pass per letter in the order given.
int StripATsomething(std::int16_t index, const char* characters);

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
