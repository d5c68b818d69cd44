// What only Windows has: devices by name, file attributes, files that another
// program holds open, options of the form /x, and Ctrl-C (under Wine, SIGINT
// to the program's process).
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cases.hpp"
#include "record_builder.hpp"
#include "run_modemlist.hpp"
#include "driver/driver.hpp"
#include "tables.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::numbered;
using fixture::Workdir;
using fixture::Names;
using fixture::OldList;

const std::string Unfinished = "modemlist-unfinished-";

// A named pipe that the program reads as its descriptor, fed by the test as
// slowly as it likes.
class Feed {
public:
    // With a `buffer` of 0, each write waits until the program has read it.
    explicit Feed(DWORD buffer = 65536) {
        std::random_device entropy;
        name_ = "\\\\.\\pipe\\modemlist-test-" + std::to_string(entropy()) + std::to_string(entropy());
        pipe_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, buffer, buffer, 0,
                                 nullptr);
    }
    ~Feed() { close(); }
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    const std::string& name() const { return name_; }
    // Waits for the program to open the pipe.
    bool connect() const { return ConnectNamedPipe(pipe_, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED; }
    bool write(const std::string& bytes) const {
        DWORD written = 0;
        return WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
               written == bytes.size();
    }
    // The end of the descriptor: the program may read what is in the pipe first.
    void close() {
        if (pipe_ != INVALID_HANDLE_VALUE) {
            CloseHandle(pipe_);
            pipe_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    std::string name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// The name in `folder` that begins with `start`, once there is one; empty
// after a minute.
std::string waitforname(const fs::path& folder, const std::string& start) {
    std::string found;
    fixture::waitfor([&] {
        for (const std::string& name : fixture::entriesof(folder)) {
            if (name.starts_with(start)) {
                found = name;
                return true;
            }
        }
        return false;
    });
    return found;
}

// A list name that opens a device is written in place, with nothing made
// beside it. (AUX, COM and LPT names would open the machine's real ports
// under Wine.)
TEST(Windows, DeviceNamesAreWrittenInPlace) {
    for (const std::string name : {"NUL", "nul.dat", "Nul.Txt", "\\\\.\\NUL"}) {
        SCOPED_TRACE(name);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
        dir.write("modems.dat", OldList);
        const auto outcome = dir.run({"-o", name});
        EXPECT_EQ(outcome.status, modemlist::StatusDone);
        EXPECT_EQ(outcome.out, fixture::completedconsole(2));
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(dir.entries(), fixture::Finished);
        EXPECT_EQ(dir.read("modems.dat"), OldList);
    }
}

// A descriptor that another program holds open without sharing is told as
// in use, the system's reason, not as a path to check.
TEST(Windows, DescriptorHeldWithoutSharingIsToldAsInUse) {
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
    dir.write("modems.dat", OldList);
    const HANDLE held = CreateFileW((dir.path() / "zqmodem.dsc").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto outcome = dir.run({"-q"});
    CloseHandle(held);
    EXPECT_EQ(outcome.status, modemlist::StatusFailure);
    EXPECT_EQ(outcome.err,
              fixture::shown("Cannot open zqmodem.dsc for reading: the file is in use by another program\n"));
    EXPECT_EQ(dir.entries(), fixture::Finished);
    EXPECT_EQ(dir.read("modems.dat"), OldList);
}

// A list whose name no Windows file system takes is refused before anything
// is made, with that reason, not after the new list was written.
TEST(Windows, NameLongerThanAFileSystemTakesIsRefused) {
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
    dir.write("modems.dat", OldList);
    const std::string name = std::string(256, 'n') + ".dat";
    const auto outcome = dir.run({"-q", "-o", name});
    EXPECT_EQ(outcome.status, modemlist::StatusFailure);
    EXPECT_EQ(outcome.err,
              fixture::shown("Cannot open output file " + name + " for writing: File name too long\n"));
    EXPECT_EQ(dir.entries(), fixture::Finished);
    EXPECT_EQ(dir.read("modems.dat"), OldList);
}

TEST(Windows, AttributesOfTheOldListAreKept) {
    for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
                                   DWORD{FILE_ATTRIBUTE_SYSTEM}, DWORD{FILE_ATTRIBUTE_NORMAL}}) {
        SCOPED_TRACE(attributes);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
        dir.write("modems.dat", OldList);
        const fs::path list = dir.path() / "modems.dat";
        ASSERT_NE(SetFileAttributesW(list.c_str(), attributes), 0);
        EXPECT_EQ(dir.run({"-q"}).status, modemlist::StatusDone);
        constexpr DWORD Shown = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        EXPECT_EQ(GetFileAttributesW(list.c_str()) & Shown, attributes & Shown);
        EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist(numbered(2)));
        EXPECT_EQ(dir.entries(), fixture::Finished);
    }
}

namespace slashoptions {

const std::string usage = "also /i FILE, /o FILE, /q and /h";
struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // a part of standard output
    std::string err;
    std::string modemsdat;
    std::string outlist;  // "": not there
};
const std::string three = fixture::modemlist(numbered(3));
const std::string two = fixture::modemlist(numbered(2));
const std::vector<Case> Cases = {
    {{"/i", "in\\other.dsc", "/o", "out\\list.dat"}, modemlist::StatusDone, "Excellent!", "", OldList, three},
    {{"/Q", "/I", "in\\other.dsc"}, modemlist::StatusDone, "", "", three, ""},
    {{"/q", "/O", "out\\list.dat"}, modemlist::StatusDone, "", "", OldList, two},
    {{"/h"}, modemlist::StatusDone, usage, "", OldList, ""},
    {{"/H"}, modemlist::StatusDone, usage, "", OldList, ""},
    {{"/?"}, modemlist::StatusDone, usage, "", OldList, ""},
    {{"/x"},
     modemlist::StatusFailure,
     "",
     "modemlist: unknown option '/x'\nTry 'modemlist --help'.\n",
     OldList,
     ""},
    {{"/o", "/q"},
     modemlist::StatusFailure,
     "",
     "modemlist: option '/o' needs a file name\nTry 'modemlist --help'.\n",
     OldList,
     ""},
    // Such a word is an option, known or not, never a file name.
    {{"/HELP"}, modemlist::StatusDone, usage, "", OldList, ""},
    {{"/i:in\\other.dsc"},
     modemlist::StatusFailure,
     "",
     "modemlist: unknown option '/i:in\\other.dsc'\nTry 'modemlist --help'.\n",
     OldList,
     ""},
};

void PrintTo(const Case& c, std::ostream* out) { *out << testing::PrintToString(c.arguments); }

}  // namespace slashoptions

