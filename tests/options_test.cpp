// The command line: which descriptor is read, where the list goes, what the
// console shows, and that nothing else in the folder changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cases.hpp"
#include "record_builder.hpp"
#include "run_modemlist.hpp"
#include "tables.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Modem;

const std::vector<Modem> Usual = {{"Usual 1", "AT&C1", "ATX1"}, {"Usual 2", "AT&C2", "ATX2"}};
const std::vector<Modem> Other = {{"Other 1", "AT&K3", "ATX3"}, {"Other 2", "AT&K4", "ATX4"},
                                  {"Other 3", "AT&K5", "ATX5"}};
const std::string UsualList = fixture::modemlist(Usual);
const std::string OtherList = fixture::modemlist(Other);
using fixture::OldList;

// The other descriptor, cut inside its second record.
const std::string CutOther = fixture::descriptor(Other).substr(0, fixture::RecordSize + 100);

enum class Stdin { Closed, OtherPiped, OtherFromFile, CutPiped };

struct Case {
    std::vector<std::string> arguments{};
    Stdin input = Stdin::Closed;
    int status = modemlist::StatusDone;
    std::string out{};
    std::string err{};
    // The files of the folder that change: modems.dat and out/list.dat
    // ("" for out/list.dat: not there).
    std::string modemsdat = OldList;
    std::string outlist{};
    bool outclosed = false;
    std::optional<long long> filesizelimit{};
};
void PrintTo(const Case& c, std::ostream* out) { *out << testing::PrintToString(c.arguments); }

std::string console(int count) { return fixture::completedconsole(count); }
const std::string Banner(fixture::OpeningBanner);
// The banner's line ended, so that a failure behind it starts a line of its own.
const std::string EndedBanner = Banner + "\n";
const std::string TryHelp = "Try 'modemlist --help'.\n";

std::string unknown(const std::string& word) { return "modemlist: unknown option '" + word + "'\n" + TryHelp; }
std::string needsfile(const std::string& word) {
    return "modemlist: option '" + word + "' needs a file name\n" + TryHelp;
}

const std::vector<Case> CommandLines = {
    {.arguments = {}, .out = console(2), .modemsdat = UsualList},
    {.arguments = {"-i", "in dir/other.dsc"}, .out = console(3), .modemsdat = OtherList},
    {.arguments = {"--input=in dir/other.dsc", "--output", "out/list.dat"}, .out = console(3),
     .outlist = OtherList},
    {.arguments = {"-o", "out/list.dat", "--input", "in dir/other.dsc"}, .out = console(3),
     .outlist = OtherList},
    {.arguments = {"--output=-"}, .out = UsualList, .err = console(2)},
    {.arguments = {"-q", "-o", "-"}, .out = UsualList},
    {.arguments = {"--quiet"}, .modemsdat = UsualList},
    {.arguments = {"-i", "-"}, .input = Stdin::OtherPiped, .out = console(3), .modemsdat = OtherList},
    {.arguments = {"-i", "-"}, .input = Stdin::OtherFromFile, .out = console(3), .modemsdat = OtherList},
    {.arguments = {"-i", "-", "-o", "-"}, .input = Stdin::OtherPiped, .out = OtherList, .err = console(3)},
    {.arguments = {"-i", "-", "-q"},
     .input = Stdin::CutPiped,
     .status = modemlist::StatusPartLeftOut,
     .err = "\nWarning: standard input ends inside record 2, which was left out!\n",
     .modemsdat = fixture::modemlist({Other[0]})},
    // An empty standard input holds no modems.
    {.arguments = {"-i", "-"}, .out = console(0), .modemsdat = ""},
    {.arguments = {"-i", "nothing here.dsc"},
     .status = modemlist::StatusFailure,
     .out = EndedBanner,
     .err = "Cannot open nothing here.dsc for reading\nPlease check path\n"},
    // Not a refusal: the system's reason instead of the question.
    {.arguments = {"-o", "no folder/list.dat"},
     .status = modemlist::StatusFailure,
     .out = EndedBanner,
#ifdef _WIN32
     .err = "Cannot open output file no folder/list.dat for writing: the folder does not exist\n"},
#else
     .err = "Cannot open output file no folder/list.dat for writing: No such file or directory\n"},
