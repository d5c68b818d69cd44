// End-to-end runs of modemlist on descriptor files built here. The command
// strings used leave the cleaning nothing to do, so the lines show the fields
// as the reader stored them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cases.hpp"
#include "record_builder.hpp"
#include "run_modemlist.hpp"
#include "tables.hpp"

namespace {

using fixture::Modem;
using fixture::numbered;
using fixture::Workdir;

TEST(Conversion, WritesTheModemListByteForByte) {
    Workdir dir;
    dir.write("zqmodem.dsc",
              fixture::descriptor({{"Alpha", "AT&C1&D2", "ATX4"}, {"Beta", "AT&K3", "AT&D2"}}, "\x01"));
    const auto outcome = dir.run();

    const std::string expected =
        "Modem=Alpha\r\nReset=AT&C1&D2\r\nInit=ATX4\r\n\r\n"
        "Modem=Beta\r\nReset=AT&K3\r\nInit=AT&D2";
    EXPECT_EQ(dir.read("modems.dat"), expected);
    EXPECT_EQ(outcome.out, fixture::shown("\nParsing descriptor file...\nModem Number: 1 2 \n\nFinished creating output file. Excellent!\n"));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, modemlist::StatusDone);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"modems.dat", "zqmodem.dsc"}));
}

TEST(Conversion, NoModemsGiveAnEmptyListAndNoNumbers) {
    for (const std::string& descriptor : {std::string(), std::string("1"), fixture::record("", "ATX4", "ATX4")}) {
        Workdir dir;
        dir.write("zqmodem.dsc", descriptor);
        dir.write("modems.dat", "old contents");
        const auto outcome = dir.run();
        EXPECT_EQ(dir.read("modems.dat"), "");
        EXPECT_EQ(outcome.out, fixture::completedconsole(0));
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, modemlist::StatusDone);
    }
}

// The first byte of the second record decides whether the list goes on.
namespace endoflist {

struct Case {
    char first;
    int modems;
    std::string secondname;  // as written, when the second record is converted
};
const std::vector<Case> Cases = {
    {'\x00', 1, ""}, {'\x1f', 1, ""}, {' ', 1, ""},     {'/', 1, ""},        {'0', 1, ""},
    {'1', 1, ""},    {'2', 2, "2nd"}, {'z', 2, "znd"},  {'\x87', 2, "nd"}, {'\xff', 2, "\xffnd"},
};

void PrintTo(const Case& c, std::ostream* out) { *out << static_cast<int>(static_cast<unsigned char>(c.first)); }

}  // namespace endoflist

class EndOfList : public testing::TestWithParam<endoflist::Case> {};

TEST_P(EndOfList, IsTheFirstByteOfARecordBelowTwo) {
    const endoflist::Case& c = GetParam();
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.first)));
    std::string second = fixture::record("?nd", "AT&C2", "ATX2", 'j');
    second[0] = c.first;
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::record("First", "AT&C1", "ATX1") + second +
                                 fixture::record("Third", "AT&C3", "ATX3"));
    const auto outcome = dir.run();
    std::vector<Modem> expected = {{"First", "AT&C1", "ATX1"}};
    if (c.modems == 2) {
        expected.push_back({c.secondname, "AT&C2", "ATX2"});
        expected.push_back({"Third", "AT&C3", "ATX3"});
    }
    EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist(expected));
    EXPECT_EQ(outcome.out, fixture::completedconsole(static_cast<int>(expected.size())));
    EXPECT_EQ(outcome.status, modemlist::StatusDone);
}

INSTANTIATE_TEST_SUITE_P(Conversion, EndOfList, testing::ValuesIn(endoflist::Cases),
                         (fixture::NamedBy{[](const endoflist::Case& c) {
                             return "first byte " + std::to_string(static_cast<unsigned char>(c.first));
                         }}));

TEST(Conversion, FilterDropsTheControlAndGraphicsCodesAndKeepsTheRest) {
    Workdir dir;
    // The init text ends in dropped codes, which leave nothing behind it.
    std::string bytes = fixture::record("", "", "ATX4\x01\xc1");
    fixture::place(bytes, fixture::NameOffset,
                   std::string("\x41\x01\x42\x05\x43\x06\x44\x86\x87\x93\x94\xc0\xc1\xd2\xd3\x45\x00", 17));
    // In the reset text: CR stays one byte, LF becomes CR LF, 0x1A is an ordinary byte.
    fixture::place(bytes, fixture::ResetOffset, std::string("AT\r&\n\x1a\x04\x88\xc5\xd2X", 11));
    dir.write("zqmodem.dsc", bytes);
    dir.run();
    EXPECT_EQ(dir.read("modems.dat"),
              std::string("Modem=\x41\x42\x43\x06\x44\x86\x94\xc0\xd3\x45") +
                  "\r\nReset=AT\r&\r\n\x1a" + "X\r\nInit=ATX4");
}