class SlashOptions : public testing::TestWithParam<slashoptions::Case> {};

TEST_P(SlashOptions, InEitherCase) {
    const slashoptions::Case& c = GetParam();
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
    dir.write("modems.dat", OldList);
    fs::create_directory(dir.path() / "in");
    fs::create_directory(dir.path() / "out");
    dir.write("in/other.dsc", fixture::descriptor(numbered(3)));
    const auto outcome = dir.run(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    if (c.out.empty()) {
        EXPECT_EQ(outcome.out, "");
    } else {
        EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
    }
    EXPECT_EQ(outcome.err, fixture::shown(c.err));
    EXPECT_EQ(dir.read("modems.dat"), c.modemsdat);
    EXPECT_EQ(fixture::entriesof(dir.path() / "out"), c.outlist.empty() ? Names{} : Names{"list.dat"});
    if (!c.outlist.empty()) {
        EXPECT_EQ(dir.read("out/list.dat"), c.outlist);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, SlashOptions, testing::ValuesIn(slashoptions::Cases), (fixture::NamedBy{[](const slashoptions::Case& c) { return c.arguments; }}));

// hold_file, beside this test program.
std::wstring holdprogram() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (fs::path(self).parent_path() / "hold_file.exe").wstring();
}

// A run of hold_file; started() returns once it holds the file, which it
// holds until release().
class Holder {
public:
    Holder(const fs::path& folder, const std::string& name) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE write = nullptr;
        HANDLE read = nullptr;
        CreatePipe(&out_, &write, &inherit, 0);
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        CreatePipe(&read, &in_, &inherit, 0);
        SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
        std::wstring line =
            L"\"" + holdprogram() + L"\" \"" + folder.wstring() + L"\" \"" + fs::path(name).wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = read;
        startup.hStdOutput = write;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION started{};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started) !=
            0) {
            CloseHandle(started.hThread);
            process_ = started.hProcess;
        }
        CloseHandle(write);
        CloseHandle(read);
    }
    ~Holder() {
        release();
        CloseHandle(out_);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool started() const {
        char said[5] = {};
        DWORD got = 0;
        return process_ != nullptr && ReadFile(out_, said, 4, &got, nullptr) != 0 && std::string(said) == "held";
    }
    // Lets the file go, once hold_file has closed it.
    void release() {
        if (in_ != nullptr) {
            CloseHandle(in_);
            in_ = nullptr;
        }
        if (process_ != nullptr) {
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
            process_ = nullptr;
        }
    }

private:
    HANDLE in_ = nullptr;
    HANDLE out_ = nullptr;
    HANDLE process_ = nullptr;
};

