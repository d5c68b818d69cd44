// The conversion run: the two files, the record loop between them, and what
// the user is shown.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/driver.hpp"
#include "platform/platform.hpp"
#include "tables.hpp"

#ifndef MODEMLIST_VERSION
#define MODEMLIST_VERSION "unknown"
#endif

namespace modemlist {

namespace {

constexpr std::size_t ListBufferSize = 4096;
// The descriptor number of the standard stream that "-" stands for.
constexpr int StandardInputNumber = 0;

// Whether the console's last line is still open (behind the opening banner
// and the running count), so that a problem shown now needs a line of its own.
bool consolelineopen = false;

// What the one look at the descriptor's name found.
platform::Found descriptorfound;

// Takes the first bytes of the descriptor; the system's reason why a file
// that opens cannot be read, such as a directory.
std::error_code firstread(Stream& input) {
    input.position = 0;
    return platform::readstream(input.file, reinterpret_cast<char*>(input.readahead), sizeof input.readahead,
                                input.filled);
}

// The descriptor cannot be opened or read: a missing one is asked about as
// ever; any other reason is said.
[[noreturn]] void failedinput(const std::error_code& error) {
    if (error == std::errc::no_such_file_or_directory) {
        throw FileFailure(formatted(ReadOpenFailure, shownname(fl).c_str()));
    }
    throw FileFailure(formatted(ReadOpenFailureWithReason, shownname(fl).c_str(), error.message().c_str()));
}

// The length of the whole UTF-8 character at the start of `text`, or 0 where
// no valid one stands there (a stray byte, a short or overlong sequence, a
// surrogate or a code past U+10FFFF).
std::size_t utf8length(std::string_view text) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4                                   ? 4
                                                                                                : 0;
    if (length == 0 || text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // The second byte's range rules out the overlong, surrogate and too-large forms.
    const unsigned char second = byte(1);
    const bool fits = (lead != 0xE0 || second >= 0xA0) && (lead != 0xED || second <= 0x9F) &&
                      (lead != 0xF0 || second >= 0x90) && (lead != 0xF4 || second <= 0x8F);
    return fits ? length : 0;
}

// The standard stream that `name` names, with "-" standing for `dash`; -1
// for a plain file name.
int namedstream(const char* name, int dash) {
    return std::string_view(name) == StandardStream ? dash : platform::streamnumber(name);
}

const char* streamname(int number) {
    return number == 0 ? StandardInputName : number == 1 ? StandardOutputName : StandardErrorName;
}

// Whether the list is where the messages on `stream` go, so that they
// would be mixed into it; a device such as a terminal keeps nothing.
platform::Sameness carriesmessages(std::FILE* stream) {
    const platform::Sameness same = platform::samefile(stream, platform::Named::List);
    return same == platform::Sameness::Different || platform::ischaracterdevice(stream) ? platform::Sameness::Different
                                                                                         : same;
}

}  // namespace

std::string safetext(std::string_view text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const auto code = static_cast<unsigned char>(text[at]);
        const std::size_t length = utf8length(text.substr(at));
        // A C1 control (U+0080 to U+009F), which a terminal may obey as one,
        // is escaped as the bytes it is written in, and so is a byte of no
        // whole UTF-8 character, which a terminal would show as it pleases.
        const bool control = length == 0 ? code >= 0x80
                                         : code == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        const std::size_t taken = length == 0 ? 1 : length;
        if (control) {
            for (std::size_t i = 0; i < taken; ++i) {
                shown += formatted("\\%03o", static_cast<unsigned char>(text[at + i]));
            }
        } else if (length > 1 || (code >= 0x20 && code != 0x7F)) {
            shown.append(text.substr(at, taken));
        } else if (code == '\n') {
            shown += "\\n";
        } else if (code == '\r') {
            shown += "\\r";
        } else if (code == '\t') {
            shown += "\\t";
        } else {
            shown += formatted("\\%03o", code);
        }
        at += taken;
    }
    return shown;
}

std::string shownname(int entry) {
    if (std::string_view(filename[entry]) != StandardStream) {
        return safetext(filename[entry]);
    }
    return entry == 0 ? StandardInputName : StandardOutputName;
}

