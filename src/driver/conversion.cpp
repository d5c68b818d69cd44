// The conversion run: the two files, the record loop between them, and what
// the user is shown.
#include <cerrno>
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

// Whether the console's last line is still open (behind the opening banner
// and the running count), so that a problem shown now needs a line of its own.
bool consolelineopen = false;

// Takes the first bytes of the descriptor; 0, or the system's reason why a
// file that opens cannot be read, such as a directory.
int firstread(Stream& input) {
    // A large stream buffer keeps the reads of the file few.
    static char streambuffer[65536];
    std::setvbuf(input.file, streambuffer, _IOFBF, sizeof streambuffer);
    input.position = 0;
    input.filled = std::fread(input.readahead, 1, sizeof input.readahead, input.file);
    return input.filled == 0 && std::ferror(input.file) != 0 ? errno : 0;
}

// The descriptor cannot be opened or read: a missing one is asked about as
// ever; any other reason is said.
[[noreturn]] void failedinput(int error) {
    if (error == ENOENT) {
        throw FileFailure(formatted(ReadOpenFailure, shownname(fl).c_str()));
    }
    throw FileFailure(formatted(ReadOpenFailureWithReason, shownname(fl).c_str(), std::strerror(error)));
}

}  // namespace

std::string safetext(std::string_view text) {
    std::string shown;
    for (const char character : text) {
        const auto code = static_cast<unsigned char>(character);
        if (code >= 0x20 && code != 0x7F) {
            shown += character;
        } else if (code == '\n') {
            shown += "\\n";
        } else if (code == '\r') {
            shown += "\\r";
        } else if (code == '\t') {
            shown += "\\t";
        } else {
            shown += formatted("\\%03o", code);
        }
    }
    return shown;
}

std::string shownname(int entry) {
    if (std::string_view(filename[entry]) != StandardStream) {
        return safetext(filename[entry]);
    }
    return entry == 0 ? StandardInputName : StandardOutputName;
}

void tellproblem(const std::string& text) {
    if (console != nullptr) {
        if (consolelineopen && !text.starts_with('\n')) {
            std::fputc('\n', console);
            consolelineopen = false;
        }
        std::fflush(console);
    }
    platform::writetext(problems, text);
    std::fflush(problems);
}

void showconsole(const char* text) {
    if (console != nullptr && *text != '\0') {
        std::fputs(text, console);
        consolelineopen = std::string_view(text).back() != '\n';
    }
}

void openfiles(std::int16_t FileNumber) {
    const bool standardinput = std::string_view(filename[fl]) == StandardStream;
    if (standardinput) {
        platform::binarymode(stdin);
    }
    infile[0].file = standardinput ? stdin : platform::openfile(filename[fl], "rb");
    if (infile[0].file == nullptr) {
        failedinput(errno);
    }
    if (const int error = firstread(infile[0]); error != 0) {
        failedinput(error);
    }
    platform::catchinterrupts(infile[0].file);
    for (std::int16_t i = 1; i < FileNumber; ++i) {
        ++fl;
        infile[fl].file = openlist(filename[fl], infile[0].file);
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
        errno = 0;
        const bool closed = i == fl ? finishlist(infile[i].file) : std::fclose(infile[i].file) == 0;
        if (!closed && failure.empty()) {
            failure = formatted(i == fl ? WriteFailure : ReadFailure, shownname(i).c_str(), std::strerror(errno));
        }
        infile[i].file = nullptr;
    }
    if (!failure.empty()) {
        throw FileFailure(failure);
    }
    replacelist();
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
            platform::writetext(stderr, request.complaint);
            return StatusFailure;
        case Request::Convert:
            break;
    }
    filename[0] = request.input != nullptr ? request.input : filename[0];
    filename[1] = request.output != nullptr ? request.output : filename[1];
    if (std::string_view(filename[0]) == StandardStream && platform::isterminal(stdin)) {
        platform::writetext(stderr, TerminalInput);
        return StatusFailure;
    }
    // The console texts go to the standard stream that does not carry the
    // list, and nowhere when both lead to one file.
    std::FILE* standard = standardlist(filename[1]);
    std::FILE* other = standard == stdout ? stderr : stdout;
    const bool shared = standard != nullptr && platform::samefile(standard, other);
    console = request.quiet || shared ? nullptr : other;
    problems = standard == stderr ? stdout : stderr;
    platform::ignorewritesignals();
    consolelineopen = false;
    showconsole(OpeningBanner);
    try {
        openfiles(2);
        offset = inputfile[0];
        DSCtoTXTconversion();
        closefiles(2);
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
