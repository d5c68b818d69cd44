// Every faultable call of a run fails in turn through the test build's fault
// seam (modemlist-faults, MODEMLIST_FAULT=N:ERROR), the same on every system
// the program is built for. Whatever fails, a run ends with status 0 and the
// whole new list carrying what the old list carried, or with status 1, a
// message, the old list byte for byte and nothing beside it; never another
// end.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "command.hpp"
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "record_builder.hpp"
#include "run_modemlist.hpp"
#include "tables.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Names;
using fixture::OldList;
using fixture::Workdir;

#ifdef _WIN32
const std::vector<std::string> Errors = {"ERROR_DISK_FULL", "ERROR_SHARING_VIOLATION", "ERROR_ACCESS_DENIED",
                                         "ERROR_LOCK_VIOLATION", "ERROR_WRITE_FAULT"};

// What the old list carries that the new one must: the attributes a user sets.
void markold(const fs::path& list) { ASSERT_NE(SetFileAttributesW(list.c_str(), FILE_ATTRIBUTE_HIDDEN), 0); }

std::string carried(const fs::path& list) {
    const DWORD attributes = GetFileAttributesW(list.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES
               ? "none"
               : "attributes " + std::to_string(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}
#else
const std::vector<std::string> Errors = {"EIO", "ENOSPC", "EACCES", "EINTR", "EDQUOT", "EPERM", "EEXIST"};

// Where the tests run as root the old list belongs to another user, so that
// a list left with the runner's owner and group shows. It carries an
// attribute of its own and, where setfacl is installed, an ACL.
void markold(const fs::path& list) {
    ASSERT_EQ(chmod(list.c_str(), 0640), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(list.c_str(), 65534, 65534), 0);
    }
    setxattr(list.c_str(), "user.origin", "kept", 4, 0);  // not on every file system
    static const bool setfacl = fixture::command({"setfacl", "--version"}).status != fixture::NotFound;
    if (setfacl) {
        const auto set = fixture::command({"setfacl", "-m", "u:4446:r--", list.string()});
        ASSERT_EQ(set.status, 0) << set.err;
    }
}

std::string carried(const fs::path& list) {
    struct stat status = {};
    if (stat(list.c_str(), &status) != 0) {
        return "none";
    }
    std::string what = "mode " + std::to_string(status.st_mode & 07777) + " owner " +
                       std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid);
    for (const std::string& name : fixture::attributenames(list)) {
        char value[256];
        const ssize_t size = getxattr(list.c_str(), name.c_str(), value, sizeof value);
        what += " " + name + "=" + (size >= 0 ? std::string(value, static_cast<std::size_t>(size)) : "?");
    }
    return what;
}
#endif

// What `carried` tells, less the owner's user.
std::string withoutowner(std::string what) {
    const std::size_t owner = what.find("owner ");
    return owner == std::string::npos ? what : what.erase(owner, what.find(':', owner) - owner);
}

const std::string& descriptor() {
    static const std::string bytes = fixture::descriptor(fixture::numbered(2));
    return bytes;
}

// The folders a run may find.
enum class Setup { Replace, New, InPlace };

struct Scenario {
    const char* what;
    Setup setup;
};

// The old list a run finds: one written in place is longer than the new
// one, so that a list not cut short shows.
std::string oldlist(Setup setup) { return setup == Setup::InPlace ? OldList + std::string(3000, '-') : OldList; }

void prepare(const Workdir& dir, Setup setup) {
    dir.write("zqmodem.dsc", descriptor());
    if (setup == Setup::New) {
        return;
    }
    dir.write("modems.dat", oldlist(setup));
    markold(dir.path() / "modems.dat");
    if (setup == Setup::InPlace) {
        // A list with another name is written where it is, for both names.
        fs::create_hard_link(dir.path() / "modems.dat", dir.path() / "other.dat");
    }
}

