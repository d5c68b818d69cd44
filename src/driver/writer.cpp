#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.hpp"
#include "driver/writer.hpp"
#include "platform/platform.hpp"
#include "tables.hpp"
#include "vector_search.hpp"

namespace modemlist {

namespace {

// The lines of the modems written, as lineprefix and PrintField make them,
// until they are handed to the list's stream in one call, about a page at a
// time (the stream itself is buffered a page at a time, a terminal too).
// Nothing is read or written in between, so the stream gets the same bytes
// in the same order as byte by byte, and buffers and fails at the same byte. The lines
// of one modem, three rows with every slot a line feed, each made CR LF,
// fit behind their headings many times over.
constexpr std::size_t LinesOfModem = 3;
constexpr std::size_t ModemSize = LinesOfModem * 2 * (sizeof ThirdHeading + RowSlots);
constexpr std::size_t LinesSize = 4096;
static_assert(LinesSize >= ModemSize);
// Behind the lines' room, space for the whole runs that the writers store
// past the bytes they add: a heading's, and a run of a row's.
constexpr std::size_t RunSlack = 2 * sizeof ThirdHeading;
char lines[LinesSize + RunSlack];
std::size_t linelength = 0;

void handover() {
    const std::size_t size = linelength;
    linelength = 0;
    if (std::string* held = heldlist(); held != nullptr) {
        held->append(lines, size);
        return;
    }
    if (const std::error_code error = platform::writestream(infile[fl].file, lines, size)) {
        throw FileFailure(formatted(WriteFailure, shownname(fl).c_str(), error.message().c_str()));
    }
}

// Adds the low 8 bits of each of `count` codes to the lines, a line feed as
// CR LF; lines that have no room for them are handed over first.
template <typename Code>
void addbytes(const Code* codes, std::size_t count) {
    if (linelength + 2 * count > LinesSize) {
        handover();
    }
    std::size_t length = linelength;
    for (std::size_t i = 0; i < count; ++i) {
        // The file is written in binary; the line breaks of the list are CR LF.
        const auto byte = static_cast<char>(codes[i] & 0xFF);
        if (byte == '\n') {
            lines[length++] = '\r';
        }
        lines[length++] = byte;
    }
    linelength = length;
}

// The first of the sixteen slots at `slots` that holds 0, or -1.
int textend(const std::int16_t* slots) {
    using Slots = std::int16_t __attribute__((vector_size(16)));
    constexpr int Width = sizeof(Slots) / sizeof(std::int16_t);
    Slots low;
    Slots high;
    std::memcpy(&low, slots, sizeof low);
    std::memcpy(&high, slots + Width, sizeof high);
    if (const int bit = firstmarkedbit(low == 0); bit >= 0) {
        return bit / 16;
    }
    const int bit = firstmarkedbit(high == 0);
    return bit >= 0 ? Width + bit / 16 : -1;
}

// Each heading as the list has it, its line feeds made CR LF.
struct Heading {
    char bytes[2 * sizeof ThirdHeading] = {};
    std::size_t length = 0;
};
constexpr Heading crlf(const char* text) {
    Heading heading;
    for (; *text != '\0'; ++text) {
        if (*text == '\n') {
            heading.bytes[heading.length++] = '\r';
        }
        heading.bytes[heading.length++] = *text;
    }
    return heading;
}
constexpr Heading Headings[] = {crlf(FirstHeading), crlf(AlternateHeading), crlf(SecondHeading), crlf(ThirdHeading)};
static_assert(sizeof Headings[0].bytes <= RunSlack);

}  // namespace

void writebyte(int code) { addbytes(&code, 1); }

void flushlist() {
    if (linelength > 0) {
        handover();
    }
}

void droplines() { linelength = 0; }

void endmodem() {
    if (linelength + ModemSize > LinesSize) {
        flushlist();
    }
}

int lineprefix(std::int16_t index) {
    const Heading& heading = index == 0 ? (modemtotal <= 0 ? Headings[0] : Headings[1])
                             : index == 3 ? Headings[2]
                                          : Headings[3];
    if (linelength + heading.length > LinesSize) {
        handover();
    }
    // The whole of the heading's bytes, of which its length count.
    std::memcpy(lines + linelength, heading.bytes, sizeof heading.bytes);
    linelength += heading.length;
    return 1;
}

void PrintField(std::int16_t index) {
    const std::int16_t* const row = descriptor[index];
    if (linelength + 2 * static_cast<std::size_t>(RowSlots) > LinesSize) {
        // The lines may have no room for the text: its length first.
        addbytes(row, static_cast<std::size_t>(textlength(row)));
        return;
    }
    // The lines have room for any text of the row, so its end is found as
    // it is copied: sixteen slots at a time, each run whole within the row,
    // up to the run that holds its end or a line feed. The bytes stored
    // behind the text are overwritten by what comes next.
    using CodeRun = std::int16_t __attribute__((vector_size(32)));
    using ByteRun = char __attribute__((vector_size(16)));
    constexpr int RunSize = sizeof(ByteRun);
    static_assert(RunSize <= RunSlack);
    int i = 0;
    for (; i + RunSize <= RowSlots; i += RunSize) {
        CodeRun run;
        std::memcpy(&run, row + i, sizeof run);
        const auto bytes = __builtin_convertvector(run & 0xFF, ByteRun);
        if (firstmarkedbit(bytes == '\n') >= 0) {
            break;
        }
        std::memcpy(lines + linelength, &bytes, sizeof bytes);
        if (const int end = textend(row + i); end >= 0) {
            linelength += static_cast<std::size_t>(end);
            return;
        }
        linelength += RunSize;
    }
    addbytes(row + i, static_cast<std::size_t>(findslot(row, i, 0) - i));
}

void PrintModemName(std::int16_t index) {
    lineprefix(index);
    PrintField(index);
}

}  // namespace modemlist
