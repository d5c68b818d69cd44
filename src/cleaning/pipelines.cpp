#include "cleaning/cleaning.hpp"
#include "driver/writer.hpp"
#include "tables.hpp"

namespace modemlist {

const CleaningObserver* cleaningobserver = nullptr;

namespace {

// Each pipeline is made twice, told and untold, as the operations are.
template <bool Told>
void tellstep(std::int16_t index, CleaningStep step) {
    if constexpr (Told) {
        cleaningobserver->step(index, step);
    }
}

template <bool Told>
std::int16_t resetpipeline(std::int16_t index) {
    std::int16_t NeedSecond = 0;
    tellstep<Told>(index, CleaningStep::Begun);
    lineprefix(index);
    tellstep<Told>(index, CleaningStep::InnerAT);
    StripinvalidAT(index);
    tellstep<Told>(index, CleaningStep::SplitTZ);
    if (lookforAdvancedCmd(index, ATZ) == 0) {
        tellstep<Told>(index, CleaningStep::SplitampF);
        NeedSecond = lookforAdvancedCmd(index, ampF) == 0 ? 1 : 0;
    }
    tellstep<Told>(index, CleaningStep::CaretN);
    StripAdvancedCmd(index, caretN);
    tellstep<Told>(index, CleaningStep::Letters);
    StripATsomething(index, stripchars);
    tellstep<Told>(index, CleaningStep::S7);
    StripAdvancedCmd(index, ATS7);
    PrintField(index);
    tellstep<Told>(index, CleaningStep::Written);
    if (descriptor[index + 1][0] == 0) {
        tellstep<Told>(static_cast<std::int16_t>(index + 1), CleaningStep::FilledAT);
        descriptor[index + 1][0] = 'A';
        descriptor[index + 1][1] = 'T';
        descriptor[index + 1][2] = 0;
        NeedSecond = 0;
    }
    return NeedSecond;
}

template <bool Told>
void initpipeline(std::int16_t index, std::int16_t ParsingNeeded) {
    tellstep<Told>(index, CleaningStep::Begun);
    lineprefix(index);
    if (ParsingNeeded != 0) {
        tellstep<Told>(index, CleaningStep::InnerAT);
        StripinvalidAT(index);
    }
    tellstep<Told>(index, CleaningStep::CaretN);
    StripAdvancedCmd(index, caretN);
    tellstep<Told>(index, CleaningStep::S7);
    StripAdvancedCmd(index, ATS7);
    tellstep<Told>(index, CleaningStep::Letters);
    StripATsomething(index, stripchars);
    PrintField(index);
    tellstep<Told>(index, CleaningStep::Written);
}

}  // namespace

std::int16_t ParseResetString1(std::int16_t index) {
    if (cleaningobserver != nullptr) [[unlikely]] {
        return told(resetpipeline<true>, index);
    }
    return resetpipeline<false>(index);
}

void ParseResetString2(std::int16_t index, std::int16_t ParsingNeeded) {
    if (cleaningobserver != nullptr) [[unlikely]] {
        told(initpipeline<true>, index, ParsingNeeded);
        return;
    }
    initpipeline<false>(index, ParsingNeeded);
}

}  // namespace modemlist
