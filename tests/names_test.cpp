// File names beyond ASCII and paths beyond 260 characters reach the files
// they name, for the descriptor, the list and the folder alike, and the
// messages show them as typed.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cases.hpp"
#include "record_builder.hpp"
#include "run_modemlist.hpp"
#include "tables.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::numbered;
using fixture::Workdir;
using Files = std::map<std::string, std::string>;

#ifdef _WIN32
const std::string Separator = "\\";  // as a Windows user types it
#else
const std::string Separator = "/";
#endif

using fixture::OldList;

// The run folder as the test's own file calls take it: on Windows with the
// \\?\ prefix, for the paths longer than MAX_PATH.
fs::path base(const Workdir& dir) {
#ifdef _WIN32
    return L"\\\\?\\" + dir.path().wstring();
#else
    return dir.path();
#endif
}

// Every file under `folder`, by its path below `under` with / between names.
// On Windows with FindFirstFileW: the C run-time's folder listing stops at
// MAX_PATH.
void collect(const fs::path& folder, const std::string& under, Files& files) {
#ifdef _WIN32
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
    for (BOOL more = search != INVALID_HANDLE_VALUE; more != 0; more = FindNextFileW(search, &found)) {
        const fs::path entry = folder / found.cFileName;
        const bool isfolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (std::wstring_view(found.cFileName) == L"." || std::wstring_view(found.cFileName) == L"..") {
            continue;
        }
#else
    for (const auto& listed : fs::directory_iterator(folder)) {
        const fs::path& entry = listed.path();
        const bool isfolder = listed.is_directory();
#endif
        const std::u8string name = entry.filename().u8string();
        const std::string path = under + std::string(name.begin(), name.end());
        if (isfolder) {
            collect(entry, path + "/", files);
        } else {
            files[path] = fixture::readfile(entry);
        }
    }
#ifdef _WIN32
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
#endif
}

Files tree(const Workdir& dir) {
    Files files;
    collect(base(dir), "", files);
    return files;
}

void make(const Workdir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        const fs::path file = base(dir) / fixture::utf8path(name).make_preferred();
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
}

std::string typed(const std::string& folder, const std::string& file) { return folder + Separator + file; }

struct Case {
    std::vector<std::string> arguments;
    Files before;
    int status;
    std::string err;
    Files after;
};

void check(const Case& c) {
    Workdir dir;
    make(dir, c.before);
    fixture::Launch launch;
    launch.arguments = c.arguments;
    const auto outcome = dir.run(launch);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, fixture::shown(c.err));
    EXPECT_EQ(tree(dir), c.after);
}

