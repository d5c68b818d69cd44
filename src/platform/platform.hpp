// What a run needs of the operating system. One source file for each system
// implements it (linux.cpp, windows.cpp); the build picks the one that fits.
// Nothing here knows the run's tables: what it needs comes as parameters.
// Names are as the command line gives them to the program: bytes on POSIX,
// UTF-8 on Windows. A failure comes back as a std::error_code in the
// system's own category (errno values on POSIX, Windows errors on Windows),
// whose message() is the text the run shows and which compares equal to the
// std::errc it amounts to. In a test build (faults.hpp) every call that
// reaches the system for a file, a folder, its attributes or its name can
// be made to fail.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace modemlist::platform {

// Whether a word of the form /x is an option here (Windows), not a path.
extern const bool slashoptions;

// --- Start and interrupts -------------------------------------------------

// Opens the standard streams that were closed at start on the null device,
// so that no file of the run takes their place; false when that fails.
bool openclosedstandardstreams();
// Whether the standard stream `number` (0 to 2) was closed at start, and so
// leads to the null device now.
bool closedatstart(int number);

// From now on every signal or console event that would end the program
// removes the unfinished file, if there is one, and then ends the program as
// it would have ended anyway. One that was ignored at start stays ignored.
// `input` is the open descriptor: where an interrupt reaches the program
// later than the end of a pipe it also ended (Windows), the commit gives an
// interrupt on its way the time to arrive.
void catchinterrupts(std::FILE* input);

// A reader that goes away and a file-size limit become failed writes, to be
// reported, instead of ending the program.
void ignorewritesignals();

// --- Streams and files ----------------------------------------------------

bool isterminal(std::FILE* stream);
// Makes a standard stream pass every byte as it is.
void setbinarymode(std::FILE* stream);

// Opens the file `name` as `file` with the C library's `mode` ("rb", "wb"),
// giving the system the name in its own form (on Windows UTF-16, as a full
// path that may pass MAX_PATH).
std::error_code openfile(const char* name, const char* mode, std::FILE*& file);
// Writes a message, which may hold file names, to a console stream: on a
// Windows console as the characters they are, elsewhere as the bytes.
void writeconsole(std::FILE* stream, std::string_view text);

// Whether `stream` and the file `name` opens (following links), or the two
// streams, are one file, of any kind. `Unknown` where a file's identity
// cannot be read: the run then takes them for one file and refuses.
enum class Sameness { Different, Same, Unknown };
Sameness samefile(std::FILE* stream, const char* name);
Sameness samefile(std::FILE* stream, std::FILE* other);
// Whether the two names lead to one FIFO, told before either is opened, as
// opening a FIFO waits for its other end; `Unknown` where a name's file
// cannot be looked at for another reason than that it is not there for
// this user.
Sameness samefifo(const char* name, const char* other);
// The descriptor that `name` names as one of the program's own streams
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N and the like), or -1 for any other
// name.
int streamnumber(const char* name);
// A stream `file` that writes to the open descriptor `number` as it was set
// up, appending where it appends.
std::error_code openstream(int number, std::FILE*& file);
// The first symbolic link on the way to `name` that the system's rule for
// shared folders would not let this user follow: one in a folder that is
// sticky and writable by others (as /tmp), owned neither by this user nor by
// the folder's owner, as another user may have planted it there: `planted`,
// empty when every link on the way may be followed. The system's error
// where the way cannot be walked to tell, except where the name is missing,
// leads through no folder or may not be searched (the open then fails).
std::error_code plantedlink(const char* name, std::string& planted);
// Terminals and other character devices, such as the null device, where what
// is written never comes back to be read.
bool ischaracterdevice(std::FILE* stream);

