#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

void putfilebyte(int byte) {
    if (std::string* held = heldlist(); held != nullptr) {
        held->push_back(static_cast<char>(byte));
        return;
    }
    if (std::putc(byte, infile[fl].file) == EOF) {
        throw FileFailure(formatted(WriteFailure, shownname(fl).c_str(), std::strerror(errno)));
    }
}

void writetext(const char* text) {
    for (; *text != '\0'; ++text) {
        writebyte(static_cast<unsigned char>(*text));
    }
}

}  // namespace

void writebyte(int code) {
    // The file is written in binary; the line breaks of the list are CR LF.
    const int byte = code & 0xFF;
    if (byte == '\n') {
        putfilebyte('\r');
    }
    putfilebyte(byte);
}

int lineprefix(std::int16_t index) {
    const char* prefix = ThirdHeading;
    if (index == 0) {
        prefix = modemtotal <= 0 ? FirstHeading : AlternateHeading;
    } else if (index == 3) {
        prefix = SecondHeading;
    }
    writetext(prefix);
    return 1;
}

void PrintField(std::int16_t index) {
    for (int i = 0; readslot(index, i) != 0; ++i) {
        writebyte(readslot(index, i));
    }
}

void PrintModemName(std::int16_t index) {
    lineprefix(index);
    PrintField(index);
}

}  // namespace modemlist
