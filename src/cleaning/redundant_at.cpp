#include <algorithm>
#include <cstring>

#include "cleaning/cleaning.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

template <bool Told>
int removeinnerAT(std::int16_t index) {
    std::int16_t* const row = descriptor[index];
    // An "AT" pair at slots 0 and 1 begins the text and stays.
    const auto inner = [&](int offset) {
        return row[offset] == 'T' && offset >= 2 && row[offset - 1] == 'A' && row[offset - 2] != 'A' &&
               row[offset - 2] != '+';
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
