#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.hpp"
#include "platform/platform.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

// A line of the list as it is made: the heading that lineprefix gives it and
// the field that PrintField adds, which then hands the whole line to the
// list's stream in one call. Nothing is read or written between the two, so
// the stream gets the same bytes in the same order as byte by byte, and
// buffers and fails at the same byte. A row with every slot a line feed,
// each made CR LF, fits behind any heading made so.
char line[2 * (sizeof ThirdHeading + RowSlots)];
std::size_t linelength = 0;

void handover() {
    const std::size_t size = linelength;
    linelength = 0;
    if (std::string* held = heldlist(); held != nullptr) {
        held->append(line, size);
        return;
    }
    if (const std::error_code error = platform::writestream(infile[fl].file, line, size)) {
        throw FileFailure(formatted(WriteFailure, shownname(fl).c_str(), error.message().c_str()));
    }
}

// Adds the low 8 bits of each of `count` codes to the line, a line feed as
// CR LF; a line that has no room for them is handed over first.
template <typename Code>
void addbytes(const Code* codes, std::size_t count) {
    if (linelength + 2 * count > sizeof line) {
        handover();
    }
    std::size_t length = linelength;
    for (std::size_t i = 0; i < count; ++i) {
        // The file is written in binary; the line breaks of the list are CR LF.
        const auto byte = static_cast<char>(codes[i] & 0xFF);
        if (byte == '\n') {
            line[length++] = '\r';
        }
        line[length++] = byte;
    }
    linelength = length;
}

}  // namespace

void writebyte(int code) {
    addbytes(&code, 1);
    handover();
}

int lineprefix(std::int16_t index) {
    const char* prefix = ThirdHeading;
    if (index == 0) {
        prefix = modemtotal <= 0 ? FirstHeading : AlternateHeading;
    } else if (index == 3) {
        prefix = SecondHeading;
    }
    addbytes(prefix, std::strlen(prefix));
    return 1;
}

void PrintField(std::int16_t index) {
    const std::int16_t* const row = descriptor[index];
    addbytes(row, static_cast<std::size_t>(std::find(row, row + RowSlots, 0) - row));
    handover();
}

void PrintModemName(std::int16_t index) {
    lineprefix(index);
    PrintField(index);
}

}  // namespace modemlist
