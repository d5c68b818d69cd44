#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "tables.hpp"

namespace modemlist {

const CleaningObserver* cleaningobserver = nullptr;

std::int16_t ParseResetString1(std::int16_t index) {
    std::int16_t NeedSecond = 0;
    tellstep(index, CleaningStep::Begun);
    lineprefix(index);
    tellstep(index, CleaningStep::InnerAT);
    StripinvalidAT(index);
    tellstep(index, CleaningStep::SplitTZ);
    if (lookforAdvancedCmd(index, ATZ) == 0) {
        tellstep(index, CleaningStep::SplitampF);
        NeedSecond = lookforAdvancedCmd(index, ampF) == 0 ? 1 : 0;
    }
    tellstep(index, CleaningStep::CaretN);
    StripAdvancedCmd(index, caretN);
    tellstep(index, CleaningStep::Letters);
    StripATsomething(index, stripchars);
    tellstep(index, CleaningStep::S7);
    StripAdvancedCmd(index, ATS7);
    PrintField(index);
    tellstep(index, CleaningStep::Written);
    if (descriptor[index + 1][0] == 0) {
        tellstep(static_cast<std::int16_t>(index + 1), CleaningStep::FilledAT);
        descriptor[index + 1][0] = 'A';
        descriptor[index + 1][1] = 'T';
        descriptor[index + 1][2] = 0;
        NeedSecond = 0;
    }
    return NeedSecond;
}

void ParseResetString2(std::int16_t index, std::int16_t ParsingNeeded) {
    tellstep(index, CleaningStep::Begun);
    lineprefix(index);
    if (ParsingNeeded != 0) {
        tellstep(index, CleaningStep::InnerAT);
        StripinvalidAT(index);
    }
    tellstep(index, CleaningStep::CaretN);
    StripAdvancedCmd(index, caretN);
    tellstep(index, CleaningStep::S7);
    StripAdvancedCmd(index, ATS7);
    tellstep(index, CleaningStep::Letters);
    StripATsomething(index, stripchars);
    PrintField(index);
    tellstep(index, CleaningStep::Written);
}

}  // namespace modemlist