// The run's reads and writes through the streams of its files, each one
// faultable call: the system's failure, which error_code::message() tells.
// readstream reads up to `size` bytes into `buffer`, `got` of them: what the
// file has ready, at least one byte until it has ended (straight from the
// system where the stream has a file behind it), and fails only where the
// system did; flushstream also fails for a stream that failed
// before; closestream closes it all the same.
std::error_code readstream(std::FILE* stream, char* buffer, std::size_t size, std::size_t& got);
std::error_code writestream(std::FILE* stream, const char* bytes, std::size_t size);
std::error_code flushstream(std::FILE* stream);
std::error_code closestream(std::FILE* stream);

// Brings what was written to `stream` to the disk when it is a regular file.
std::error_code syncfile(std::FILE* stream);

// How the list `name` is to be written, told from what it is before
// anything is written.
struct ListPlan {
    enum Way {
        Replace,  // a new list beside `target`, renamed over it once whole
        InPlace,  // opened and written where the name leads
        ReadOnly, // the list may not be written
        Failed,   // what the name leads to cannot be told: `error`
    };
    Way way = Failed;
    // The list, or the file its link leads to, as the functions below take
    // it (on Windows a full path).
    std::string target;
    std::error_code error;
    // For a list written in place (POSIX): whether the name was a link, and
    // the file it led to, where there was one.
    bool followslink = false;
    bool existed = false;
    std::uint64_t device = 0;
    std::uint64_t file = 0;
};
ListPlan planlist(const char* name);
// Opens the list `name` that `plan` has it write in place, for writing from
// its start. On POSIX the name is followed only where it was a link, and a
// name that now leads to another file than the plan saw, to one where there
// was none, or nowhere, is refused with std::errc::identifier_removed before
// anything changes; on Windows it is opened as openfile opens it.
std::error_code openinplace(const char* name, const ListPlan& plan, std::FILE*& file);

// --- The unfinished list --------------------------------------------------
// A run has at most one: a new file beside the list it will replace. The
// functions that make, rename and remove it hold interrupts back while they
// work, so that an interrupt removes it exactly while it exists.

// A number from the system's source of randomness, for a name that no other
// run picks; the system's error where it has none to give.
std::error_code randomnumber(std::uint64_t& number);

// The line that an interrupt which cannot remove the unfinished file shows
// on `stream`, naming it; given before the file is made, as the interrupt
// can make no text of its own.
void noticeleftover(std::FILE* stream, std::string_view text);

// Creates the file `name` (a name without folders) in the folder of
// `target`, only if no such file exists, for writing in binary: readable and
// writable by this user alone where `target` exists, else as a new file is
// made (on POSIX 0666 less the umask); it fails with the system's error,
// also where it cannot be told whether `target` exists
// (std::errc::file_exists: another file has the name). A file made before
// the failure stays for removeunfinished.
std::error_code createunfinished(const std::string& target, const char* name, std::FILE*& file);

// Gives the unfinished file what the list `target` carries: on POSIX owner
// and group where this process may set them, exactly the extended
// attributes (among them an ACL; none that the file took from its folder)
// and the mode; on Windows its DACL, and its owner and group where this
// process may give them (the file attributes come with the making). A new
// list keeps what it was made with. Access is never wider than the old
// list's. It fails where that cannot be done, or what the old list carries
// cannot be read.
std::error_code copyaccess(std::FILE* unfinished, const std::string& target);

// Puts the unfinished file in the place of `target`, in one step. This is
// where a run commits: an interrupt that has arrived by then wins and the
// list is not replaced; once it is, interrupts no longer end the run.
std::error_code commitunfinished(const std::string& target);

// Brings the replacement just made to the disk (on POSIX the folder that
// holds the rename); the error where the system failed to, none where it
// cannot do so at all.
std::error_code syncreplacement();

// Removes the unfinished file, if there is one; the error where it stays.
std::error_code removeunfinished();

// The path of the file `name` in the folder of `target`, as a user would
// type it (on Windows without the \\?\ prefix), for messages.
std::string typedname(const std::string& target, const char* name);

}  // namespace modemlist::platform