// How many faultable calls the run with `arguments` in `dir` makes where
// nothing fails, ending with `status`.
int faultablecalls(const Workdir& dir, const std::vector<std::string>& arguments, int status) {
    fixture::Launch launch;
    launch.arguments = arguments;
    launch.fault = "count";
    const fixture::Outcome outcome = dir.run(launch);
    const std::string marker = "faultable calls: ";
    const std::size_t at = outcome.err.rfind(marker);
    EXPECT_EQ(outcome.status, status) << outcome.err;
    EXPECT_NE(at, std::string::npos) << outcome.err;
    return at == std::string::npos ? 0 : std::stoi(outcome.err.substr(at + marker.size()));
}

int faultablecalls(Setup setup) {
    const Workdir dir;
    prepare(dir, setup);
    return faultablecalls(dir, {"-q"}, modemlist::StatusDone);
}

TEST(FaultableCall, EveryCallFailingInTurnKeepsTheOldListOrFinishesTheNewOne) {
    const std::vector<Scenario> scenarios = {
        {"a run that replaces an old list", Setup::Replace},
        {"a run that makes a new list", Setup::New},
        {"a run that writes a list with two names in place", Setup::InPlace},
    };
    const std::string list = fixture::modemlist(fixture::numbered(2));
    // Runs start side by side, a batch at a time: most of a run's time is
    // the start of a process, which under Wine is long.
    constexpr std::size_t Batch = 8;
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        const int calls = faultablecalls(scenario.setup);
        ASSERT_GT(calls, 4);
        RecordProperty(std::string("calls, ") + scenario.what, calls);
        Workdir reference;
        prepare(reference, scenario.setup);
        const Names before = reference.entries();
        const std::string old = carried(reference.path() / "modems.dat");
        std::vector<std::string> faults;
        for (int n = 1; n <= calls; ++n) {
            for (const std::string& error : Errors) {
                faults.push_back(std::to_string(n) + ":" + error);
            }
            // Every later call failing too; on Windows the second is a
            // sharing violation that lasts, which the run waits out and gives up on.
            for (std::size_t e = 0; e < 2; ++e) {
                faults.push_back(std::to_string(n) + "+:" + Errors[e]);
            }
        }
        for (std::size_t first = 0; first < faults.size(); first += Batch) {
            const std::size_t end = std::min(faults.size(), first + Batch);
            std::vector<Workdir> dirs(end - first);
            std::vector<fixture::Running> runs;
            runs.reserve(dirs.size());
            for (std::size_t k = first; k < end; ++k) {
                prepare(dirs[k - first], scenario.setup);
                fixture::Launch launch;
                launch.arguments = {"-q"};
                launch.fault = faults[k];
                runs.push_back(dirs[k - first].start(launch));
            }
            for (std::size_t k = first; k < end; ++k) {
                SCOPED_TRACE("MODEMLIST_FAULT=" + faults[k]);
                const Workdir& dir = dirs[k - first];
                const fixture::Outcome run = runs[k - first].finish();
                EXPECT_EQ(dir.read("zqmodem.dsc"), descriptor());
                if (run.status == modemlist::StatusDone) {
                    Names finished = before;
                    finished.insert("modems.dat");
                    EXPECT_EQ(dir.entries(), finished) << run.err;
                    EXPECT_EQ(dir.read("modems.dat"), list);
                    if (scenario.setup != Setup::New) {
                        // A refusal to give the file away leaves it this
                        // user's, as for any user who may not; all else stays.
                        const bool mayownit = faults[k].ends_with(":EPERM");
                        const std::string now = carried(dir.path() / "modems.dat");
                        EXPECT_EQ(mayownit ? withoutowner(now) : now, mayownit ? withoutowner(old) : old);
                    }
                    if (scenario.setup == Setup::InPlace) {
                        EXPECT_EQ(dir.read("other.dat"), list);
                    }
                    continue;
                }
                ASSERT_EQ(run.status, modemlist::StatusFailure) << run.err;
                // The message goes to standard output where standard error
                // may be the list; where neither can be told apart from the
                // list (the look at its name failing, the first call, or the
                // first two calls failing onward) there is nowhere to say it.
                const bool nowhere = faults[k].starts_with("1:") || faults[k].starts_with("1+:") ||
                                     faults[k].starts_with("2+:");
                EXPECT_TRUE(nowhere || !(run.err + run.out).empty());
                const std::string left = dir.exists("modems.dat") ? dir.read("modems.dat") : "no list";
                Names expected = before;
                if (scenario.setup == Setup::InPlace && left != oldlist(scenario.setup)) {
                    // A list written in place is opened only once it is whole;
                    // a failure after that cannot give the old one back, and says so.
                    EXPECT_EQ(list.rfind(left, 0), 0U) << "not the start of the new list: " << left;
                    EXPECT_NE(run.err.find("Cannot write modems.dat: "), std::string::npos) << run.err;
                } else if (left == list) {
                    // Once the new list has taken the old one's place, only
                    // the sync of its folder can fail, and the message says so.
                    EXPECT_NE(run.err.find("The new list is in place"), std::string::npos) << run.err;
                    expected.insert("modems.dat");
                } else if (scenario.setup != Setup::New) {
                    EXPECT_EQ(left, oldlist(scenario.setup)) << run.err;
                }
                if (scenario.setup != Setup::New) {
                    EXPECT_EQ(carried(dir.path() / "modems.dat"), old);
                }
                // Nothing else, or a leftover that the message names.
                for (const std::string& name : dir.entries()) {
                    if (expected.count(name) == 0) {
                        EXPECT_NE(run.err.find(name + " is left beside the list"), std::string::npos)
                            << "left unnamed: " << name << "\n" << run.err;
                        expected.insert(name);
                    }
                }
                EXPECT_EQ(dir.entries(), expected) << run.err;
            }
        }
    }
}

