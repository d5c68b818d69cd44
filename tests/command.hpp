// Runs a program other than modemlist (strace, mount, mkfs.ext4) for the
// Linux-only tests, with its outputs caught as for modemlist's runs.
#pragma once

#include <sys/xattr.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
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

// Why strace cannot trace the program here, or empty.
inline std::string stracemissing() {
    const auto probe = command({"strace", "-qq", "-o", "/dev/null", "true"});
    if (probe.status == NotFound) {
        return "strace is not installed (Debian: strace)";
    }
    if (probe.status != 0) {
        return "strace cannot trace here (ptrace refused?): " + probe.err;
    }
    return {};
}

// Runs modemlist with `arguments` in `dir` under strace with `options`.
inline Outcome traced(const Workdir& dir, const std::vector<std::string>& options,
                      const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> words = {"strace", "-f", "-qq"};
    // LeakSanitizer cannot work under a tracer; other builds ignore the variable.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    words.insert(words.end(),
                 {"-E", "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0"});
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {"--", MODEMLIST_EXE});
    words.insert(words.end(), arguments.begin(), arguments.end());
    return command(words, dir.path());
}

// The names of the extended attributes of `file`, an ACL among them.
inline std::set<std::string> attributenames(const std::filesystem::path& file) {
    char names[4096];
    const ssize_t length = listxattr(file.c_str(), names, sizeof names);
    std::set<std::string> found;
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        found.insert(names + at);
    }
    return found;
}

}  // namespace fixture