// Plain letters: none that the cleaning removes, no command it looks for.
const std::string Letters = "BCDFGHIJKNOPRSUWXYZbcdghijk";

// A text of `length` bytes: plain letters with `inserted` at `place`.
std::string withinletters(std::size_t length, std::size_t place, std::string_view inserted) {
    std::string text = (Letters + Letters + Letters).substr(0, length - inserted.size());
    return text.insert(place, inserted);
}

// The places of a text of whole runs of 16 bytes that the tests below try:
// each edge of a run, the first byte of one among them, and one inside. For
// a name that is its place in the field; a command text begins with "AT",
// so the run's first byte is two places earlier in the letters behind it.
constexpr std::size_t Places[] = {0, 1, 7, 14, 15, 16, 25, 30, 31};

// Each code at the edge of a dropped range, alone among plain letters, in
// each of the three text fields and at each place of the runs of 16 bytes
// of a full name (32 bytes) and of long command texts (57 bytes).
TEST(Conversion, FilterDropsEachCodeAtTheEdgeOfARangeAmongPlainText) {
    struct Edge {
        unsigned char code;
        bool dropped;
    };
    const Edge edges[] = {{0x01, true},  {0x05, true},  {0x06, false}, {0x86, false}, {0x87, true},  {0x93, true},
                          {0x94, false}, {0xc0, false}, {0xc1, true},  {0xd2, true},  {0xd3, false}};
    for (const Edge& edge : edges) {
        for (const std::size_t place : Places) {
            const std::string code(1, static_cast<char>(edge.code));
            // A name that begins below "2" would end the list.
            const std::string name = withinletters(32, place == 0 && edge.code < '2' ? 1 : place, code);
            const std::string command = withinletters(55, place, code);
            const auto kept = [&](const std::string& text) {
                return edge.dropped ? text.substr(0, text.find(code)) + text.substr(text.find(code) + 1) : text;
            };
            Workdir dir;
            // "AT" begins the command texts, which the cleaning leaves as they are.
            dir.write("zqmodem.dsc", fixture::record(name, "AT" + command, "AT" + command));
            dir.run();
            EXPECT_EQ(dir.read("modems.dat"),
                      fixture::modemlist({{kept(name), "AT" + kept(command), "AT" + kept(command)}}))
                << "code " << int{edge.code} << " at " << place;
        }
    }
}

// A line feed at each place of the runs of 16 bytes of long texts (a name
// that begins with one would end the list).
TEST(Conversion, LineFeedBecomesCrLfAnywhereInALongText) {
    for (const std::size_t place : Places) {
        const std::string name = withinletters(32, place == 0 ? 1 : place, "\n");
        const std::string command = withinletters(55, place, "\n");
        const auto written = [](std::string text) { return text.insert(text.find('\n'), "\r"); };
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::record(name, "AT" + command, "AT" + command));
        dir.run();
        EXPECT_EQ(dir.read("modems.dat"),
                  fixture::modemlist({{written(name), "AT" + written(command), "AT" + written(command)}}))
            << "at " << place;
    }
}

TEST(Conversion, ReadsFullLengthAndNulEndedFieldsAndIgnoresTheRestOfTheRecord) {
    const std::string name32 = "Hayes Smartmodem Optima 288 V.FC";
    const std::string reset64 = "AT&C1&D2" + std::string(56, '&');
    const std::string init64 = std::string(60, 'X') + "H0&K";
    ASSERT_EQ(name32.size(), 32u);
    Workdir dir;
    // Junk behind every NUL and in every skipped field: digits, letters, CR LF,
    // 0x1A and NULs, none of which may reach the list or shift the fields.
    std::string junk;
    for (int i = 0; i < 1150; ++i) {
        junk += "9Z\r\n\x1a\0E#"[i % 8];
    }
    std::string full = junk;
    fixture::place(full, fixture::NameOffset, name32);
    fixture::place(full, fixture::ResetOffset, reset64);
    fixture::place(full, fixture::InitOffset, init64);
    std::string early = junk;
    fixture::placetext(early, fixture::NameOffset, 32, "Short");
    fixture::placetext(early, fixture::ResetOffset, 64, "");
    fixture::placetext(early, fixture::InitOffset, 64, "AT&D2");
    dir.write("zqmodem.dsc", full + early + full);
    const auto outcome = dir.run();
    EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist({{name32, reset64, init64},
                                                           {"Short", "", "AT&D2"},
                                                           {name32, reset64, init64}}));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, modemlist::StatusDone);
}

