#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "platform/platform.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

// Names the file behind `input`, whichever entry of the stream table it is.
[[noreturn]] void failedread(const Stream& input, int error) {
    const auto entry = static_cast<std::size_t>(&input - infile);
    throw FileFailure(formatted(ReadFailure, shownname(static_cast<int>(entry)).c_str(), std::strerror(error)));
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
    if (console == nullptr) {
        return;
    }
    // A terminal shows the count as it goes; a file or pipe needs no flush per number.
    static const bool interactive = platform::isterminal(console);
    std::fprintf(console, "%d ", modemtotal);
    if (interactive) {
        std::fflush(console);
    }
}

}  // namespace

bool refill(Stream& input) {
    input.position = 0;
    input.filled = std::fread(input.readahead, 1, sizeof input.readahead, input.file);
    if (input.filled == 0 && std::ferror(input.file) != 0) {
        failedread(input, errno);
    }
    return input.filled > 0;
}

int readbyte() {
    Stream& input = infile[fl - 1];
    if (input.position == input.filled && !refill(input)) {
        input.ended = true;
        return -1;
    }
    return input.readahead[input.position++];
}

void skipbytes(int count) {
    Stream& input = infile[fl - 1];
    auto wanted = static_cast<std::size_t>(count > 0 ? count : 0);
    while (wanted > 0) {
        if (input.position == input.filled && !refill(input)) {
            input.ended = true;
            return;
        }
        const std::size_t taken = std::min(wanted, input.filled - input.position);
        input.position += taken;
        wanted -= taken;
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
            if (index == 4 && infile[fl - 1].ended) {
                // The name, reset or init field is not whole: the record is left out.
                clearrows();
                descriptorleftout = true;
                tellproblem(formatted(CutOffRecordWarning, shownname(fl - 1).c_str(), modemtotal + 1));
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
