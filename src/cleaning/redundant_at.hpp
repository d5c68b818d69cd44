// The pass of StripinvalidAT, defined here so that the pipelines make it
// inside themselves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cleaning/cleaning.hpp"
#include "tables.hpp"
#include "vector_search.hpp"

namespace modemlist {

template <bool Told>
inline int removeinnerAT(std::int16_t index) {
    std::int16_t* const row = descriptor[index];
    // An "AT" pair at slots 0 and 1 begins the text and stays.
    const auto inner = [&](int slot) {
        return row[slot] == 'T' && slot >= 2 && row[slot - 1] == 'A' && row[slot - 2] != 'A' &&
               row[slot - 2] != '+';
    };
    // Up to the first slot that the visit drops, each slot is copied onto
    // itself: the visit starts there, at the text's end where there is none.
    int start = row[0] == 0 ? 0 : row[1] == 0 ? 1 : findslot(row, 2, 'T');
    while (start < RowSlots && row[start] != 0 && !inner(start)) {
        start = findslot(row, start + 1, 'T');
    }
    const int textlength = start < RowSlots && row[start] != 0 ? findslot(row, start, 0) : start;
    // Every slot of the row is visited, the 0 slots behind the text included:
    // a row cut short may hold more text behind them. Where they are all 0,
    // the visit can end with the text.
    static constexpr std::int16_t NoText[RowSlots] = {};
    const auto restsize = static_cast<std::size_t>(RowSlots - textlength) * sizeof row[0];
    const int visited = std::memcmp(row + textlength, NoText, restsize) == 0 ? textlength : RowSlots;
    int charoffset = start;
    for (int slot = start; slot < visited; ++slot) {
        const std::int16_t code = row[slot];
        if (code == 0) {
            continue;
        }
        if (inner(slot)) {
            --charoffset;  // takes back the "A" copied in the step before
            tellremoved<Told>(index, slot - 1, 2);
            continue;
        }
        row[charoffset] = code;
        ++charoffset;
    }
    row[charoffset] = 0;
    tellpassended<Told>(index);
    return 1;
}

}  // namespace modemlist