// The size of `file`, read without opening it; -1 where it cannot be told.
long long sizeof_file(const fs::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) == 0) {
        return -1;
    }
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Another program holds the old list open without delete sharing while the
// list would be replaced. Let go while the run waits for it, the list is
// replaced; held past the run's end, the run fails, the old list stays and
// the unfinished file goes. (The unfinished file itself is opened with the
// right to remove it, so no program can open it so.)
TEST(Windows, FileHeldOpenByAnotherProgramIsWaitedForAWhile) {
    struct Case {
        std::string held;
        bool releasedwhilewaiting;  // else held until the run has ended
        int status;
    };
    const std::vector<Case> cases = {
        {"modems.dat", true, modemlist::StatusDone},
        {"modems.dat", false, modemlist::StatusFailure},
    };
    // Wine refuses access to a file held without delete sharing.
    const std::string inuse = "\nCannot write modems.dat: access is denied, or the file is in use by another program\n";
    const std::string descriptor = fixture::descriptor(numbered(3));
    const std::string list = fixture::modemlist(numbered(3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held + (c.releasedwhilewaiting ? ", let go while the run waits" : ", held to the end"));
        Workdir dir;
        dir.write("modems.dat", OldList);
        Feed feed;
        fixture::Launch launch;
        launch.arguments = {"-q", "-i", feed.name()};
        auto running = dir.start(launch);
        ASSERT_TRUE(feed.connect());
        ASSERT_TRUE(feed.write(descriptor.substr(0, fixture::RecordSize)));
        const std::string unfinished = waitforname(dir.path(), Unfinished);
        ASSERT_FALSE(unfinished.empty()) << "no new list was begun";
        Holder holder(dir.path(), c.held);
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(feed.write(descriptor.substr(fixture::RecordSize)));
        feed.close();
        if (c.releasedwhilewaiting) {
            // The whole list is written: the run is at its replacement, which
            // the held file refuses; a while later it still waits.
            ASSERT_TRUE(fixture::waitfor([&] {
                return sizeof_file(dir.path() / unfinished) == static_cast<long long>(list.size());
            })) << "the new list was never written whole";
            Sleep(500);
            holder.release();
        }
        const auto outcome = running.finish();
        holder.release();
        EXPECT_EQ(outcome.status, c.status);
        if (c.status == modemlist::StatusDone) {
            EXPECT_EQ(outcome.err, "");
            EXPECT_EQ(dir.read("modems.dat"), list);
        } else {
            EXPECT_EQ(outcome.err, fixture::shown(inuse));
            EXPECT_EQ(dir.read("modems.dat"), OldList);
        }
        EXPECT_EQ(dir.entries(), Names{"modems.dat"});
    }
}

