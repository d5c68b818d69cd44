// Linux, as root: another user changes what a run was given while the run
// is held before one of its faultable calls (MODEMLIST_FAULT=N:hold), at
// every such call in turn, in a sticky folder that others may write (as
// /tmp). The list, a list with a second name, the descriptor or a folder on
// the way becomes a link to a file or a folder of root's alone, a link to
// nothing yet, a FIFO, or another file of that user's. Whatever the status,
// root's files keep their bytes, owner and mode, nothing is made outside
// the shared folder, no byte of root's reaches a file there, and a status 0
// means the new list is where the run was given it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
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

constexpr uid_t Other = 65534;

const std::string& descriptor() {
    static const std::string bytes = fixture::descriptor(fixture::numbered(2));
    return bytes;
}

// Root's own file: a descriptor too, whose modem name would show in a list.
const std::string& secret() {
    static const std::string bytes = fixture::descriptor({{"RootSecret", "AT&S1", "ATS1"}});
    return bytes;
}

// The descriptor the other user puts in place of the run's.
const std::string& planted() {
    static const std::string bytes = fixture::descriptor({{"Planted", "AT&P1", "ATP1"}});
    return bytes;
}

enum class Swapped { List, ListWithTwoNames, Descriptor, FolderOnTheWay };
enum class By { LinkToRootsFile, LinkToNothing, Fifo, OtherFile };

struct Pass {
    const char* what;
    Swapped swapped;
    const char* name;  // what the other user swaps, in the shared folder
    std::vector<std::string> arguments;
    const char* list;  // the list as the run is given it, from the shared folder
};

// The run's folder: shared/ (sticky, open to all) where the run works, and
// private/ (root's alone) with root's file modems.dat.
void prepare(const Workdir& dir, const Pass& pass) {
    const fs::path shared = dir.path() / "shared";
    const fs::path own = dir.path() / "private";
    fs::create_directory(shared);
    fs::create_directory(own);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(own.c_str(), 0700), 0);
    dir.write("private/modems.dat", secret());
    ASSERT_EQ(chmod((own / "modems.dat").c_str(), 0600), 0);
    dir.write("shared/zqmodem.dsc", descriptor());
    const auto give = [](const fs::path& file) { ASSERT_EQ(lchown(file.c_str(), Other, Other), 0); };
    if (pass.swapped == Swapped::Descriptor) {
        give(shared / "zqmodem.dsc");
    }
    if (pass.swapped == Swapped::FolderOnTheWay) {
        fs::create_directory(shared / "sub");
        give(shared / "sub");
    }
    const fs::path list = shared / pass.list;
    dir.write("shared/" + std::string(pass.list), OldList);
    give(list);
    if (pass.swapped == Swapped::ListWithTwoNames) {
        fs::create_hard_link(list, shared / "other.dat");
    }
}

