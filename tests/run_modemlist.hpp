// Runs the built modemlist in a fresh temporary folder.
#pragma once

#include <filesystem>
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
    // A file-size limit in bytes for the program; the program ignores SIGXFSZ
    // itself, so that a write past the limit fails with EFBIG.
    long long filesizelimit = -1;
    // Run as the unprivileged user 65534 when the tests run as root.
    bool unprivileged = false;
    // The umask the program starts with.
    int umask = 022;
};

class Running;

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

// A started run; finish() waits for its end.
class Running {
public:
    Running(int pid, int in, int out, int err, std::string input);
    ~Running();
    Running(Running&& other) noexcept;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    Running& operator=(Running&&) = delete;

    void signal(int number) const;
    Outcome finish();

private:
    int pid_;
    int in_;
    int out_;
    int err_;
    std::string input_;
};

// Empty when the tests may run the program as user 65534, else why not.
std::string unprivilegedmissing();

// Texts the program shows.
inline constexpr std::string_view OpeningBanner = "\nParsing descriptor file...\nModem Number: ";
inline constexpr std::string_view ClosingText = "\n\nFinished creating output file. Excellent!\n";
inline constexpr std::string_view LimitWarning = "\nWarning: too many modems in DSC file!\n";

// The standard output of a completed run that converted `count` modems.
std::string completedconsole(int count);

}  // namespace fixture
