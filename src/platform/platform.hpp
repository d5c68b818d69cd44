// What a run needs of the operating system. One source file for each system
// implements it (posix.cpp, windows.cpp); the build picks the one that fits.
// Nothing here knows the run's tables: what it needs comes as parameters.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace modemlist::platform {

// Whether a word of the form /x is an option here (Windows), not a path.
extern const bool slashoptions;

// --- Interrupts -----------------------------------------------------------

// From now on an interrupt (Ctrl-C, a termination request, a closed
// terminal) removes the unfinished file, if there is one, and then ends the
// program as it would have ended anyway. One that was ignored at start stays
// ignored. `input` is the open descriptor: when it comes through a pipe, the
// end of the pipe may be the interrupt's doing, and the commit of the list
// gives an interrupt on its way the time to arrive.
void catchinterrupts(std::FILE* input);

// A reader that goes away and a file-size limit become failed writes, to be
// reported, instead of ending the program.
void ignorewritesignals();

// --- Names, streams and files --------------------------------------------
// A file name comes from the command line as the user typed it (UTF-8 on
// Windows) and is given to the system in the system's own form.

// The file `name` as the system's file calls take it.
std::filesystem::path filepath(const char* name);
// Opens the file `name` as std::fopen does.
std::FILE* openfile(const char* name, const char* mode);
// Writes a message, which may hold file names, to a console stream.
void writetext(std::FILE* stream, std::string_view text);

bool isterminal(std::FILE* stream);
// Makes a standard stream pass every byte as it is.
void binarymode(std::FILE* stream);

// Whether the file behind `stream` is a regular file and also the file
// `other` opens (following links), under this name or another.
bool samefile(std::FILE* stream, const std::filesystem::path& other);
bool samefile(std::FILE* stream, std::FILE* other);

// How the list `name` is written, told from what it is before anything is
// written: beside it and renamed over `target` (the file itself, or the one
// its link points to); in place (a device, a pipe, a FIFO, a file with other
// hard links, a link to nothing yet, a folder); or not at all, as the open
// for writing would refuse it.
struct ListPlan {
    enum Kind { Replace, InPlace, ReadOnly };
    Kind kind = Replace;
    std::filesystem::path target;
};
ListPlan planlist(const char* name);

// Brings what was written to `stream` to the disk when it is a regular file;
// false with errno when the system fails to.
bool syncfile(std::FILE* stream);

// --- The unfinished list --------------------------------------------------
// A run has at most one: a new file beside the list it will replace. The
// functions that make it, rename it and remove it hold interrupts back while
// they work, so that the interrupt handler sees it exactly while it exists.

// Creates `file` only if no such file exists, for writing in binary, with
// the owner, group and mode of `like` where the process may set them (0666
// less the umask when `like` does not exist). From now on an interrupt
// removes it. nullptr with errno as the system gives them otherwise.
std::FILE* createunfinished(const std::filesystem::path& file, const std::filesystem::path& like);

// Puts the unfinished file in the place of `target`, and its new name on
// the disk. A list held open elsewhere for a moment is waited for.
std::error_code replacewithunfinished(const std::filesystem::path& target);

// Removes the unfinished file, if there is one.
void removeunfinished();

}  // namespace modemlist::platform
