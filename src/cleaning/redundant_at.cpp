#include <algorithm>
#include <cstring>

#include "cleaning/cleaning.hpp"
#include "tables.hpp"
#include "vector_search.hpp"

namespace modemlist {

namespace {

template <bool Told>
int removeinnerAT(std::int16_t index) {
    std::int16_t* const row = descriptor[index];
    // Every slot of the row is visited, the 0 slots behind the text included:
    // a row cut short may hold more text behind them. Where they are all 0,
    // the visit can end with the text.
    static constexpr std::int16_t NoText[RowSlots] = {};
    const int textlength = modemlist::textlength(row);
    const auto restsize = static_cast<std::size_t>(RowSlots - textlength) * sizeof row[0];
    const int visited = std::memcmp(row + textlength, NoText, restsize) == 0 ? textlength : RowSlots;
    // An "AT" pair at slots 0 and 1 begins the text and stays.
    const auto inner = [&](int offset) {
        return row[offset] == 'T' && offset >= 2 && row[offset - 1] == 'A' && row[offset - 2] != 'A' &&
               row[offset - 2] != '+';
    };
    // Up to the first slot that the visit drops, each slot is copied onto
    // itself: the visit starts there.
    int start = findslot(row, 2, 'T');
    while (start < textlength && !inner(start)) {
        start = findslot(row, start + 1, 'T');
    }
    start = std::min(start, textlength);
    int charoffset = start;
    for (int offset = start; offset < visited; ++offset) {
        const std::int16_t code = row[offset];
        if (code == 0) {
            continue;
        }
        if (inner(offset)) {
            --charoffset;  // takes back the "A" copied in the step before
            tellremoved<Told>(index, offset - 1, 2);
            continue;
        }
        row[charoffset] = code;
        ++charoffset;
    }
    row[charoffset] = 0;
    tellpassended<Told>(index);
    return 1;
}

}  // namespace

int StripinvalidAT(std::int16_t index) {
    if (cleaningobserver != nullptr) [[unlikely]] {
        return told(removeinnerAT<true>, index);
    }
    return removeinnerAT<false>(index);
}

}  // namespace modemlist
