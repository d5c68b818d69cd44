// The list is written beside the old one under a new name and renamed over it
// once it is whole, so that a failed or interrupted run keeps the old list.
// Which lists are written in place instead is decided before anything is
// written; a list that cannot be replaced safely is a failure.
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Where the finished list goes: the list, or the file its link leads to;
// empty while no unfinished file waits to take its place.
fs::path listtarget;

// The refusal's text, with the system's reason on a line of its own.
[[noreturn]] void failedopen(int error) {
    throw FileFailure(formatted(WriteOpenFailure, shownname(1).c_str()) + std::strerror(error) + "\n");
}

// Makes the new list beside `listtarget`, under a name of its own that fits
// in any folder, with what the old list carries.
std::FILE* openbeside() {
    std::random_device entropy;
    std::uniform_int_distribution<unsigned long long> any;
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string name = formatted(UnfinishedName, any(entropy));
        std::FILE* list = platform::createunfinished(listtarget, name.c_str());
        if (list == nullptr && errno == EEXIST) {
            continue;
        }
        if (list == nullptr) {
            failedopen(errno);
        }
        if (!platform::copyaccess(list, listtarget)) {
            const int error = errno;
            std::fclose(list);
            platform::removeunfinished();
            failedopen(error);
        }
        return list;
    }
    failedopen(EEXIST);
}

}  // namespace

std::FILE* standardlist(const char* name) {
    if (std::string_view(name) == StandardStream) {
        return stdout;
    }
    for (std::FILE* stream : {stdout, stderr}) {
        const platform::Sameness same = platform::samefile(stream, name);
        if (same == platform::Sameness::Unknown) {
            const std::string reason =
                formatted(UnknownSameFileFailure, stream == stdout ? StandardOutputName : StandardErrorName);
            throw FileFailure(formatted(WriteFailure, shownname(1).c_str(), reason.c_str()));
        }
        if (same == platform::Sameness::Same) {
            return stream;
        }
    }
    return nullptr;
}

std::FILE* openlist(const char* name, std::FILE* input) {
    std::FILE* standard = standardlist(name);
    // Reading and writing one file would overwrite what is still to be read;
    // only a device such as a terminal keeps the two apart.
    const platform::Sameness sameasinput =
        standard != nullptr ? platform::samefile(input, standard) : platform::samefile(input, name);
    if (sameasinput != platform::Sameness::Different && !platform::ischaracterdevice(input)) {
        const char* format = sameasinput == platform::Sameness::Same ? SameFileFailure : UnknownSameFileFailure;
        const std::string reason = formatted(format, shownname(0).c_str());
        throw FileFailure(formatted(WriteFailure, shownname(1).c_str(), reason.c_str()));
    }
    if (standard != nullptr) {
        platform::binarymode(standard);
        return standard;
    }
    const platform::ListPlan plan = platform::planlist(name);
    switch (plan.way) {
        case platform::ListPlan::Replace:
            listtarget = plan.target;
            return openbeside();
        case platform::ListPlan::InPlace:
            break;
        case platform::ListPlan::ReadOnly:
            throw FileFailure(formatted(WriteOpenFailure, shownname(1).c_str()));
        case platform::ListPlan::Failed:
            failedopen(plan.error);
    }
    std::FILE* list = platform::openfile(name, "wb");
    if (list == nullptr) {
        const bool refused = errno == EACCES || errno == EPERM || errno == EROFS;
        if (refused) {
            throw FileFailure(formatted(WriteOpenFailure, shownname(1).c_str()));
        }
        failedopen(errno);
    }
    return list;
}

std::error_code finishlist(std::FILE* list) {
    std::error_code error = platform::flushstream(list);
    if (!error && !platform::syncfile(list)) {
        error = {errno, std::generic_category()};
    }
    // The standard streams stay open for the messages that follow.
    if (list != stdout && list != stderr) {
        const std::error_code closed = platform::closestream(list);
        error = error ? error : closed;
    }
    return error;
}

void replacelist() {
    if (listtarget.empty()) {
        return;  // written in place
    }
    const std::error_code error = platform::replacewithunfinished(listtarget);
    if (error) {
        throw FileFailure(formatted(WriteFailure, shownname(fl).c_str(), error.message().c_str()));
    }
    listtarget.clear();
}

void discardunfinished() {
    platform::removeunfinished();
    listtarget.clear();
}

}  // namespace modemlist
