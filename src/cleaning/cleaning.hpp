// Cleaning of the AT command strings in the rows of `descriptor`. Every
// operation takes the row number first and works on that row in place.
#pragma once

#include <cstdint>

namespace modemlist {

// Reset pipeline: writes the reset line of row `index` and returns whether the
// init row still needs its inner "AT" pairs removed.
std::int16_t ParseResetString1(std::int16_t index);
// Init pipeline: writes the init line of row `index`.
void ParseResetString2(std::int16_t index, std::int16_t ParsingNeeded);

}  // namespace modemlist
