// What a run needs of the operating system. One source file for each system
// implements it (posix.cpp, windows.cpp); the build picks the one that fits.
// Nothing here knows the run's tables: what it needs comes as parameters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace modemlist::platform {

// --- Interrupts -----------------------------------------------------------

// From now on an interrupt (Ctrl-C, a termination request, a closed
// terminal) removes the unfinished file, if there is one, and then ends the
// program as it would have ended anyway. One that was ignored at start stays
// ignored.
void catchinterrupts();

// A reader that goes away and a file-size limit become failed writes, to be
// reported, instead of ending the program.
void ignorewritesignals();

// --- Streams and files ----------------------------------------------------

bool isterminal(std::FILE* stream);
// Makes a standard stream pass every byte as it is.
void binarymode(std::FILE* stream);

// Whether the file behind `stream` is a regular file and also the file
// `other` opens (following links), under this name or another.
bool samefile(std::FILE* stream, const std::filesystem::path& other);
bool samefile(std::FILE* stream, std::FILE* other);

// The number of names of the file; 0 when it cannot be told.
std::uintmax_t linkcount(const std::filesystem::path& file);

// The test that opening for writing makes, without emptying the file.
bool maywrite(const std::filesystem::path& file);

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
