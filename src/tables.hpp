// The shared tables of a conversion run: field rows, the record layout, the
// table of streams and the fixed message and command texts.
#pragma once

#include <cstdint>
#include <cstdio>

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

// An open file of the run (stream.hpp).
struct Stream;

// The descriptor file, the modem list, and an unused entry; the command line
// may name other files, and "-" stands for standard input or output.
extern const char* filename[3];
inline constexpr char StandardStream[] = "-";
// The descriptor file is infile[fl - 1], the modem list infile[fl].
extern Stream infile[3];
extern std::int16_t fl;
extern std::int16_t modemtotal;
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

// A byte of a command text as the code a slot holds for it. The texts are
// ASCII; a byte above 127 would become negative and so match no slot, as
// the reader stores the bytes of a field as 0 to 255.
constexpr std::int16_t commandcode(char character) {
    return static_cast<std::int16_t>(static_cast<signed char>(character));
}

inline bool isdecimaldigit(std::int16_t code) { return code > 47 && code < 58; }

// Puts every table back to its state at program start (for in-process runs).
void resettables();

}  // namespace modemlist
