// Runs a program other than modemlist (strace, mount, mkfs.ext4) for the
// Linux-only tests, with its outputs caught as for modemlist's runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run_modemlist.hpp"

namespace fixture {

// The status of a command that could not be found: the shell's.
inline constexpr int NotFound = 127;

// Runs `words` (the first looked up in PATH) in `folder`, standard input closed.
inline Outcome command(const std::vector<std::string>& words, const std::filesystem::path& folder = ".") {
    Launch launch;
    launch.program = words;
    return Workdir::runin(folder, launch);
}

}  // namespace fixture
