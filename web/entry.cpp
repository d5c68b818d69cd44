// What the page calls: the program's own run, as `modemlist --input=FILE
// --output=LIST` in the current folder of the in-memory file system, with an
// observer of the cleaning installed, so that the page can show what each
// step removed or split off, as the steps themselves told it.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "platform/faults.hpp"
#include "tables.hpp"
#include "vector_search.hpp"

namespace {

using modemlist::CleaningStep;
using modemlist::RowSlots;

constexpr std::int16_t NameRow = 0;
constexpr std::int16_t ResetRow = 3;
constexpr std::int16_t InitRow = 4;

// A row's text as a step found or left it, up to its first 0.
struct Text {
    std::int16_t slots[RowSlots + 1] = {};
};

void copytext(Text& into, std::int16_t index) {
    const int length = modemlist::textlength(modemlist::descriptor[index]);
    std::copy_n(modemlist::descriptor[index], length, into.slots);
    into.slots[length] = 0;
}

// One modem's cleaning as its pipelines told it. Each row's positions are
// those of the text its pipeline began with; `by` names, for each of them,
// the step that removed it or moved it away (Begun: kept).
struct Cleaning {
    Text name, reset, init, initstart, resetline, initline;
    CleaningStep resetby[RowSlots] = {};
    CleaningStep initby[RowSlots] = {};
    // The steps each pipeline took, in their order.
    std::vector<CleaningStep> resetsteps, initsteps;
    CleaningStep split = CleaningStep::Begun;
    bool filled = false;
};

std::vector<Cleaning> cleanings;
// Where odd bytes hold most names, the file may be no descriptor.
int oddnames = 0;

// For the pipeline under way on each row: the position, in the text it began
// with, of each slot's character, and the slots the pass under way drops.
int origin[2][RowSlots + 1];
bool dropped[2][RowSlots + 1];
CleaningStep current[2] = {};

int lane(std::int16_t index) { return index == ResetRow ? 0 : 1; }

CleaningStep* removedby(std::int16_t index) {
    Cleaning& modem = cleanings.back();
    return index == ResetRow ? modem.resetby : modem.initby;
}

// A byte that no name of a modem would hold: a control code of ASCII or of
// Latin-1.
bool oddbyte(std::int16_t code) {
    const int byte = code & 0xFF;
    return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
}

void began(std::int16_t index) {
    if (index == ResetRow) {
        cleanings.emplace_back();
        Cleaning& modem = cleanings.back();
        copytext(modem.name, NameRow);
        copytext(modem.reset, ResetRow);
        copytext(modem.init, InitRow);
        const std::int16_t* const name = modem.name.slots;
        if (std::any_of(name, name + modemlist::textlength(name), oddbyte)) {
            ++oddnames;
        }
    } else {
        copytext(cleanings.back().initstart, InitRow);
    }
    for (int slot = 0; slot <= RowSlots; ++slot) {
        origin[lane(index)][slot] = slot;
        dropped[lane(index)][slot] = false;
    }
}

void observestep(std::int16_t index, CleaningStep step) {
    if (index != ResetRow && index != InitRow) {
        return;
    }
    if (step == CleaningStep::Begun) {
        began(index);
    }
    if (cleanings.empty()) {
        return;
    }
    Cleaning& modem = cleanings.back();
    switch (step) {
    case CleaningStep::Begun:
        break;
    case CleaningStep::FilledAT:
        modem.filled = true;
        break;
    case CleaningStep::Written:
        copytext(index == ResetRow ? modem.resetline : modem.initline, index);
        break;
    default:
        current[lane(index)] = step;
        (index == ResetRow ? modem.resetsteps : modem.initsteps).push_back(step);
        break;
    }
}

void observeremoved(std::int16_t index, int first, int count) {
    if (cleanings.empty() || (index != ResetRow && index != InitRow)) {
        return;
    }
    const int row = lane(index);
    for (int slot = first; slot < first + count && slot < RowSlots; ++slot) {
        removedby(index)[origin[row][slot]] = current[row];
        dropped[row][slot] = true;
    }
}

void observepassended(std::int16_t index) {
    if (index != ResetRow && index != InitRow) {
        return;
    }
    const int row = lane(index);
    int kept = 0;
    for (int slot = 0; slot <= RowSlots; ++slot) {
        if (!dropped[row][slot]) {
            origin[row][kept++] = origin[row][slot];
        }
        dropped[row][slot] = false;
    }
}

void observesplit(std::int16_t index, int at) {
    if (cleanings.empty() || index != ResetRow) {
        return;
    }
    Cleaning& modem = cleanings.back();
    modem.split = current[0];
    // The init row now holds "AT" and the rest.
    const int moved = modemlist::textlength(modemlist::descriptor[InitRow]) - 2;
    for (int k = 0; k < moved && at + k < RowSlots; ++k) {
        modem.resetby[origin[0][at + k]] = current[0];
    }
}

constexpr modemlist::CleaningObserver Observer{observestep, observeremoved, observepassended, observesplit};

std::string details;

// A text as a JSON string of one character per byte: every byte but
// printable ASCII escaped, so that the text is ASCII whatever it holds.
void appendcode(int code) {
    if (code >= 0x20 && code < 0x7F && code != '"' && code != '\\') {
        details += static_cast<char>(code);
    } else {
        constexpr char Hex[] = "0123456789abcdef";
        details += "\\u00";
        details += Hex[code >> 4];
        details += Hex[code & 0xF];
    }
}

void appendtext(const char* key, const Text& text) {
    details += modemlist::formatted(",\"%s\":\"", key);
    for (int slot = 0; text.slots[slot] != 0; ++slot) {
        appendcode(text.slots[slot] & 0xFF);
    }
    details += '"';
}

// The name of a step as the page's table and tests know it.
const char* stepname(CleaningStep step) {
    switch (step) {
    case CleaningStep::InnerAT:
        return "innerAT";
    case CleaningStep::CaretN:
        return "caretN";
    case CleaningStep::Letters:
        return "letters";
    case CleaningStep::S7:
        return "S7";
    default:
        return "";
    }
}

// The parts that each step removed from `start`, in the order of the steps:
// each an unbroken run of positions that one step removed, with the first.
void appendremoved(const char* key, const Text& start, const CleaningStep* by, const std::vector<CleaningStep>& steps,
                   CleaningStep split) {
    details += modemlist::formatted(",\"%s\":[", key);
    const int length = modemlist::textlength(start.slots);
    bool first = true;
    for (const CleaningStep step : steps) {
        if (step == split) {
            continue;
        }
        for (int at = 0; at < length;) {
            if (by[at] != step) {
                ++at;
                continue;
            }
            details += modemlist::formatted("%s{\"step\":\"%s\",\"at\":%d,\"text\":\"", first ? "" : ",",
                                            stepname(step), at);
            first = false;
            for (; at < length && by[at] == step; ++at) {
                appendcode(start.slots[at] & 0xFF);
            }
            details += "\"}";
        }
    }
    details += ']';
}

void appendcleaning(const Cleaning& modem) {
    details += "{\"filled\":";
    details += modem.filled ? "true" : "false";
    const char* split = modem.split == CleaningStep::SplitTZ     ? modemlist::ATZ
                        : modem.split == CleaningStep::SplitampF ? modemlist::ampF
                                                                 : "";
    details += modemlist::formatted(",\"split\":\"%s\"", split);
    appendtext("name", modem.name);
    appendtext("reset", modem.reset);
    appendtext("givenInit", modem.init);
    appendtext("initStart", modem.initstart);
    appendtext("resetLine", modem.resetline);
    appendtext("initLine", modem.initline);
    appendremoved("resetRemoved", modem.reset, modem.resetby, modem.resetsteps, modem.split);
    appendremoved("initRemoved", modem.initstart, modem.initby, modem.initsteps, CleaningStep::Begun);
    // What the split moved into the init row, with the position of each byte.
    details += ",\"splitOff\":{\"at\":[";
    std::string text;
    const int length = modemlist::textlength(modem.reset.slots);
    bool first = true;
    for (int at = 0; modem.split != CleaningStep::Begun && at < length; ++at) {
        if (modem.resetby[at] == modem.split) {
            details += modemlist::formatted("%s%d", first ? "" : ",", at);
            first = false;
        }
    }
    details += "],\"text\":\"";
    for (int at = 0; modem.split != CleaningStep::Begun && at < length; ++at) {
        if (modem.resetby[at] == modem.split) {
            appendcode(modem.reset.slots[at] & 0xFF);
        }
    }
    details += "\"}}";
}

}  // namespace

