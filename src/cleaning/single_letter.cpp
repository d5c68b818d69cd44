/*
 * Strips given letters and the digits behind them from a row, one pass per letter.
 */
#include "cleaning/single_letter.hpp"

#include "cleaning/cleaning.hpp"
#include "tables.hpp"

namespace modemlist {

// Gives 0 for '+' directly in front, or for 'F' followed by 'C'.
std::int16_t previouscharOK(std::int16_t twoinfront, std::int16_t directlyinfront) {
    return removable(twoinfront, directlyinfront) ? 1 : 0;
}

[[gnu::flatten]] int StripATsomething(std::int16_t index, const char* characters) {
    if (cleaningobserver != nullptr) [[unlikely]] {
        return told(removegivenletters<true>, index, characters);
    }
    return removegivenletters<false>(index, characters);
}

}  // namespace modemlist
