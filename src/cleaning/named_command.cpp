#include <algorithm>
#include <cstring>

#include "cleaning/cleaning.hpp"
#include "tables.hpp"

namespace modemlist {

std::int16_t CharacterStripperChecker(std::int16_t index, std::int16_t charoffset, const char* characters) {
    const auto length = static_cast<int>(std::strlen(characters));
    std::int16_t CharFound = 0;
    for (int i = 0; i < length; ++i) {
        if (readslot(index, charoffset - length + 1 + i) != commandcode(characters[i])) {
            return 0;
        }
        CharFound = 1;
    }
    return CharFound;
}

int StripAdvancedCmd(std::int16_t index, const char* advanced) {
    const auto length = static_cast<int>(std::strlen(advanced));
    const std::int16_t last = lastcode(advanced, length);
    int offset = 0;
    int charoffset = 0;
    while (readslot(index, offset) != 0) {
        if (readslot(index, offset) == last &&
            CharacterStripperChecker(index, static_cast<std::int16_t>(offset), advanced) == 1) {
            while (isdecimaldigit(readslot(index, offset + 1))) {
                ++offset;
            }
            // Takes back the command's first characters, copied before its end
            // was seen; never below slot 0, whatever the command.
            charoffset = std::max(0, charoffset - (length - 1));
        } else {
            descriptor[index][charoffset] = descriptor[index][offset];
            ++charoffset;
        }
        ++offset;
    }
    descriptor[index][charoffset] = 0;
    return 1;
}

}  // namespace modemlist
