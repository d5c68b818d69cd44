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

// Takes the first bytes of the descriptor, refusing a file that opens but
// cannot be read, such as a directory.
bool readable(Stream& input) {
    // A large stream buffer keeps the reads of the file few.
    static char streambuffer[65536];
    std::setvbuf(input.file, streambuffer, _IOFBF, sizeof streambuffer);
    try {
        refill(input);
    } catch (const FileFailure&) {
        return false;
    }
    return true;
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
        std::fflush(console);
    }
    platform::writetext(problems, text);
    std::fflush(problems);
}

void showconsole(const char* text) {
    if (console != nullptr) {
        std::fputs(text, console);
    }
}

void openfiles(std::int16_t FileNumber) {
    const bool standardinput = std::string_view(filename[fl]) == StandardStream;
    if (standardinput) {
        platform::binarymode(stdin);
    }
    infile[0].file = standardinput ? stdin : platform::openfile(filename[fl], "rb");
    // A descriptor is binary, not typed: a terminal by name (CON, /dev/tty)
    // is refused as standard input is.
    if (!standardinput && infile[0].file != nullptr && platform::isterminal(infile[0].file)) {
        throw FileFailure(formatted(TerminalDescriptor, shownname(fl).c_str()));
    }
    if (infile[0].file == nullptr || !readable(infile[0])) {
        throw FileFailure(formatted(ReadOpenFailure, shownname(fl).c_str()));
    }
    platform::catchinterrupts(infile[0].file);
    for (std::int16_t i = 1; i < FileNumber; ++i) {
        ++fl;
        infile[fl].file = openlist(filename[fl], infile[0].file);
        // One page at a time, as for a file, even where the C library would
        // leave a pipe unbuffered.
        std::setvbuf(infile[fl].file, nullptr, _IOFBF, ListBufferSize);
    }
}

void closefiles(std::int16_t FileNumber) {
    std::string failure;
    for (std::int16_t i = 0; i < FileNumber; ++i) {
        const std::error_code error = i == fl ? finishlist(infile[i].file) : platform::closestream(infile[i].file);
        if (error && failure.empty()) {
            failure = formatted(i == fl ? WriteFailure : ReadFailure, shownname(i).c_str(), error.message().c_str());
        }
        infile[i].file = nullptr;
    }
    if (!failure.empty()) {
        throw FileFailure(failure);
    }
    replacelist();
}

void abandonfiles() {
    for (Stream& stream : infile) {
        // The standard streams stay open for the message that follows.
        if (stream.file != nullptr && stream.file != stdin && stream.file != stdout && stream.file != stderr) {
            std::fclose(stream.file);
        }
        stream.file = nullptr;
    }
    discardunfinished();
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
    platform::ignorewritesignals();
    try {
        // The console texts go to the standard stream that does not carry the
        // list, and nowhere when both may lead to one file.
        std::FILE* standard = standardlist(filename[1]);
        std::FILE* other = standard == stdout ? stderr : stdout;
        const bool shared = standard != nullptr && platform::samefile(standard, other) != platform::Sameness::Different;
        console = request.quiet || shared ? nullptr : other;
        problems = standard == stderr ? stdout : stderr;
        showconsole(OpeningBanner);
        openfiles(2);
        offset = inputfile[0];
        DSCtoTXTconversion();
        closefiles(2);
    } catch (const FileFailure& failure) {
        abandonfiles();
        tellproblem(failure.what());
        return StatusFailure;
    }
    showconsole("\n");
    showconsole(ClosingBanner);
    return descriptorleftout ? StatusPartLeftOut : StatusDone;
}

}  // namespace modemlist
