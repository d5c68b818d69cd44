#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "tables.hpp"

#ifdef _WIN32
#include <io.h>
#define MODEMLIST_ISATTY(stream) _isatty(_fileno(stream))
#else
#include <unistd.h>
#define MODEMLIST_ISATTY(stream) isatty(fileno(stream))
#endif

namespace modemlist {

namespace {

[[noreturn]] void failedread(int error) {
    throw FileFailure(formatted(ReadFailure, filename[fl - 1], std::strerror(error)));
}

bool istextfield(std::int16_t index) { return index == 0 || index == 3 || index == 4; }

bool isdroppedcode(int code) {
    return (code >= 1 && code <= 5) || (code >= 135 && code <= 147) || (code >= 193 && code <= 210);
}

void clearrows() {
    for (std::int16_t charnumber = 0; charnumber < RowSlots; ++charnumber) {
        descriptor[0][charnumber] = 0;
        descriptor[3][charnumber] = 0;
        descriptor[4][charnumber] = 0;
    }
}

void shownumber() {
    // A terminal shows the count as it goes; a file or pipe needs no flush per number.
    static const bool interactive = MODEMLIST_ISATTY(stdout) != 0;
    std::printf("%d ", modemtotal);
    if (interactive) {
        std::fflush(stdout);
    }
}

}  // namespace

int readbyte() {
    std::FILE* input = infile[fl - 1];
    const int code = std::getc(input);
    if (code == EOF) {
        if (std::ferror(input) != 0) {
            failedread(errno);
        }
        return -1;
    }
    return code;
}

void skipbytes(int count) {
    // fread takes the bytes from the stream's buffer: no seek, no system call per skip.
    unsigned char passed[64];
    std::FILE* input = infile[fl - 1];
    while (count > 0) {
        const std::size_t wanted = count < 64 ? static_cast<std::size_t>(count) : sizeof passed;
        const std::size_t got = std::fread(passed, 1, wanted, input);
        if (got < wanted) {
            if (std::ferror(input) != 0) {
                failedread(errno);
            }
            return;
        }
        count -= static_cast<int>(got);
    }
}

std::int16_t parser(std::int16_t DSCchars, int code, std::int16_t index, std::int16_t chars) {
    if (code == 0) {
        skipbytes(inputfile[index] - (chars + 1));
        offset = 0;
        return DSCchars;
    }
    if (isdroppedcode(code)) {
        return DSCchars;
    }
    descriptor[index][DSCchars] = static_cast<std::int16_t>(code);
    return static_cast<std::int16_t>(DSCchars + 1);
}

std::int16_t DSCtoTXTconversion() {
    std::FILE* input = infile[fl - 1];
    std::int16_t DSCchars = 0;
    while (modemtotal < ModemLimit) {
        for (std::int16_t index = 0; index < FieldCount; ++index) {
            offset = inputfile[index];
            if (istextfield(index)) {
                for (std::int16_t chars = 0; chars < offset; ++chars) {
                    const int code = readbyte();
                    if (chars == 0 && index == 0 && code < EndOfListCode) {
                        return modemtotal;
                    }
                    if (code < 0) {
                        break;  // the file ends inside this field; judged below
                    }
                    DSCchars = parser(DSCchars, code, index, chars);
                }
                DSCchars = 0;
            } else {
                skipbytes(offset);
            }
            if (index == 4 && std::feof(input) != 0) {
                // The name, reset or init field is not whole: the record is left out.
                clearrows();
                descriptorleftout = true;
                char text[160];
                std::snprintf(text, sizeof text, CutOffRecordWarning, filename[fl - 1], modemtotal + 1);
                tellproblem(text);
                return modemtotal;
            }
        }
        PrintModemName(0);
        ParseResetString2(4, ParseResetString1(3));
        clearrows();
        ++modemtotal;
        shownumber();
    }
    // Only the first byte of the record behind the last one converted is read.
    if (readbyte() >= EndOfListCode) {
        descriptorleftout = true;
        tellproblem(TooManyModemsWarning);
    }
    return modemtotal;
}

}  // namespace modemlist
