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

const char* shownname(int entry) {
    if (std::string_view(filename[entry]) != StandardStream) {
        return filename[entry];
    }
    return entry == 0 ? StandardInputName : StandardOutputName;
}

void tellproblem(const std::string& text) {
    if (console != nullptr) {
        std::fflush(console);
    }
    platform::writetext(stderr, text);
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
    if (infile[0].file == nullptr || !readable(infile[0])) {
        throw FileFailure(formatted(ReadOpenFailure, shownname(fl)));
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
        errno = 0;
        const bool closed = i == fl ? finishlist(infile[i].file) : std::fclose(infile[i].file) == 0;
        if (!closed && failure.empty()) {
            failure = formatted(i == fl ? WriteFailure : ReadFailure, shownname(i), std::strerror(errno));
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
        if (stream.file != nullptr) {
            std::fclose(stream.file);
            stream.file = nullptr;
        }
    }
    discardunfinished();
}

int main(int argc, char* argv[]) {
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
    for (const char* word : request.ignored) {
        platform::writetext(stderr, formatted(IgnoredWord, word, word));
    }
    filename[0] = request.input != nullptr ? request.input : filename[0];
    filename[1] = request.output != nullptr ? request.output : filename[1];
    const bool listtostandard = std::string_view(filename[1]) == StandardStream;
    console = request.quiet ? nullptr : listtostandard ? stderr : stdout;
    platform::ignorewritesignals();
    showconsole(OpeningBanner);
    try {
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
