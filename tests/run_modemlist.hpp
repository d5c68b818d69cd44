// Runs the built modemlist in a fresh temporary folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended the run
    std::string out;
    std::string err;
};

// How to start the program; by default with /dev/null as standard input.
struct Launch {
    std::vector<std::string> arguments;
    // Bytes for standard input, through a pipe.
    std::optional<std::string> input;
    // A file for standard input, when no bytes are given.
    std::filesystem::path inputfile;
    // Standard output is a pipe that is closed before the program writes to it.
    bool outclosed = false;
    // Not on every platform, see unsupported(): a file-size limit in bytes for
    // the program (which ignores SIGXFSZ itself, so that a write past the
    // limit fails with EFBIG), a run as the unprivileged user 65534 when the
    // tests run as root, and the umask the program starts with (else 022).
    std::optional<long long> filesizelimit;
    bool unprivileged = false;
    std::optional<int> umask;
    // Not on every platform either: supplementary groups for the run as user
    // 65534; standard output and error closed at start, and standard input
    // too where the launch gives it none; standard output appended to a
    // file, as `>>` does; a terminal as standard input, and the controlling
    // terminal of the run; signals ignored at start, as nohup and a shell's
    // background jobs do.
    std::vector<unsigned> groups;
    // Another program to run instead, with its first words (looked up in
    // PATH), for the tests that run modemlist under a tool such as strace.
    std::vector<std::string> program;
    bool standardclosed = false;
    std::filesystem::path appendoutput;
    bool terminalinput = false;
    // Not on every platform either: descriptors set up last, as a shell's
    // redirections set them (3>>log, 1<>modems.dat, <&-): `number` opened on
    // `file` with the open() `flags`, or closed where `file` is empty.
    struct Redirection {
        int number;
        std::filesystem::path file;
        int flags = 0;
    };
    std::vector<Redirection> redirections;
    std::vector<int> ignoredsignals;
    // Signals blocked at start, as a parent may leave them blocked.
    std::vector<int> blockedsignals;
    // Runs modemlist-faults, the test build with a fault seam, with
    // MODEMLIST_FAULT set to this ("3:EIO", "count").
    std::optional<std::string> fault;
    // Not on every platform either: an alarm (SIGALRM) after this many
    // seconds, which ends a faulty run that would wait for ever (for a
    // FIFO that no one opens) with a status no test takes.
    std::optional<unsigned> alarm;
};

// Empty when this platform can start the program as `launch` asks, else why
// not; a test skips then, and start() refuses such a launch.
std::string unsupported(const Launch& launch);

class Running;

// Under Wine: starts a program of the machine Wine runs on; false when it
// cannot be started. Wine does not wait for such a program, nor tell its
// status.
bool rununix(const std::vector<std::string>& words);

// A file name given as UTF-8, as the tests write every name.
std::filesystem::path utf8path(std::string_view name);
// The bytes of `file`; empty where it cannot be read.
std::string readfile(const std::filesystem::path& file);
// The names in `folder`, as UTF-8.
std::set<std::string> entriesof(const std::filesystem::path& folder);
// Asks `done` every 10 ms until it says yes; false after a minute, which
// only a run that never gets there takes, however busy the machine.
bool waitfor(const std::function<bool()>& done);

class Workdir {
public:
    Workdir();
    ~Workdir();
    Workdir(const Workdir&) = delete;
    Workdir& operator=(const Workdir&) = delete;

    // The folder the program runs in.
    const std::filesystem::path& path() const { return folder_; }
    void write(const std::string& name, std::string_view bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names in the folder.
    std::set<std::string> entries() const;

    Outcome run(const std::vector<std::string>& arguments = {}) const;
    Outcome run(const Launch& launch) const;
    // Starts the program here without waiting for it.
    Running start(const Launch& launch) const;
    // Runs as `launch` asks in another folder.
    static Outcome runin(const std::filesystem::path& folder, const Launch& launch);
    // Starts the program as `launch` asks in another folder, without waiting.
    static Running startin(const std::filesystem::path& folder, const Launch& launch);

private:
    std::filesystem::path root_;
    std::filesystem::path folder_;
};

// A started run; finish() waits for its end. One left unfinished is ended.
class Running {
public:
    ~Running();
    Running(Running&& other) noexcept;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    Running& operator=(Running&&) = delete;

    Outcome finish();
    // Waits until the run has stopped itself where the fault seam holds it
    // (MODEMLIST_FAULT=N:hold); false where it ended first, or cannot be held
    // here. signal(SIGCONT) lets it go on.
    bool held();
    // Sends the signal `number`; empty, or why it cannot be sent here.
    [[nodiscard]] std::string signal(int number) const;
    // The system's number for the run's process.
    [[nodiscard]] long id() const;
    // Ctrl-C: SIGINT to the run (under Wine to the process of the machine
    // that runs it, found by the folder it runs in); `justbefore` runs once
    // it is found. False where that cannot be done.
    bool interrupt(const std::function<void()>& justbefore = {}) const;

private:
    friend class Workdir;
    // The process and its pipes, as each platform holds them.
    struct Process;
    // Starts the program in `folder`.
    Running(const std::filesystem::path& folder, const Launch& launch);

    std::unique_ptr<Process> process_;
};

// The names in a folder, and those a finished run leaves in its own.
using Names = std::set<std::string>;
inline const Names Finished = {"modems.dat", "zqmodem.dsc"};
// A list as an earlier run left it, to be kept or replaced.
inline const std::string OldList = "Modem=Old\r\nReset=ATZ\r\nInit=AT";

// Texts the program shows.
inline constexpr std::string_view OpeningBanner = "\nParsing descriptor file...\nModem Number: ";
inline constexpr std::string_view ClosingText = "\n\nFinished creating output file. Excellent!\n";
inline constexpr std::string_view LimitWarning = "\nWarning: too many modems in DSC file!\n";

// How the console ends a line the program ends with a bare line feed: CR LF
// on Windows, whose console is written in text mode.
extern const std::string_view ConsoleLineEnd;

// A text as the console shows it.
std::string shown(std::string_view text);

// The standard output of a completed run that converted `count` modems, as shown.
std::string completedconsole(int count);

}  // namespace fixture