// The path of `file` on the machine Wine runs on; empty where there is none.
std::string unixpath(const fs::path& file) {
    using Convert = char*(CDECL*)(const wchar_t*);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (convert == nullptr) {
        return {};
    }
    char* name = convert(file.c_str());
    std::string path = name != nullptr ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return path;
}

struct ShellOutcome {
    int status = -1;  // -1: the shell did not end within ten seconds
    std::string err;
};

// Runs `script` with the machine's shell in the folder of `dir`, where `run`
// runs modemlist under Wine with the shell's descriptors, as a Unix program
// such as a terminal would start it.
ShellOutcome runfromunix(const Workdir& dir, const std::string& script) {
    const std::string folder = unixpath(dir.path());
    const std::string whole = "cd \"$1\" || exit; wine=$2 program=$3; export WINEPREFIX=$4 WINEDEBUG=-all DISPLAY=; "
                              "run() { \"$wine\" \"$program\" \"$@\"; }; { " +
                              script + "; } 2>../err; echo $? >../status.part; mv ../status.part ../status";
    ShellOutcome outcome;
    // A status that an earlier script of the same folder left is not this one's.
    const fs::path status = dir.path().parent_path() / "status";
    fs::remove(status);
    if (folder.empty() || !fixture::rununix({"Z:\\bin\\sh", "-c", whole, "sh", folder, MODEMLIST_WINE_PROGRAM,
                                             MODEMLIST_EXE, MODEMLIST_WINE_PREFIX})) {
        return outcome;
    }
    if (fixture::waitfor([&status] { return fs::exists(status); })) {
        outcome.status = std::stoi(fixture::readfile(status));
        outcome.err = fixture::readfile(dir.path().parent_path() / "err");
    }
    return outcome;
}

// A disk file that a Unix program passed on as a standard stream: Wine tells
// no volume for it. The same file as descriptor and list is still told, and
// refused; another file is written; a Unix symbolic link as the list stays,
// and the file it leads to receives the list.
namespace fromunix {

struct Case {
    std::string script;
    int status;
    std::string err;
    std::string modemsdat;
    std::string descriptor;
    std::string other;  // other.dat, or other/target.dat behind a link
};
const std::string descriptor = fixture::descriptor(numbered(2));
const std::string list = fixture::modemlist(numbered(2));
const std::string itself = "\nCannot write %s: it is %s itself\n";
const std::vector<Case> Cases = {
    {"run -q -i - <modems.dat", modemlist::StatusFailure,
     modemlist::formatted(itself.c_str(), "modems.dat", "standard input"), OldList, descriptor, ""},
    {"run -q -o - 1<>zqmodem.dsc", modemlist::StatusFailure,
     modemlist::formatted(itself.c_str(), "standard output", "zqmodem.dsc"), OldList, descriptor, ""},
    {"run -q -o - >>zqmodem.dsc", modemlist::StatusFailure,
     modemlist::formatted(itself.c_str(), "standard output", "zqmodem.dsc"), OldList, descriptor, ""},
    {"run -q -o - >other.dat", modemlist::StatusDone, "", OldList, descriptor, list},
    {"run -q -i - -o other.dat <zqmodem.dsc", modemlist::StatusDone, "", OldList, descriptor, list},
    {"mkdir other && printf old >other/target.dat && rm modems.dat && ln -s other/target.dat modems.dat && "
     "run -q && [ -L modems.dat ]",
     modemlist::StatusDone, "", list, descriptor, list},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.script; }

}  // namespace fromunix

