#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"

namespace modemlist {

std::int16_t ParseResetString1(std::int16_t index) {
    lineprefix(index);
    PrintField(index);
    return 0;
}

void ParseResetString2(std::int16_t index, std::int16_t /*ParsingNeeded*/) {
    lineprefix(index);
    PrintField(index);
}

}  // namespace modemlist
