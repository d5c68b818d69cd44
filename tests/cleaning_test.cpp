// The command string operations on rows of `descriptor`.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cases.hpp"
#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "rows.hpp"
#include "tables.hpp"

namespace {

using fixture::rowtext;
using fixture::setrow;
using modemlist::descriptor;

// Builds rows of full field length: times(32, "AT") and times(16, "AXTZ") are both 64 characters.
std::string times(int count, const std::string& piece) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// The rows and the table of streams are globals, so each test starts from cleared ones and leaves
// no text or stream pointer to the next.
class Cleaning : public ::testing::Test {
protected:
    void SetUp() override { modemlist::resettables(); }
    void TearDown() override { modemlist::resettables(); }
};

struct Strip {
    std::string before;
    std::string after;
};
// GoogleTest finds PrintTo through the namespace of the printed type, so each overload stands
// beside its struct.
void PrintTo(const Strip& c, std::ostream* out) { *out << c.before << " -> " << c.after; }

namespace commandmatch {

struct Case {
    std::string row;
    const char* command;
    std::int16_t last;
    std::int16_t found;
};
// In "AT&F1" the "&F" fills slots 2 and 3, so last slot 3 matches and 4 does not. For "TZ" to end
// at slot 0, its "T" would have to stand before the row, which counts as no match. "AtZ" shows
// that case matters.
const std::vector<Case> Cases = {
    {"ATZ", "TZ", 2, 1},   {"ATZ", "TZ", 1, 0},    {"ATZ", "TZ", 0, 0},      {"TZ", "TZ", 1, 1},
    {"S7=", "S7=", 2, 1},  {"S7=", "S7=", 1, 0},   {"AT&F1", "&F", 3, 1},    {"AT&F1", "&F", 4, 0},
    {"AtZ", "TZ", 2, 0},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.row << " " << c.command << " " << c.last; }

}  // namespace commandmatch

// Cleaning already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would add a second Test base.
class CommandMatch : public Cleaning, public testing::WithParamInterface<commandmatch::Case> {};

TEST_P(CommandMatch, EndsAtTheGivenSlot) {
    const commandmatch::Case& c = GetParam();
    setrow(3, c.row);
    EXPECT_EQ(modemlist::CharacterStripperChecker(3, c.last, c.command), c.found) << c.row << " " << c.last;
    EXPECT_EQ(rowtext(3), c.row);
}

INSTANTIATE_TEST_SUITE_P(Cleaning, CommandMatch, testing::ValuesIn(commandmatch::Cases),
                         (fixture::NamedBy{[](const commandmatch::Case& c) {
                             // The slot is part of the name because the same row and command come
                             // with several slots; the first case is "0_ATZTZ2".
                             return c.row + " " + c.command + " " + std::to_string(c.last);
                         }}));

// A removal takes the command and the run of digits directly behind it: "ATS7=6A0" loses "S7=6"
// and keeps "A0". "S17=", small letters and an "S7" without its "=" do not match.
const std::vector<std::pair<const char*, Strip>> NamedCommands = {
    {"S7=", {"S7=60", ""}},
    {"S7=", {"ATS7=60", "AT"}},
    {"S7=", {"ATS7=", "AT"}},
    {"S7=", {"ATS7=60,S0=1", "AT,S0=1"}},
    {"S7=", {"ATS7=60 E0", "AT E0"}},
    {"S7=", {"ATS7=6A0", "ATA0"}},
    {"S7=", {"ATS7==5", "AT=5"}},
    {"S7=", {"S7=S7=1", ""}},
    {"S7=", {"AT&FS7=45S7=60E0", "AT&FE0"}},
    {"S7=", {"ATS7=60S7", "ATS7"}},
    {"S7=", {"ATS17=5", "ATS17=5"}},
    {"S7=", {"ats7=60", "ats7=60"}},
    {"^N", {"^N5", ""}},
    {"^N", {"^N^N", ""}},
    {"^N", {"AT^N12^N3X", "ATX"}},
    {"^N", {"AT^NN", "ATN"}},
    {"^N", {"AT^^NN", "AT^N"}},  // the "^N" that the removal brings together stays
    {"^N", {"AT^", "AT^"}},
    {"^N", {"", ""}},
};

class NamedCommand : public Cleaning, public testing::WithParamInterface<std::pair<const char*, Strip>> {};

TEST_P(NamedCommand, GoesWithTheDigitsBehindIt) {
    const auto& [command, c] = GetParam();
    setrow(3, c.before);
    // The result is 1 even where nothing was found, so it does not tell whether the row changed.
    EXPECT_EQ(modemlist::StripAdvancedCmd(3, command), 1);
    EXPECT_EQ(rowtext(3), c.after) << c.before << " without " << command;
}

INSTANTIATE_TEST_SUITE_P(Cleaning, NamedCommand, testing::ValuesIn(NamedCommands),
                         (fixture::NamedBy{[](const std::pair<const char*, Strip>& c) {
                             return c.second.before + " without " + c.first;
                         }}));

TEST_F(Cleaning, NamedCommandLeavesTheOldCharactersBehindTheNewEnd) {
    // The new end is marked, the old characters behind it are left.
    setrow(3, "ATS7=60S0=1");
    // Removing "S7=60" moves "S0=1" from slots 7 to 10 down to 2 to 5, so the new end is slot 6
    // and slot 7 still holds the old "S". A reader of a row must stop at its first 0.
    modemlist::StripAdvancedCmd(3, "S7=");
    EXPECT_EQ(descriptor[3][6], 0);
    EXPECT_EQ(descriptor[3][7], 'S');
}

namespace letterkept {

struct Case {
    char twoinfront;
    char directlyinfront;
    std::int16_t removable;
};
// The order counts: 'F', 'C' keeps the L of "+FCLASS", while 'C', 'F' lets a letter go. A '%'
// keeps the letter from either place, '=' directly in front does not, and two 0s stand for the
// start of a row.
const std::vector<Case> Cases = {
    {'A', 'T', 1}, {'&', 'F', 1}, {'+', 'F', 0}, {'F', 'C', 0}, {'C', 'F', 1}, {'A', 'S', 0}, {'%', 'Q', 0},
    {'*', 'X', 0}, {'Q', '$', 0}, {'$', '$', 0}, {'F', 'F', 1}, {0, 0, 1},     {0, '~', 0},   {'C', 'L', 0},
    {'L', 'A', 0}, {'X', '!', 0}, {'X', '#', 0}, {'X', '(', 0}, {'X', ')', 0}, {'X', '-', 0}, {'X', '\\', 0},
    {'X', ';', 0}, {'X', '@', 0}, {'X', '+', 0}, {'X', '&', 0}, {'X', '%', 0}, {'X', '*', 0}, {'X', '=', 1},
};

// Printed as numbers, since a 0 would not show as a character.
void PrintTo(const Case& c, std::ostream* out) { *out << static_cast<int>(c.twoinfront) << " " << static_cast<int>(c.directlyinfront); }

}  // namespace letterkept

class LetterIsKept : public Cleaning, public testing::WithParamInterface<letterkept::Case> {};

TEST_P(LetterIsKept, ByTheTwoCharactersInFrontOfIt) {
    const letterkept::Case& c = GetParam();
    EXPECT_EQ(modemlist::previouscharOK(c.twoinfront, c.directlyinfront), c.removable)
        << "'" << c.twoinfront << "' '" << c.directlyinfront << "'";
}

INSTANTIATE_TEST_SUITE_P(Cleaning, LetterIsKept, testing::ValuesIn(letterkept::Cases),
                         (fixture::NamedBy{[](const letterkept::Case& c) {
                             // Signs drop out of test names, so {'X', '!'} and {'X', '#'} differ
                             // only by number, "15_X" and "16_X". The parentheses round the
                             // generator keep the comma in these braces from splitting the macro's
                             // arguments.
                             return std::string{c.twoinfront, c.directlyinfront};
                         }}));

// A removed letter takes the digits behind it along: "ATE0123X" becomes "ATX". In "ATE 0" the
// space ends the command, so the 0 stays.
const std::vector<Strip> SingleLetterCases = {
    {"ATE0L1M1Q0V1", "AT"},
    {"AT&F&C1&D2E0V1Q0", "AT&F&C1&D2"},
    {"ATE0E1", "AT"},  // the second E is judged by the E and 0 that stood in front of it
    {"ATV1E0V0", "AT"},
    {"ATEE0", "AT"},
    {"EEE", ""},
    {"E1ATZ", "ATZ"},
    {"ZL1", "Z"},
    {"&L1", "&L1"},
    {"AT%E2", "AT%E2"},
    {"AT\\V1", "AT\\V1"},
    {"AT*E1", "AT*E1"},
    {"AT$V", "AT$V"},
    {"ATL(E1", "AT(E1"},
    {"ATE0%E1", "AT%E1"},
    {"AT%QE1", "AT%QE1"},
    {"AT+FCLASS=0", "AT+FCLASS=0"},
    {"AT+FAE=1", "AT+FA=1"},
    {"ATL1+FCLASS=1", "AT+FCLASS=1"},
    {"AT#CLS=8", "AT#CS=8"},
    {"ATDL", "ATD"},
    {"ATLA1", "ATA1"},
    {"ATM1L2", "AT"},
    {"ATX4E", "ATX4"},
    {"ATEX", "ATX"},
    {"ATE0123X", "ATX"},
    {"ATE 0", "AT 0"},
    {"ATe0", "ATe0"},
    {"ATS7=60", "ATS7=60"},
    {"", ""},
    // After one slot has been dropped, a letter is still judged by the
    // characters that stood in front of it, not by the copy of one of them.
    {"ATL+FCLASS=1", "AT+FCLASS=1"},
    {"E%1E", "%1E"},
    {"ATE%1E", "AT%1E"},
    {"ATV*1V", "AT*1V"},
    {"ATL+FCLASS=1Q$1V2", "AT+FCLASS=1$1V2"},
    {"ATCLL", "ATCL"},  // the second L stands behind "CL", as in +FCLASS
};

class SingleLetterCommands : public Cleaning, public testing::WithParamInterface<Strip> {};

TEST_P(SingleLetterCommands, GoUnlessTheirContextKeepsThem) {
    const Strip& c = GetParam();
    setrow(3, c.before);
    EXPECT_EQ(modemlist::StripATsomething(3, modemlist::stripchars), 1);
    EXPECT_EQ(rowtext(3), c.after) << c.before;
}

INSTANTIATE_TEST_SUITE_P(Cleaning, SingleLetterCommands, testing::ValuesIn(SingleLetterCases),
                         (fixture::NamedBy{[](const Strip& c) { return c.before; }}));

// A pair in slots 0 and 1 stays, as does one directly behind "+" or another "A". In "xATAT"
// neither pair opens the row, so both go and "x" is left; times(32, "AT") loses 31 pairs.
const std::vector<Strip> InnerAtCases = {
    {"ATZ", "ATZ"},
    {"ATATZ", "ATZ"},
    {"AT&C1 AT&D2", "AT&C1 &D2"},
    {"ATE0ATV1ATX4", "ATE0V1X4"},
    {" ATZ", " Z"},
    {"+++ATH", "+++ATH"},
    {"AT+ATZ", "AT+ATZ"},
    {"AATZ", "AATZ"},
    {"ATAATT", "ATAATT"},
    {"xATAT", "x"},
    {"aTAT", "aT"},
    {"ATTATA", "ATTA"},
    {"TZ", "TZ"},
    {"atz", "atz"},
    {"", ""},
    {times(32, "AT"), "AT"},
    {times(16, "AXTZ"), times(16, "AXTZ")},
};

class InnerAtPairs : public Cleaning, public testing::WithParamInterface<Strip> {};

TEST_P(InnerAtPairs, AreDropped) {
    const Strip& c = GetParam();
    setrow(3, c.before);
    EXPECT_EQ(modemlist::StripinvalidAT(3), 1);
    EXPECT_EQ(rowtext(3), c.after) << c.before;
}

INSTANTIATE_TEST_SUITE_P(Cleaning, InnerAtPairs, testing::ValuesIn(InnerAtCases),
                         (fixture::NamedBy{[](const Strip& c) { return c.before; }}));

TEST_F(Cleaning, InnerAtPassGoesOverEverySlot) {
    // The pass goes over all 66 slots, 0 slots included.
    setrow(3, "AT");
    // Slot 2 keeps the 0 that ended "AT", so these characters lie behind the end of the text. Had
    // the pass stopped there, the row would still read "AT"; instead the 0 is closed up and they
    // move one slot forward.
    descriptor[3][3] = 'A';
    descriptor[3][4] = 'T';
    descriptor[3][5] = 'Z';
    modemlist::StripinvalidAT(3);
    EXPECT_EQ(rowtext(3), "ATATZ");
}

namespace resetsplit {

struct Case {
    std::string reset;
    std::string init;
    const char* command;
    std::int16_t split;
    std::string resetafter;
    std::string initafter;
};
// The split falls behind the first match and its digits: "ATZ0E1V1S0=0" keeps "ATZ0", and the init
// row becomes "AT" and the rest. Its old text is replaced, not joined. Without a match the result
// is 0 and both rows stay. A rest of 62 characters makes 64 with its "AT" and still fits a row.
const std::vector<Case> Cases = {
    {"ATZ", "ATE0V1", "TZ", 1, "ATZ", "AT"},
    {"ATZ0E1V1S0=0", "AT&C1", "TZ", 1, "ATZ0", "ATE1V1S0=0"},
    {"ATZ12 E1", "ATX", "TZ", 1, "ATZ12", "AT E1"},
    {"ATZ99", "ATE0", "TZ", 1, "ATZ99", "AT"},
    {"ATZ=1", "ATE0", "TZ", 1, "ATZ", "AT=1"},
    {"TZE0", "ATQ0", "TZ", 1, "TZ", "ATE0"},
    {"ATZ&C1ATZ", "ATE0", "TZ", 1, "ATZ", "AT&C1ATZ"},
    {"AT&F&C1&D2", "", "&F", 1, "AT&F", "AT&C1&D2"},
    {"AT&F0&C1", "ATE0V1Q0X4&C1&D2", "&F", 1, "AT&F0", "AT&C1"},
    {"ATZ", "ATE0", "&F", 0, "ATZ", "ATE0"},
    {"atz", "ATE0", "TZ", 0, "atz", "ATE0"},
    {"", "ATE0", "TZ", 0, "", "ATE0"},
    {"TZ" + std::string(62, 'X'), times(16, "ATE0"), "TZ", 1, "TZ", "AT" + std::string(62, 'X')},
    {"ATZ" + std::string(61, '1'), "ATE0", "TZ", 1, "ATZ" + std::string(61, '1'), "AT"},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.reset << " / " << c.init << " at " << c.command; }

}  // namespace resetsplit

class ResetString : public Cleaning, public testing::WithParamInterface<resetsplit::Case> {};

TEST_P(ResetString, IsSplitBehindItsCommandAndDigits) {
    const resetsplit::Case& c = GetParam();
    setrow(3, c.reset);
    setrow(4, c.init);
    EXPECT_EQ(modemlist::lookforAdvancedCmd(3, c.command), c.split) << c.reset;
    EXPECT_EQ(rowtext(3), c.resetafter) << c.reset;
    EXPECT_EQ(rowtext(4), c.initafter) << c.reset;
}

INSTANTIATE_TEST_SUITE_P(Cleaning, ResetString, testing::ValuesIn(resetsplit::Cases),
                         (fixture::NamedBy{[](const resetsplit::Case& c) { return c.reset + " at " + c.command; }}));

// The two pipelines write their lines to the modem list; here a temporary file.
namespace pipelines {

struct Case {
    std::string reset;
    std::string init;
    std::string resetline;
    std::string initline;
};
// In "AT%S7=30E1" the reset line loses "E1" first, then "S7=30"; the init line loses "S7=30"
// first, which puts "E1" behind the "%" that keeps it. "AT^N1Z" keeps its init string because "TZ"
// is looked for before "^N1" goes. "AT&F TZ" is split at "TZ", which is tried ahead of "&F". An
// init string empty from the start becomes "AT", but "V1", emptied by cleaning, stays empty.
const std::vector<Case> Cases = {
    {"ATZ", "ATE0V1", "ATZ", "AT"},
    {"ATZ", "", "ATZ", "AT"},
    {"ATZ0E1V1S0=0", "AT&C1", "ATZ0", "ATS0=0"},
    {"ATZE0V1", "ATX4", "ATZ", "AT"},
    {"AT&F&C1&D2", "", "AT&F", "AT&C1&D2"},
    {"AT&FE0", "&C1", "AT&F", "AT"},
    {"AT&F TZ", "ATE0", "AT&F TZ", "AT"},
    {"ATZ&F1", "ATE0", "ATZ", "AT&F1"},
    {"ATATZ", "ATX4", "ATZ", "AT"},
    {"ATZ^N", "ATS7=60^N3", "ATZ", "AT"},
    {"ATE0 ATZ", "AT&D2", "AT Z", "AT&D2"},
    {"AT^N1Z", "ATX4", "ATZ", "ATX4"},
    {" ATZ", "ATV1", " Z", "AT"},
    {"AT&C1E0", "AT&C1 AT&D2", "AT&C1", "AT&C1 &D2"},
    {"+++ATH", "ATM1L2", "+++ATH", "AT"},
    {"AT%S7=30E1", "AT%S7=30E1", "AT%", "AT%E1"},  // the orders of removal differ
    {"atz", "ATE0", "atz", "AT"},
    {"AT&C1", "V1", "AT&C1", ""},
    {"AT&C1", "", "AT&C1", "AT"},
    {"", "", "", "AT"},
    {"", "ATE0V1", "", "AT"},
    {"TZ" + std::string(62, 'X'), times(16, "ATE0"), "TZ", "AT" + std::string(62, 'X')},
    {times(16, "ATE0"), times(16, "ATE0"), "AT", "AT"},
    {"AT&FL+FCLASS=1", "", "AT&F", "AT+FCLASS=1"},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.reset << " / " << c.init; }

}  // namespace pipelines

class Pipelines : public Cleaning, public testing::WithParamInterface<pipelines::Case> {};

TEST_P(Pipelines, WriteTheCleanedResetAndInitLines) {
    const pipelines::Case& c = GetParam();
    SCOPED_TRACE(c.reset + " / " + c.init);
    std::FILE* list = std::tmpfile();
    ASSERT_NE(list, nullptr);
    // The modem list is infile[fl], so with fl at 1 the lines go to the temporary file.
    modemlist::infile[1].file = list;
    modemlist::fl = 1;
    modemlist::modemtotal = 1;
    setrow(3, c.reset);
    setrow(4, c.init);
    // The order is fixed: the reset pass may rewrite row 4 through the split, and its result is
    // handed to the init pass.
    modemlist::ParseResetString2(4, modemlist::ParseResetString1(3));
    modemlist::flushlist();

    std::rewind(list);
    std::string written;
    for (int byte = std::getc(list); byte != EOF; byte = std::getc(list)) {
        written += static_cast<char>(byte);
    }
    // Closed here because resettables() in TearDown only drops the pointer.
    std::fclose(list);
    // tmpfile opens in binary mode, so the CR LF pairs come back just as they were written.
    EXPECT_EQ(written, "\r\nReset=" + c.resetline + "\r\nInit=" + c.initline);
}

INSTANTIATE_TEST_SUITE_P(Cleaning, Pipelines, testing::ValuesIn(pipelines::Cases),
                         (fixture::NamedBy{[](const pipelines::Case& c) { return c.reset + " and " + c.init; }}));

}  // namespace
