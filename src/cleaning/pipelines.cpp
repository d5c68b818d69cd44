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
    std::int16_t* init = descriptor[index + 1];
    if (init[0] == 0) {
        init[0] = 'A';
        init[1] = 'T';
        init[2] = 0;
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
