// Linux: the old list survives every way a run can end, whatever the list's
// name, kind and access, and whatever the program's standard streams are.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cases.hpp"
#include "command.hpp"
#include "record_builder.hpp"
#include "run_modemlist.hpp"
#include "tables.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::numbered;
using fixture::Workdir;
using fixture::Names;
using fixture::Finished;
using fixture::OldList;

const std::string Record = fixture::record("First", "AT&C1", "ATX1");

// The FIFO a run's descriptor comes through, readable by a run as another
// user; made before a test closes the folder to new files.
void makedescriptorfifo(const Workdir& dir) {
    EXPECT_EQ(mkfifo((dir.path() / "zqmodem.dsc").c_str(), 0644), 0);
}

// Starts a run whose descriptor comes through a FIFO (made here unless the
// test made it), gives it one record, waits until `begun` says that the new
// list is begun (it is given the run), sends the signal `number` and ends
// the descriptor; returns the run's status.
int interruptedrun(const Workdir& dir, const fixture::Launch& launch, int number,
                   const std::function<bool(const fixture::Running&)>& begun) {
    const fs::path fifo = dir.path() / "zqmodem.dsc";
    if (!fs::is_fifo(fifo)) {
        makedescriptorfifo(dir);
    }
    auto running = dir.start(launch);
    const int feed = open(fifo.c_str(), O_WRONLY);
    EXPECT_EQ(write(feed, Record.data(), Record.size()), static_cast<ssize_t>(Record.size()));
    if (!fixture::waitfor([&] { return begun(running); })) {
        // A run that never gets there is ended; the loops of the callers
        // stop at the first failure, so that it is waited for once.
        ADD_FAILURE() << "no new list was begun";
        close(feed);
        return -1;
    }
    EXPECT_EQ(running.signal(number), "");
    // The end of the descriptor: a run that ignores the signal finishes.
    close(feed);
    return running.finish().status;
}

// A list name deep in folders, made and read one folder at a time, since its
// whole path is longer than the system takes in one call.
class DeepPlace {
public:
    DeepPlace(const fs::path& base, int depth, std::size_t namelength) {
        folder_ = open(base.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < depth; ++level) {
            const std::string name(200, static_cast<char>('a' + level % 26));
            mkdirat(folder_, name.c_str(), 0755);
            const int next = openat(folder_, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(folder_);
            folder_ = next;
            relative_ += name + "/";
        }
        name_ = std::string(namelength, 'L');
        relative_ += name_;
    }
    ~DeepPlace() { close(folder_); }
    DeepPlace(const DeepPlace&) = delete;
    DeepPlace& operator=(const DeepPlace&) = delete;

    // The list's name from the base folder.
    const std::string& relative() const { return relative_; }
    void write(std::string_view bytes) const {
        const int file = openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(file);
    }
    std::string read() const {
        std::string bytes;
        const int file = openat(folder_, name_.c_str(), O_RDONLY);
        char chunk[4096];
        for (ssize_t got = 0; file >= 0 && (got = ::read(file, chunk, sizeof chunk)) > 0;) {
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        close(file);
        return bytes;
    }
    // The names in the list's folder.
    Names entries() const {
        Names names;
        const int copy = openat(folder_, ".", O_RDONLY | O_DIRECTORY);
        DIR* listing = fdopendir(copy);
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        closedir(listing);
        return names;
    }

private:
    int folder_ = -1;
    std::string name_;
    std::string relative_;
};

namespace longest {

struct Case {
    const char* what;
    int depth;
    std::size_t namelength;
};
const std::vector<Case> Cases = {
    {"240-character name", 1, 240}, {"255-character name", 1, 255}, {"path of 4,075 characters", 19, 255}};
// How the run ends.
const char* const Ends[] = {"done", "interrupted", "file-size limit"};
using Param = std::tuple<Case, const char*>;

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

}  // namespace longest

// Names as long as a file name, or a whole path, may be: the list is made,
// and an interrupt or a failed write keeps the old one.
class LongestNames : public testing::TestWithParam<longest::Param> {};

TEST_P(LongestNames, AreReplacedWholeOrKept) {
    const auto& [c, end] = GetParam();
    const std::string descriptor = fixture::descriptor(numbered(300));
    const std::string list = fixture::modemlist(numbered(300));
    Workdir dir;
    const DeepPlace place(dir.path(), c.depth, c.namelength);
    place.write(OldList);
    fixture::Launch launch;
    launch.arguments = {"-q", "-o", place.relative()};
    if (std::string_view(end) == "interrupted") {
        const auto begun = [&](const fixture::Running&) { return place.entries().size() == 2; };
        EXPECT_EQ(interruptedrun(dir, launch, SIGINT, begun), 128 + SIGINT);
    } else {
        dir.write("zqmodem.dsc", descriptor);
        if (std::string_view(end) == "file-size limit") {
            launch.filesizelimit = 8192;
        }
        const auto outcome = dir.run(launch);
        EXPECT_EQ(outcome.status, launch.filesizelimit ? modemlist::StatusFailure : modemlist::StatusDone)
            << outcome.err;
    }
    EXPECT_EQ(place.read(), std::string_view(end) == "done" ? list : OldList);
    EXPECT_EQ(place.entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, LongestNames,
                         testing::Combine(testing::ValuesIn(longest::Cases), testing::ValuesIn(longest::Ends)),
                         [](const testing::TestParamInfo<longest::Param>& param) {
                             return fixture::casename(std::string(std::get<0>(param.param).what) + " " +
                                                      std::get<1>(param.param));
                         });

// A name the system refuses, with the system's reason.
TEST(EveryPath, ListNameTooLongIsRefusedWithTheReason) {
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(1)));
    const std::string name(256, 'N');
    const auto outcome = dir.run({"-q", "-o", name});
    EXPECT_EQ(outcome.status, modemlist::StatusFailure);
    EXPECT_EQ(outcome.err, "Cannot open output file " + name + " for writing: File name too long\n");
    EXPECT_EQ(dir.entries(), Names{"zqmodem.dsc"});
}

// Another name of one of the program's own standard streams: the list goes
// to that stream, as it would with "-", and the console texts to the other.
TEST(EveryPath, ListThatIsAStandardStreamIsWrittenToIt) {
    const std::string earlier = "earlier line of the log, 34 bytes\n";
    const std::string list = fixture::modemlist(numbered(2));
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
        dir.write("log.txt", earlier);
        fixture::Launch launch;
        launch.arguments = {"-o", name};
        launch.appendoutput = dir.path() / "log.txt";
        const auto outcome = dir.run(launch);
        EXPECT_EQ(outcome.status, modemlist::StatusDone);
        EXPECT_EQ(outcome.err, fixture::completedconsole(2));
        EXPECT_EQ(dir.read("log.txt"), earlier + list);
        EXPECT_EQ(dir.entries(), (Names{"log.txt", "zqmodem.dsc"}));
    }
    for (const char* name : {"/dev/stderr", "/dev/fd/2"}) {
        SCOPED_TRACE(name);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(301)));
        const auto outcome = dir.run({"-o", name});
        EXPECT_EQ(outcome.status, modemlist::StatusPartLeftOut);
        // The warning goes with the console texts, not into the list.
        const std::string console = fixture::completedconsole(300);
        EXPECT_EQ(outcome.out, console.substr(0, console.size() - fixture::ClosingText.size()) +
                                   std::string(fixture::LimitWarning) + std::string(fixture::ClosingText));
        EXPECT_EQ(outcome.err, fixture::modemlist(numbered(300)));
        EXPECT_EQ(dir.entries(), Names{"zqmodem.dsc"});
    }
}