class StreamsAndLinksFromUnix : public testing::TestWithParam<fromunix::Case> {};

TEST_P(StreamsAndLinksFromUnix, AreTold) {
    using namespace fromunix;
    const Case& c = GetParam();
    SCOPED_TRACE(c.script);
    Workdir dir;
    dir.write("zqmodem.dsc", descriptor);
    dir.write("modems.dat", OldList);
    const ShellOutcome outcome = runfromunix(dir, c.script);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, fixture::shown(c.err));
    EXPECT_EQ(dir.read("modems.dat"), c.modemsdat);
    EXPECT_EQ(dir.read("zqmodem.dsc"), c.descriptor);
    const std::string other = dir.exists("other.dat") ? "other.dat" : "other/target.dat";
    EXPECT_EQ(dir.read(other), c.other);
    for (const std::string& name : dir.entries()) {
        EXPECT_FALSE(name.starts_with(Unfinished)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, StreamsAndLinksFromUnix, testing::ValuesIn(fromunix::Cases), (fixture::NamedBy{[](const fromunix::Case& c) { return c.script; }}));

// Whether the tests run as root on the machine Wine runs on, which may give
// a file to another user.
bool unixroot(const Workdir& dir) { return runfromunix(dir, "[ \"$(id -u)\" = 0 ]").status == 0; }

// In a folder that others may write (sticky and writable by all, as /tmp),
// a link that another user planted is not followed, as the list or as the
// descriptor, and nothing is opened for writing: what it leads to keeps its
// bytes and its mode. (Wine shows a Unix link as no link at all, so its
// owner cannot be read, and no link is followed there.)
TEST(Windows, LinkPlantedInASharedFolderIsNotFollowed) {
    struct Case {
        std::string link;
        std::string target;  // beside the shared folder: a file or a folder of root's alone
        std::string arguments;
        std::string shown;  // the name the message gives
        Names after;
    };
    const std::vector<Case> cases = {
        {"modems.dat", "private", "-q", "modems.dat", Names{"modems.dat", "zqmodem.dsc"}},
        {"other.dsc", "private", "-q -i other.dsc", "other.dsc", Names{"other.dsc", "zqmodem.dsc"}},
        {"sub", "privatefolder", "-q -o 'sub\\modems.dat'", "sub\\modems.dat", Names{"sub", "zqmodem.dsc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
        if (!unixroot(dir)) {
            GTEST_SKIP() << "needs root to plant a link as another user";
        }
        const ShellOutcome outcome = runfromunix(
            dir, "printf secret >../private && chmod 600 ../private && mkdir -m 700 ../privatefolder && "
                 "chmod 1777 . && setpriv --reuid=65534 --regid=65534 --clear-groups ln -s \"$PWD/../" +
                     c.target + "\" " + c.link + " && run " + c.arguments +
                     "; status=$?; [ \"$(cat ../private)\" = secret ] && [ \"$(stat -c %a ../private)\" = 600 ] && "
                     "[ -z \"$(ls -A ../privatefolder)\" ] || status=99; (exit $status)");
        EXPECT_EQ(outcome.status, modemlist::StatusFailure) << outcome.err;
        const std::string planted = (dir.path() / c.link).string();
        EXPECT_EQ(outcome.err, fixture::shown(modemlist::formatted(modemlist::PlantedLinkFailure, c.shown.c_str(),
                                                                   planted.c_str())));
        EXPECT_EQ(dir.entries(), c.after);
    }
}

// A list with a second name is written in place, as the run's plan found
// it: where another file has taken its name by the time the list is
// written, that file is neither written nor cut short, and the run says so.
TEST(Windows, InPlaceListWhoseNameIsTakenIsNotWritten) {
    Workdir dir;
    dir.write("modems.dat", OldList);
    fs::create_hard_link(dir.path() / "modems.dat", dir.path() / "second.dat");
    dir.write("other.dat", "another file");
    Feed feed(0);
    fixture::Launch launch;
    launch.arguments = {"-q", "-i", feed.name()};
    auto running = dir.start(launch);
    ASSERT_TRUE(feed.connect());
    // The plan is made once the first record has been read, before the
    // second is: once the second has been taken, the plan is made.
    const std::string descriptor = fixture::descriptor(numbered(2));
    ASSERT_TRUE(feed.write(descriptor.substr(0, fixture::RecordSize)));
    ASSERT_TRUE(feed.write(descriptor.substr(fixture::RecordSize)));
    ASSERT_NE(MoveFileExW((dir.path() / "other.dat").c_str(), (dir.path() / "modems.dat").c_str(),
                          MOVEFILE_REPLACE_EXISTING),
              0);
    feed.close();
    const auto outcome = running.finish();
    EXPECT_EQ(outcome.status, modemlist::StatusFailure);
    EXPECT_EQ(outcome.err, fixture::shown(modemlist::formatted(modemlist::ListChangedFailure, "modems.dat")));
    EXPECT_EQ(dir.read("modems.dat"), "another file");
    EXPECT_EQ(dir.read("second.dat"), OldList);
    EXPECT_EQ(dir.entries(), (Names{"modems.dat", "second.dat"}));
}

// The DACL of `file`, as text; empty where it cannot be read.
std::string daclof(const fs::path& file) {
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &security) != ERROR_SUCCESS) {
        return {};
    }
    wchar_t* text = nullptr;
    std::string shown;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr) != 0) {
        shown = fs::path(text).string();
        LocalFree(text);
    }
    LocalFree(security);
    return shown;
}

