#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "tables.hpp"

namespace modemlist {

std::int16_t ParseResetString1(std::int16_t index) {
    std::int16_t NeedSecond = 0;
    lineprefix(index);
    StripinvalidAT(index);
    if (lookforAdvancedCmd(index, ATZ) == 0) {
        NeedSecond = lookforAdvancedCmd(index, ampF) == 0 ? 1 : 0;
    }
    StripAdvancedCmd(index, caretN);
    StripATsomething(index, stripchars);
    StripAdvancedCmd(index, ATS7);
    PrintField(index);
    if (descriptor[index + 1][0] == 0) {
        descriptor[index + 1][0] = 'A';
        descriptor[index + 1][1] = 'T';
        descriptor[index + 1][2] = 0;
        NeedSecond = 0;
    }
    return NeedSecond;
}

void ParseResetString2(std::int16_t index, std::int16_t ParsingNeeded) {
    lineprefix(index);
    if (ParsingNeeded != 0) {
        StripinvalidAT(index);
    }
    StripAdvancedCmd(index, caretN);
    StripAdvancedCmd(index, ATS7);
    StripATsomething(index, stripchars);
    PrintField(index);
}

}  // namespace modemlist
