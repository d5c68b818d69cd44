// modems.dat is replaced whole by a finished run and kept as it was by a
// failed or interrupted one; links, devices and FIFOs are written where they
// lead.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

TEST(Replace, ListThatIsTheDescriptorIsRefusedAndBothStay) {
    const std::string descriptor = fixture::descriptor(numbered(3));
#ifdef _WIN32
    const bool links[] = {false};  // no symbolic links for a Windows user
#else
    const bool links[] = {true, false};
#endif
    for (const bool symbolic : links) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        Workdir dir;
        dir.write("zqmodem.dsc", descriptor);
        if (symbolic) {
            fs::create_symlink("zqmodem.dsc", dir.path() / "modems.dat");
        } else {
            fs::create_hard_link(dir.path() / "zqmodem.dsc", dir.path() / "modems.dat");
        }
        const auto outcome = dir.run();
        EXPECT_EQ(outcome.status, modemlist::StatusFailure);
        EXPECT_EQ(outcome.out, fixture::shown(fixture::OpeningBanner));
        EXPECT_EQ(outcome.err, fixture::shown("\nCannot write modems.dat: it is zqmodem.dsc itself\n"));
        EXPECT_EQ(dir.read("zqmodem.dsc"), descriptor);
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(dir.path() / "modems.dat")), symbolic);
        EXPECT_EQ(dir.entries(), Finished);
    }
}

// Every name of a file with other hard links sees the new list, and nothing
// of an old list that was longer.
TEST(Replace, ListWithASecondNameIsWrittenInPlace) {
    for (const std::string& old : {OldList, std::string(30000, 'o')}) {
        SCOPED_TRACE(old.size());
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
        dir.write("modems.dat", old);
        fs::create_hard_link(dir.path() / "modems.dat", dir.path() / "second.dat");
        EXPECT_EQ(dir.run().status, modemlist::StatusDone);
        EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist(numbered(2)));
        EXPECT_EQ(dir.read("second.dat"), fixture::modemlist(numbered(2)));
        EXPECT_EQ(dir.entries(), (Names{"modems.dat", "second.dat", "zqmodem.dsc"}));
    }
}