namespace streams {

const std::string Descriptor = fixture::descriptor(numbered(2));
const std::string List = fixture::modemlist(numbered(2));
const std::string Earlier = "earlier line of the log\n";
const std::string ClosedInput = "modemlist: standard input is closed; the descriptor cannot be read there\n";
const std::string ClosedOutput = "modemlist: standard output is closed; the list cannot be written there\n";
struct Case {
    std::vector<std::string> arguments;
    // The files by their names in the run's folder ("": closed).
    std::vector<fixture::Launch::Redirection> redirections;
    int status;
    std::string err;
    std::string modems;  // the list in modems.dat
    std::string log;     // log.txt, where a redirection opened it
};
void PrintTo(const Case& c, std::ostream* out) { *out << testing::PrintToString(c.arguments); }

const std::vector<Case> Cases = {
    {{"-q", "-i", "/dev//stdin"}, {{0, ""}}, modemlist::StatusFailure, ClosedInput, OldList, Earlier},
    {{"-q", "-i", "/dev/./stdin"}, {{0, ""}}, modemlist::StatusFailure, ClosedInput, OldList, Earlier},
    {{"-q", "-i", "/proc/thread-self/fd/0"}, {{0, ""}}, modemlist::StatusFailure, ClosedInput, OldList, Earlier},
    {{"-q", "-i", "/dev/./fd/4"}, {{4, "log.txt", O_RDONLY}}, modemlist::StatusDone, "", List, Descriptor},
    {{"-q", "-o", "/dev//stdout"}, {{1, ""}}, modemlist::StatusFailure, ClosedOutput, OldList, Earlier},
    {{"-q", "-o", "/dev/fd/3"},
     {{3, "log.txt", O_WRONLY | O_APPEND}, {1, "log.txt", O_RDWR}},
     modemlist::StatusDone, "", OldList, Earlier + List},
    {{"-q", "-o", "/dev/fd/../fd/3"},
     {{3, "log.txt", O_WRONLY | O_APPEND}, {1, "log.txt", O_RDWR}},
     modemlist::StatusDone, "", OldList, Earlier + List},
    // The console texts keep to the stream that does not share the list's file.
    {{"-o", "/dev/fd/3"},
     {{3, "log.txt", O_WRONLY | O_APPEND}, {1, "log.txt", O_RDWR}},
     modemlist::StatusDone, fixture::completedconsole(2), OldList, Earlier + List},
};

}  // namespace streams

// A stream is told by what the name opens, however it is spelled: one that
// was closed at start is refused as "-" is, and /dev/fd/N writes through N's
// own open description, not through another that shares its file.
class StreamsAreToldByWhatTheNameOpens : public testing::TestWithParam<streams::Case> {};

TEST_P(StreamsAreToldByWhatTheNameOpens, WhicheverWayItIsSpelled) {
    using namespace streams;
    const Case& c = GetParam();
    Workdir dir;
    dir.write("zqmodem.dsc", Descriptor);
    dir.write("modems.dat", OldList);
    dir.write("log.txt", c.log == Descriptor ? Descriptor : Earlier);
    fixture::Launch launch;
    launch.arguments = c.arguments;
    launch.redirections = c.redirections;
    for (fixture::Launch::Redirection& redirection : launch.redirections) {
        if (!redirection.file.empty()) {
            redirection.file = dir.path() / redirection.file;
        }
    }
    const auto outcome = dir.run(launch);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(dir.read("modems.dat"), c.modems);
    EXPECT_EQ(dir.read("log.txt"), c.log);
    EXPECT_EQ(dir.entries(), (Names{"log.txt", "modems.dat", "zqmodem.dsc"}));
}

INSTANTIATE_TEST_SUITE_P(EveryPath, StreamsAreToldByWhatTheNameOpens, testing::ValuesIn(streams::Cases),
                         (fixture::NamedBy{[](const streams::Case& c) { return c.arguments; }}));

// With no standard streams, no file of the run may take their numbers: the
// warning would land in the list, and a closed input read as the descriptor
// would be a file of the run.
TEST(EveryPath, ClosedStandardStreamsTakeNothingOfTheRun) {
    const std::string descriptor = fixture::descriptor(numbered(301));
    struct Case {
        std::vector<std::string> arguments;
        bool input;  // the descriptor on standard input; else it is closed too
        int status;
        std::string list;
    };
    const std::vector<Case> cases = {
        {{"-q"}, false, modemlist::StatusPartLeftOut, fixture::modemlist(numbered(300))},
        // A closed input named as the descriptor is refused, not read as empty.
        {{"-q", "-i", "-"}, false, modemlist::StatusFailure, OldList},
        // The folder and the new list are the first files the run opens.
        {{"-i", "-"}, true, modemlist::StatusPartLeftOut, fixture::modemlist(numbered(300))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments) + (c.input ? ", input given" : ""));
        Workdir dir;
        dir.write("zqmodem.dsc", descriptor);
        dir.write("modems.dat", OldList);
        fixture::Launch launch;
        launch.arguments = c.arguments;
        if (c.input) {
            launch.input = descriptor;
        }
        launch.standardclosed = true;
        EXPECT_EQ(dir.run(launch).status, c.status);
        EXPECT_EQ(dir.read("modems.dat"), c.list);
        EXPECT_EQ(dir.entries(), Finished);
    }
}

