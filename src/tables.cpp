/*
 * Holds the state and the texts that a conversion run shares, as plain globals without a lock. A
 * second run in the same process starts from what the first one left, unless resettables() is
 * called in between. That function repeats the starting values given at the definitions, so the
 * two must be changed together. The const arrays have external linkage only because tables.hpp,
 * included here, declares them extern.
 */
#include "tables.hpp"

#include <algorithm>
#include <iterator>

#include "stream.hpp"

namespace modemlist {

// A 0 ends a row's text, so zeroed rows are empty. A field of 64 bytes takes slots 0 to 63 and
// leaves two slots for the ending 0.
std::int16_t descriptor[RowCount][RowSlots] = {};

// The lengths add up to RecordSize: 334 + 306 + 306 + 204 = 1150. Fields 0, 3 and 4 start at bytes
// 0, 34 and 98 of a record; changing a length moves the fields behind it.
const std::int16_t inputfile[FieldCount] = {
    32, 1,  1,  64, 64, 32, 20, 20, 20, 20, 20, 40,  //
    31, 20, 31, 20, 31, 20, 31, 20, 31, 20, 31, 20,  //
    31, 20, 31, 20, 31, 20, 31, 20, 31, 20, 31, 20,  //
    31, 20, 31, 20, 31, 20, 31, 20, 0,
};

const char* filename[3] = {"zqmodem.dsc", "modems.dat", ""};
Stream infile[3] = {};
// Must be at least 1 before the descriptor is reached as infile[fl - 1]; at 0 that index lies
// before the table.
std::int16_t fl = 0;
std::int16_t modemtotal = 0;
bool descriptorleftout = false;
std::FILE* console = stdout;
std::FILE* problems = stderr;

// The limit of 300 and the exit statuses are written out by hand here, so they must be kept in
// step with ModemLimit and the Status constants.
const char UsageText[] =
    "Usage: modemlist [-i FILE | --input FILE] [-o FILE | --output FILE] [-q | --quiet]\n"
    "       modemlist -h | --help | /?\n"
    "       modemlist --version\n"
    "\n"
    "Reads the modem descriptor file zqmodem.dsc in the current directory and\n"
    "writes the modem list modems.dat beside it: for each modem a Modem=, a\n"
    "Reset= and an Init= line with its cleaned AT command strings, CR LF line\n"
    "breaks. At most 300 modems are converted. The new list replaces the old\n"
    "one only once it is whole; a failed or interrupted run keeps the old one.\n"
    "\n"
    "Options:\n"
    "  -i, --input FILE   read the descriptor FILE (- for standard input)\n"
    "  -o, --output FILE  write the list to FILE (- for standard output; the\n"
    "                     banners and the count then go to standard error)\n"
    "  -q, --quiet        show no banners and no count, only warnings and failures\n"
    "  -h, --help, /?     show this text\n"
    "      --version      show the version\n"
    "The options take the forms --input=FILE and --output=FILE too; on Windows\n"
    "also /i FILE, /o FILE, /q and /h, in either case.\n"
    "\n"
    "Exit status:\n"
    "  0  the list holds every modem of the descriptor\n"
    "  1  a file could not be opened, read or written, or the command line is wrong\n"
    "  2  the list was written, but part of the descriptor was left out\n"
    "     (more than 300 modems, or a record cut off by the end of the file)\n";

const char OpeningBanner[80] = "\nParsing descriptor file...\nModem Number: ";
const char ClosingBanner[80] = "\nFinished creating output file. Excellent!\n";
const char TooManyModemsWarning[80] = "\nWarning: too many modems in DSC file!\n";
const char CutOffRecordWarning[80] = "\nWarning: %s ends inside record %d, which was left out!\n";
// A missing descriptor and a refused list are asked about; any other reason
// is said.
const char ReadOpenFailure[80] = "Cannot open %s for reading\nPlease check path\n";
const char ReadOpenFailureWithReason[80] = "Cannot open %s for reading: %s\n";
const char WriteOpenFailure[80] = "Cannot open output file %s for writing\nIs it Read-Only?\n";
const char WriteOpenFailureWithReason[80] = "Cannot open output file %s for writing: %s\n";
const char ReadFailure[80] = "\nCannot read %s: %s\n";
const char WriteFailure[80] = "\nCannot write %s: %s\n";
const char SameFileFailure[80] = "it is %s itself";
const char UnknownSameFileFailure[80] = "cannot tell whether it is %s itself";
const char FolderSyncFailure[112] =
    "\nCannot sync the folder of %s: %s\nThe new list is in place, but may not survive a crash\n";
const char LeftoverNotice[80] = "%s is left beside the list; it is safe to delete\n";
const char StandardInputName[80] = "standard input";
const char StandardOutputName[80] = "standard output";
const char StandardErrorName[80] = "standard error";
const char UnknownOption[80] = "modemlist: unknown option '%s'\n";
const char MissingFileName[80] = "modemlist: option '%s' needs a file name\n";
const char TryHelp[80] = "Try 'modemlist --help'.\n";
const char UnexpectedWord[96] = "modemlist: unexpected '%s'; to %s it, use %s %s\n";
const char TerminalInput[112] =
    "modemlist: %s is a terminal; give the descriptor with --input FILE or through a pipe\n";
const char ClosedStream[80] = "modemlist: %s is closed; the %s cannot be %s there\n";
const char ListIsConsole[112] =
    "modemlist: %s is also where this program's messages go (%s); the list is left as it was\n";
const char PlantedLinkFailure[128] =
    "Cannot open %s: the link %s belongs to another user in a folder that others may write; it is not followed\n";
const char PlantedFifoFailure[128] =
    "Cannot open %s: the FIFO %s belongs to another user in a folder that others may write; it is not opened\n";
const char ListChangedFailure[112] =
    "Cannot open output file %s for writing: another file has taken its name since the run began\n";
// The same words end ListChangedFailure; this one has no line break, so it can stand inside a
// longer message.
const char ChangedName[80] = "another file has taken its name since the run began";
// The new list while it is written, beside the old one, is this and 16
// hexadecimal digits: a name that fits wherever the list fits.
const char UnfinishedPrefix[40] = "modemlist-unfinished-";

// Closes no file: the stream pointers are simply dropped, so an open file must be closed before
// this call.
void resettables() {
    for (auto& row : descriptor) {
        std::fill(std::begin(row), std::end(row), std::int16_t{0});
    }
    // The read-ahead bytes themselves can stay, since position and filled at 0 mean that none are
    // left to take.
    for (Stream& stream : infile) {
        stream.file = nullptr;
        stream.position = 0;
        stream.filled = 0;
        stream.ended = false;
    }
    fl = 0;
    modemtotal = 0;
    descriptorleftout = false;
    // Back to literals, so that no pointer to a name given for an earlier run remains in these two
    // entries.
    filename[0] = "zqmodem.dsc";
    filename[1] = "modems.dat";
    console = stdout;
    problems = stderr;
}

}  // namespace modemlist
