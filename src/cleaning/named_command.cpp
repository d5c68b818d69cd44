/*
 * Removes a named command from a row, taking the pass that reports each removal only while an
 * observer is installed.
 */
#include "cleaning/named_command.hpp"

#include "cleaning/cleaning.hpp"
#include "tables.hpp"

namespace modemlist {

[[gnu::flatten]] int StripAdvancedCmd(std::int16_t index, std::string_view advanced) {
    if (cleaningobserver != nullptr) [[unlikely]] {
        return told(removecommand<true>, index, advanced);
    }
    return removecommand<false>(index, advanced);
}

}  // namespace modemlist
