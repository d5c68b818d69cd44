// Each file-system call that a plain run makes fails in turn, once for every
// time it is made, through strace's fault injection. Whatever fails, a run
// that reports success has put the whole list in place with exactly the old
// list's owner, mode, attributes and ACL, and the unfinished file was open to no one else at any
// moment; a failure told once the new list is in place leaves it so; any
// other end keeps the old list and the descriptor as they were and leaves
// nothing beside them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "record_builder.hpp"
#include "run_modemlist.hpp"
#include "tables.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Workdir;
using fixture::Names;
using fixture::Finished;
using fixture::OldList;

constexpr mode_t OldMode = 0640;
// Where the tests run as root the old list belongs to another user, so that a
// list left with the runner's owner and group shows.
constexpr uid_t OtherUser = 65534;

const std::string& descriptor() {
    static const std::string bytes = fixture::descriptor(fixture::numbered(3));
    return bytes;
}

// The folder each run finds: the descriptor and an old list with an
// attribute of its own, in a folder whose default ACL would let another user
// write a new file (where setfacl is installed), so that the run has
// attributes to read and set, and an inherited ACL to remove; with `acl`,
// an ACL of the list's own too.
void prepare(const Workdir& dir, bool acl) {
    dir.write("zqmodem.dsc", descriptor());
    dir.write("modems.dat", OldList);
    const fs::path list = dir.path() / "modems.dat";
    ASSERT_EQ(chmod(list.c_str(), OldMode), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(list.c_str(), OtherUser, OtherUser), 0);
    }
    setxattr(list.c_str(), "user.origin", "kept", 4, 0);
    fixture::command({"setfacl", "-d", "-m", "u:4446:rw", dir.path().string()});
    // Without setfacl the runs go without an ACL (AsAnotherUser.AclIsKept
    // says so by skipping).
    static const bool setfacl = fixture::command({"setfacl", "--version"}).status != fixture::NotFound;
    if (acl && setfacl) {
        // One more user reads; the ACL carries the mode's permission bits too.
        const auto set = fixture::command({"setfacl", "-m", "u:4446:r--", list.string()});
        ASSERT_EQ(set.status, 0) << set.err;
    }
}

// The list's ACL as the system stores it, or empty.
std::string aclof(const fs::path& file) {
    char value[256];
    const ssize_t size = getxattr(file.c_str(), "system.posix_acl_access", value, sizeof value);
    return size > 0 ? std::string(value, static_cast<std::size_t>(size)) : std::string();
}

// A failure told once the new list has taken the old one's place.
bool toldafterreplacement(const std::string& err) {
    return err.find("The new list is in place") != std::string::npos;
}

