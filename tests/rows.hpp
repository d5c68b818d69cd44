// Puts texts into rows of `descriptor` and reads them back, for the tests,
// the fuzz targets and the benchmark.
#pragma once

#include <string>

#include "tables.hpp"

namespace fixture {

// Row `index` holds `text` from slot 0 and 0 in every other slot.
inline void setrow(std::int16_t index, const std::string& text) {
    for (int slot = 0; slot < modemlist::RowSlots; ++slot) {
        modemlist::descriptor[index][slot] = 0;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        modemlist::descriptor[index][i] = static_cast<unsigned char>(text[i]);
    }
}

// The text of row `index`, up to its first 0 slot.
inline std::string rowtext(std::int16_t index) {
    std::string text;
    for (int slot = 0; modemlist::readslot(index, slot) != 0; ++slot) {
        text += static_cast<char>(modemlist::readslot(index, slot));
    }
    return text;
}

}  // namespace fixture
