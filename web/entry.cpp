// What the page calls: the program's own run, as `modemlist --input=FILE
// --output=LIST` in the current folder of the in-memory file system, and for
// each modem converted the cleaning's steps one by one, so that the page can
// show what each step removed or split off.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "platform/faults.hpp"
#include "tables.hpp"

namespace {

constexpr std::int16_t NameRow = 0;
constexpr std::int16_t ResetRow = 3;
constexpr std::int16_t InitRow = 4;
// The name, reset and init fields come first in a record and end here.
constexpr int TextFieldsEnd = 162;

std::string details;

// Row `index` as a JSON string of one character per byte: every byte but
// printable ASCII escaped, so that the text is ASCII whatever the row holds.
void appendrow(std::int16_t index) {
    details += '"';
    for (int slot = 0; modemlist::readslot(index, slot) != 0; ++slot) {
        const int code = modemlist::readslot(index, slot) & 0xFF;
        if (code >= 0x20 && code < 0x7F && code != '"' && code != '\\') {
            details += static_cast<char>(code);
        } else {
            constexpr char Hex[] = "0123456789abcdef";
            details += "\\u00";
            details += Hex[code >> 4];
            details += Hex[code & 0xF];
        }
    }
    details += '"';
}

void appendstep(const char* name, std::int16_t index) {
    details += ",\"";
    details += name;
    details += "\":";
    appendrow(index);
}

void clearrows() {
    for (const std::int16_t index : {NameRow, ResetRow, InitRow}) {
        for (auto& slot : modemlist::descriptor[index]) {
            slot = 0;
        }
    }
}

// Fills the name, reset and init rows from a record's first bytes as the
// reader does: each text up to its NUL or its field's end, the bytes that the
// reader drops left out.
void readrows(const unsigned char* record) {
    clearrows();
    int at = 0;
    for (std::int16_t index = 0; index <= InitRow; ++index) {
        if (index == NameRow || index == ResetRow || index == InitRow) {
            std::int16_t length = 0;
            for (std::int16_t chars = 0; chars < modemlist::inputfile[index] && record[at + chars] != 0; ++chars) {
                length = modemlist::parser(length, record[at + chars], index, chars);
            }
        }
        at += modemlist::inputfile[index];
    }
}

// The cleaning of one modem's rows, step by step in the order that the reset
// and init pipelines take, the row after each step as one JSON object.
void appendcleaning() {
    details += "{\"name\":";
    appendrow(NameRow);
    appendstep("reset", ResetRow);
    appendstep("givenInit", InitRow);
    modemlist::StripinvalidAT(ResetRow);
    appendstep("resetInnerAT", ResetRow);
    const char* split = modemlist::ATZ;
    if (modemlist::lookforAdvancedCmd(ResetRow, modemlist::ATZ) == 0) {
        split = modemlist::lookforAdvancedCmd(ResetRow, modemlist::ampF) == 0 ? "" : modemlist::ampF;
    }
    details += modemlist::formatted(",\"split\":\"%s\"", split);
    appendstep("resetSplit", ResetRow);
    modemlist::StripAdvancedCmd(ResetRow, modemlist::caretN);
    appendstep("resetCaretN", ResetRow);
    modemlist::StripATsomething(ResetRow, modemlist::stripchars);
    appendstep("resetLetters", ResetRow);
    modemlist::StripAdvancedCmd(ResetRow, modemlist::ATS7);
    appendstep("resetS7", ResetRow);
    const bool empty = modemlist::descriptor[InitRow][0] == 0;
    details += modemlist::formatted(",\"emptyInit\":%s", empty ? "true" : "false");
    if (empty) {
        modemlist::descriptor[InitRow][0] = 'A';
        modemlist::descriptor[InitRow][1] = 'T';
        modemlist::descriptor[InitRow][2] = 0;
    }
    appendstep("init", InitRow);
    if (*split == '\0' && !empty) {
        modemlist::StripinvalidAT(InitRow);
    }
    appendstep("initInnerAT", InitRow);
    modemlist::StripAdvancedCmd(InitRow, modemlist::caretN);
    appendstep("initCaretN", InitRow);
    modemlist::StripAdvancedCmd(InitRow, modemlist::ATS7);
    appendstep("initS7", InitRow);
    modemlist::StripATsomething(InitRow, modemlist::stripchars);
    appendstep("initLetters", InitRow);
    details += '}';
}

// The cleaning of the first `count` records of the descriptor `name`.
void explain(const char* name, int count) {
    details = "[";
    std::FILE* file = std::fopen(name, "rb");
    unsigned char record[TextFieldsEnd];
    for (int k = 0; file != nullptr && k < count; ++k) {
        if (std::fseek(file, static_cast<long>(k) * modemlist::RecordSize, SEEK_SET) != 0 ||
            std::fread(record, 1, sizeof record, file) != sizeof record) {
            break;
        }
        details += k == 0 ? "" : ",";
        readrows(record);
        appendcleaning();
    }
    if (file != nullptr) {
        std::fclose(file);
    }
    details += ']';
    clearrows();
}

}  // namespace

extern "C" {

// Converts the descriptor `input` into the list `output`; returns the exit
// status. The steps of the cleaning are then in modemlist_details().
EMSCRIPTEN_KEEPALIVE int modemlist_run(const char* input, const char* output) {
    // A page converts many files in one process; each run starts afresh.
    modemlist::resettables();
    char program[] = "modemlist";
    std::string inputword = std::string("--input=") + input;
    std::string outputword = std::string("--output=") + output;
    char* arguments[] = {program, inputword.data(), outputword.data(), nullptr};
    const int status = modemlist::main(3, arguments);
    // A process would flush at its exit; here the page reads the console now.
    std::fflush(stdout);
    std::fflush(stderr);
    explain(input, modemlist::modemtotal);
    return status;
}

// The number of modems the last run wrote to the list.
EMSCRIPTEN_KEEPALIVE int modemlist_modems() { return modemlist::modemtotal; }

// For each modem of the last run, its rows as read and after each step of the
// cleaning: a JSON array of objects.
EMSCRIPTEN_KEEPALIVE const char* modemlist_details() { return details.c_str(); }

#ifdef MODEMLIST_FAULTS
// The test build: the runs that follow fail as MODEMLIST_FAULT=`request`
// asks a program; 0 for a request not of its form.
EMSCRIPTEN_KEEPALIVE int modemlist_fault(const char* request) {
    return modemlist::platform::askfault(request) ? 1 : 0;
}

// The faultable calls made since the last request.
EMSCRIPTEN_KEEPALIVE int modemlist_faultcount() { return modemlist::platform::faultcount(); }
#endif
}