// The lines of an strace log that make the unfinished file.
std::vector<std::string> creations(const fs::path& log) {
    std::vector<std::string> lines;
    std::istringstream stream(fixture::readfile(log));
    for (std::string line; std::getline(stream, line);) {
        if (line.find("modemlist-unfinished-") != std::string::npos && line.find("O_CREAT") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

struct stat stated(const fs::path& file) {
    struct stat status = {};
    stat(file.c_str(), &status);
    return status;
}

// The calls of an strace -c summary and how often each was made.
std::map<std::string, int> counted(const fs::path& summary) {
    std::map<std::string, int> calls;
    std::ifstream stream(summary);
    for (std::string line; std::getline(stream, line);) {
        // % time, seconds, usecs/call, calls, [errors,] syscall
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string field; words >> field;) {
            fields.push_back(field);
        }
        if (fields.size() >= 5 && std::isdigit(static_cast<unsigned char>(fields[0][0])) != 0 &&
            fields.back() != "total") {
            calls[fields.back()] = std::stoi(fields[3]);
        }
    }
    return calls;
}

// What a run left as the list, in short.
std::string seen(const std::string& bytes, const std::string& list) {
    if (bytes == OldList) {
        return "the old list";
    }
    if (bytes == list) {
        return "the new list";
    }
    return std::to_string(bytes.size()) + " bytes" + (list.rfind(bytes, 0) == 0 ? " of the new list" : "");
}

// Which times of a call made `count` times get a failure. Calls made very
// often (reads and memory maps in a sanitizer's start) fail only the first
// and last few times: the times between take the same path.
std::vector<int> times(int count) {
    constexpr int Ends = 8;
    std::vector<int> chosen;
    for (int n = 1; n <= count; ++n) {
        if (n <= Ends || n > count - Ends) {
            chosen.push_back(n);
        }
    }
    return chosen;
}

TEST(InjectedFault, EveryFileCallFailingInTurnKeepsTheOldListOrFinishesIt) {
    if (const std::string missing = fixture::stracemissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }

    // A plain run shows which calls there are to fail, and how often.
    Workdir plain;
    prepare(plain, true);
    const fs::path summary = plain.path().parent_path() / "summary";
    const auto outcome = fixture::traced(plain, {"-c", "-o", summary.string(), "-e", "trace=%file,%desc"});
    const std::string list = fixture::modemlist(fixture::numbered(3));
    ASSERT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
    ASSERT_EQ(plain.read("modems.dat"), list);
    std::map<std::string, int> calls = counted(summary);
    calls.erase("execve");  // strace's start of the program, not the program's call
    ASSERT_TRUE(calls.count("openat") != 0 && calls.count("write") != 0) << "no summary in " << summary;

    std::string made;
    for (const auto& [call, count] : calls) {
        made += call + " " + std::to_string(count) + " ";
    }
    RecordProperty("calls", made);

    // The calls whose failure the run must meet: the list's sync, the
    // rename, the folder's sync, the owner and the mode of the new list. A
    // run that stops making one of them fails here, not silently in the
    // loop below.
    const std::vector<std::string> required = {"fsync", "renameat", "fchown", "fchmod"};
    for (const std::string& call : required) {
        EXPECT_NE(calls.count(call), 0u) << "a run makes no " << call;
    }
    EXPECT_GE(calls["fsync"], 2) << "the list and the folder are not both synced";

    int cases = 0;
    std::map<std::string, int> failed;
    for (const auto& [call, count] : calls) {
        for (const int n : times(count)) {
            for (const char* error : {"EIO", "ENOSPC"}) {
                SCOPED_TRACE(call + " #" + std::to_string(n) + " of " + std::to_string(count) + " fails with " +
                             error);
                Workdir dir;
                // An ACL in the first error's runs only: the other error's runs show the mode
                // that the program sets, not the one an ACL brings.
                prepare(dir, std::string_view(error) == "EIO");
                const fs::path file = dir.path() / "modems.dat";
                const struct stat old = stated(file);
                const std::set<std::string> oldattributes = fixture::attributenames(file);
                const std::string oldacl = aclof(file);
                const fs::path log = dir.path().parent_path() / "log";
                const auto run =
                    fixture::traced(dir, {"-o", log.string(), "--seccomp-bpf", "-e", "trace=" + call + ",openat", "-e",
                                          "inject=" + call + ":error=" + error + ":when=" + std::to_string(n)});
                // Where the failure kept a sanitizer build from reading its options, its leak
                // check, which cannot work under a tracer, ends the run at exit, whatever the
                // program's own status: the files still show which way the run went.
                const bool sanitizerended =
                    run.err.find("LeakSanitizer does not work under ptrace") != std::string::npos;
                ++cases;
                ++failed[call];
                const struct stat now = stated(file);
                EXPECT_EQ(dir.entries(), Finished);
                EXPECT_EQ(dir.read("zqmodem.dsc"), descriptor());
                EXPECT_EQ(now.st_uid, old.st_uid);
                EXPECT_EQ(now.st_gid, old.st_gid);
                EXPECT_EQ(now.st_mode & 07777, old.st_mode & 07777) << std::oct << (now.st_mode & 07777);
                EXPECT_EQ(fixture::attributenames(file), oldattributes);
                EXPECT_EQ(aclof(file), oldacl) << "the list's ACL is not the old one";
                for (const std::string& line : creations(log)) {
                    EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
                }
                if (call == "fsync" && n == 1) {
                    // The list's own sync: a list that may not be on the disk takes no one's place.
                    EXPECT_EQ(run.status, modemlist::StatusFailure) << run.err;
                }
                const bool replaced = sanitizerended ? now.st_ino != old.st_ino
                                                     : run.status == modemlist::StatusDone || toldafterreplacement(run.err);
                if (replaced) {
                    EXPECT_EQ(seen(dir.read("modems.dat"), list), "the new list") << run.err;
                    EXPECT_NE(now.st_ino, old.st_ino) << "the list was written in place, not replaced";
                    EXPECT_TRUE(sanitizerended || run.status != modemlist::StatusPartLeftOut) << run.err;
                } else {
                    EXPECT_TRUE(sanitizerended || run.status != modemlist::StatusPartLeftOut)
                        << "the descriptor is whole: " << run.err;
                    EXPECT_EQ(seen(dir.read("modems.dat"), list), "the old list")
                        << "status " << run.status << ": " << run.err;
                }
            }
        }
    }
    for (const std::string& call : required) {
        EXPECT_GT(failed[call], 0) << call << " was never failed";
    }
    RecordProperty("cases", cases);
}

// The unfinished file's name is the prefix and 16 hexadecimal digits, padded
// with zeros: a number of 0, given in place of the system's random one, is
// all zeros, and where another file already has that name the run takes
// another number and finishes, leaving that file as it was.
TEST(InjectedFault, TakenNameForTheNewListIsPassedOverForAnother) {
    if (const std::string missing = fixture::stracemissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const std::string taken = "modemlist-unfinished-0000000000000000";
    const std::string list = fixture::modemlist(fixture::numbered(3));
    // Which of the run's random numbers is the one for the name (the C
    // library may take one of its own first).
    Workdir plain;
    prepare(plain, false);
    const fs::path trace = plain.path().parent_path() / "trace";
    ASSERT_EQ(fixture::traced(plain, {"-o", trace.string(), "-e", "trace=getrandom,openat"}).status,
              modemlist::StatusDone);
    int numbers = 0;
    std::istringstream lines(fixture::readfile(trace));
    for (std::string line; std::getline(lines, line) && line.find(taken.substr(0, 21)) == std::string::npos;) {
        numbers += line.find("getrandom(") != std::string::npos ? 1 : 0;
    }
    ASSERT_GT(numbers, 0) << fixture::readfile(trace);

    Workdir dir;
    prepare(dir, false);
    dir.write(taken, "ANOTHER PROGRAM'S");
    const fs::path log = dir.path().parent_path() / "log";
    // strace injects only into the calls it traces.
    const auto outcome = fixture::traced(dir, {"-o", log.string(), "-e", "trace=getrandom,openat", "-e",
                                               "inject=getrandom:retval=8:when=" + std::to_string(numbers)});
    EXPECT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
    EXPECT_EQ(dir.read("modems.dat"), list);
    EXPECT_EQ(dir.read(taken), "ANOTHER PROGRAM'S");
    EXPECT_EQ(dir.entries(), (Names{"modems.dat", taken, "zqmodem.dsc"}));
    const std::vector<std::string> made = creations(log);
    ASSERT_EQ(made.size(), 2U) << fixture::readfile(log);
    EXPECT_NE(made[0].find("\"" + taken + "\""), std::string::npos) << made[0];
    EXPECT_NE(made[0].find("EEXIST"), std::string::npos) << made[0];
}

// Failures at the end of a run, each told with what it leaves: the folder's
// sync after the rename, and an unfinished file that cannot be removed,
// which the message names.
TEST(InjectedFault, FailuresAtTheEndAreToldWithWhatTheyLeave) {
    if (const std::string missing = fixture::stracemissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    struct Case {
        const char* what;
        std::vector<std::string> injected;
        int status;
        std::string err;
        bool replaced;  // the new list is in place
        bool leftover;  // the unfinished file stays, named in the message
    };
    const std::vector<Case> cases = {
        {"the folder's sync fails", {"fsync:error=EIO:when=2"}, modemlist::StatusFailure,
         "\nCannot sync the folder of modems.dat: Input/output error\n"
         "The new list is in place, but may not survive a crash\n",
         true, false},
        {"the folder cannot be synced here", {"fsync:error=EINVAL:when=2"}, modemlist::StatusDone, "", true, false},
        {"a write and the removal fail", {"write:error=ENOSPC:when=1", "unlinkat:error=EIO"},
         modemlist::StatusFailure, "\nCannot write modems.dat: No space left on device\n", false, true},
        {"the rename and the removal fail", {"rename,renameat,renameat2:error=EIO", "unlinkat:error=EIO"},
         modemlist::StatusFailure, "\nCannot write modems.dat: Input/output error\n", false, true},
        {"an attribute and the removal fail", {"fsetxattr:error=EDQUOT", "unlinkat:error=EIO"},
         modemlist::StatusFailure, "\nCannot write modems.dat: Disk quota exceeded\n", false, true},
    };
    const std::string list = fixture::modemlist(fixture::numbered(3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workdir dir;
        prepare(dir, false);
        const fs::path file = dir.path() / "modems.dat";
        const struct stat old = stated(file);
        const std::set<std::string> oldattributes = fixture::attributenames(file);
        std::vector<std::string> options = {"-o", "/dev/null"};
        for (const std::string& injection : c.injected) {
            options.insert(options.end(), {"-e", "inject=" + injection});
        }
        const auto run = fixture::traced(dir, options, {"-q"});
        Names names = Finished;
        std::string err = c.err;
        for (const std::string& name : dir.entries()) {
            if (c.leftover && name.starts_with("modemlist-unfinished-")) {
                names.insert(name);
                err += name + " is left beside the list; it is safe to delete\n";
            }
        }
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(dir.entries(), names);
        EXPECT_EQ(seen(dir.read("modems.dat"), list), c.replaced ? "the new list" : "the old list");
        EXPECT_EQ(dir.read("zqmodem.dsc"), descriptor());
        const struct stat now = stated(file);
        EXPECT_EQ(now.st_ino != old.st_ino, c.replaced);
        EXPECT_EQ(now.st_uid, old.st_uid);
        EXPECT_EQ(now.st_gid, old.st_gid);
        EXPECT_EQ(now.st_mode & 07777, OldMode) << std::oct << (now.st_mode & 07777);
        EXPECT_EQ(fixture::attributenames(file), oldattributes);
    }
}

// An unfinished file that cannot be removed is named as the user finds it:
// in the folder of the list as it was named, or beside the file a link leads
// to, as a full path.
TEST(InjectedFault, AFileLeftBesideAListElsewhereIsNamedWithItsFolder) {
    if (const std::string missing = fixture::stracemissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    struct Case {
        const char* what;
        const char* name;  // the list as the command line names it, or empty for the usual one
        bool linked;       // modems.dat is a link to sub/modems.dat
        const char* shown;  // the folder of the leftover in the message, "" for a full path
    };
    const Case cases[] = {
        {"a list in a folder", "sub/modems.dat", false, "sub/"},
        {"a folder named with two slashes", "sub//modems.dat", false, "sub/"},
        {"a list in this folder, named with it", "./modems.dat", false, "./"},
        {"a link to a list in another folder", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workdir dir;
        dir.write("zqmodem.dsc", descriptor());
        fs::create_directory(dir.path() / "sub");
        const bool below = c.linked || std::string_view(c.name).starts_with("sub/");
        const fs::path folder = below ? dir.path() / "sub" : dir.path();
        dir.write(below ? "sub/modems.dat" : "modems.dat", OldList);
        if (c.linked) {
            fs::create_symlink("sub/modems.dat", dir.path() / "modems.dat");
        }
        std::vector<std::string> arguments = {"-q"};
        if (*c.name != '\0') {
            arguments.insert(arguments.end(), {"-o", c.name});
        }
        const auto run = fixture::traced(
            dir, {"-o", "/dev/null", "-e", "inject=write:error=ENOSPC:when=1", "-e", "inject=unlinkat:error=EIO"},
            arguments);
        std::string left;
        for (const std::string& name : fixture::entriesof(folder)) {
            if (name.starts_with("modemlist-unfinished-")) {
                left = name;
            }
        }
        ASSERT_FALSE(left.empty()) << run.err;
        const std::string shown = *c.shown != '\0' ? c.shown : fs::canonical(folder).string() + "/";
        EXPECT_EQ(run.status, modemlist::StatusFailure);
        EXPECT_TRUE(run.err.ends_with(shown + left + " is left beside the list; it is safe to delete\n")) << run.err;
        EXPECT_EQ(fixture::readfile(folder / "modems.dat"), OldList);
    }
}

}  // namespace