// A reader of modems.dat sees the old list or a whole new one at every
// moment while the runs go on, from before they have their descriptor until
// the last has ended. The first run is let finish while the others still
// wait for their descriptors, so that the reader surely meets the new list
// in the middle of the runs, and then the others go on all at once.
TEST(Replace, RunsAtOnceInOneFolderEachLeaveAWholeList) {
    Workdir dir;
    dir.write("modems.dat", OldList);
    const std::string list = fixture::modemlist(numbered(300));
    // Each run waits for its descriptor on standard input, which it gets
    // only once its outcome is asked for.
    fixture::Launch launch;
    launch.arguments = {"-q", "-i", "-"};
    launch.input = fixture::descriptor(numbered(300));
    constexpr int Runs = 8;
    std::vector<fixture::Running> runs;
    runs.reserve(Runs);
    for (int i = 0; i < Runs; ++i) {
        runs.push_back(dir.start(launch));
    }
    int old = 0;
    int whole = 0;
    int faults = 0;
    const auto look = [&] {
        std::ifstream stream(dir.path() / "modems.dat", std::ios::binary);
        const std::string seen{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
#ifdef _WIN32
        if (!stream.is_open()) {
            return;  // a file may not be opened for a moment while it is replaced
        }
#endif
        old += stream.is_open() && seen == OldList ? 1 : 0;
        whole += stream.is_open() && seen == list ? 1 : 0;
        faults += !stream.is_open() || (seen != OldList && seen != list) ? 1 : 0;
    };
    look();
    EXPECT_EQ(old, 1) << "the list changed before any run had its descriptor";
    std::vector<fixture::Outcome> outcomes(Runs);
    outcomes[0] = runs[0].finish();
    look();
    EXPECT_EQ(whole, 1) << "the first run that ended left no new list";
    std::atomic<int> ended = 1;
    std::vector<std::thread> waiters;
    waiters.reserve(Runs - 1);
    for (int i = 1; i < Runs; ++i) {
        waiters.emplace_back([&, i] {
            outcomes[i] = runs[i].finish();
            ++ended;
        });
    }
    while (ended < Runs) {
        look();
    }
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    for (const fixture::Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
    }
    EXPECT_EQ(faults, 0) << "readings of a missing or partial list";
    EXPECT_EQ(dir.read("modems.dat"), list);
    EXPECT_EQ(dir.entries(), Names{"modems.dat"});
}

#ifdef _WIN32
TEST(Replace, ReadOnlyListIsRefusedAndKept) {
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
    dir.write("modems.dat", OldList);
    fs::permissions(dir.path() / "modems.dat", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // The program honours the read-only attribute itself, even where the
    // system would let the file be written (Wine run by root).
    const auto outcome = dir.run();
    EXPECT_EQ(outcome.status, modemlist::StatusFailure);
    EXPECT_EQ(outcome.err, fixture::shown("Cannot open output file modems.dat for writing\nIs it Read-Only?\n"));
    EXPECT_EQ(dir.read("modems.dat"), OldList);
    EXPECT_EQ(dir.entries(), Finished);
    fs::permissions(dir.path() / "modems.dat", fs::perms::owner_write, fs::perm_options::add);
}
#else
// Linux only from here: file-size limits, signals, symbolic links, FIFOs,
// permission bits and users.

fs::perms mode(const fs::path& file) { return fs::status(file).permissions(); }

// A limit on the size of the files the program may write makes its writes
// fail at that point of the list, or at the sync and close behind them.
TEST(Replace, WriteFailureAnywhereKeepsTheOldState) {
    const std::string descriptor = fixture::descriptor(numbered(300));
    const std::string list = fixture::modemlist(numbered(300));
    for (const bool old : {true, false}) {
        for (const long long limit :
             {0LL, 1LL, 100LL, 4095LL, 4096LL, 4097LL, static_cast<long long>(list.size() / 2),
              static_cast<long long>(list.size() - 1)}) {
            SCOPED_TRACE(std::to_string(limit) + (old ? " with an old list" : " without"));
            Workdir dir;
            dir.write("zqmodem.dsc", descriptor);
            if (old) {
                dir.write("modems.dat", OldList);
            }
            fixture::Launch launch;
            launch.filesizelimit = limit;
            const auto outcome = dir.run(launch);
            EXPECT_EQ(outcome.status, modemlist::StatusFailure);
            EXPECT_EQ(outcome.err, "\nCannot write modems.dat: File too large\n");
            EXPECT_EQ(outcome.out.find("Finished"), std::string::npos);
            EXPECT_EQ(dir.entries(), old ? Finished : Names{"zqmodem.dsc"});
            if (old) {
                EXPECT_EQ(dir.read("modems.dat"), OldList);
            }
        }
    }
    // The whole list fits the limit exactly.
    Workdir dir;
    dir.write("zqmodem.dsc", descriptor);
    fixture::Launch launch;
    launch.filesizelimit = static_cast<long long>(list.size());
    EXPECT_EQ(dir.run(launch).status, modemlist::StatusDone);
    EXPECT_EQ(dir.read("modems.dat"), list);
}

// The descriptor comes through a FIFO: the run is stopped while it waits for
// the second record, with the new list already begun beside the old one.
TEST(Replace, InterruptedRunKeepsTheOldList) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        Workdir dir;
        ASSERT_EQ(mkfifo((dir.path() / "zqmodem.dsc").c_str(), 0600), 0);
        dir.write("modems.dat", OldList);
        auto running = dir.start({});
        const int feed = open((dir.path() / "zqmodem.dsc").c_str(), O_WRONLY);
        ASSERT_GE(feed, 0);
        const std::string record = fixture::record("First", "AT&C1", "ATX1");
        ASSERT_EQ(write(feed, record.data(), record.size()), static_cast<ssize_t>(record.size()));
        ASSERT_TRUE(fixture::waitfor([&] { return dir.entries().size() >= 3; })) << "no new list was begun";
        EXPECT_EQ(running.signal(number), "");
        const auto outcome = running.finish();
        close(feed);
        EXPECT_EQ(outcome.status, 128 + number);
        EXPECT_EQ(dir.entries(), Finished);
        EXPECT_EQ(dir.read("modems.dat"), OldList);
    }
}

TEST(Replace, LinkToAListElsewhereKeepsTheLinkAndReplacesItsTarget) {
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
    const fs::path elsewhere = dir.path().parent_path() / "elsewhere";
    fs::create_directory(elsewhere);
    {
        std::ofstream(elsewhere / "list.dat", std::ios::binary) << OldList;
    }
    fs::permissions(elsewhere / "list.dat", fs::perms(0640));
    fs::create_symlink("../elsewhere/list.dat", dir.path() / "modems.dat");
    const auto outcome = dir.run();
    EXPECT_EQ(outcome.status, modemlist::StatusDone);
    EXPECT_EQ(fs::read_symlink(dir.path() / "modems.dat"), "../elsewhere/list.dat");
    EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist(numbered(2)));
    EXPECT_EQ(mode(elsewhere / "list.dat"), fs::perms(0640));
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
    EXPECT_EQ(dir.entries(), Finished);
}

// A link that leads nowhere yet: the file it names is made, and the link stays.
TEST(Replace, LinkToNothingYetIsWrittenInPlace) {
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
    fs::create_symlink("made.dat", dir.path() / "modems.dat");
    const auto outcome = dir.run({"-q"});
    EXPECT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(fs::read_symlink(dir.path() / "modems.dat"), "made.dat");
    EXPECT_EQ(dir.read("made.dat"), fixture::modemlist(numbered(2)));
    EXPECT_EQ(dir.entries(), (Names{"made.dat", "modems.dat", "zqmodem.dsc"}));
}

