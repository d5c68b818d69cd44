// What the cleaning needs of the list writer: a row's line, written as the
// pipelines finish it. The rest of the writer is the driver's (driver.hpp).
#pragma once

#include <cstdint>

namespace modemlist {

// Writes the heading of row `index`'s line (Modem=, Reset= or Init=, behind
// the line break that ends the line before); returns 1.
int lineprefix(std::int16_t index);
// Writes the text of row `index`.
void PrintField(std::int16_t index);

}  // namespace modemlist