TEST(Conversion, ConvertsAtMostThreeHundredModems) {
    struct Case {
        int records;
        std::string tail;
        int status;
        bool warning;
    };
    const std::vector<Case> cases = {
        {299, "1", modemlist::StatusDone, false},
        {300, "", modemlist::StatusDone, false},
        {300, "0", modemlist::StatusDone, false},
        {301, "", modemlist::StatusPartLeftOut, true},
        {300, "2", modemlist::StatusPartLeftOut, true},  // only the first byte of the 301st is read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        Workdir dir;
        const auto modems = numbered(c.records);
        dir.write("zqmodem.dsc", fixture::descriptor(modems, c.tail));
        const auto outcome = dir.run();
        const std::vector<Modem> written(modems.begin(), modems.begin() + std::min(c.records, 300));
        EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist(written));
        const int count = static_cast<int>(written.size());
        EXPECT_EQ(outcome.out, fixture::completedconsole(count));
        EXPECT_EQ(outcome.err, c.warning ? fixture::shown(fixture::LimitWarning) : "");
        EXPECT_EQ(outcome.status, c.status);
    }
}

namespace cutoff {

const std::string First = fixture::record("First", "AT&C1", "ATX1", 'j');
const std::string Second = fixture::record("Second", "AT&C2", "ATX2", 'j');
const std::string CutWarning = "\nWarning: zqmodem.dsc ends inside record 2, which was left out!\n";
struct Case {
    std::size_t kept;
    bool converted;
};
const std::vector<Case> Cases = {{1, false},  {7, false},  {33, false},  {100, false}, {161, false},
                                 {162, true}, {163, true}, {700, true}, {1149, true}};

void PrintTo(const Case& c, std::ostream* out) { *out << c.kept << " bytes kept"; }

}  // namespace cutoff

// A descriptor that ends inside its second record, after `kept` bytes of it.
class RecordCutOff : public testing::TestWithParam<cutoff::Case> {};

TEST_P(RecordCutOff, BeforeItsInitFieldEndsIsLeftOutWithAWarning) {
    using namespace cutoff;
    const Case& c = GetParam();
    Workdir dir;
    dir.write("zqmodem.dsc", First + Second.substr(0, c.kept));
    const auto outcome = dir.run();
    std::vector<Modem> expected = {{"First", "AT&C1", "ATX1"}};
    if (c.converted) {
        expected.push_back({"Second", "AT&C2", "ATX2"});
    }
    EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist(expected));
    EXPECT_EQ(outcome.out, fixture::completedconsole(static_cast<int>(expected.size())));
    EXPECT_EQ(outcome.err, c.converted ? "" : fixture::shown(CutWarning));
    EXPECT_EQ(outcome.status, c.converted ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(Conversion, RecordCutOff, testing::ValuesIn(cutoff::Cases),
                         (fixture::NamedBy{[](const cutoff::Case& c) {
                             return std::to_string(c.kept) + " bytes kept";
                         }}));

TEST(Conversion, FullLengthInitFieldEndingTheFileIsConverted) {
    Workdir dir;
    const std::string init64(64, 'X');
    dir.write("zqmodem.dsc", fixture::record("Whole", "AT&C1", init64).substr(0, 162));
    const auto outcome = dir.run();
    EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist({{"Whole", "AT&C1", init64}}));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, modemlist::StatusDone);
}

