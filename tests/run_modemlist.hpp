// Runs the built modemlist in a fresh temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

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

    // Runs modemlist here with the arguments, standard input closed.
    Outcome run(const std::vector<std::string>& arguments = {}) const;

private:
    std::filesystem::path root_;
    std::filesystem::path folder_;
};

// Texts the program shows.
inline constexpr std::string_view OpeningBanner = "\nParsing descriptor file...\nModem Number: ";
inline constexpr std::string_view ClosingText = "\n\nFinished creating output file. Excellent!\n";
inline constexpr std::string_view LimitWarning = "\nWarning: too many modems in DSC file!\n";

// The standard output of a completed run that converted `count` modems.
std::string completedconsole(int count);

}  // namespace fixture
