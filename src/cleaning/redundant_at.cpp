#include "cleaning/cleaning.hpp"
#include "tables.hpp"

namespace modemlist {

int StripinvalidAT(std::int16_t index) {
    int charoffset = 0;
    // Every slot of the row is visited, the 0 slots behind the text included.
    for (int offset = 0; offset < RowSlots; ++offset) {
        const std::int16_t code = descriptor[index][offset];
        if (code == 0) {
            continue;
        }
        const std::int16_t before = readslot(index, offset - 2);
        if (code == 'T' && readslot(index, offset - 1) == 'A' && before != 'A' && before != '+' && offset != 1) {
            --charoffset;  // takes back the "A" copied in the step before
            continue;
        }
        descriptor[index][charoffset] = code;
        ++charoffset;
    }
    descriptor[index][charoffset] = 0;
    return 1;
}

}  // namespace modemlist
