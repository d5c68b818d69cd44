// The record reader on streams that a file on disk cannot give: a read that
// fails partway, a pipe that gives a record in two pieces, and a terminal
// that must show the count as it goes.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "driver/driver.hpp"
#include "record_builder.hpp"
#include "run_modemlist.hpp"
#include "tables.hpp"

namespace {

namespace fs = std::filesystem;

// Gives the bytes it holds, then fails with EIO.
struct FailingSource {
    std::string bytes;
    std::size_t position = 0;
};

ssize_t readfailing(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<FailingSource*>(cookie);
    if (source->position == source->bytes.size()) {
        errno = EIO;
        return -1;
    }
    const std::size_t count = std::min(size, source->bytes.size() - source->position);
    std::copy_n(source->bytes.data() + source->position, count, buffer);
    source->position += count;
    return static_cast<ssize_t>(count);
}

// The files are looked at and opened as a run does it, in a folder with an old list;
// then the descriptor's stream is swapped for one that fails.
TEST(Reader, ReadFailureIsReportedAndKeepsTheOldList) {
    const std::string descriptor = fixture::descriptor({{"One", "AT&C1", "ATX1"}, {"Two", "AT&C2", "ATX2"}});
    const fs::path before = fs::current_path();
    // Cut inside a skipped field, at a record boundary and inside a text field.
    for (std::size_t served : {500u, 1150u, 1170u}) {
        SCOPED_TRACE(served);
        fixture::Workdir dir;
        dir.write("zqmodem.dsc", descriptor);
        dir.write("modems.dat", "old list");
        fs::current_path(dir.path());
        modemlist::resettables();
        modemlist::looklist(modemlist::filename[1]);
        modemlist::lookdescriptor(modemlist::filename[0]);
        modemlist::openfiles(2);
        FailingSource source{descriptor.substr(0, served)};
        cookie_io_functions_t functions{};
        functions.read = readfailing;
        std::fclose(modemlist::infile[0].file);
        modemlist::infile[0] = {};
        modemlist::infile[0].file = fopencookie(&source, "r", functions);
        try {
            modemlist::DSCtoTXTconversion();
            ADD_FAILURE() << "the failed read went unnoticed";
        } catch (const modemlist::FileFailure& failure) {
            EXPECT_STREQ(failure.what(), "\nCannot read zqmodem.dsc: Input/output error\n");
        }
        modemlist::abandonfiles();
        modemlist::resettables();
        fs::current_path(before);
        EXPECT_EQ(dir.read("modems.dat"), "old list");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"modems.dat", "zqmodem.dsc"}));
    }
}

// A record through a pipe in two pieces, cut at each place near the codes
// that the list leaves out in each text field: the field that the cut
// splits is read as it comes, and keeps and drops the same codes as a whole one.
TEST(Reader, RecordInTwoPiecesGivesWhatAWholeOneGives) {
    const std::string record = fixture::record("Mo\x01\x87" "de\xc1m", "AT\x01\x87\xc1X&C1", "AT\x05X\x93\xd2" "4");
    const std::string list = fixture::modemlist({{"Modem", "ATX&C1", "ATX4"}});
    for (const std::size_t field : {fixture::NameOffset, fixture::ResetOffset, fixture::InitOffset}) {
        for (std::size_t place = 1; place <= 7; ++place) {
            const std::size_t cut = field + place;
            SCOPED_TRACE(cut);
            fixture::Workdir dir;
            const fs::path fifo = dir.path() / "zqmodem.dsc";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            auto running = dir.start({});
            const int feed = open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(feed, 0);
            ASSERT_EQ(write(feed, record.data(), cut), static_cast<ssize_t>(cut));
            // The second piece only once the run has taken the first.
            EXPECT_TRUE(fixture::waitfor([feed] {
                int waiting = -1;
                return ioctl(feed, FIONREAD, &waiting) == 0 && waiting == 0;
            }));
            const std::size_t rest = record.size() - cut;
            ASSERT_EQ(write(feed, record.data() + cut, rest), static_cast<ssize_t>(rest));
            close(feed);
            EXPECT_EQ(running.finish().status, 0);
            EXPECT_EQ(dir.read("modems.dat"), list);
        }
    }
}

std::string readuntil(int terminal, const std::string& wanted, std::string& seen) {
    while (seen.find(wanted) == std::string::npos) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0) {
            std::string complaint = "timed out waiting for \"" + wanted;
            complaint += "\", saw \"";
            complaint += seen;
            return complaint + '"';
        }
        char chunk[256];
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got <= 0) {
            return "terminal closed before \"" + wanted + "\"";
        }
        seen.append(chunk, static_cast<std::size_t>(got));
    }
    return "";
}

// The descriptor is a pipe fed one record at a time: each number must reach
// the terminal while the program waits for the next record.
TEST(Console, TerminalShowsEachNumberWhileTheRunGoesOn) {
    fixture::Workdir dir;
    const std::string pipe = (dir.path() / "zqmodem.dsc").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 || ptsname(terminal) == nullptr ||
        access(ptsname(terminal), R_OK | W_OK) != 0) {
        const int error = errno;
        if (terminal >= 0) {
            close(terminal);
        }
        GTEST_SKIP() << "no pseudo-terminal can be opened here (is /dev/pts mounted?): " << std::strerror(error);
    }
    const std::string side = ptsname(terminal);

    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int console = open(side.c_str(), O_RDWR);
        const int none = open("/dev/null", O_RDWR);
        if (console < 0 || none < 0 || dup2(none, 0) < 0 || dup2(console, 1) < 0 || dup2(none, 2) < 0 ||
            chdir(dir.path().c_str()) != 0) {
            _exit(127);
        }
        execl(MODEMLIST_EXE, MODEMLIST_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    const int feed = open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    std::string seen;
    for (int k = 1; k <= 3; ++k) {
        const std::string record = fixture::record("Modem", "AT&C1", "ATX4");
        ASSERT_EQ(write(feed, record.data(), record.size()), static_cast<ssize_t>(record.size()));
        EXPECT_EQ(readuntil(terminal, "Number: " + std::string(k == 1 ? "1 " : k == 2 ? "1 2 " : "1 2 3 "), seen), "");
    }
    close(feed);
    EXPECT_EQ(readuntil(terminal, "Excellent!", seen), "");
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dir.read("modems.dat").substr(0, 11), "Modem=Modem");
}

}  // namespace