void refuseplanted(const platform::Found& found, int entry) {
    if (found.kind == platform::Found::PlantedLink || found.kind == platform::Found::PlantedFifo) {
        const char* format = found.kind == platform::Found::PlantedLink ? PlantedLinkFailure : PlantedFifoFailure;
        throw FileFailure(formatted(format, shownname(entry).c_str(), safetext(found.planted).c_str()));
    }
}

void tellproblem(const std::string& text) {
    flushcount();
    if (console != nullptr) {
        if (consolelineopen && !text.starts_with('\n')) {
            std::fputc('\n', console);
            consolelineopen = false;
        }
        std::fflush(console);
    }
    platform::writeconsole(problems, text);
    std::fflush(problems);
}

void showconsole(const char* text) {
    flushcount();
    if (console != nullptr && *text != '\0') {
        std::fputs(text, console);
        consolelineopen = std::string_view(text).back() != '\n';
    }
}

int lookdescriptor(const char* name) {
    if (std::string_view(name) == StandardStream) {
        return StandardInputNumber;
    }
    descriptorfound = platform::lookname(platform::Named::Descriptor, name);
    return descriptorfound.kind == platform::Found::Stream ? descriptorfound.stream : -1;
}

void openfiles(std::int16_t FileNumber) {
    infile[0].file = stdin;
    if (std::string_view(filename[fl]) == StandardStream) {
        platform::setbinarymode(stdin);
    } else {
        refuseplanted(descriptorfound, fl);
        switch (descriptorfound.kind) {
            case platform::Found::Missing:
                failedinput(std::make_error_code(std::errc::no_such_file_or_directory));
            case platform::Found::Failed:
                failedinput(descriptorfound.error);
            case platform::Found::Terminal:
                throw FileFailure(formatted(TerminalInput, shownname(fl).c_str()));
            default:
                break;
        }
        // Refused before opening, which would wait for a writer that never comes.
        if (FileNumber > 1 && platform::samefifo()) {
            const std::string reason = formatted(SameFileFailure, shownname(fl).c_str());
            throw FileFailure(formatted(WriteFailure, shownname(fl + 1).c_str(), reason.c_str()));
        }
        if (const std::error_code error = platform::opendescriptor(infile[0].file)) {
            if (error == std::errc::identifier_removed) {
                throw FileFailure(formatted(ReadOpenFailureWithReason, shownname(fl).c_str(), ChangedName));
            }
            failedinput(error);
        }
    }
    // Whatever its name (CON, /dev/tty), a terminal would wait for typing.
    if (platform::isterminal(infile[0].file)) {
        throw FileFailure(formatted(TerminalInput, shownname(fl).c_str()));
    }
    if (const std::error_code error = firstread(infile[0])) {
        failedinput(error);
    }
    platform::catchinterrupts(infile[0].file);
    for (std::int16_t i = 1; i < FileNumber; ++i) {
        ++fl;
        infile[fl].file = openlist(infile[0].file);
        std::FILE* list = infile[fl].file;
        if (list != nullptr) {
            // One page at a time, as for a file, even where the C library
            // would leave a pipe unbuffered. A file the run closes again has
            // a buffer of its own, so that nothing is allocated while an
            // unfinished file exists.
            static char listbuffer[ListBufferSize];
            const bool standard = list == stdout || list == stderr;
            std::setvbuf(list, standard ? nullptr : listbuffer, _IOFBF, ListBufferSize);
        }
    }
}

void closefiles(std::int16_t FileNumber) {
    std::string failure;
    for (std::int16_t i = 0; i < FileNumber; ++i) {
        if (i == fl && !failure.empty()) {
            break;  // the run has failed: the list is abandoned, not written
        }
        const std::error_code error = i == fl ? finishlist(infile[i].file) : platform::closestream(infile[i].file);
        if (error && failure.empty()) {
            failure = formatted(i == fl ? WriteFailure : ReadFailure, shownname(i).c_str(), error.message().c_str());
        }
        infile[i].file = nullptr;
    }
    if (!failure.empty()) {
        throw FileFailure(failure);
    }
}

