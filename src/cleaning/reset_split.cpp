#include <cstring>

#include "cleaning/cleaning.hpp"
#include "tables.hpp"

namespace modemlist {

std::int16_t lookforAdvancedCmd(std::int16_t index, const char* advancedcmd) {
    const std::int16_t last = lastcode(advancedcmd, static_cast<int>(std::strlen(advancedcmd)));
    int offset = firstoccurrence(index, advancedcmd, last);
    if (offset < 0) {
        return 0;
    }
    while (isdecimaldigit(readslot(index, offset + 1))) {
        ++offset;
    }
    ++offset;
    const int marker = offset;
    descriptor[index + 1][0] = 'A';
    descriptor[index + 1][1] = 'T';
    int offset2 = 2;
    while (readslot(index, offset) != 0) {
        descriptor[index + 1][offset2] = descriptor[index][offset];
        ++offset;
        ++offset2;
    }
    descriptor[index][marker] = 0;
    descriptor[index + 1][offset2] = 0;
    if (cleaningobserver != nullptr) [[unlikely]] {
        cleaningobserver->split(index, marker);
    }
    return 1;
}

}  // namespace modemlist
