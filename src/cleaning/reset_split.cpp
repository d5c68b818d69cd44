#include "cleaning/cleaning.hpp"
#include "tables.hpp"

namespace modemlist {

std::int16_t lookforAdvancedCmd(std::int16_t index, const char* advancedcmd) {
    std::int16_t* row = descriptor[index];
    std::int16_t* next = descriptor[index + 1];
    int offset = 0;
    while (readslot(index, offset) != 0 &&
           CharacterStripperChecker(index, static_cast<std::int16_t>(offset), advancedcmd) == 0) {
        ++offset;
    }
    if (readslot(index, offset) == 0) {
        return 0;
    }
    while (isdecimaldigit(readslot(index, offset + 1))) {
        ++offset;
    }
    ++offset;
    const int marker = offset;
    next[0] = 'A';
    next[1] = 'T';
    int offset2 = 2;
    while (readslot(index, offset) != 0) {
        next[offset2] = row[offset];
        ++offset;
        ++offset2;
    }
    row[marker] = 0;
    next[offset2] = 0;
    return 1;
}

}  // namespace modemlist
