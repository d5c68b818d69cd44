#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "driver/driver.hpp"
#include "platform/platform.hpp"
#include "tables.hpp"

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
char lines[4096];
static_assert(sizeof lines >= ModemSize);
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
    if (linelength + 2 * count > sizeof lines) {
        handover();
    }
    std::size_t length = linelength;
    std::size_t i = 0;
    if constexpr (std::is_same_v<Code, std::int16_t>) {
        // Sixteen codes at a time up to the first run that holds a line feed.
        using CodeRun = std::int16_t __attribute__((vector_size(32)));
        using ByteRun = char __attribute__((vector_size(16)));
        constexpr std::size_t RunSize = sizeof(ByteRun);
        for (; count - i >= RunSize; i += RunSize, length += RunSize) {
            CodeRun run;
            std::memcpy(&run, codes + i, sizeof run);
            const auto bytes = __builtin_convertvector(run & 0xFF, ByteRun);
            if (firstmarkedbit(bytes == '\n') >= 0) {
                break;
            }
            std::memcpy(lines + length, &bytes, sizeof bytes);
        }
    }
    for (; i < count; ++i) {
        // The file is written in binary; the line breaks of the list are CR LF.
        const auto byte = static_cast<char>(codes[i] & 0xFF);
        if (byte == '\n') {
            lines[length++] = '\r';
        }
        lines[length++] = byte;
    }
    linelength = length;
}

}  // namespace

void writebyte(int code) { addbytes(&code, 1); }

void flushlist() {
    if (linelength > 0) {
        handover();
    }
}

void droplines() { linelength = 0; }

void endmodem() {
    if (linelength + ModemSize > sizeof lines) {
        flushlist();
    }
}

int lineprefix(std::int16_t index) {
    // Each heading as the list has it, its line feeds made CR LF once.
    struct Heading {
        char bytes[2 * sizeof ThirdHeading];
        std::size_t length = 0;
        explicit Heading(const char* text) {
            for (; *text != '\0'; ++text) {
                if (*text == '\n') {
                    bytes[length++] = '\r';
                }
                bytes[length++] = *text;
            }
        }
    };
    static const Heading first(FirstHeading);
    static const Heading alternate(AlternateHeading);
    static const Heading second(SecondHeading);
    static const Heading third(ThirdHeading);
    const Heading* heading = &third;
    if (index == 0) {
        heading = modemtotal <= 0 ? &first : &alternate;
    } else if (index == 3) {
        heading = &second;
    }
    if (linelength + heading->length > sizeof lines) {
        handover();
    }
    std::memcpy(lines + linelength, heading->bytes, heading->length);
    linelength += heading->length;
    return 1;
}

void PrintField(std::int16_t index) {
    const std::int16_t* const row = descriptor[index];
    addbytes(row, static_cast<std::size_t>(textlength(row)));
}

void PrintModemName(std::int16_t index) {
    lineprefix(index);
    PrintField(index);
}

}  // namespace modemlist