// Every entry under `folder` by its path, with its bytes; a link as the name
// it holds, a FIFO as such (reading it would wait for a writer).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_fifo()) {
            files[name] = "FIFO";
        } else if (entry.is_regular_file()) {
            files[name] = fixture::readfile(entry.path());
        }
    }
    return files;
}

// What a name taken as the system would take it meets: files of root's, the
// list's old and new text, and what the run says of links and streams.
namespace taken {

const std::string Descriptor = fixture::descriptor(numbered(2));
const std::string List = fixture::modemlist(numbered(2));
const std::string Secret = "root's own, not to be overwritten\n";
const std::string Earlier = "earlier line of the log\n";
using Files = std::map<std::string, std::string>;
struct Case {
    const char* what;
    // Makes what the run meets besides zqmodem.dsc and the old list, and
    // says how to start it.
    std::function<void(const Workdir&, fixture::Launch&)> prepare;
    int status;
    std::string out;
    std::string err;
    Files after;  // besides zqmodem.dsc and private/secret, which must stay
    // Whether the case gives links or folders to other users. In `err`
    // and `after`, {folder} stands for the run's folder.
    bool needsroot = true;
};
constexpr uid_t Other = 65534;
constexpr uid_t FolderOwner = 4444;
void sticky(const Workdir& dir) { ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0); }
void link(const Workdir& dir, const char* target, const char* name, uid_t owner) {
    ASSERT_EQ(symlink(target, (dir.path() / name).c_str()), 0);
    ASSERT_EQ(lchown((dir.path() / name).c_str(), owner, owner), 0);
}
// A list reached through a link that the system follows for this user:
// in a folder of `mode`, owned by `folderowner` (-1: as made), a link
// owned by `linkowner`; the file it leads to receives the list.
std::function<void(const Workdir&, fixture::Launch&)> followed(mode_t mode, int folderowner, uid_t linkowner) {
    return [=](const Workdir& dir, fixture::Launch&) {
        fs::remove(dir.path() / "modems.dat");
        ASSERT_EQ(chmod(dir.path().c_str(), mode), 0);
        if (folderowner >= 0) {
            ASSERT_EQ(chown(dir.path().c_str(), folderowner, folderowner), 0);
        }
        dir.write("private/list.dat", OldList);
        link(dir, "private/list.dat", "modems.dat", linkowner);
    };
}
const Files FollowedAfter = {{"modems.dat", "-> private/list.dat"}, {"private/list.dat", List}};
// A run with `arguments` whose stream `number` is closed (no `file`) or
// open with `flags` on `file` in the run's folder.
std::function<void(const Workdir&, fixture::Launch&)> streamat(const std::vector<std::string>& arguments, int number,
                                                               const char* file = nullptr, int flags = 0) {
    return [=](const Workdir& dir, fixture::Launch& launch) {
        launch.arguments = arguments;
        launch.redirections = {{number, file != nullptr ? dir.path() / file : fs::path(), flags}};
    };
}
const std::string Planted = " belongs to another user in a folder that others may write; it is not followed\n";
const std::string PlantedFifo = " belongs to another user in a folder that others may write; it is not opened\n";
void fifo(const Workdir& dir, const char* name, uid_t owner) {
    ASSERT_EQ(mkfifo((dir.path() / name).c_str(), 0666), 0);
    ASSERT_EQ(lchown((dir.path() / name).c_str(), owner, owner), 0);
}
const std::string Messages = " is also where this program's messages go (";