extern "C" {

// Converts the descriptor `input` into the list `output`; returns the exit
// status. The steps of the cleaning are then in modemlist_details().
EMSCRIPTEN_KEEPALIVE int modemlist_run(const char* input, const char* output) {
    // A page converts many files in one process; each run starts afresh.
    modemlist::resettables();
    cleanings.clear();
    cleanings.reserve(modemlist::ModemLimit);
    oddnames = 0;
    char program[] = "modemlist";
    std::string inputword = std::string("--input=") + input;
    std::string outputword = std::string("--output=") + output;
    char* arguments[] = {program, inputword.data(), outputword.data(), nullptr};
    modemlist::cleaningobserver = &Observer;
    const int status = modemlist::main(3, arguments);
    modemlist::cleaningobserver = nullptr;
    // A process would flush at its exit; here the page reads the console now.
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

// The number of modems the last run wrote to the list.
EMSCRIPTEN_KEEPALIVE int modemlist_modems() { return modemlist::modemtotal; }

// How many of those modems have a name that holds a control code.
EMSCRIPTEN_KEEPALIVE int modemlist_oddnames() { return oddnames; }

// For each modem of the last run, its texts as read, its lines, and what
// each step removed or split off: a JSON array of objects, made when asked.
EMSCRIPTEN_KEEPALIVE const char* modemlist_details() {
    details = "[";
    const auto count = std::min<std::size_t>(cleanings.size(), static_cast<std::size_t>(modemlist::modemtotal));
    for (std::size_t k = 0; k < count; ++k) {
        details += k == 0 ? "" : ",";
        appendcleaning(cleanings[k]);
    }
    details += ']';
    return details.c_str();
}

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