#endif
    {.arguments = {"-i", "in dir/other.dsc", "-o", "in dir/../in dir/other.dsc"},
     .status = modemlist::StatusFailure,
     .out = Banner,
     .err = "\nCannot write in dir/../in dir/other.dsc: it is in dir/other.dsc itself\n"},
    {.arguments = {"-o", "zqmodem.dsc"},
     .status = modemlist::StatusFailure,
     .out = Banner,
     .err = "\nCannot write zqmodem.dsc: it is zqmodem.dsc itself\n"},
#ifndef _WIN32
    // Linux only: a file-size limit.
    {.arguments = {"-o", "out/list.dat"},
     .status = modemlist::StatusFailure,
     .out = Banner + "1 2 ",
     .err = "\nCannot write out/list.dat: File too large\n",
     .filesizelimit = 10},
#endif
    // Standard output closed: how far the run gets before it notices
    // depends on the C library's buffering, so only the end is compared.
    {.arguments = {"-o", "-"},
     .status = modemlist::StatusFailure,
#ifdef _WIN32
     // The system's reason, not the C run-time's word for it (EINVAL).
     .err = "\nCannot write standard output: the program reading it has ended (broken pipe)\n",
#else
     .err = "\nCannot write standard output: Broken pipe\n",
#endif
     .outclosed = true},
    {.arguments = {"-i", "missing.dsc", "-i", "in dir/other.dsc"}, .out = console(3), .modemsdat = OtherList},
    // A word that is no option is most likely a file the user meant to
    // name: nothing is converted that the user did not name.
    {.arguments = {"other.dsc", "-q"},
     .status = modemlist::StatusFailure,
     .err = "modemlist: unexpected 'other.dsc'; to read it, use --input other.dsc\n" + TryHelp},
    {.arguments = {"-i", "in dir/other.dsc", "out/list.dat", "more"},
     .status = modemlist::StatusFailure,
     .err = "modemlist: unexpected 'out/list.dat'; to write it, use --output out/list.dat\n" + TryHelp},
    {.arguments = {"MODEMS.DAT"},
     .status = modemlist::StatusFailure,
     .err = "modemlist: unexpected 'MODEMS.DAT'; to write it, use --output MODEMS.DAT\n" + TryHelp},
    {.arguments = {"-q", ""},
     .status = modemlist::StatusFailure,
     .err = "modemlist: unexpected ''; to read it, use --input \n" + TryHelp},
    // Control characters in what the user typed are shown, not obeyed.
    {.arguments = {"list\nmodemlist: done\033[2J.dsc"},
     .status = modemlist::StatusFailure,
     .err = "modemlist: unexpected 'list\\nmodemlist: done\\033[2J.dsc'; to read it, use --input "
            "list\\nmodemlist: done\\033[2J.dsc\n" +
            TryHelp},
    {.arguments = {"-i", "no\tsuch\r.dsc\x7f"},
     .status = modemlist::StatusFailure,
     .out = EndedBanner,
#ifdef _WIN32
     // Windows takes no control characters in a name.
     .err = "Cannot open no\\tsuch\\r.dsc\\177 for reading: the name is not valid here\n"},
#else
     .err = "Cannot open no\\tsuch\\r.dsc\\177 for reading\nPlease check path\n"},
#endif
    // C1 controls too, such as U+009B (CSI); other characters stay readable.
    {.arguments = {"-i", "é\xc2\x9b" "2J\xc2\x85\xc2\xa0.dsc"},
     .status = modemlist::StatusFailure,
     .out = EndedBanner,
     .err = "Cannot open é\\302\\2332J\\302\\205\xc2\xa0.dsc for reading\nPlease check path\n"},
#ifndef _WIN32
    // Bytes outside any UTF-8 character, C1 or not; names are bytes here.
    {.arguments = {"-i", "\x9b" "2J\x9f\xe9.dsc"},
     .status = modemlist::StatusFailure,
     .out = EndedBanner,
     .err = "Cannot open \\2332J\\237\\351.dsc for reading\nPlease check path\n"},
    {.arguments = {"-i", "bad\xff\xfe\xc3"},
     .status = modemlist::StatusFailure,
     .out = EndedBanner,
     .err = "Cannot open bad\\377\\376\\303 for reading\nPlease check path\n"},