// {folder} in `text` as the run's folder.
std::string infolder(std::string text, const fs::path& folder) {
    for (std::size_t at = 0; (at = text.find("{folder}", at)) != std::string::npos;) {
        text.replace(at, 8, folder.string());
    }
    return text;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

const std::vector<Case> Cases = {
    {"planted link to a file of root's, in a sticky folder",
     [](const Workdir& dir, fixture::Launch&) {
         fs::remove(dir.path() / "modems.dat");
         sticky(dir);
         link(dir, "private/secret", "modems.dat", Other);
     },
     modemlist::StatusFailure, "", "Cannot open modems.dat: the link modems.dat" + Planted,
     {{"modems.dat", "-> private/secret"}}},
    {"planted link that leads nowhere yet",
     [](const Workdir& dir, fixture::Launch&) {
         fs::remove(dir.path() / "modems.dat");
         sticky(dir);
         link(dir, "private/made", "modems.dat", Other);
     },
     modemlist::StatusFailure, "", "Cannot open modems.dat: the link modems.dat" + Planted,
     {{"modems.dat", "-> private/made"}}},
    {"own link to a planted one",
     [](const Workdir& dir, fixture::Launch& launch) {
         fs::remove(dir.path() / "modems.dat");
         sticky(dir);
         link(dir, "hop", "modems.dat", 0);
         link(dir, "private/secret", "hop", Other);
         launch.arguments = {"-q", "-o", "modems.dat"};
     },
     modemlist::StatusFailure, "", "Cannot open modems.dat: the link hop" + Planted,
     {{"modems.dat", "-> hop"}, {"hop", "-> private/secret"}}},
    {"planted link with an absolute target",
     [](const Workdir& dir, fixture::Launch&) {
         fs::remove(dir.path() / "modems.dat");
         sticky(dir);
         link(dir, (dir.path() / "private/secret").c_str(), "modems.dat", Other);
     },
     modemlist::StatusFailure, "", "Cannot open modems.dat: the link modems.dat" + Planted,
     {{"modems.dat", "-> {folder}/private/secret"}}},
    {"own link with an absolute target to a planted one",
     [](const Workdir& dir, fixture::Launch&) {
         fs::remove(dir.path() / "modems.dat");
         sticky(dir);
         link(dir, (dir.path() / "hop").c_str(), "modems.dat", 0);
         link(dir, "private/secret", "hop", Other);
     },
     modemlist::StatusFailure, "", "Cannot open modems.dat: the link {folder}/hop" + Planted,
     {{"modems.dat", "-> {folder}/hop"}, {"hop", "-> private/secret"}}},
    {"planted link in a sticky folder on the way",
     [](const Workdir& dir, fixture::Launch& launch) {
         fs::create_directory(dir.path() / "shared");
         ASSERT_EQ(chmod((dir.path() / "shared").c_str(), 01777), 0);
         link(dir, "../private/secret", "shared/modems.dat", Other);
         launch.arguments = {"-q", "-o", "shared/modems.dat"};
     },
     modemlist::StatusFailure, "", "Cannot open shared/modems.dat: the link shared/modems.dat" + Planted,
     {{"modems.dat", OldList}, {"shared/modems.dat", "-> ../private/secret"}}},
    {"another user's link in a sticky folder that only its group may write",
     followed(01770, -1, Other), modemlist::StatusDone, "", "", FollowedAfter},
    {"planted descriptor",
     [](const Workdir& dir, fixture::Launch& launch) {
         sticky(dir);
         link(dir, "private/secret", "planted.dsc", Other);
         launch.arguments = {"-q", "-i", "planted.dsc"};
     },
     modemlist::StatusFailure, "", "Cannot open planted.dsc: the link planted.dsc" + Planted,
     {{"modems.dat", OldList}, {"planted.dsc", "-> private/secret"}}},
    {"planted FIFO as the list, in a sticky folder",
     [](const Workdir& dir, fixture::Launch& launch) {
         fs::remove(dir.path() / "modems.dat");
         sticky(dir);
         fifo(dir, "modems.dat", Other);
         launch.program = {"timeout", "10", MODEMLIST_EXE};  // a run that waits ends instead
     },
     modemlist::StatusFailure, "", "Cannot open modems.dat: the FIFO modems.dat" + PlantedFifo,
     {{"modems.dat", "FIFO"}}},
    {"planted FIFO as the descriptor, in a sticky folder",
     [](const Workdir& dir, fixture::Launch& launch) {
         sticky(dir);
         fifo(dir, "planted.dsc", Other);
         launch.program = {"timeout", "10", MODEMLIST_EXE};
         launch.arguments = {"-q", "-i", "planted.dsc"};
     },
     modemlist::StatusFailure, "", "Cannot open planted.dsc: the FIFO planted.dsc" + PlantedFifo,
     {{"modems.dat", OldList}, {"planted.dsc", "FIFO"}}},
    {"runner's own link in a sticky folder of another user's",
     followed(01777, FolderOwner, 0), modemlist::StatusDone, "", "", FollowedAfter},
    {"folder owner's link in a sticky folder",
     followed(01777, FolderOwner, FolderOwner), modemlist::StatusDone, "", "", FollowedAfter},
    {"another user's link in an ordinary folder",
     followed(0777, -1, Other), modemlist::StatusDone, "", "", FollowedAfter},
    {"-i - with standard input closed",
     streamat({"-q", "-i", "-"}, 0),
     modemlist::StatusFailure, "", "modemlist: standard input is closed; the descriptor cannot be read there\n",
     {{"modems.dat", OldList}}, false},
    {"-i /dev/stdin with standard input closed",
     streamat({"-q", "-i", "/dev/stdin"}, 0),
     modemlist::StatusFailure, "", "modemlist: standard input is closed; the descriptor cannot be read there\n",
     {{"modems.dat", OldList}}, false},
    {"-o - with standard output closed",
     streamat({"-q", "-o", "-"}, 1),
     modemlist::StatusFailure, "", "modemlist: standard output is closed; the list cannot be written there\n",
     {{"modems.dat", OldList}}, false},
    {"-o /dev/stdout with standard output closed",
     streamat({"-q", "-o", "/dev/stdout"}, 1),
     modemlist::StatusFailure, "", "modemlist: standard output is closed; the list cannot be written there\n",
     {{"modems.dat", OldList}}, false},
    {"standard output appended to modems.dat",
     streamat({}, 1, "modems.dat", O_WRONLY | O_APPEND),
     modemlist::StatusFailure, "", "modemlist: modems.dat" + Messages + "standard output); the list is left as it was\n",
     {{"modems.dat", OldList}}, false},
    {"standard error appended to modems.dat",
     streamat({}, 2, "modems.dat", O_WRONLY | O_APPEND),
     modemlist::StatusFailure, "modemlist: modems.dat" + Messages + "standard error); the list is left as it was\n", "",
     {{"modems.dat", OldList}}, false},
    {"-o modems.dat, standard output open on it too",
     streamat({"-q", "-o", "modems.dat"}, 1, "modems.dat", O_RDWR),
     modemlist::StatusFailure, "", "modemlist: modems.dat" + Messages + "standard output); the list is left as it was\n",
     {{"modems.dat", OldList}}, false},
    {"-o /dev/fd/3 appending to log.txt",
     [](const Workdir& dir, fixture::Launch& launch) {
         dir.write("log.txt", Earlier);
         launch.arguments = {"-q", "-o", "/dev/fd/3"};
         launch.redirections = {{3, dir.path() / "log.txt", O_WRONLY | O_APPEND}};
     },
     modemlist::StatusDone, "", "", {{"modems.dat", OldList}, {"log.txt", Earlier + List}}, false},
    {"-o /proc/self/fd/4 appending to log.txt",
     [](const Workdir& dir, fixture::Launch& launch) {
         dir.write("log.txt", Earlier);
         launch.arguments = {"-q", "-o", "/proc/self/fd/4"};
         launch.redirections = {{4, dir.path() / "log.txt", O_WRONLY | O_APPEND}};
     },
     modemlist::StatusDone, "", "", {{"modems.dat", OldList}, {"log.txt", Earlier + List}}, false},
    {"one FIFO as descriptor and list, with no writer",
     [](const Workdir& dir, fixture::Launch& launch) {
         ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
         // A run that waits for a writer ends by the timeout instead.
         launch.program = {"timeout", "10", MODEMLIST_EXE};
         launch.arguments = {"-q", "-i", "pipe", "-o", "./pipe"};
     },
     modemlist::StatusFailure, "", "\nCannot write ./pipe: it is pipe itself\n",
     {{"modems.dat", OldList}, {"pipe", "FIFO"}}, false},
};

}  // namespace taken

// A name is taken as the system would take it for this user: a link only
// where the system follows it, a stream only where the name is one, and
// whatever the shell opened as it opened it.
class NamesAreTakenAsTheSystemWould : public testing::TestWithParam<taken::Case> {};

