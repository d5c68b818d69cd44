#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "cleaning/cleaning.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

// A letter directly behind one of these belongs to the command they begin.
constexpr char KeepingPrefixes[] = "!#$%&()*+-\\;@~";
// A letter two slots behind one of these belongs to its command too.
constexpr char KeepingPrefixesTwoBack[] = "%$*";
// Neighbours in +FCLASS: the letters behind them belong to it.
constexpr char FclassPairs[][2] = {{'+', 'F'}, {'F', 'C'}, {'C', 'L'}, {'L', 'A'}, {'A', 'S'}};

// The codes of `characters`, one flag a code from -128 to 127 (a command
// text's bytes, widened as a slot holds them).
class CodeSet {
public:
    constexpr explicit CodeSet(const char* characters) {
        for (; *characters != '\0'; ++characters) {
            flags[static_cast<std::size_t>(commandcode(*characters) + 128)] = true;
        }
    }
    constexpr bool has(std::int16_t code) const {
        return code >= -128 && code < 128 && flags[static_cast<std::size_t>(code + 128)];
    }

private:
    std::array<bool, 256> flags{};
};

constexpr CodeSet Keeping{KeepingPrefixes};
constexpr CodeSet KeepingTwoBack{KeepingPrefixesTwoBack};

// Which of the codes 0 to 255 occur in a row, one flag a code.
class RowCodes {
public:
    RowCodes(const std::int16_t* begin, const std::int16_t* end) {
        for (; begin != end; ++begin) {
            flags[static_cast<unsigned>(*begin) & 0xFFU] = true;
        }
    }
    // False only where the row lacks `code`.
    bool mayhave(std::int16_t code) const { return flags[static_cast<unsigned>(code) & 0xFFU]; }

private:
    std::array<bool, 256> flags{};
};

}  // namespace

std::int16_t previouscharOK(std::int16_t twoinfront, std::int16_t directlyinfront) {
    if (KeepingTwoBack.has(twoinfront) || Keeping.has(directlyinfront)) {
        return 0;
    }
    const bool infclass = std::any_of(std::begin(FclassPairs), std::end(FclassPairs), [&](const char* pair) {
        return twoinfront == commandcode(pair[0]) && directlyinfront == commandcode(pair[1]);
    });
    return infclass ? 0 : 1;
}

namespace {

template <bool Told>
int removeletters(std::int16_t index, const char* characters) {
    std::int16_t* const row = descriptor[index];
    // A pass removes letters and digits only: a letter the text lacks at the
    // start it lacks at every pass.
    const RowCodes given(row, row + textlength(row));
    for (int charnumber = 0; characters[charnumber] != '\0'; ++charnumber) {
        const std::int16_t letter = commandcode(characters[charnumber]);
        // A pass for a letter that the text lacks would leave it as it is.
        if (!given.mayhave(letter)) {
            continue;
        }
        // Up to the letter's first removal, each slot is copied onto itself
        // and the characters in front of one are those of its row: the pass
        // starts there.
        int offset = findslot(row, 0, letter);
        while (offset < RowSlots && row[offset] != 0 &&
               previouscharOK(readslot(index, offset - 2), readslot(index, offset - 1)) != 1) {
            offset = findslot(row, offset + 1, letter);
        }
        int charoffset = offset;
        // The two characters in front of slot `offset` as this pass found them:
        // the compaction may already have overwritten their slots.
        std::int16_t twoinfront = readslot(index, offset - 2);
        std::int16_t directlyinfront = readslot(index, offset - 1);
        const auto passover = [&](std::int16_t code) {
            twoinfront = directlyinfront;
            directlyinfront = code;
        };
        for (std::int16_t code = readslot(index, offset); code != 0; code = readslot(index, ++offset)) {
            if (code == letter && previouscharOK(twoinfront, directlyinfront) == 1) {
                const int from = offset;
                passover(code);
                while (isdecimaldigit(readslot(index, offset + 1))) {
                    passover(readslot(index, ++offset));
                }
                tellremoved<Told>(index, from, offset - from + 1);
            } else {
                descriptor[index][charoffset] = code;
                ++charoffset;
                passover(code);
            }
        }
        descriptor[index][charoffset] = 0;
        tellpassended<Told>(index);
    }
    return 1;
}

}  // namespace

int StripATsomething(std::int16_t index, const char* characters) {
    if (cleaningobserver != nullptr) [[unlikely]] {
        return told(removeletters<true>, index, characters);
    }
    return removeletters<false>(index, characters);
}

}  // namespace modemlist
