// The shared tables of a conversion run: field rows, the record layout, the
// two streams and the fixed message and command texts.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace modemlist {

inline constexpr int RowCount = 5;
inline constexpr int RowSlots = 66;
inline constexpr int FieldCount = 45;
inline constexpr int RecordSize = 1150;
inline constexpr std::int16_t ModemLimit = 300;
// A record whose first byte is below "2" (or the end of the file) ends the list.
inline constexpr int EndOfListCode = 0x32;

// The exit statuses of a run.
inline constexpr int StatusDone = 0;         // the list holds every modem of the descriptor
inline constexpr int StatusFailure = 1;      // a file failed, or the command line is wrong
inline constexpr int StatusPartLeftOut = 2;  // the list was written, part of the descriptor left out

// Row r holds the text of field r; rows 0 (name), 3 (reset) and 4 (init) are used.
extern std::int16_t descriptor[RowCount][RowSlots];
// Byte lengths of the fields of a descriptor record, in field order.
extern const std::int16_t inputfile[FieldCount];

// An open file: the C stream, and for the descriptor a read-ahead, so that
// reading a byte or skipping a field moves within memory. A refill takes
// what the file has ready, up to the read-ahead's size, so a descriptor that
// arrives through a pipe is converted record by record as it comes.
inline constexpr std::size_t ReadAheadSize = 16384;
struct Stream {
    std::FILE* file = nullptr;
    std::size_t position = 0;  // next byte of the read-ahead to take
    std::size_t filled = 0;    // bytes in the read-ahead
    bool ended = false;        // a read or skip wanted bytes past the end
    unsigned char readahead[ReadAheadSize];
};

// The descriptor file, the modem list, and an unused entry; the command line
// may name other files, and "-" stands for standard input or output.
extern const char* filename[3];
inline constexpr char StandardStream[] = "-";
// The descriptor file is infile[fl - 1], the modem list infile[fl].
extern Stream infile[3];
extern std::int16_t fl;
extern std::int16_t modemtotal;
// Length bound of the field being read; cut to 0 at a field's NUL.
extern std::int16_t offset;
// Set when modems.dat was written but part of the descriptor was left out.
extern bool descriptorleftout;
// Where the banners and the running count go: standard output, the other
// standard stream while the list goes to one of them, or nowhere (quiet).
extern std::FILE* console;
// Where warnings and failures go: standard error, or standard output while
// the list goes to standard error.
extern std::FILE* problems;

extern const char UsageText[];
extern const char OpeningBanner[80];
extern const char ClosingBanner[80];
extern const char TooManyModemsWarning[80];
extern const char CutOffRecordWarning[80];
extern const char ReadOpenFailure[80];
extern const char ReadOpenFailureWithReason[80];
extern const char WriteOpenFailure[80];
extern const char WriteOpenFailureWithReason[80];
extern const char ReadFailure[80];
extern const char WriteFailure[80];
extern const char SameFileFailure[80];
extern const char UnknownSameFileFailure[80];
extern const char FolderSyncFailure[112];
extern const char LeftoverNotice[80];
extern const char StandardInputName[80];
extern const char StandardOutputName[80];
extern const char StandardErrorName[80];
extern const char UnknownOption[80];
extern const char MissingFileName[80];
extern const char TryHelp[80];
extern const char UnexpectedWord[96];
extern const char TerminalInput[112];
extern const char ClosedStream[80];
extern const char ListIsConsole[112];
extern const char PlantedLinkFailure[128];
extern const char PlantedFifoFailure[128];
extern const char ListChangedFailure[112];
extern const char ChangedName[80];
extern const char StandardErrorName[80];
extern const char UnfinishedPrefix[40];

// The headings and command texts are defined here, so that where one is
// named its length is known when the program is compiled.
inline constexpr char FirstHeading[16] = "Modem=";
inline constexpr char AlternateHeading[16] = "\n\nModem=";
inline constexpr char SecondHeading[16] = "\nReset=";
inline constexpr char ThirdHeading[16] = "\nInit=";

inline constexpr char ATZ[8] = "TZ";
inline constexpr char ampF[8] = "&F";
inline constexpr char caretN[8] = "^N";
inline constexpr char ATS7[8] = "S7=";
inline constexpr char stripchars[16] = "ELMQV";

// Slot `position` of row `index`; a slot outside the row, such as one before
// slot 0, reads as 0.
inline std::int16_t readslot(std::int16_t index, int position) {
    if (position < 0 || position >= RowSlots) {
        return 0;
    }
    return descriptor[index][position];
}

// The lowest set bit of `marks`, the 16-byte result of comparing vectors of
// the compiler's (a lane that compared true is all one bits, the first lane
// in the lowest bits on a little-endian machine); -1 where no lane did.
template <typename Marks>
int firstmarkedbit(const Marks& marks) {
    static_assert(sizeof(Marks) == 2 * sizeof(std::uint64_t));
    std::uint64_t halves[2];
    std::memcpy(halves, &marks, sizeof halves);
    if (halves[0] != 0) {
        return std::countr_zero(halves[0]);
    }
    return halves[1] != 0 ? 64 + std::countr_zero(halves[1]) : -1;
}

// Whether any lane of `marks`, such a result, compared true.
template <typename Marks>
bool anymarked(const Marks& marks) {
    static_assert(sizeof(Marks) == 2 * sizeof(std::uint64_t));
    std::uint64_t halves[2];
    std::memcpy(halves, &marks, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The first slot of `row` from slot `from` on that holds `code` or 0, the
// end of the text; RowSlots where none does. Eight slots are compared at a
// time, as one vector of the compiler's.
inline int findslot(const std::int16_t* row, int from, std::int16_t code) {
    using Slots = std::int16_t __attribute__((vector_size(16)));
    constexpr int Width = sizeof(Slots) / sizeof(std::int16_t);
    int at = from;
    for (; std::endian::native == std::endian::little && at + Width <= RowSlots; at += Width) {
        Slots slots;
        std::memcpy(&slots, row + at, sizeof slots);
        if (const int bit = firstmarkedbit((slots == 0) | (slots == code)); bit >= 0) {
            return at + bit / 16;
        }
    }
    while (at < RowSlots && row[at] != 0 && row[at] != code) {
        ++at;
    }
    return at;
}

// The number of slots of the text in `row`: those before its first 0.
inline int textlength(const std::int16_t* row) { return findslot(row, 0, 0); }

// A byte of a command text, widened as a signed 8-bit value like a slot.
constexpr std::int16_t commandcode(char character) {
    return static_cast<std::int16_t>(static_cast<signed char>(character));
}

inline bool isdecimaldigit(std::int16_t code) { return code > 47 && code < 58; }

// Puts every table back to its state at program start (for in-process runs).
void resettables();

}  // namespace modemlist