TEST(Replace, FifoAsTheListIsWrittenInPlace) {
    Workdir dir;
    dir.write("zqmodem.dsc", fixture::descriptor(numbered(3)));
    ASSERT_EQ(mkfifo((dir.path() / "modems.dat").c_str(), 0600), 0);
    auto running = dir.start({});
    std::string received;
    {
        std::ifstream fifo(dir.path() / "modems.dat", std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(fifo), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(running.finish().status, modemlist::StatusDone);
    EXPECT_EQ(received, fixture::modemlist(numbered(3)));
    EXPECT_TRUE(fs::is_fifo(dir.path() / "modems.dat"));
    EXPECT_EQ(dir.entries(), Finished);
}

TEST(Replace, ModeOfAnExistingListIsKeptAndANewListGetsTheUsualOne) {
    struct Case {
        int existing;  // -1: no old list
        int umask;
        fs::perms expected;
    };
    // The set-group-ID and sticky bits too (which a write by the runner
    // does not clear, as it clears set-user-ID).
    for (const Case c : {Case{0640, 022, fs::perms(0640)}, Case{0604, 077, fs::perms(0604)},
                         Case{02644, 022, fs::perms(02644)}, Case{01644, 022, fs::perms(01644)},
                         Case{-1, 022, fs::perms(0644)}, Case{-1, 027, fs::perms(0640)},
                         Case{-1, 002, fs::perms(0664)}}) {
        SCOPED_TRACE(c.existing);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(1)));
        if (c.existing >= 0) {
            dir.write("modems.dat", OldList);
            fs::permissions(dir.path() / "modems.dat", fs::perms(c.existing));
        }
        fixture::Launch launch;
        launch.umask = c.umask;
        EXPECT_EQ(dir.run(launch).status, modemlist::StatusDone);
        EXPECT_EQ(mode(dir.path() / "modems.dat"), c.expected);
        EXPECT_EQ(dir.read("modems.dat"), fixture::modemlist(numbered(1)));
    }
}

// Permission bits do not bite root, so these run as user 65534.
TEST(Replace, UnprivilegedRunsKeepWhatTheyMayNotReplace) {
    fixture::Launch launch;
    launch.unprivileged = true;
    if (const std::string missing = fixture::unsupported(launch); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    struct Case {
        const char* name;
        unsigned foldermode;
        int listmode;  // -1: no old list
        int status;
        bool replaced;  // the new list is in place
    };
    const std::vector<Case> cases = {
        {"read-only list", 0777, 0444, modemlist::StatusFailure, false},
        {"write-only list", 0777, 0222, modemlist::StatusDone, true},
        {"folder refuses new files, list writable", 0555, 0666, modemlist::StatusDone, true},
        {"folder refuses new files, no list", 0555, -1, modemlist::StatusFailure, false},
        // The rename is made, but the folder cannot be opened to sync it.
        {"folder may be written but not read", 0333, 0666, modemlist::StatusFailure, true},
    };
    const std::string refused = "Cannot open output file modems.dat for writing\nIs it Read-Only?\n";
    const std::string unsynced = "\nCannot sync the folder of modems.dat: Permission denied\n"
                                 "The new list is in place, but may not survive a crash\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workdir dir;
        dir.write("zqmodem.dsc", fixture::descriptor(numbered(2)));
        const bool oldlist = c.listmode >= 0;
        if (oldlist) {
            // The runner's own list.
            dir.write("modems.dat", OldList);
            fs::permissions(dir.path() / "modems.dat", fs::perms(c.listmode));
            if (geteuid() == 0) {
                ASSERT_EQ(chown((dir.path() / "modems.dat").c_str(), 65534, 65534), 0);
            }
        }
        fs::permissions(dir.path(), fs::perms(c.foldermode));
        const auto outcome = dir.run(launch);
        fs::permissions(dir.path(), fs::perms(0777));  // so that this test may look
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.status == modemlist::StatusDone ? "" : c.replaced ? unsynced : refused);
        EXPECT_EQ(dir.entries(), oldlist ? Finished : Names{"zqmodem.dsc"});
        if (oldlist) {
            EXPECT_EQ(mode(dir.path() / "modems.dat"), fs::perms(c.listmode));
            // Readable for the look, whoever runs the tests.
            fs::permissions(dir.path() / "modems.dat", fs::perms::owner_read, fs::perm_options::add);
            EXPECT_EQ(dir.read("modems.dat"), c.replaced ? fixture::modemlist(numbered(2)) : OldList);
        }
    }
}

#endif

}  // namespace