// No descriptor, and a folder in its place: refused before modems.dat is
// opened, a missing one with the question to check the path, anything else
// with the system's reason; either starts a line of its own.
TEST(Conversion, UnreadableDescriptorKeepsAnExistingModemList) {
    struct Case {
        bool folder;
        std::string err;
    };
    for (const Case& c : {Case{false, "Cannot open zqmodem.dsc for reading\nPlease check path\n"},
                          Case{true, "Cannot open zqmodem.dsc for reading: Is a directory\n"}}) {
        SCOPED_TRACE(c.folder ? "folder" : "missing");
        Workdir dir;
        if (c.folder) {
            std::filesystem::create_directory(dir.path() / "zqmodem.dsc");
        }
        dir.write("modems.dat", "old list");
        const auto outcome = dir.run();
        EXPECT_EQ(outcome.out, fixture::shown(std::string(fixture::OpeningBanner) + "\n"));
        EXPECT_EQ(outcome.err, fixture::shown(c.err));
        EXPECT_EQ(outcome.status, modemlist::StatusFailure);
        EXPECT_EQ(dir.read("modems.dat"), "old list");
    }
}

// A folder in the list's place says why it cannot be written: on Windows at
// once, where the look at the name finds it; elsewhere it is written in
// place, so it is found only once the descriptor has been read.
TEST(Conversion, UnwritableModemListIsReported) {
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
    std::filesystem::create_directory(dir.path() / "modems.dat");
    const auto outcome = dir.run();
#ifdef _WIN32
    const std::string numbers;
#else
    const std::string numbers = "1 2 ";
#endif
    EXPECT_EQ(outcome.out, fixture::shown(std::string(fixture::OpeningBanner) + numbers + "\n"));
    EXPECT_EQ(outcome.err, fixture::shown("Cannot open output file modems.dat for writing: Is a directory\n"));
    EXPECT_EQ(outcome.status, modemlist::StatusFailure);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "modems.dat"));
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"modems.dat", "zqmodem.dsc"}));
}

#ifndef _WIN32
// Linux only (/dev/full). A device is written in place, so the list is
// written to it only once the descriptor has been read, for two modems and
// for 300 alike.
TEST(Conversion, FullDiskIsReportedAndTheRunFails) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "there is no /dev/full here";
    }
    for (int count : {2, 300}) {
        SCOPED_TRACE(count);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(count)));
        std::filesystem::create_symlink("/dev/full", dir.path() / "modems.dat");
        const auto outcome = dir.run();
        EXPECT_EQ(outcome.err, "\nCannot write modems.dat: No space left on device\n");
        EXPECT_EQ(outcome.status, modemlist::StatusFailure);
        EXPECT_EQ(outcome.out.find("Finished"), std::string::npos);
        EXPECT_EQ(outcome.out.rfind(fixture::OpeningBanner, 0), 0u);
        // Written in place: nothing is made beside the link or the device.
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"modems.dat", "zqmodem.dsc"}));
        for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
            EXPECT_EQ(entry.path().filename().string().find("full."), std::string::npos);
        }
    }
}
#endif

// Cleaning leaves old characters behind a row's new end; the rows are cleared
// whole after every modem, so none of them reaches the next one, not even
// through the inner "AT" removal, which passes over the whole row.
TEST(Conversion, CleanedLinesCarryNothingOverToTheNextModem) {
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor({{"Split", "AT&F0&C1", "ATE0V1Q0X4&C1&D2"},
                                                  {"Plain", "AT&C1", "AT"},
                                                  {"Long", "ATZ" + std::string(61, '1'), "AT&K3ATS7=60"},
                                                  {"Short", "", "X"}},
                                                 "", 'j'));
    const auto outcome = dir.run();
    EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist({{"Split", "AT&F0", "AT&C1"},
                                                           {"Plain", "AT&C1", "AT"},
                                                           {"Long", "ATZ" + std::string(61, '1'), "AT"},
                                                           {"Short", "", "X"}}));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, modemlist::StatusDone);
}

TEST(Conversion, HelpAndVersionTouchNoFile) {
    for (const std::string option : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(option);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(1)));
        dir.write("modems.dat", "old list");
        const auto outcome = dir.run({"extra", option});
        EXPECT_EQ(outcome.status, modemlist::StatusDone);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(dir.read("modems.dat"), "old list");
        if (option == "--version") {
            EXPECT_EQ(outcome.out, fixture::shown("modemlist " MODEMLIST_VERSION "\n"));
        } else {
            EXPECT_EQ(outcome.out.rfind("Usage: modemlist", 0), 0u);
            for (const char* word : {"zqmodem.dsc", "modems.dat", "  0  ", "  1  ", "  2  "}) {
                EXPECT_NE(outcome.out.find(word), std::string::npos) << word;
            }
        }
    }
    Workdir missing;
    EXPECT_EQ(missing.run({"--help"}).status, modemlist::StatusDone);
    EXPECT_FALSE(missing.exists("modems.dat"));
}

}  // namespace
