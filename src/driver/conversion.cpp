#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "driver/driver.hpp"
#include "tables.hpp"

#ifndef MODEMLIST_VERSION
#define MODEMLIST_VERSION "unknown"
#endif

namespace modemlist {

namespace {

// Closes what an interrupted run left open; the failure is already known.
void abandonfiles() {
    for (Stream& stream : infile) {
        if (stream.file != nullptr) {
            std::fclose(stream.file);
            stream.file = nullptr;
        }
    }
}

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

std::string formatted(const char* format, const char* name, const char* detail) {
    char text[256];
    std::snprintf(text, sizeof text, format, name, detail);
    return text;
}

void tellproblem(const std::string& text) {
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
}

void openfiles(std::int16_t FileNumber) {
    infile[0].file = std::fopen(filename[fl], "rb");
    if (infile[0].file == nullptr || !readable(infile[0])) {
        throw FileFailure(formatted(ReadOpenFailure, filename[fl], ""));
    }
    for (std::int16_t i = 1; i < FileNumber; ++i) {
        ++fl;
        infile[fl].file = std::fopen(filename[fl], "wb");
        if (infile[fl].file == nullptr) {
            throw FileFailure(formatted(WriteOpenFailure, filename[fl], ""));
        }
    }
}

void closefiles(std::int16_t FileNumber) {
    std::string failure;
    for (std::int16_t i = 0; i < FileNumber; ++i) {
        // Closing the modem list writes out what its buffer still holds.
        if (std::fclose(infile[i].file) != 0 && failure.empty()) {
            failure = formatted(i == 0 ? ReadFailure : WriteFailure, filename[i], std::strerror(errno));
        }
        infile[i].file = nullptr;
    }
    if (!failure.empty()) {
        throw FileFailure(failure);
    }
}

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("modemlist %s\n", MODEMLIST_VERSION);
            return 0;
        }
    }
    std::fputs(OpeningBanner, stdout);
    try {
        openfiles(2);
        offset = inputfile[0];
        DSCtoTXTconversion();
        closefiles(2);
    } catch (const FileFailure& failure) {
        abandonfiles();
        tellproblem(failure.what());
        return 1;
    }
    std::printf("\n%s", ClosingBanner);
    return descriptorleftout ? 2 : 0;
}

}  // namespace modemlist
