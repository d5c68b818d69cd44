#include "cleaning/cleaning.hpp"
#include "cleaning/occurrence.hpp"
#include "tables.hpp"

namespace modemlist {

// The search made inside, not called.
[[gnu::flatten]] std::int16_t lookforAdvancedCmd(std::int16_t index, std::string_view advancedcmd) {
    int offset = firstoccurrence(index, advancedcmd);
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
