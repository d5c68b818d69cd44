// Runs a program other than modemlist (strace, mount, mkfs.ext4) for the
// Linux-only tests, with its outputs caught as for modemlist's runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_modemlist.hpp"

namespace fixture {

// The status of a command that could not be started: the shell's.
inline constexpr int NotFound = 127;

// Runs `words` (the first looked up in PATH) in `folder`, standard input closed.
inline Outcome command(const std::vector<std::string>& words, const std::filesystem::path& folder = ".") {
    std::vector<char*> argv;
    std::vector<std::string> copies = words;
    argv.reserve(copies.size() + 1);
    for (std::string& word : copies) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    const pid_t child = fork();
    if (child == 0) {
        const int none = open("/dev/null", O_RDONLY);
        if (none < 0 || dup2(none, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(NotFound);
        }
        execvp(argv[0], argv.data());
        _exit(NotFound);
    }
    close(out[1]);
    close(err[1]);
    if (child < 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot run " + words.front());
    }
    return Running(child, -1, out[0], err[0], "").finish();
}

}  // namespace fixture
