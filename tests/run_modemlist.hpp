// Runs the built modemlist in a fresh temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// How to start the program; by default with standard input closed.
struct Launch {
    std::vector<std::string> arguments;
    // Bytes for standard input, through a pipe.
    std::optional<std::string> input;
    // A file for standard input, when no bytes are given.
    std::filesystem::path inputfile;
    // Standard output is a pipe that is closed before the program writes to it.
    bool outclosed = false;
    // Linux only: a file-size limit in bytes for the program (which ignores
    // SIGXFSZ itself, so that a write past the limit fails with EFBIG), a run
    // as the unprivileged user 65534 when the tests run as root, and the
    // umask the program starts with.
    long long filesizelimit = -1;
    bool unprivileged = false;
    int umask = 022;
};

class Running;

// A file name given as UTF-8, as the tests write every name.
std::filesystem::path utf8path(std::string_view name);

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

private:
    std::filesystem::path root_;
    std::filesystem::path folder_;
};

// A started run; finish() waits for its end. The handles are file
// descriptors and a process id, or on Windows the handles of the pipes and
// the process; -1 where there is none.
class Running {
public:
    using Handle = std::intptr_t;
    Running(Handle process, Handle in, Handle out, Handle err, std::string input, std::string mark = {});
    ~Running();
    Running(Running&& other) noexcept;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    Running& operator=(Running&&) = delete;

    Outcome finish();
#ifndef _WIN32
    void signal(int number) const;
#else
    // Ctrl-C, as Wine delivers it: SIGINT to the run's process, found by
    // the folder it runs in; `justbefore` runs once it is found.
    // False where that cannot be done.
    bool interrupt(const std::function<void()>& justbefore = {}) const;
#endif

private:
    Handle process_;
    Handle in_;
    Handle out_;
    Handle err_;
    std::string input_;
    std::string mark_;  // Windows: the folder the run was started in
};

#ifndef _WIN32
// Empty when the tests may run the program as user 65534, else why not.
std::string unprivilegedmissing();
#endif

// Texts the program shows.
inline constexpr std::string_view OpeningBanner = "\nParsing descriptor file...\nModem Number: ";
inline constexpr std::string_view ClosingText = "\n\nFinished creating output file. Excellent!\n";
inline constexpr std::string_view LimitWarning = "\nWarning: too many modems in DSC file!\n";

// A text as the console shows it: on Windows, where the console is written in
// text mode, each line feed that does not follow a CR becomes CR LF.
std::string shown(std::string_view text);

// The standard output of a completed run that converted `count` modems, as shown.
std::string completedconsole(int count);

}  // namespace fixture
