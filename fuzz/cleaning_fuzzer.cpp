// Drives the reset and init cleaning with arbitrary strings of up to 64 bytes.
// The first input byte says where the reset string ends and the init string
// begins. Each operation is applied in the pipelines' order with the rows
// checked after every step; then the pipelines themselves must give the same.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "harness.hpp"
#include "rows.hpp"
#include "tables.hpp"

namespace {

using fuzzing::check;

using Rows = std::array<std::array<std::int16_t, modemlist::RowSlots>, modemlist::RowCount>;

// A row's text ends at a 0 slot within its 64 first characters; rows other
// than the reset and init rows stay empty.
void checkrows(const char* step) {
    for (std::int16_t index = 0; index < modemlist::RowCount; ++index) {
        int length = 0;
        while (length < modemlist::RowSlots && modemlist::descriptor[index][length] != 0) {
            check(modemlist::descriptor[index][length] > 0 && modemlist::descriptor[index][length] < 256, step);
            ++length;
        }
        check(length <= 64, step);
        if (index != 3 && index != 4) {
            check(length == 0, step);
        }
    }
}

std::string takestring(const std::uint8_t* data, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size && i < 64 && data[i] != 0; ++i) {
        text += static_cast<char>(data[i]);
    }
    return text;
}

void setrows(const std::string& reset, const std::string& init) {
    modemlist::resettables();
    fixture::setrow(3, reset);
    fixture::setrow(4, init);
}

// What the writer makes of a text: each line feed becomes CR LF.
std::string withcrlf(const std::string& raw) {
    std::string written;
    for (const char c : raw) {
        written += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::reportfd();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t split = std::min<std::size_t>(data[0], size - 1);
    const std::string reset = takestring(data + 1, split);
    const std::string init = takestring(data + 1 + split, size - 1 - split);

    setrows(reset, init);
    checkrows("reading");
    modemlist::StripinvalidAT(3);
    checkrows("inner AT pairs of the reset row");
    std::int16_t needsecond = 0;
    if (modemlist::lookforAdvancedCmd(3, modemlist::ATZ) == 0) {
        checkrows("no TZ split");
        needsecond = modemlist::lookforAdvancedCmd(3, modemlist::ampF) == 0 ? 1 : 0;
    }
    checkrows("reset split");
    modemlist::StripAdvancedCmd(3, modemlist::caretN);
    checkrows("^N of the reset row");
    modemlist::StripATsomething(3, modemlist::stripchars);
    checkrows("letters of the reset row");
    modemlist::StripAdvancedCmd(3, modemlist::ATS7);
    checkrows("S7= of the reset row");
    if (modemlist::descriptor[4][0] == 0) {
        modemlist::descriptor[4][0] = 'A';
        modemlist::descriptor[4][1] = 'T';
        modemlist::descriptor[4][2] = 0;
        needsecond = 0;
    }
    if (needsecond != 0) {
        modemlist::StripinvalidAT(4);
        checkrows("inner AT pairs of the init row");
    }
    modemlist::StripAdvancedCmd(4, modemlist::caretN);
    checkrows("^N of the init row");
    modemlist::StripAdvancedCmd(4, modemlist::ATS7);
    checkrows("S7= of the init row");
    modemlist::StripATsomething(4, modemlist::stripchars);
    checkrows("letters of the init row");
    check(fixture::rowtext(3).size() <= reset.size(), "the reset text never grows");
    const std::string stepwise = "\r\nReset=" + withcrlf(fixture::rowtext(3)) + "\r\nInit=" + withcrlf(fixture::rowtext(4));

    setrows(reset, init);
    std::string list;
    modemlist::infile[1].file = fuzzing::openoutput(list);
    modemlist::fl = 1;
    modemlist::modemtotal = 1;
    modemlist::ParseResetString2(4, modemlist::ParseResetString1(3));
    modemlist::flushlist();
    checkrows("pipelines");
    std::fclose(modemlist::infile[1].file);
    check(list == stepwise, "the pipelines write what their steps give");
    modemlist::resettables();
    return 0;
}