// Looks at the list's name and the descriptor's, once each, and refuses
// what must be refused before any banner: a closed standard stream named,
// a terminal as standard input, a list that also carries the messages.
void refuseatstart() {
    // The list's name is looked at once, here; so is the descriptor's, below.
    looklist(filename[1]);
    // A name of a standard stream that was closed at start would read or
    // write the null device that now stands in its place.
    const int inputstream = namedstream(filename[0], StandardInputNumber);
    const int streamnumber = liststream();
    if (platform::closedatstart(inputstream)) {
        throw FileFailure(formatted(ClosedStream, streamname(inputstream), "descriptor", "read"));
    }
    if (platform::closedatstart(streamnumber)) {
        throw FileFailure(formatted(ClosedStream, streamname(streamnumber), "list", "written"));
    }
    if (std::string_view(filename[0]) == StandardStream && platform::isterminal(stdin)) {
        throw FileFailure(formatted(TerminalInput, StandardInputName));
    }
    // A plain name that the shell also opened for the messages (>> modems.dat)
    // is refused before a banner lands in it; the reason goes to the other
    // stream, or nowhere when both lead to the list.
    if (streamnumber < 0) {
        const platform::Sameness output = carriesmessages(stdout);
        const platform::Sameness error = carriesmessages(stderr);
        const bool onoutput = output != platform::Sameness::Different;
        const bool onerror = error != platform::Sameness::Different;
        if (onoutput && onerror) {
            throw FileFailure("");
        }
        if (onoutput || onerror) {
            const char* stream = onoutput ? StandardOutputName : StandardErrorName;
            problems = onoutput ? stderr : stdout;
            // Where it cannot be told, that is said, not that they are one.
            throw FileFailure((onoutput ? output : error) == platform::Sameness::Same
                                  ? formatted(ListIsConsole, safetext(filename[1]).c_str(), stream)
                                  : formatted(WriteFailure, safetext(filename[1]).c_str(),
                                              formatted(UnknownSameFileFailure, stream).c_str()));
        }
    }
    // Whatever its name, a stream that was closed at start is refused as "-" is.
    if (const int found = lookdescriptor(filename[0]); platform::closedatstart(found)) {
        throw FileFailure(formatted(ClosedStream, streamname(found), "descriptor", "read"));
    }
}

std::string abandonfiles() {
    for (Stream& stream : infile) {
        // The standard streams stay open for the message that follows.
        if (stream.file != nullptr && stream.file != stdin && stream.file != stdout && stream.file != stderr) {
            std::fclose(stream.file);
        }
        stream.file = nullptr;
    }
    return discardunfinished();
}

int main(int argc, char* argv[]) {
    if (!platform::openclosedstandardstreams()) {
        return StatusFailure;  // with nowhere to say why
    }
    const Request request = readcommandline(argc, argv);
    switch (request.action) {
        case Request::Help:
            std::fputs(UsageText, stdout);
            return StatusDone;
        case Request::Version:
            std::printf("modemlist %s\n", MODEMLIST_VERSION);
            return StatusDone;
        case Request::Refuse:
            tellproblem(request.complaint);
            return StatusFailure;
        case Request::Convert:
            break;
    }
    filename[0] = request.input != nullptr ? request.input : filename[0];
    filename[1] = request.output != nullptr ? request.output : filename[1];
    try {
        refuseatstart();
        platform::ignorewritesignals();
        consolelineopen = false;
        // The console texts go to the standard stream that does not carry the
        // list, and nowhere when both may lead to one file.
        std::FILE* standard = standardlist();
        std::FILE* other = standard == stdout ? stderr : stdout;
        const bool shared = standard != nullptr && platform::samefile(standard, other) != platform::Sameness::Different;
        console = request.quiet || shared ? nullptr : other;
        problems = standard == stderr ? stdout : stderr;
        showconsole(OpeningBanner);
        openfiles(2);
        DSCtoTXTconversion();
        closefiles(2);
        commitlist();
    } catch (const FileFailure& failure) {
        const std::string leftover = abandonfiles();
        tellproblem(failure.what() + leftover);
        return StatusFailure;
    }
    showconsole("\n");
    showconsole(ClosingBanner);
    return descriptorleftout ? StatusPartLeftOut : StatusDone;
}

}  // namespace modemlist