#endif
    {.arguments = {"--ouput=x.dat"}, .status = modemlist::StatusFailure, .err = unknown("--ouput=x.dat")},
    {.arguments = {"-q", "--verbose", "--input"}, .status = modemlist::StatusFailure, .err = unknown("--verbose")},
    {.arguments = {"-"}, .status = modemlist::StatusFailure, .err = unknown("-")},
    {.arguments = {"-i=in dir/other.dsc"},
     .status = modemlist::StatusFailure,
     .err = unknown("-i=in dir/other.dsc")},
    {.arguments = {"--quiet=yes"}, .status = modemlist::StatusFailure, .err = unknown("--quiet=yes")},
    {.arguments = {"--input"}, .status = modemlist::StatusFailure, .err = needsfile("--input")},
    {.arguments = {"--input="}, .status = modemlist::StatusFailure, .err = needsfile("--input")},
    {.arguments = {"-o", "-q"}, .status = modemlist::StatusFailure, .err = needsfile("-o")},
};

class EachCommandLine : public testing::TestWithParam<Case> {};

TEST_P(EachCommandLine, ReadsAndWritesWhatItNames) {
    const Case& c = GetParam();
    std::string line;
    for (const std::string& word : c.arguments) {
        line += " [" + word + "]";
    }
    SCOPED_TRACE(line);
    fixture::Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(Usual));
    dir.write("modems.dat", OldList);
    fs::create_directory(dir.path() / "in dir");
    dir.write("in dir/other.dsc", fixture::descriptor(Other));
    fs::create_directory(dir.path() / "out");

    fixture::Launch launch;
    launch.arguments = c.arguments;
    launch.outclosed = c.outclosed;
    launch.filesizelimit = c.filesizelimit;
    if (c.input == Stdin::OtherPiped) {
        launch.input = fixture::descriptor(Other);
    } else if (c.input == Stdin::CutPiped) {
        launch.input = CutOther;
    } else if (c.input == Stdin::OtherFromFile) {
        launch.inputfile = dir.path() / "in dir/other.dsc";
    }
    const auto outcome = dir.run(launch);
    EXPECT_EQ(outcome.status, c.status);
    // The console texts as shown; a list on standard output, written in
    // binary, holds CR LF already and stays as it is.
    const std::string err = fixture::shown(c.err);
    if (c.outclosed) {
        EXPECT_EQ(outcome.err.rfind(fixture::shown(Banner), 0), 0u) << outcome.err;
        EXPECT_TRUE(outcome.err.size() >= err.size() &&
                    outcome.err.compare(outcome.err.size() - err.size(), err.size(), err) == 0)
            << outcome.err;
    } else {
        EXPECT_EQ(outcome.out, fixture::shown(c.out));
        EXPECT_EQ(outcome.err, err);
    }
    EXPECT_EQ(dir.read("modems.dat"), c.modemsdat);
    EXPECT_EQ(dir.read("zqmodem.dsc"), fixture::descriptor(Usual));
    EXPECT_EQ(dir.read("in dir/other.dsc"), fixture::descriptor(Other));
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"in dir", "modems.dat", "out", "zqmodem.dsc"}));
    EXPECT_EQ(fs::directory_iterator(dir.path() / "in dir")->path().filename(), "other.dsc");
    if (c.outlist.empty()) {
        EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
    } else {
        EXPECT_EQ(dir.read("out/list.dat"), c.outlist);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, EachCommandLine, testing::ValuesIn(CommandLines),
                         (fixture::NamedBy{[](const Case& c) { return c.arguments; }}));

TEST(Options, HelpListsEveryOptionAndTouchesNoFile) {
    for (const std::string option : {"/?", "--help", "-h"}) {
        SCOPED_TRACE(option);
        fixture::Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(Usual));
        const auto outcome = dir.run({"-o", "out.dat", option, "--bogus"});
        EXPECT_EQ(outcome.status, modemlist::StatusDone);
        EXPECT_EQ(outcome.err, "");
        for (const char* word : {"--input", "-i,", "--output", "-o,", "--quiet", "-q,", "--help", "/?", "--version",
                                 "standard input", "standard output"}) {
            EXPECT_NE(outcome.out.find(word), std::string::npos) << word;
        }
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"zqmodem.dsc"}));
    }
}

}  // namespace