// The new list has the old one's DACL, whatever marks of inheritance it
// has, from the moment it is made: under Wine, where the DACL stands for
// the Unix mode, others may read or write it only where the old mode let
// them. (Wine makes the bits of the group and of execution up from a DACL
// on its own: a list of mode 600 comes back as 770 less the umask.)
TEST(Windows, OldListsAccessIsKept) {
    for (const std::string mode : {"600", "640", "644", "755"}) {
        SCOPED_TRACE(mode);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
        dir.write("modems.dat", OldList);
        ASSERT_EQ(runfromunix(dir, "chmod " + mode + " modems.dat").status, 0);
        const std::string before = daclof(dir.path() / "modems.dat");
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(dir.run({"-q"}).status, modemlist::StatusDone);
        EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist(numbered(2)));
        EXPECT_EQ(daclof(dir.path() / "modems.dat"), before);
        ASSERT_EQ(runfromunix(dir, "stat -c %a modems.dat >../mode").status, 0);
        const std::string now = fixture::readfile(dir.path().parent_path() / "mode");
        ASSERT_GE(now.size(), 3U);
        // Reading and writing for others, as Wine gives execution to every reader.
        constexpr int ReadWrite = 6;
        EXPECT_EQ((now[now.size() - 2] - '0') & ReadWrite, (mode.back() - '0') & ReadWrite) << "mode " << now;
        EXPECT_EQ(dir.entries(), fixture::Finished);
    }
}

// A character device as the descriptor (a console, a port, the null
// device, a Unix device seen through Z:) would wait for typing or give
// nothing: refused at once with the terminal's text.
TEST(Windows, CharacterDeviceAsDescriptorIsRefusedAtOnce) {
    for (const std::string name : {"NUL", "Z:\\dev\\zero"}) {
        SCOPED_TRACE(name);
        Workdir dir;
        dir.write("modems.dat", OldList);
        const auto outcome = dir.run({"-i", name});
        EXPECT_EQ(outcome.status, modemlist::StatusFailure);
        EXPECT_EQ(outcome.out, fixture::shown(std::string(fixture::OpeningBanner) + "\n"));
        EXPECT_EQ(outcome.err, fixture::shown(modemlist::formatted(modemlist::TerminalInput, name.c_str())));
        EXPECT_EQ(dir.read("modems.dat"), OldList);
        EXPECT_EQ(dir.entries(), Names{"modems.dat"});
    }
}

