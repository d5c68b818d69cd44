#include <cstdint>
#include <string_view>

#include "cleaning/cleaning.hpp"
#include "cleaning/named_command.hpp"
#include "cleaning/redundant_at.hpp"
#include "cleaning/reset_split.hpp"
#include "cleaning/single_letter.hpp"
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

// The bits of the codes of row `index`'s text, once it is whole; told, as
// if it held every code, so that an observer is told every step as it runs.
template <bool Told>
std::uint64_t givencodes(std::int16_t index) {
    if constexpr (Told) {
        return ~std::uint64_t{0};
    }
    return textcodes(descriptor[index]);
}

// Whether a text with the codes `given` may hold the command whose codes
// are `needed`: a step for a command it cannot hold would change nothing,
// and is passed over.
constexpr bool mayhold(std::uint64_t given, std::uint64_t needed) { return (given & needed) == needed; }
constexpr std::uint64_t ATZCodes = codebits(ATZ);
constexpr std::uint64_t ampFCodes = codebits(ampF);
constexpr std::uint64_t caretNCodes = codebits(caretN);
constexpr std::uint64_t ATS7Codes = codebits(ATS7);

// The operations, told through their functions; untold, their passes are
// made inside the pipeline, each with the program's own command or letters
// known when it is compiled.
template <bool Told>
int innerAT(std::int16_t index) {
    if constexpr (Told) {
        return StripinvalidAT(index);
    }
    return removeinnerAT<false>(index);
}
template <bool Told>
std::int16_t split(std::int16_t index, std::string_view command) {
    if constexpr (Told) {
        return lookforAdvancedCmd(index, command);
    }
    return splitbehind(index, command);
}
template <bool Told>
void strip(std::int16_t index, std::string_view command) {
    if constexpr (Told) {
        StripAdvancedCmd(index, command);
    } else {
        removecommand<false>(index, command);
    }
}
template <bool Told>
void stripletters(std::int16_t index, std::uint64_t given) {
    if constexpr (Told) {
        StripATsomething(index, stripchars);
    } else {
        removestripletters(index, given, StripLetters{});
    }
}

template <bool Told>
[[gnu::flatten]] std::int16_t resetpipeline(std::int16_t index) {
    std::int16_t NeedSecond = 0;
    tellstep<Told>(index, CleaningStep::Begun);
    lineprefix(index);
    tellstep<Told>(index, CleaningStep::InnerAT);
    innerAT<Told>(index);
    const std::uint64_t given = givencodes<Told>(index);
    tellstep<Told>(index, CleaningStep::SplitTZ);
    if (!mayhold(given, ATZCodes) || split<Told>(index, ATZ) == 0) {
        tellstep<Told>(index, CleaningStep::SplitampF);
        NeedSecond = !mayhold(given, ampFCodes) || split<Told>(index, ampF) == 0 ? 1 : 0;
    }
    tellstep<Told>(index, CleaningStep::CaretN);
    if (mayhold(given, caretNCodes)) {
        strip<Told>(index, caretN);
    }
    tellstep<Told>(index, CleaningStep::Letters);
    stripletters<Told>(index, given);
    tellstep<Told>(index, CleaningStep::S7);
    if (mayhold(given, ATS7Codes)) {
        strip<Told>(index, ATS7);
    }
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
[[gnu::flatten]] void initpipeline(std::int16_t index, std::int16_t ParsingNeeded) {
    tellstep<Told>(index, CleaningStep::Begun);
    lineprefix(index);
    if (ParsingNeeded != 0) {
        tellstep<Told>(index, CleaningStep::InnerAT);
        innerAT<Told>(index);
    }
    const std::uint64_t given = givencodes<Told>(index);
    tellstep<Told>(index, CleaningStep::CaretN);
    if (mayhold(given, caretNCodes)) {
        strip<Told>(index, caretN);
    }
    tellstep<Told>(index, CleaningStep::S7);
    if (mayhold(given, ATS7Codes)) {
        strip<Told>(index, ATS7);
    }
    tellstep<Told>(index, CleaningStep::Letters);
    stripletters<Told>(index, given);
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