// The names, the files they reach and what the run says of them.
std::vector<Case> everyname() {
    const std::string three = fixture::descriptor(numbered(3));
    const std::string list = fixture::modemlist(numbered(3));
    const std::string cut = three.substr(0, fixture::RecordSize + 100);
    // A curly apostrophe, as Windows types it: outside Latin-1, in cp1252.
    const std::string bob = "Bob’s modems";
    const std::string euro = "€ Ordner";
    std::vector<Case> cases = {
        {{"-q", "-i", typed(bob, "big.dsc"), "-o", typed(bob, "big.dsc")},
         {{bob + "/big.dsc", three}},
         modemlist::StatusFailure,
         "\nCannot write " + typed(bob, "big.dsc") + ": it is " + typed(bob, "big.dsc") + " itself\n",
         {{bob + "/big.dsc", three}}},
        {{"-q", "-i", typed(euro, "日本語.dsc"), "-o", typed(euro, "😀 modems.dat")},
         {{euro + "/日本語.dsc", three}, {euro + "/😀 modems.dat", OldList}},
         modemlist::StatusDone,
         "",
         {{euro + "/日本語.dsc", three}, {euro + "/😀 modems.dat", list}}},
        {{"-q", "-i", typed("Büro", "модемы.dsc"), "-o", typed("モデム", "list.dat")},
         {{"Büro/модемы.dsc", three}, {"モデム/.keep", ""}},
         modemlist::StatusDone,
         "",
         {{"Büro/модемы.dsc", three}, {"モデム/.keep", ""}, {"モデム/list.dat", list}}},
        {{"-q", "-i", typed("😀", "fehlt.dsc")},
         {{"zqmodem.dsc", three}},
         modemlist::StatusFailure,
         "Cannot open " + typed("😀", "fehlt.dsc") + " for reading\nPlease check path\n",
         {{"zqmodem.dsc", three}}},
        {{"-q", "-i", typed(euro, "カット.dsc"), "-o", "€.dat"},
         {{euro + "/カット.dsc", cut}},
         modemlist::StatusPartLeftOut,
         "\nWarning: " + typed(euro, "カット.dsc") + " ends inside record 2, which was left out!\n",
         {{euro + "/カット.dsc", cut}, {"€.dat", fixture::modemlist(numbered(1))}}},
    };
    // The cp1252 characters outside Latin-1, and letters of other scripts.
    for (const std::string name : {"€.dat", "–.dat", "’.dat", "Š.dat", "Модемы.dat", "モデム.dat", "😀.dat"}) {
        cases.push_back({{"-q", "-o", name}, {{"zqmodem.dsc", three}, {name, OldList}}, modemlist::StatusDone, "",
                         {{"zqmodem.dsc", three}, {name, list}}});
    }
    return cases;
}
void PrintTo(const Case& c, std::ostream* out) { *out << testing::PrintToString(c.arguments); }

class EveryName : public testing::TestWithParam<Case> {};

TEST_P(EveryName, ReachesItsFileAndShowsAsTyped) {
    SCOPED_TRACE(GetParam().arguments.back());
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Names, EveryName, testing::ValuesIn(everyname()),
                         (fixture::NamedBy{[](const Case& c) { return c.arguments; }}));

// 300 characters of folders below the run folder, more than MAX_PATH (260)
// on Windows even before the run folder's own path.
TEST(Names, PathsLongerThanMaxPathWork) {
    std::string deep;
    std::string typeddeep;
    for (int i = 0; i < 5; ++i) {
        const std::string folder = std::string(59, static_cast<char>('a' + i)) + "é";
        deep += (deep.empty() ? "" : "/") + folder;
        typeddeep += (typeddeep.empty() ? "" : Separator) + folder;
    }
    ASSERT_GE(typeddeep.size(), 300u);
    const std::string three = fixture::descriptor(numbered(3));
    const std::string descriptor = typed(typeddeep, "zqmodem.dsc");
    const std::string list = typed(typeddeep, "modems.dat");
    check({{"-q", "-i", descriptor, "-o", list},
           {{deep + "/zqmodem.dsc", three}, {deep + "/modems.dat", OldList}},
           0,
           "",
           {{deep + "/zqmodem.dsc", three}, {deep + "/modems.dat", fixture::modemlist(numbered(3))}}});
    check({{"-q", "-i", descriptor, "-o", descriptor},
           {{deep + "/zqmodem.dsc", three}},
           1,
           "\nCannot write " + descriptor + ": it is " + descriptor + " itself\n",
           {{deep + "/zqmodem.dsc", three}}});
}

#ifndef _WIN32
// Only Windows has options of the form /x; here such a word is a path.
TEST(Names, WordThatBeginsWithASlashIsAPathOnLinux) {
    Workdir dir;
    const std::string three = fixture::descriptor(numbered(3));
    make(dir, {{"in/q", three}});
    fixture::Launch launch;
    launch.arguments = {"-q", "-i", (dir.path() / "in/q").string(), "-o", (dir.path() / "in/o").string()};
    EXPECT_EQ(dir.run(launch).status, modemlist::StatusDone);
    EXPECT_EQ(tree(dir), (Files{{"in/q", three}, {"in/o", fixture::modemlist(numbered(3))}}));
}
#endif

}  // namespace