TEST_P(NamesAreTakenAsTheSystemWould, AndTheRunDoesWhatItSays) {
    using namespace taken;
    const Case& c = GetParam();
    if (c.needsroot && geteuid() != 0) {
        GTEST_SKIP() << "needs root to give links and folders to other users";
    }
    Workdir dir;
    fs::create_directory(dir.path() / "private");
    fs::permissions(dir.path() / "private", fs::perms(0700));
    dir.write("private/secret", Secret);
    dir.write("zqmodem.dsc", Descriptor);
    dir.write("modems.dat", OldList);
    fixture::Launch launch;
    launch.arguments = {"-q"};
    c.prepare(dir, launch);
    const auto outcome = dir.run(launch);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, infolder(c.err, dir.path()));
    Files now = snapshot(dir.path());
    EXPECT_EQ(now["zqmodem.dsc"], Descriptor);
    now.erase("zqmodem.dsc");
    Files after;
    for (const auto& [name, bytes] : c.after) {
        after[name] = infolder(bytes, dir.path());
    }
    after.insert({"private/secret", Secret});
    EXPECT_EQ(now, after);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, NamesAreTakenAsTheSystemWould, testing::ValuesIn(taken::Cases),
                         fixture::NamedByWhat());

// A name that leads to no file this user can reach (a loop of links, a
// folder closed to the user) is refused with the reason, as the open gives
// it, for the descriptor as for the list.
TEST(EveryPath, NamesThatReachNoFileAreToldWhy) {
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-i", "loop"}, "Cannot open loop for reading: Too many levels of symbolic links\n"},
        {{"-o", "loop"}, "Cannot open output file loop for writing: Too many levels of symbolic links\n"},
        {{"-i", "closed/zqmodem.dsc"}, "Cannot open closed/zqmodem.dsc for reading: Permission denied\n"},
        {{"-o", "closed/modems.dat"}, "Cannot open output file closed/modems.dat for writing\nIs it Read-Only?\n"},
    };
    fixture::Launch launch;
    launch.unprivileged = true;  // a folder closed to root is not closed
    if (const std::string missing = fixture::unsupported(launch); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
        dir.write("modems.dat", OldList);
        fs::create_symlink("loop", dir.path() / "loop");
        fs::create_directory(dir.path() / "closed");
        fs::permissions(dir.path() / "closed", fs::perms::none);
        fs::permissions(dir.path(), fs::perms(0777));
        launch.arguments = {"-q", c.arguments[0], c.arguments[1]};
        const auto outcome = dir.run(launch);
        EXPECT_EQ(outcome.status, modemlist::StatusFailure);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(dir.read("modems.dat"), OldList);
        fs::permissions(dir.path() / "closed", fs::perms::owner_all);
    }
}

// What is written to a character device never comes back to be read, so
// the null device may be both files.
TEST(EveryPath, NullDeviceAsDescriptorAndListIsAllowed) {
    Workdir dir;
    const auto outcome = dir.run({"-i", "/dev/null", "-o", "/dev/null"});
    EXPECT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
    EXPECT_EQ(outcome.out, fixture::completedconsole(0));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(dir.entries(), Names{});
}

// A terminal would wait for typing, and Ctrl-D would then empty the list:
// it is refused under any name, the run's own terminal (/dev/tty) too.
TEST(EveryPath, TerminalIsNoDescriptor) {
    for (const char* name : {"-", "/dev/stdin", "/dev/tty"}) {
        SCOPED_TRACE(name);
        fixture::Launch launch;
        launch.arguments = {"-q", "-i", name};
        launch.terminalinput = true;
        if (const std::string missing = fixture::unsupported(launch); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        Workdir dir;
        dir.write("modems.dat", OldList);
        const auto outcome = dir.run(launch);
        EXPECT_EQ(outcome.status, modemlist::StatusFailure);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "modemlist: " + std::string(name == std::string_view("-") ? "standard input" : name) +
                                   " is a terminal; give the descriptor with --input FILE or through a pipe\n");
        EXPECT_EQ(dir.read("modems.dat"), OldList);
        EXPECT_EQ(dir.entries(), Names{"modems.dat"});
    }
}

