/*
 * Moves what follows a command and its digits into the next row, overwriting it.
 */
#include "cleaning/reset_split.hpp"

#include "cleaning/cleaning.hpp"

namespace modemlist {

[[gnu::flatten]] std::int16_t lookforAdvancedCmd(std::int16_t index, std::string_view advancedcmd) {
    return splitbehind(index, advancedcmd);
}

}  // namespace modemlist