// As the other user, in the shared folder: puts `by` in the place of `name`.
bool swap(const Workdir& dir, const char* name, By by, bool folder) {
    const fs::path shared = dir.path() / "shared";
    const std::string rootsfile = (dir.path() / "private" / (folder ? "" : "modems.dat")).string();
    const std::string nothing = (dir.path() / "private" / "made").string();
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(Other) != 0 || setuid(Other) != 0 || chdir(shared.c_str()) != 0) {
            _exit(1);
        }
        bool made = false;
        switch (by) {
            case By::LinkToRootsFile:
                made = symlink(rootsfile.c_str(), ".swap") == 0;
                break;
            case By::LinkToNothing:
                made = symlink(nothing.c_str(), ".swap") == 0;
                break;
            case By::Fifo:
                made = mkfifo(".swap", 0666) == 0;
                break;
            case By::OtherFile: {
                const std::string& bytes = folder ? OldList : planted();
                const bool inner = folder && mkdir(".swap", 0755) == 0;
                const int file = open(inner ? ".swap/modems.dat" : ".swap", O_WRONLY | O_CREAT | O_EXCL, 0644);
                made = file >= 0 && write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
                close(file);
                break;
            }
        }
        // A folder cannot be renamed over one that holds files: it goes first.
        const bool gone = !folder || rename(name, ".gone") == 0;
        _exit(made && gone && rename(".swap", name) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The bytes of the regular file `name` in the folder `folder`, without
// following a link at its end; empty where there is none (a FIFO is not
// waited for).
std::string readat(int folder, const char* name) {
    const int file = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    std::string bytes;
    struct stat status = {};
    if (file >= 0 && fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
        char chunk[4096];
        for (ssize_t got = 0; (got = pread(file, chunk, sizeof chunk, static_cast<off_t>(bytes.size()))) > 0;) {
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
    }
    if (file >= 0) {
        close(file);
    }
    return bytes;
}

int faultablecalls(const Pass& pass) {
    const Workdir dir;
    prepare(dir, pass);
    fixture::Launch launch;
    launch.arguments = pass.arguments;
    launch.fault = "count";
    const fixture::Outcome outcome = Workdir::runin(dir.path() / "shared", launch);
    const std::string marker = "faultable calls: ";
    const std::size_t at = outcome.err.rfind(marker);
    EXPECT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
    return at == std::string::npos ? 0 : std::stoi(outcome.err.substr(at + marker.size()));
}

TEST(HoldAndSwap, AnotherUsersSwapAtAnyCallReachesNothingOfRoots) {
    fixture::Launch probe;
    probe.fault = "count";
    if (const std::string missing = fixture::unsupported(probe); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run beside another user's files in a sticky folder";
    }
    const std::vector<Pass> passes = {
        {"the list", Swapped::List, "modems.dat", {"-q"}, "modems.dat"},
        {"a list with two names, written in place", Swapped::ListWithTwoNames, "modems.dat", {"-q"}, "modems.dat"},
        {"the descriptor", Swapped::Descriptor, "zqmodem.dsc", {"-q"}, "modems.dat"},
        {"a folder on the way to the list", Swapped::FolderOnTheWay, "sub", {"-q", "-o", "sub/modems.dat"},
         "sub/modems.dat"},
    };
    const std::vector<std::pair<const char*, By>> swaps = {
        {"a link to root's file", By::LinkToRootsFile},
        {"a link to nothing yet", By::LinkToNothing},
        {"a FIFO", By::Fifo},
        {"another file", By::OtherFile},
    };
    const std::string list = fixture::modemlist(fixture::numbered(2));
    const std::string plantedlist = fixture::modemlist({{"Planted", "AT&P1", "ATP1"}});
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.what);
        const int calls = faultablecalls(pass);
        ASSERT_GT(calls, 4);
        for (int n = 1; n <= calls; ++n) {
            for (const auto& [what, by] : swaps) {
                SCOPED_TRACE("MODEMLIST_FAULT=" + std::to_string(n) + ":hold, swapped for " + what);
                const Workdir dir;
                prepare(dir, pass);
                const fs::path shared = dir.path() / "shared";
                const bool folder = pass.swapped == Swapped::FolderOnTheWay;
                // The list's folder and the list as the run was given them,
                // wherever the other user moves them.
                const int place = open((folder ? shared / "sub" : shared).c_str(), O_PATH | O_DIRECTORY);
                const int oldlist = open((shared / pass.list).c_str(), O_RDONLY);
                ASSERT_GE(place, 0);
                ASSERT_GE(oldlist, 0);
                fixture::Launch launch;
                launch.arguments = pass.arguments;
                launch.fault = std::to_string(n) + ":hold";
                launch.alarm = 30;  // a run that waits for a FIFO fails instead
                fixture::Running running = Workdir::startin(shared, launch);
                std::string before;
                if (running.held()) {
                    before = readat(AT_FDCWD, (shared / pass.list).c_str());
                    EXPECT_TRUE(swap(dir, pass.name, by, folder));
                    EXPECT_EQ(running.signal(SIGCONT), "");
                }
                const fixture::Outcome run = running.finish();
                EXPECT_TRUE(run.status == modemlist::StatusDone || run.status == modemlist::StatusFailure)
                    << run.status << run.err;
                // Root's file as it was, and nothing new beside it or above the shared folder.
                const fs::path rootsfile = dir.path() / "private" / "modems.dat";
                struct stat status = {};
                ASSERT_EQ(lstat(rootsfile.c_str(), &status), 0);
                EXPECT_EQ(fixture::readfile(rootsfile), secret());
                EXPECT_TRUE(S_ISREG(status.st_mode));
                EXPECT_EQ(status.st_mode & 07777, 0600U);
                EXPECT_EQ(status.st_uid, 0U);
                EXPECT_EQ(status.st_gid, 0U);
                EXPECT_EQ(fixture::entriesof(dir.path() / "private"), Names{"modems.dat"});
                EXPECT_EQ(dir.entries(), (Names{"private", "shared"}));
                // No byte of root's in any file the others may read.
                for (const auto& entry : fs::recursive_directory_iterator(shared)) {
                    if (!entry.is_symlink() && entry.is_regular_file()) {
                        EXPECT_EQ(fixture::readfile(entry.path()).find("RootSecret"), std::string::npos)
                            << entry.path();
                    }
                }
                if (run.status == modemlist::StatusDone) {
                    // Where the run was given the list: under its name now, in
                    // its folder or its file as they were, or already in place
                    // before the other user came.
                    const auto isnew = [&](const std::string& bytes) { return bytes == list || bytes == plantedlist; };
                    std::string inplace(list.size() + 1, '\0');
                    const ssize_t got = pread(oldlist, inplace.data(), inplace.size(), 0);
                    inplace.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
                    EXPECT_TRUE(isnew(readat(place, "modems.dat")) || isnew(readat(AT_FDCWD, (shared / pass.list).c_str())) ||
                                isnew(before) || isnew(inplace))
                        << run.err;
                }
                close(place);
                close(oldlist);
            }
        }
    }
}

}  // namespace
