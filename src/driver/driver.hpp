// The conversion run: files, the record loop and the modem list writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "stream.hpp"
#include "driver/writer.hpp"

namespace modemlist {

namespace platform {
struct Found;
}

// The rule for errors: whatever ends a conversion run with status 1 is thrown
// as a FileFailure whose what() is the whole message for the user, and main
// prints it in one place (tellproblem), after abandoning the files. Warnings
// that let the run go on (status 2) go through tellproblem as they arise.
class FileFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One conversion; returns its exit status.
int main(int argc, char* argv[]);
// Looks at the descriptor's name `name`, once, as looklist does at the
// list's: the number of the open descriptor it names ("-" standard input),
// or -1 for a file.
int lookdescriptor(const char* name);
// Opens the files that lookdescriptor and looklist found.
void openfiles(std::int16_t FileNumber);
// Closes the descriptor and finishes the list: written out, synced, closed.
void closefiles(std::int16_t FileNumber);
// Closes what a failed run left open and removes its unfinished list; the
// notice that names it where it stays, else empty.
std::string abandonfiles();

// Looks at the list's name `name`, once: what the rest of the run knows of
// it, until the next look.
void looklist(const char* name);
// The number of the open descriptor that the list is ("-" standard output,
// or a name of one, such as /dev/fd/3), or -1 for a file.
int liststream();
// The standard stream that the list is or shares its file with (standard
// output for "-", or standard error for /dev/stderr, or the one whose file
// /dev/fd/3 has), so that the console texts keep to the other, or nullptr;
// FileFailure where that cannot be told.
std::FILE* standardlist();
// Opens the modem list that looklist found for writing, refusing the
// descriptor `input` itself. A regular file with no other name gets its new
// list beside it, to take its place whole in commitlist; a standard stream,
// or another open descriptor named as one (/dev/fd/N), is written through
// its own description. A list written in place (a device, a FIFO, a file
// with other names) gives nullptr: it is made in memory (heldlist) and
// opened only by finishlist.
std::FILE* openlist(std::FILE* input);
// The list being made in memory, or nullptr when it goes to a stream.
std::string* heldlist();
// Writes out, syncs and closes the list (nullptr: opens the list written in
// place and writes what was held for it); the first failure.
std::error_code finishlist(std::FILE* list);
// Commits the run: puts the finished list, written beside the old one, in
// its place (nothing to do for a list written in place or to a stream).
void commitlist();
// Removes the unfinished list, if there is one, and forgets a held one; the
// notice that names an unfinished file that stays, else empty.
std::string discardunfinished();

// Record loop: returns the number of modems converted.
std::int16_t DSCtoTXTconversion();
std::int16_t parser(std::int16_t DSCchars, int code, std::int16_t index, std::int16_t chars);

// Fills the read-ahead of `input` anew; false when the file has ended.
bool refill(Stream& input);
// Next byte of the descriptor file (0 to 255), or -1 once it has ended.
int readbyte();
// Passes over up to `bytecount` bytes of the descriptor file.
void skipbytes(int bytecount);

void PrintModemName(std::int16_t index);
// Writes the low 8 bits of `code` to the modem list, a line feed as CR LF.
void writebyte(int code);
// Hands what lineprefix, PrintField and writebyte made to the list's stream.
void flushlist();
// Ends a modem's lines: hands them over where the next modem's might not
// fit beside them.
void endmodem();
// Forgets the lines not yet handed over, of a list that is abandoned.
void droplines();
// Shows the running count that shownumber holds back.
void flushcount();

// Shows a warning or failure on standard error, after what the console holds.
void tellproblem(const std::string& text);
// Shows a banner on the console, unless the run is quiet.
void showconsole(const char* text);
// A text from outside, such as a file name, as messages show it: control
// characters escaped (\n, \033), C1 controls too as their bytes (\302\233
// for U+009B) and every byte that is no part of a whole UTF-8 character
// (\377), every other byte as it is.
std::string safetext(std::string_view text);
// The name of file entry `entry` as the user knows it, shown safely.
std::string shownname(int entry);
// Refuses file entry `entry` where the look at its name found a link or a
// FIFO that another user may have planted, naming it.
void refuseplanted(const platform::Found& found, int entry);

// A message text with its values filled in, however long they are.
template <typename... Values>
std::string formatted(const char* format, Values... values) {
    const int length = std::snprintf(nullptr, 0, format, values...);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, values...);
    return text;
}

// What the command line asks for.
struct Request {
    enum Action { Convert, Help, Version, Refuse };
    Action action = Convert;
    const char* input = nullptr;   // nullptr: the usual file
    const char* output = nullptr;  // nullptr: the usual file
    bool quiet = false;
    std::string complaint;  // why the command line is refused
};
Request readcommandline(int argc, char* argv[]);

}  // namespace modemlist
