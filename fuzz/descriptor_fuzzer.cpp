// Feeds arbitrary bytes as zqmodem.dsc through a whole conversion and checks
// the result against a reader written here on its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "harness.hpp"
#include "rows.hpp"
#include "tables.hpp"

namespace {

using fixture::setrow;
using fuzzing::check;

struct Texts {
    std::string name, reset, init;
};

struct Expected {
    std::vector<Texts> modems;
    bool leftout = false;
};

constexpr std::size_t Record = 1150;

bool dropped(unsigned char byte) {
    return (byte >= 1 && byte <= 5) || (byte >= 0x87 && byte <= 0x93) || (byte >= 0xC1 && byte <= 0xD2);
}

std::string field(const std::uint8_t* data, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length && data[i] != 0; ++i) {
        if (!dropped(data[i])) {
            text += static_cast<char>(data[i]);
        }
    }
    return text;
}

Expected model(const std::uint8_t* data, std::size_t size) {
    Expected expected;
    std::size_t position = 0;
    while (expected.modems.size() < 300) {
        if (position >= size || data[position] < 0x32) {
            return expected;
        }
        if (size - position < 162) {
            expected.leftout = true;
            return expected;
        }
        expected.modems.push_back(
            {field(data + position, 32), field(data + position + 34, 64), field(data + position + 98, 64)});
        position += Record;
    }
    expected.leftout = position < size && data[position] >= 0x32;
    return expected;
}

bool rowsclear() {
    for (const auto& row : modemlist::descriptor) {
        for (const std::int16_t slot : row) {
            if (slot != 0) {
                return false;
            }
        }
    }
    return true;
}

void clearrows() {
    for (auto& row : modemlist::descriptor) {
        for (auto& slot : row) {
            slot = 0;
        }
    }
}

// The list that the writer and the cleaning make of the modelled records.
std::string modelledlist(const Expected& expected) {
    modemlist::resettables();
    std::string list;
    modemlist::infile[1].file = fuzzing::openoutput(list);
    modemlist::fl = 1;
    for (const Texts& modem : expected.modems) {
        setrow(0, modem.name);
        setrow(3, modem.reset);
        setrow(4, modem.init);
        modemlist::PrintModemName(0);
        modemlist::ParseResetString2(4, modemlist::ParseResetString1(3));
        modemlist::flushlist();
        clearrows();
        ++modemlist::modemtotal;
    }
    std::fclose(modemlist::infile[1].file);
    modemlist::resettables();
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The running count and the warnings are not what is checked here.
    fuzzing::reportfd();
    return std::freopen("/dev/null", "w", stdout) == nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Expected expected = model(data, size);

    modemlist::resettables();
    fuzzing::Source source{data, size};
    std::string list;
    modemlist::infile[0].file = fuzzing::openinput(source);
    modemlist::infile[1].file = fuzzing::openoutput(list);
    modemlist::fl = 1;
    modemlist::offset = modemlist::inputfile[0];
    const std::int16_t converted = modemlist::DSCtoTXTconversion();
    const bool leftout = modemlist::descriptorleftout;
    check(rowsclear(), "rows are cleared after the run");
    modemlist::closefiles(2);

    check(converted <= 300, "at most 300 modems");
    check(converted == static_cast<std::int16_t>(expected.modems.size()), "every whole record is converted");
    check(leftout == expected.leftout, "a left-out part is told");
    check(list == modelledlist(expected), "the list holds the three lines of every modem, byte for byte");
    return 0;
}