// Whether the new list is begun beside the old list in `dir`: made, and so
// known to the program as its unfinished file, as it is made while signals
// are held back.
bool begunbeside(const Workdir& dir) {
    const Names names = dir.entries();
    for (const std::string& name : names) {
        if (names.size() == 3 && name.rfind("modemlist-unfinished-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Every signal that would end the program, while the descriptor comes
// through a FIFO and the new list is begun beside the old one.
TEST(EveryPath, EverySignalThatEndsTheRunKeepsTheOldList) {
    const std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2, SIGALRM,
                                      SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGSYS,  SIGTRAP, SIGABRT,
                                      SIGSTKFLT, SIGIO,   SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGRTMIN + 1, SIGRTMAX};
    for (const int number : signals) {
        if (HasFailure()) {
            return;
        }
        SCOPED_TRACE(strsignal(number));
        Workdir dir;
        dir.write("modems.dat", OldList);
        const auto begun = [&](const fixture::Running&) { return begunbeside(dir); };
        EXPECT_EQ(interruptedrun(dir, {}, number, begun), 128 + number);
        EXPECT_EQ(dir.read("modems.dat"), OldList);
        EXPECT_EQ(dir.entries(), Finished);
    }
    // Ignored at start, as by nohup (SIGHUP) or by a shell for a background
    // job (SIGINT, SIGQUIT), a signal stays ignored and the run finishes.
    for (const int number : {SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(std::string("ignored ") + strsignal(number));
        Workdir dir;
        dir.write("modems.dat", OldList);
        fixture::Launch launch;
        launch.ignoredsignals = {number};
        EXPECT_EQ(interruptedrun(dir, launch, number, [&](const fixture::Running&) { return begunbeside(dir); }),
                  modemlist::StatusDone);
        EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist({{"First", "AT&C1", "ATX1"}}));
        EXPECT_EQ(dir.entries(), Finished);
    }
    // Blocked at start by the parent, a signal that comes stays pending, and
    // the run finishes as if it had not come, also where it waits at the
    // replacement.
    {
        SCOPED_TRACE("blocked SIGTERM");
        Workdir dir;
        dir.write("modems.dat", OldList);
        fixture::Launch launch;
        launch.blockedsignals = {SIGTERM};
        EXPECT_EQ(interruptedrun(dir, launch, SIGTERM, [&](const fixture::Running&) { return begunbeside(dir); }),
                  modemlist::StatusDone);
        EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist({{"First", "AT&C1", "ATX1"}}));
        EXPECT_EQ(dir.entries(), Finished);
    }
}

// The new list is on the disk before it takes the old one's place, and the
// rename is on the disk, with the folder, before the run reports success.
TEST(EveryPath, ListIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    if (const std::string missing = fixture::stracemissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
    dir.write("modems.dat", OldList);
    const fs::path trace = dir.path().parent_path() / "trace";
    // -y shows the file behind each descriptor.
    const auto outcome = fixture::traced(
        dir, {"-y", "-o", trace.string(), "-e", "trace=fsync,fdatasync,rename,renameat,renameat2"}, {"-q"});
    ASSERT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
    // The calls in order, each told by what it works on.
    const std::string folder = fs::canonical(dir.path()).string();
    std::string order;
    std::istringstream calls(fixture::readfile(trace));
    for (std::string line; std::getline(calls, line);) {
        if (line.find(" rename") != std::string::npos) {
            order += "rename ";
        } else if (line.find("sync(") != std::string::npos) {
            const bool list = line.find("<" + folder + "/modemlist-unfinished-") != std::string::npos;
            const bool ofolder = line.find("<" + folder + ">)") != std::string::npos;
            order += list ? "list-sync " : ofolder ? "folder-sync " : "other-sync ";
        }
    }
    EXPECT_EQ(order, "list-sync rename folder-sync ") << fixture::readfile(trace);
}

// Whether the run has taken all that was fed into `fifo` and waits for more:
// its process sleeps in a read, the only call of the run that waits.
bool drained(const fs::path& fifo, const fixture::Running& running) {
    const int end = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    int waiting = -1;
    ioctl(end, FIONREAD, &waiting);
    close(end);
    if (waiting != 0) {
        return false;
    }
    // The state is the first field behind the name, which ends with ") ".
    const std::string stat = fixture::readfile("/proc/" + std::to_string(running.id()) + "/stat");
    const std::size_t name = stat.rfind(") ");
    return name != std::string::npos && stat.compare(name + 2, 1, "S") == 0;
}

// A list that is written in place is opened only once the descriptor has
// been read to its end: stopped while it reads, the run leaves it untouched.
TEST(EveryPath, ListWrittenInPlaceIsUntouchedUntilTheDescriptorEnds) {
    struct Case {
        const char* what;
        bool unprivileged;  // in a folder closed to new files, as user 65534
    };
    for (const Case c : {Case{"a list with a second name", false}, Case{"a folder closed to new files", true}}) {
        SCOPED_TRACE(c.what);
        fixture::Launch launch;
        launch.unprivileged = c.unprivileged;
        if (const std::string missing = fixture::unsupported(launch); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        Workdir dir;
        dir.write("modems.dat", OldList);
        Names names = Finished;
        if (c.unprivileged) {
            fs::permissions(dir.path() / "modems.dat", fs::perms(0666));
            makedescriptorfifo(dir);
            fs::permissions(dir.path(), fs::perms(0555));
        } else {
            fs::create_hard_link(dir.path() / "modems.dat", dir.path() / "second.dat");
            names.insert("second.dat");
        }
        EXPECT_EQ(interruptedrun(dir, launch, SIGTERM,
                                 [&](const fixture::Running& run) { return drained(dir.path() / "zqmodem.dsc", run); }),
                  128 + SIGTERM);
        EXPECT_EQ(dir.read("modems.dat"), OldList);
        EXPECT_EQ(dir.entries(), names);
    }
}

// A list written in place is opened once the descriptor has ended: a file or
// a link that another program has put under its name meanwhile is not
// written, nor what the link leads to, and the old list keeps its bytes.
TEST(EveryPath, ListWrittenInPlaceIsRefusedWhereItsNameHasChanged) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        const char* left;  // what the name leads to after the run, nullptr: nothing
    };
    const auto replacewith = [](const fs::path& list, const std::function<void(const fs::path&)>& make) {
        make(list.parent_path() / "swap");
        fs::rename(list.parent_path() / "swap", list);
    };
    const Case cases[] = {
        {"a link to another file",
         [&](const fs::path& list) {
             replacewith(list, [](const fs::path& swap) { fs::create_symlink("elsewhere.dat", swap); });
         },
         "ELSEWHERE"},
        {"another file",
         [&](const fs::path& list) {
             replacewith(list, [](const fs::path& swap) { std::ofstream(swap) << "SWAPPED"; });
         },
         "SWAPPED"},
        {"no file", [](const fs::path& list) { fs::remove(list); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workdir dir;
        dir.write("modems.dat", OldList);
        dir.write("elsewhere.dat", "ELSEWHERE");
        // A second name has the list written in place.
        fs::create_hard_link(dir.path() / "modems.dat", dir.path() / "second.dat");
        const fs::path fifo = dir.path() / "zqmodem.dsc";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        auto running = dir.start({});
        const int feed = open(fifo.c_str(), O_WRONLY);
        ASSERT_EQ(write(feed, Record.data(), Record.size()), static_cast<ssize_t>(Record.size()));
        EXPECT_TRUE(fixture::waitfor([&] { return drained(fifo, running); }));
        c.change(dir.path() / "modems.dat");
        close(feed);
        const fixture::Outcome outcome = running.finish();
        EXPECT_EQ(outcome.status, modemlist::StatusFailure);
        EXPECT_EQ(outcome.err, "Cannot open output file modems.dat for writing: another file has taken its name "
                               "since the run began\n");
        EXPECT_EQ(dir.read("second.dat"), OldList);
        EXPECT_EQ(dir.read("elsewhere.dat"), "ELSEWHERE");
        EXPECT_EQ(fs::exists(dir.path() / "modems.dat"), c.left != nullptr);
        if (c.left != nullptr) {
            EXPECT_EQ(dir.read("modems.dat"), c.left);
        }
        EXPECT_EQ(dir.entries().size(), c.left != nullptr ? 4U : 3U);  // nothing beside them
    }
}

// The unfinished file is made readable and writable by this user alone, and
// gets the old list's mode only once it is owned as the old list is.
TEST(EveryPath, UnfinishedFileIsBornPrivate) {
    if (const std::string missing = fixture::stracemissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
    dir.write("modems.dat", OldList);
    fs::permissions(dir.path() / "modems.dat", fs::perms(0640));
    const fs::path trace = dir.path().parent_path() / "trace";
    const auto outcome =
        fixture::traced(dir, {"-o", trace.string(), "-e", "trace=open,openat,creat,fchmod,fchown"}, {"-q"});
    ASSERT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
    const std::string calls = fixture::readfile(trace);
    const std::size_t created = calls.find("modemlist-unfinished-");
    ASSERT_NE(created, std::string::npos) << calls;
    const std::string line = calls.substr(created, calls.find('\n', created) - created);
    EXPECT_NE(line.find("O_CREAT|O_EXCL"), std::string::npos) << line;
    EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
    EXPECT_LT(calls.find("fchown", created), calls.find("fchmod", created)) << calls;
    EXPECT_EQ(fs::status(dir.path() / "modems.dat").permissions(), fs::perms(0640));
}

// The old list's access is taken once the new list is written, just before
// the new one takes its place: a change that its owner makes during the run
// stands, and a set-ID bit, which the system takes away from a file that a
// user without the right to it writes to, comes back.
TEST(EveryPath, OldListsAccessIsTakenAfterTheLastWrite) {
    {
        SCOPED_TRACE("the mode changed while the run reads its descriptor");
        Workdir dir;
        dir.write("modems.dat", OldList);
        ASSERT_EQ(chmod((dir.path() / "modems.dat").c_str(), 0644), 0);
        const fs::path fifo = dir.path() / "zqmodem.dsc";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        fixture::Launch launch;
        launch.arguments = {"-q"};
        auto running = dir.start(launch);
        const int feed = open(fifo.c_str(), O_WRONLY);
        ASSERT_EQ(write(feed, Record.data(), Record.size()), static_cast<ssize_t>(Record.size()));
        EXPECT_TRUE(fixture::waitfor([&] { return begunbeside(dir); })) << "no new list was begun";
        ASSERT_EQ(chmod((dir.path() / "modems.dat").c_str(), 0600), 0);
        close(feed);
        const auto outcome = running.finish();
        EXPECT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
        EXPECT_NE(dir.read("modems.dat"), OldList);
        struct stat now = {};
        ASSERT_EQ(stat((dir.path() / "modems.dat").c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, 0600U) << std::oct << (now.st_mode & 07777);
    }
    {
        SCOPED_TRACE("a set-ID list of the user's own, and a run without root");
        fixture::Launch launch;
        launch.arguments = {"-q"};
        launch.unprivileged = geteuid() == 0;
        if (const std::string missing = fixture::unsupported(launch); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
        dir.write("modems.dat", OldList);
        const fs::path list = dir.path() / "modems.dat";
        if (launch.unprivileged) {
            ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(chown(list.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(list.c_str(), 06755), 0);
        const auto outcome = dir.run(launch);
        EXPECT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
        EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist(numbered(2)));
        struct stat now = {};
        ASSERT_EQ(stat(list.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, 06755U) << std::oct << (now.st_mode & 07777);
    }
}

// A signal that arrives while the rename is held back: the status and the
// list always agree. Come before the rename, the signal wins and the old
// list stays; come with it, the new list is in place and the run says so.
TEST(EveryPath, SignalAtTheRenameGivesAStatusThatMatchesTheList) {
    if (const std::string missing = fixture::stracemissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const std::string list = fixture::modemlist(numbered(2));
    struct Case {
        const char* calls;  // strace sends SIGTERM as the program enters one of them
        int status;
    };
    for (const Case c : {Case{"rt_sigpending", 128 + SIGTERM}, Case{"rename,renameat,renameat2", modemlist::StatusDone}}) {
        SCOPED_TRACE(c.calls);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
        dir.write("modems.dat", OldList);
        const int status =
            fixture::traced(dir, {"-o", "/dev/null", "-e", "inject=" + std::string(c.calls) + ":signal=SIGTERM"}, {"-q"})
                .status;
        const std::string now = dir.read("modems.dat");
        EXPECT_TRUE((status == modemlist::StatusDone && now == list) || (status == 128 + SIGTERM && now == OldList))
            << "status " << status << ", list " << (now == list ? "new" : now == OldList ? "old" : "broken");
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(dir.entries(), Finished);
    }
}

// A folder that takes new files but lets none be renamed or removed
// (chattr +a): the run fails, keeps the old list, and names the new one it
// cannot remove.
TEST(EveryPath, AppendOnlyFolderKeepsTheOldListAndNamesWhatIsLeft) {
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
    dir.write("modems.dat", OldList);
    const auto set = fixture::command({"chattr", "+a", dir.path().string()});
    if (set.status == fixture::NotFound) {
        GTEST_SKIP() << "chattr is not installed (Debian: e2fsprogs)";
    }
    if (set.status != 0) {
        GTEST_SKIP() << "the file system here refuses chattr +a: " << set.err;
    }
    const auto outcome = dir.run({"-q"});
    const Names left = dir.entries();
    // So that the folder can be removed again.
    ASSERT_EQ(fixture::command({"chattr", "-a", dir.path().string()}).status, 0);
    Names expected = Finished;
    std::string err = "\nCannot write modems.dat: Operation not permitted\n";
    for (const std::string& name : left) {
        if (name.starts_with("modemlist-unfinished-")) {
            expected.insert(name);
            err += name + " is left beside the list; it is safe to delete\n";
        }
    }
    EXPECT_EQ(outcome.status, modemlist::StatusFailure);
    EXPECT_EQ(outcome.err, err);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(left.size(), Finished.size() + 1);
    EXPECT_EQ(dir.read("modems.dat"), OldList);
}

// A signal where the unfinished file cannot be removed (chattr +a): the
// handler names it on a line of its own, and the old list stays.
TEST(EveryPath, SignalInAnAppendOnlyFolderNamesWhatIsLeft) {
    Workdir dir;
    dir.write("modems.dat", OldList);
    const auto set = fixture::command({"chattr", "+a", dir.path().string()});
    if (set.status == fixture::NotFound) {
        GTEST_SKIP() << "chattr is not installed (Debian: e2fsprogs)";
    }
    if (set.status != 0) {
        GTEST_SKIP() << "the file system here refuses chattr +a: " << set.err;
    }
    fixture::Launch launch;
    launch.arguments = {"-q"};
    const fs::path fifo = dir.path() / "zqmodem.dsc";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    auto running = dir.start(launch);
    const int feed = open(fifo.c_str(), O_WRONLY);
    EXPECT_EQ(write(feed, Record.data(), Record.size()), static_cast<ssize_t>(Record.size()));
    EXPECT_TRUE(fixture::waitfor([&] { return begunbeside(dir); })) << "no new list was begun";
    EXPECT_EQ(running.signal(SIGTERM), "");
    close(feed);
    const auto outcome = running.finish();
    const Names left = dir.entries();
    // So that the folder can be removed again.
    ASSERT_EQ(fixture::command({"chattr", "-a", dir.path().string()}).status, 0);
    std::string err;
    for (const std::string& name : left) {
        if (name.starts_with("modemlist-unfinished-")) {
            err += "\n" + name + " is left beside the list; it is safe to delete\n";
        }
    }
    EXPECT_EQ(outcome.status, 128 + SIGTERM);
    EXPECT_EQ(outcome.err, err);
    EXPECT_EQ(left.size(), Finished.size() + 1);
    EXPECT_EQ(dir.read("modems.dat"), OldList);
}

// Runs as user 65534 with a supplementary group, as root cannot see what
// permission bits refuse. The old list belongs to another user and a group
// that user 65534 is in; each test gives it its mode.
class AsAnotherUser : public ::testing::Test {
protected:
    static constexpr unsigned Owner = 4444;
    static constexpr unsigned Group = 4445;

    void SetUp() override {
        launch_.unprivileged = true;
        launch_.groups = {Group};
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to give the old list to another user";
        }
        if (const std::string missing = fixture::unsupported(launch_); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        dir_.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
        dir_.write("modems.dat", OldList);
        ASSERT_EQ(chown(list_.c_str(), Owner, Group), 0);
    }

    // Runs on a list of `mode` that carries an extended attribute and, with
    // `acl`, an ACL that lets the group and one more user write; whatever the
    // list carried must come back on the new one, and nothing else: with
    // `folderdefault` the folder has a default ACL that would let one more
    // user write a new file.
    void expectaccesskept(unsigned mode, bool acl, bool folderdefault = false) {
        ASSERT_EQ(chmod(list_.c_str(), mode), 0);
        fs::permissions(dir_.path(), fs::perms(0777));
        ASSERT_EQ(setxattr(list_.c_str(), "user.origin", "kept", 4, 0), 0);
        if (acl) {
            // The group reads, one more user reads and writes; the mask shows rw-.
            const auto set = fixture::command(
                {"setfacl", "-m", "g::r--,u:4446:rw-,g:" + std::to_string(Group) + ":rw-", list_.string()});
            ASSERT_EQ(set.status, 0) << set.err;
        }
        if (folderdefault) {
            const auto set = fixture::command({"setfacl", "-d", "-m", "u:4446:rw-", dir_.path().string()});
            ASSERT_EQ(set.status, 0) << set.err;
        }
        struct stat before = {};
        ASSERT_EQ(stat(list_.c_str(), &before), 0);
        char aclbefore[256];
        const ssize_t aclsize = getxattr(list_.c_str(), "system.posix_acl_access", aclbefore, sizeof aclbefore);
        const std::set<std::string> namesbefore = fixture::attributenames(list_);

        const auto outcome = dir_.run(launch_);
        EXPECT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
        EXPECT_EQ(dir_.read("modems.dat"), fixture::modemlist(numbered(2)));
        struct stat after = {};
        ASSERT_EQ(stat(list_.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, 65534u);  // the owner cannot be given away
        EXPECT_EQ(after.st_gid, Group);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        char value[16] = {};
        EXPECT_EQ(getxattr(list_.c_str(), "user.origin", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
        if (acl) {
            char aclafter[256];
            ASSERT_EQ(getxattr(list_.c_str(), "system.posix_acl_access", aclafter, sizeof aclafter), aclsize);
            EXPECT_EQ(std::string(aclafter, static_cast<std::size_t>(aclsize)),
                      std::string(aclbefore, static_cast<std::size_t>(aclsize)));
        }
        EXPECT_EQ(fixture::attributenames(list_), namesbefore);
        EXPECT_EQ(dir_.entries(), Finished);
    }

    fixture::Launch launch_;
    Workdir dir_;
    const fs::path list_ = dir_.path() / "modems.dat";
};

TEST_F(AsAnotherUser, GroupAndAttributesAreKept) { expectaccesskept(0660, false); }

TEST_F(AsAnotherUser, AclIsKept) {
    if (fixture::command({"setfacl", "--version"}).status == fixture::NotFound) {
        GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
    }
    expectaccesskept(0640, true);
}

// The new file takes an ACL from the folder's default; the old list had
// none, so the new one has none either.
TEST_F(AsAnotherUser, FolderDefaultAclIsNotInherited) {
    if (fixture::command({"setfacl", "--version"}).status == fixture::NotFound) {
        GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
    }
    expectaccesskept(0660, false, true);
}

// Where the group cannot be kept (this user is not in it), the new list's
// group is this user's, and it gets no access.
TEST_F(AsAnotherUser, GroupOutsideTheUsersGetsNoAccess) {
    launch_.groups.clear();
    fs::permissions(dir_.path(), fs::perms(0777));
    ASSERT_EQ(chmod(list_.c_str(), 0666), 0);
    const auto outcome = dir_.run(launch_);
    EXPECT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
    EXPECT_EQ(dir_.read("modems.dat"), fixture::modemlist(numbered(2)));
    struct stat after = {};
    ASSERT_EQ(stat(list_.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(after.st_mode & 07777, 0606u);
    EXPECT_EQ(dir_.entries(), Finished);
}

// In a sticky folder (as /tmp) only the owner of a file may replace it; a
// list this user may write is then written in place.
TEST_F(AsAnotherUser, StickyFolderListIsWrittenInPlace) {
    ASSERT_EQ(chmod(list_.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
    const auto outcome = dir_.run(launch_);
    EXPECT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
    EXPECT_EQ(dir_.read("modems.dat"), fixture::modemlist(numbered(2)));
    struct stat after = {};
    ASSERT_EQ(stat(list_.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, Owner);
    EXPECT_EQ(dir_.entries(), Finished);
}

}  // namespace