// The last call of a run that replaces the list brings the replacement to
// the disk. Where it fails, the new list is in place all the same, and the
// run says that it may not survive a crash, with status 1.
TEST(FaultableCall, ReplacementNotBroughtToTheDiskIsTold) {
    const Workdir counted;
    prepare(counted, Setup::Replace);
    const int calls = faultablecalls(counted, {"-q"}, modemlist::StatusDone);
    const Workdir dir;
    prepare(dir, Setup::Replace);
    fixture::Launch launch;
    launch.arguments = {"-q"};
    launch.fault = std::to_string(calls) + ":" + Errors.front();
    const fixture::Outcome run = dir.run(launch);
    EXPECT_EQ(run.status, modemlist::StatusFailure);
    EXPECT_NE(run.err.find("The new list is in place, but may not survive a crash"), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist(fixture::numbered(2)));
    EXPECT_EQ(dir.entries(), fixture::Finished);
}

#ifndef _WIN32
// A link that another user has planted in a sticky folder is never followed,
// whichever call of the check fails: the run refuses, and what the link
// leads to keeps its bytes.
TEST(FaultableCall, PlantedLinkIsRefusedWhicheverCallFails) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a link to another user";
    }
    struct Case {
        const char* what;
        const char* link;  // the name that is the planted link
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"the list", "modems.dat", {"-q"}},
        {"the descriptor", "other.dsc", {"-q", "-i", "other.dsc"}},
    };
    const auto plant = [](const Workdir& dir, const char* link) {
        dir.write("zqmodem.dsc", descriptor());
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        fs::create_directory(dir.path() / "private");
        dir.write("private/target.dat", descriptor());
        fs::create_symlink("private/target.dat", dir.path() / link);
        ASSERT_EQ(lchown((dir.path() / link).c_str(), 65534, 65534), 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Workdir counted;
        plant(counted, c.link);
        const int calls = faultablecalls(counted, c.arguments, modemlist::StatusFailure);
        ASSERT_GT(calls, 2);
        for (int n = 1; n <= calls; ++n) {
            for (const std::string& fault : {std::to_string(n) + ":EIO", std::to_string(n) + "+:EIO"}) {
                SCOPED_TRACE("MODEMLIST_FAULT=" + fault);
                const Workdir dir;
                plant(dir, c.link);
                fixture::Launch launch;
                launch.arguments = c.arguments;
                launch.fault = fault;
                const fixture::Outcome run = dir.run(launch);
                EXPECT_EQ(run.status, modemlist::StatusFailure) << run.err;
                EXPECT_EQ(dir.read("private/target.dat"), descriptor());
                EXPECT_EQ(fs::read_symlink(dir.path() / c.link), "private/target.dat");
            }
        }
    }
}
#endif

}  // namespace
