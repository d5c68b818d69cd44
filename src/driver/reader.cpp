#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "platform/platform.hpp"
#include "tables.hpp"
#include "vector_search.hpp"

namespace modemlist {

namespace {

// Names the file behind `input`, whichever entry of the stream table it is.
[[noreturn]] void failedread(const Stream& input, const std::error_code& error) {
    const auto entry = static_cast<std::size_t>(&input - infile);
    throw FileFailure(formatted(ReadFailure, shownname(static_cast<int>(entry)).c_str(), error.message().c_str()));
}

bool istextfield(std::int16_t index) { return index == 0 || index == 3 || index == 4; }

// The codes that a text field may hold but the list leaves out: three ranges.
struct CodeRange {
    unsigned char first;
    unsigned char last;
};
constexpr CodeRange DroppedRanges[] = {{1, 5}, {135, 147}, {193, 210}};

// The same, one flag a byte.
constexpr auto DroppedCodes = [] {
    std::array<bool, 256> dropped{};
    for (const CodeRange range : DroppedRanges) {
        for (int code = range.first; code <= range.last; ++code) {
            dropped[static_cast<std::size_t>(code)] = true;
        }
    }
    return dropped;
}();

bool isdroppedcode(int code) { return DroppedCodes[static_cast<unsigned char>(code)]; }

// 1 for a code the list keeps, 0 for one it leaves out: a slot's step.
constexpr auto KeptCodes = [] {
    std::array<std::uint8_t, 256> kept{};
    for (std::size_t code = 0; code < kept.size(); ++code) {
        kept[code] = DroppedCodes[code] ? 0 : 1;
    }
    return kept;
}();

// Runs of bytes as vectors of the compiler's.
using ByteRun = unsigned char __attribute__((vector_size(16)));
using SlotRun = std::int16_t __attribute__((vector_size(32)));
constexpr std::ptrdiff_t ByteRunSize = sizeof(ByteRun);

// The lanes of a run in front of lane `count`, each all one bits.
ByteRun lanesbefore(int count) {
    using LaneNumbers = signed char __attribute__((vector_size(16)));
    constexpr LaneNumbers Lanes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return static_cast<ByteRun>(Lanes < static_cast<signed char>(count));
}

// Whether any byte of `run` in the lanes that `lanes` marks is a code the
// list leaves out.
bool holdsdroppedcode(const ByteRun& run, const ByteRun& lanes) {
    // Every dropped code is below 6 or above 127: a run without such a byte
    // needs no closer look.
    using SignedRun = signed char __attribute__((vector_size(16)));
    static_assert(DroppedRanges[0].last < 6 && DroppedRanges[1].first > 127 && DroppedRanges[2].first > 127);
    const auto low = static_cast<ByteRun>(run < 6);
    SignedRun signedrun;
    std::memcpy(&signedrun, &run, sizeof signedrun);
    const auto high = static_cast<ByteRun>(signedrun < 0);
    if (!anymarked((low | high) & lanes)) {
        return false;
    }
    // A byte is in a range where its distance from the range's first code
    // is at most the range's width.
    const auto inrange = [&](const CodeRange range) {
        const ByteRun distance = run - range.first;
        return static_cast<ByteRun>(distance <= static_cast<unsigned char>(range.last - range.first));
    };
    // The ranges each in turn, without a loop.
    ByteRun dropped = [&]<std::size_t... Range>(std::index_sequence<Range...>) {
        return (inrange(DroppedRanges[Range]) | ...);
    }(std::make_index_sequence<std::size(DroppedRanges)>{});
    dropped &= lanes;
    return firstmarkedbit(dropped) >= 0;
}

// Puts the 16 bytes of `run` into the 16 slots at `slots`.
void widenrun(const ByteRun& run, std::int16_t* slots) {
    const SlotRun wide = __builtin_convertvector(run, SlotRun);
    std::memcpy(slots, &wide, sizeof wide);
}

// Puts the text of the `length` bytes of a field at `bytes`, up to its NUL,
// into `row`, leaving out the codes the list leaves out, with a 0 slot behind
// it.
void readtext(const unsigned char* bytes, int length, std::int16_t* row) {
    const unsigned char* const fieldend = bytes + length;
    std::int16_t* slot = row;
    const unsigned char* byte = bytes;
    bool nul = false;
    // Sixteen bytes at a time up to the NUL, while none in front of it is
    // dropped; the lanes from the NUL on are stored as the 0 slots that the
    // row holds behind its text.
    while (fieldend - byte >= ByteRunSize) {
        ByteRun run;
        std::memcpy(&run, byte, sizeof run);
        const int nulbit = firstmarkedbit(run == 0);
        const int textbytes = nulbit < 0 ? static_cast<int>(ByteRunSize) : nulbit / 8;
        const ByteRun intext = lanesbefore(textbytes);
        if (holdsdroppedcode(run, intext)) {
            break;
        }
        widenrun(run & intext, slot);
        slot += textbytes;
        byte += textbytes;
        if (textbytes < ByteRunSize) {
            nul = true;
            break;
        }
    }
    // Every byte is put in the next slot, which only a kept one then leaves
    // behind; the slot behind the text stays 0.
    if (!nul) {
        for (; byte != fieldend && *byte != 0; ++byte) {
            *slot = *byte;
            slot += KeptCodes[*byte];
        }
    }
    *slot = 0;
}

// Passes over `count` bytes of `input`: a step within the read-ahead where
// they lie in it.
inline void skip(Stream& input, int count) {
    if (count >= 0 && static_cast<std::size_t>(count) <= input.filled - input.position) {
        input.position += static_cast<std::size_t>(count);
        return;
    }
    skipbytes(count);
}

// The next byte of `input`, or -1 once it has ended: a step within the
// read-ahead, a refill only at its end.
inline int takebyte(Stream& input) {
    if (input.position == input.filled && !refill(input)) {
        input.ended = true;
        return -1;
    }
    return input.readahead[input.position++];
}

// Whether the next `length` bytes of `input` are all in its read-ahead,
// refilling it first where it is used up; a refill that finds none marks
// the file ended.
bool wholefield(Stream& input, std::size_t length) {
    if (input.position == input.filled) {
        if (input.ended || !refill(input)) {
            input.ended = true;
            return false;
        }
    }
    return input.filled - input.position >= length;
}

// Stores 0 in the `Count` slots at `slots`, a run of eight at a time in
// straight code (the compiler would make a fill of it that takes a step for
// each eight bytes).
template <std::size_t Count>
void clearslots(std::int16_t* slots) {
    using Slots = std::int16_t __attribute__((vector_size(16)));
    constexpr std::size_t Width = sizeof(Slots) / sizeof(std::int16_t);
    static_assert(Count >= Width);
    constexpr Slots none{};
    [&]<std::size_t... Run>(std::index_sequence<Run...>) {
        (std::memcpy(slots + Run * Width, &none, sizeof none), ...);
    }(std::make_index_sequence<Count / Width>{});
    std::memcpy(slots + Count - Width, &none, sizeof none);
}

void clearrows() {
    clearslots<RowSlots>(descriptor[0]);
    // Rows 3 and 4 lie side by side.
    clearslots<2 * RowSlots>(descriptor[3]);
}

// The running count not yet handed to the console.
char count[512];
std::size_t countlength = 0;

void shownumber() {
    if (console == nullptr) {
        return;
    }
    // A terminal shows the count as it goes; a file or pipe gets it a few
    // hundred numbers at a time.
    static const bool interactive = platform::isterminal(console);
    constexpr std::size_t NumberSize = 8;
    if (countlength + NumberSize > sizeof count) {
        flushcount();
    }
    char* end = std::to_chars(count + countlength, count + countlength + NumberSize - 1, modemtotal).ptr;
    *end++ = ' ';
    countlength = static_cast<std::size_t>(end - count);
    if (interactive) {
        flushcount();
        std::fflush(console);
    }
}

}  // namespace

void flushcount() {
    if (countlength > 0 && console != nullptr) {
        std::fwrite(count, 1, countlength, console);
    }
    countlength = 0;
}

bool refill(Stream& input) {
    input.position = 0;
    const std::error_code error = platform::readstream(input.file, reinterpret_cast<char*>(input.readahead),
                                                       sizeof input.readahead, input.filled);
    if (error) {
        failedread(input, error);
    }
    return input.filled > 0;
}

int readbyte() { return takebyte(infile[fl - 1]); }

void skipbytes(int bytecount) {
    Stream& input = infile[fl - 1];
    auto wanted = static_cast<std::size_t>(bytecount > 0 ? bytecount : 0);
    while (wanted > 0) {
        if (input.position == input.filled && !refill(input)) {
            input.ended = true;
            return;
        }
        const std::size_t taken = std::min(wanted, input.filled - input.position);
        input.position += taken;
        wanted -= taken;
    }
}

std::int16_t parser(std::int16_t DSCchars, int code, std::int16_t index, std::int16_t chars) {
    if (code == 0) {
        skipbytes(inputfile[index] - (chars + 1));
        return DSCchars;
    }
    if (isdroppedcode(code)) {
        return DSCchars;
    }
    descriptor[index][DSCchars] = static_cast<std::int16_t>(code);
    return static_cast<std::int16_t>(DSCchars + 1);
}

namespace {

// The record loop of DSCtoTXTconversion.
std::int16_t convertrecords() {
    std::int16_t DSCchars = 0;
    Stream& input = infile[fl - 1];
    // The text fields in record order, each with the bytes of the fields
    // before it that are passed over in one skip, its place in the record,
    // and the bytes behind them.
    struct TextField {
        std::int16_t index;
        int before;
        int start;
    };
    std::array<TextField, 3> textfields{};
    int behind = 0;
    int start = 0;
    for (std::int16_t index = 0, next = 0; index < FieldCount; ++index) {
        if (istextfield(index)) {
            textfields.at(static_cast<std::size_t>(next++)) = {index, behind, start};
            behind = 0;
        } else {
            behind += inputfile[index];
        }
        start += inputfile[index];
    }
    while (modemtotal < ModemLimit) {
        if (input.filled - input.position >= static_cast<std::size_t>(RecordSize)) {
            // The whole record is in the read-ahead: each text field is read
            // where it lies, and the record passed over in one step.
            const unsigned char* const record = input.readahead + input.position;
            if (record[0] < EndOfListCode) {
                ++input.position;
                return modemtotal;
            }
            for (const TextField& field : textfields) {
                readtext(record + field.start, inputfile[field.index], descriptor[field.index]);
            }
            input.position += static_cast<std::size_t>(RecordSize);
        } else {
            for (const TextField& field : textfields) {
                skip(input, field.before);
                const std::int16_t index = field.index;
                const std::int16_t length = inputfile[index];
                const bool whole = length > 0 && wholefield(input, static_cast<std::size_t>(length));
                if (!whole && index == 0 && input.ended) {
                    return modemtotal;  // the file ends where a record would begin
                }
                if (whole) {
                    // The field's text is its bytes up to its NUL; the bytes
                    // behind the NUL are passed over, as the parser takes them.
                    const unsigned char* const bytes = input.readahead + input.position;
                    if (index == 0 && bytes[0] < EndOfListCode) {
                        ++input.position;
                        return modemtotal;
                    }
                    readtext(bytes, length, descriptor[index]);
                    input.position += static_cast<std::size_t>(length);
                } else {
                    for (std::int16_t chars = 0; chars < length; ++chars) {
                        const int code = takebyte(input);
                        if (chars == 0 && index == 0 && code < EndOfListCode) {
                            return modemtotal;
                        }
                        if (code < 0) {
                            break;  // the file ends inside this field; judged below
                        }
                        DSCchars = parser(DSCchars, code, index, chars);
                        if (code == 0) {
                            break;
                        }
                    }
                }
                DSCchars = 0;
                if (index == 4 && input.ended) {
                    // The name, reset or init field is not whole: the record is left out.
                    clearrows();
                    descriptorleftout = true;
                    tellproblem(formatted(CutOffRecordWarning, shownname(fl - 1).c_str(), modemtotal + 1));
                    return modemtotal;
                }
            }
            skip(input, behind);
        }
        PrintModemName(0);
        ParseResetString2(4, ParseResetString1(3));
        endmodem();
        clearrows();
        ++modemtotal;
        shownumber();
    }
    // Only the first byte of the record behind the last one converted is looked at.
    if (readbyte() >= EndOfListCode) {
        descriptorleftout = true;
        tellproblem(TooManyModemsWarning);
    }
    return modemtotal;
}

}  // namespace

std::int16_t DSCtoTXTconversion() {
    std::int16_t converted = 0;
    try {
        converted = convertrecords();
    } catch (...) {
        // The list is abandoned: nothing of it waits for a next run.
        droplines();
        flushcount();
        throw;
    }
    flushlist();
    flushcount();
    return converted;
}

}  // namespace modemlist
