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
//
// The rule for errors: this layer reports, it neither prints nor decides.
// Every call that can fail returns its std::error_code (or a fact such as
// Found that carries one), and the driver above turns it into the message.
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

// Writes a message, which may hold file names, to a console stream: on a
// Windows console as the characters they are, elsewhere as the bytes.
void writeconsole(std::FILE* stream, std::string_view text);

// Whether the two streams are one file, of any kind. `Unknown` where a
// file's identity cannot be read: the run then takes them for one file and
// refuses.
enum class Sameness { Different, Same, Unknown };
Sameness samefile(std::FILE* stream, std::FILE* other);
// The descriptor that `name` names as one of the program's own streams by
// its spelling (/dev/stdout, /dev/fd/N, /proc/self/fd/N and the like), or -1
// for any other name.
int streamnumber(const char* name);
// A stream `file` that writes to the open descriptor `number` through its
// own open description, appending where it appends.
std::error_code openstream(int number, std::FILE*& file);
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

// --- The one look at each name ----------------------------------------------
// Each name the run is given is looked at once, by lookname. On POSIX it is
// walked from a folder held open, one name at a time, every link judged as
// it is met by the system's rule for shared folders; the walk ends in a
// folder held open and a name in it, and everything after acts only through
// that folder or through the file opened there, never by the name again.
// On Windows each name is opened in the folder held before it as the name
// itself (a link as a link), and a link is judged by the same rule, from
// the folder's DACL and the link's owner.

enum class Named { Descriptor, List };

struct Found {
    enum Kind {
        Missing,      // no file of that name (yet); its folder was found
        File,         // a regular file
        Fifo,         // a FIFO
        Other,        // a device or a folder
        Stream,       // one of the program's own open descriptors: `stream`
        PlantedLink,  // a link on the way that another user may have planted: `planted`
        PlantedFifo,  // a FIFO that another user may have planted: `planted`
        Failed,       // the way could not be walked: `error`
        Terminal,     // a device that waits for typing: a console or a port (Windows, the descriptor)
    };
    Kind kind = Failed;
    int stream = -1;
    // A link, or a FIFO, in a folder that is sticky and writable by others
    // (as /tmp), owned neither by this user nor by the folder's owner: the
    // system would not follow the link, nor open the FIFO to make a file,
    // for this user. As the user would write its path.
    std::string planted;
    std::error_code error;
};
Found lookname(Named which, const char* name);
// Whether `stream` is the file the look at the name `which` found; a name
// that leads to no file this user can reach is no open file, and an open
// stream whose file cannot be told is taken for any file.
Sameness samefile(std::FILE* stream, Named which);
// Whether the descriptor and the list were found to be one FIFO, told
// before either is opened, as opening a FIFO waits for its other end.
bool samefifo();
// Opens the descriptor the look found, for reading in binary. A name that
// now leads to another file than the look found is refused with
// std::errc::identifier_removed; a FIFO that was none is never waited for.
std::error_code opendescriptor(std::FILE*& file);

// What the look found of the list, for the choice of how it is written.
struct ListFacts {
    bool throughlink = false;  // reached through a link of the user's, which stays
    std::uint64_t names = 0;   // the names a regular file has (0: just replaced by another run)
    bool writable = false;     // this user may open it for writing
    // The folder lets this user make a file in it and put it in the list's place.
    bool replaceable = false;
    std::error_code error;     // what could not be told
};
ListFacts listfacts();
// Opens the list that is written in place, for writing from its start; a
// list that was missing is made. A name that now leads to another file than
// the look found, to one where there was none, or nowhere, is refused with
// std::errc::identifier_removed before anything changes.
std::error_code openinplace(std::FILE*& file);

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

// Creates the file `name` (a name without folders) in the list's folder,
// only if no such file exists, for writing in binary: readable and writable
// by this user alone where the list exists, else as a new file is made (on
// POSIX 0666 less the umask); it fails with the system's error
// (std::errc::file_exists: another file has the name). A file made before
// the failure stays for removeunfinished.
std::error_code createunfinished(const char* name, std::FILE*& file);

// Gives the unfinished file what the list carries as it is now, after the
// last write: on POSIX owner and group where this process may set them,
// exactly the extended attributes (among them an ACL; none that the file
// took from its folder) and the mode, set-ID bits too; on Windows its DACL,
// and its owner and group where this process may give them (the file
// attributes come with the making). A new list, or one whose old list has
// gone meanwhile, keeps what it was made with. Access is never wider than the old
// list's. It fails where that cannot be done, or what the old list carries
// cannot be read; with std::errc::identifier_removed where a link or
// another kind of file has taken the list's name.
std::error_code copyaccess(std::FILE* unfinished);

// Puts the unfinished file in the place of the list, in one step. This is
// where a run commits: an interrupt that has arrived by then wins and the
// list is not replaced; once it is, interrupts no longer end the run.
std::error_code commitunfinished();

// Brings the replacement just made to the disk (on POSIX the folder that
// holds the rename); the error where the system failed to, none where it
// cannot do so at all.
std::error_code syncreplacement();

// Removes the unfinished file, if there is one; the error where it stays.
std::error_code removeunfinished();

// The path of the file `name` in the list's folder, as a user would type
// it (a full path where a link led there; on Windows without the prefix
// \\?\), for messages.
std::string typedname(const char* name);

}  // namespace modemlist::platform