// A reader that looks for the list at any moment finds it, through one run
// and through twenty at once, and a hidden list stays hidden.
TEST(Windows, TheListIsNeverMissingWhileItIsReplaced) {
    for (const int runs : {1, 20}) {
        SCOPED_TRACE(std::to_string(runs) + " runs");
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(3)));
        dir.write("modems.dat", OldList);
        const fs::path list = dir.path() / "modems.dat";
        ASSERT_NE(SetFileAttributesW(list.c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
        std::atomic<bool> done = false;
        int looks = 0;
        int missing = 0;
        int shown = 0;
        std::thread reader([&] {
            while (!done) {
                const DWORD attributes = GetFileAttributesW(list.c_str());
                ++looks;
                missing += attributes == INVALID_FILE_ATTRIBUTES ? 1 : 0;
                shown += attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) == 0 ? 1 : 0;
            }
        });
        std::vector<fixture::Running> started;
        fixture::Launch launch;
        launch.arguments = {"-q"};
        for (int k = 0; k < runs; ++k) {
            started.push_back(dir.start(launch));
        }
        for (fixture::Running& run : started) {
            EXPECT_EQ(run.finish().status, modemlist::StatusDone);
        }
        done = true;
        reader.join();
        EXPECT_GT(looks, 0);
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(shown, 0);
        EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist(numbered(3)));
        EXPECT_EQ(dir.entries(), fixture::Finished);
    }
}

// Wine's default Ctrl-C handler ends the run with status 0, Windows' with
// STATUS_CONTROL_C_EXIT; the files tell what the interrupt did, and any
// other status (an access violation, an abort) is a crash.
TEST(Windows, CtrlCKeepsTheOldList) {
    const std::string record = fixture::record("First", "AT&C1", "ATX1");
    struct Case {
        std::string folder;
        // The Ctrl-C also ends the program that feeds the descriptor: the
        // program may see the end of its input before the interrupt.
        bool feedends;
    };
    for (const Case& c : {Case{"Büro", false}, Case{"plain", false}, Case{"Büro", true}, Case{"Büro", true},
                         Case{"Büro", true}, Case{"Büro", true}, Case{"Büro", true}, Case{"Büro", true}}) {
        SCOPED_TRACE(c.folder + (c.feedends ? ", the feed ends too" : ""));
        Workdir dir;
        const fs::path folder = dir.path() / fixture::utf8path(c.folder);
        fs::create_directory(folder);
        dir.write(c.folder + "/modems.dat", OldList);
        Feed feed;
        fixture::Launch launch;
        launch.arguments = {"-q", "-i", feed.name(), "-o", c.folder + "\\modems.dat"};
        auto running = dir.start(launch);
        ASSERT_TRUE(feed.connect());
        ASSERT_TRUE(feed.write(record));
        ASSERT_FALSE(waitforname(folder, Unfinished).empty()) << "no new list was begun";
        bool interrupted = false;
        if (c.feedends) {
            interrupted = running.interrupt([&feed] { feed.close(); });
        } else {
            interrupted = running.interrupt();
        }
        ASSERT_TRUE(interrupted) << "the run's process was not found";
        const auto outcome = running.finish();
        const auto status = static_cast<unsigned>(outcome.status);
        EXPECT_TRUE(status == 0 || status == 0xC000013Au) << "status 0x" << std::hex << status << ": " << outcome.err;
        EXPECT_EQ(dir.read(c.folder + "/modems.dat"), OldList);
        EXPECT_EQ(fixture::entriesof(folder), Names{"modems.dat"});
        EXPECT_EQ(dir.entries(), Names{c.folder});
    }
}

}  // namespace
