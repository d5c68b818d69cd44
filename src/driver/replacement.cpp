// The list is written beside the old one under a new name and renamed over it
// once it is whole, so that a failed or interrupted run keeps the old list.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "driver/driver.hpp"
#include "platform/platform.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

namespace fs = std::filesystem;

constexpr int NameAttempts = 100;

// Where the finished list goes: the list, or the file its link points to;
// empty while no unfinished file waits to take its place.
fs::path listtarget;

// Opens a new file beside `listtarget` for the list; nullptr when the folder
// refuses one.
std::FILE* openbeside() {
    std::random_device entropy;
    std::uniform_int_distribution<unsigned long long> any;
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".modemlist-unfinished-%016llx", any(entropy));
        fs::path name = listtarget;
        name += suffix;
        if (std::FILE* list = platform::createunfinished(name, listtarget)) {
            return list;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

std::FILE* openlist(const char* name, std::FILE* input) {
    const bool tostandard = std::string_view(name) == StandardStream;
    if (tostandard ? platform::samefile(input, stdout) : platform::samefile(input, platform::filepath(name))) {
        const std::string reason = formatted(SameFileFailure, shownname(0));
        throw FileFailure(formatted(WriteFailure, shownname(1), reason.c_str()));
    }
    if (tostandard) {
        platform::binarymode(stdout);
        return stdout;
    }
    const platform::ListPlan plan = platform::planlist(name);
    if (plan.kind == platform::ListPlan::ReadOnly) {
        throw FileFailure(formatted(WriteOpenFailure, name));
    }
    if (plan.kind == platform::ListPlan::Replace) {
        listtarget = plan.target;
        if (std::FILE* list = openbeside()) {
            return list;
        }
        listtarget.clear();
    }
    std::FILE* list = platform::openfile(name, "wb");
    if (list == nullptr) {
        throw FileFailure(formatted(WriteOpenFailure, name));
    }
    return list;
}

bool finishlist(std::FILE* list) {
    const bool written = std::fflush(list) == 0 && std::ferror(list) == 0 && platform::syncfile(list);
    const int error = errno;
    const bool closed = std::fclose(list) == 0;
    if (!written) {
        errno = error;
    }
    return written && closed;
}

void replacelist() {
    if (listtarget.empty()) {
        return;  // written in place
    }
    const std::error_code error = platform::replacewithunfinished(listtarget);
    if (error) {
        throw FileFailure(formatted(WriteFailure, shownname(fl), error.message().c_str()));
    }
    listtarget.clear();
}

void discardunfinished() {
    platform::removeunfinished();
    listtarget.clear();
}

}  // namespace modemlist
