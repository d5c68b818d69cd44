// The list is written beside the old one under a new name and renamed over it
// once it is whole, so that a failed or interrupted run keeps the old list.
// Which lists are written in place instead is decided before anything is
// written; a list that cannot be replaced safely is a failure.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "driver/driver.hpp"
#include "platform/platform.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

constexpr int NameAttempts = 100;
// Room for the longest list a run writes: 300 modems of three whole lines.
constexpr std::size_t HeldListSize = std::size_t{64} * 1024;

// Where the finished list goes: the list, or the file its link leads to;
// empty while no unfinished file waits to take its place.
std::string listtarget;
// The name of the unfinished file beside `listtarget`.
std::string unfinished;

// A list written in place is made whole in memory first, and the file named
// `inplacename` opened and written only once the descriptor has been read
// to its end; `holding` while that is so.
bool holding = false;
std::string held;
const char* inplacename = nullptr;
platform::ListPlan inplaceplan;

bool isrefusal(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
           error == std::errc::read_only_file_system;
}

// The list cannot be opened or made. A refusal is asked about as ever; any
// other reason (no room, no inode, a folder in its place) is said at once.
[[noreturn]] void failedopen(const std::error_code& error) {
    if (isrefusal(error)) {
        throw FileFailure(formatted(WriteOpenFailure, shownname(1).c_str()));
    }
    throw FileFailure(formatted(WriteOpenFailureWithReason, shownname(1).c_str(), error.message().c_str()));
}

// The unfinished file's name for `number`: the prefix and 16 hexadecimal
// digits, made without the C library's formatting, whose code a run would
// otherwise load for this alone.
std::string unfinishedname(std::uint64_t number) {
    constexpr int Digits = 16;
    char digits[Digits];
    const char* end = std::to_chars(digits, digits + Digits, number, 16).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    return std::string(UnfinishedPrefix) + std::string(Digits - length, '0') + std::string(digits, length);
}

// Makes the new list beside `listtarget`, under a name of its own that fits
// in any folder, with what the old list carries. Where that fails, what was
// made stays for abandonfiles to remove.
std::FILE* openbeside() {
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        std::uint64_t number = 0;
        if (const std::error_code error = platform::randomnumber(number)) {
            failedopen(error);
        }
        unfinished = unfinishedname(number);
        // On a line of its own, as it may follow the running count.
        const std::string shown = safetext(platform::typedname(listtarget, unfinished.c_str()));
        std::string notice(1, '\n');
        notice += formatted(LeftoverNotice, shown.c_str());
        platform::noticeleftover(problems, notice);
        std::FILE* list = nullptr;
        const std::error_code made = platform::createunfinished(listtarget, unfinished.c_str(), list);
        if (made) {
            if (made == std::errc::file_exists) {
                continue;
            }
            failedopen(made);
        }
        if (const std::error_code copied = platform::copyaccess(list, listtarget)) {
            std::fclose(list);
            // No refusal of the list itself: what the old one carries could not be read or given.
            throw FileFailure(formatted(WriteOpenFailureWithReason, shownname(1).c_str(), copied.message().c_str()));
        }
        return list;
    }
    failedopen(std::make_error_code(std::errc::file_exists));
}

// Opens the list that is written in place and gives it what was held for
// it; the failure of that write.
std::error_code writeheld(std::FILE*& list) {
    holding = false;
    if (const std::error_code error = platform::openinplace(inplacename, inplaceplan, list)) {
        if (error == std::errc::identifier_removed) {
            throw FileFailure(formatted(ListChangedFailure, shownname(1).c_str()));
        }
        failedopen(error);
    }
    const std::error_code error = platform::writestream(list, held.data(), held.size());
    held.clear();
    return error;
}

}  // namespace

std::FILE* standardlist(const char* name) {
    if (std::string_view(name) == StandardStream) {
        return stdout;
    }
    if (platform::streamnumber(name) < 0) {
        return nullptr;  // a plain file name is never taken for a stream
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
        platform::setbinarymode(standard);
        return standard;
    }
    if (const int number = platform::streamnumber(name); number >= 0) {
        std::FILE* list = nullptr;
        if (const std::error_code error = platform::openstream(number, list)) {
            failedopen(error);
        }
        return list;
    }
    // Refused before anything is opened or made, a link that leads nowhere too.
    std::string link;
    if (const std::error_code error = platform::plantedlink(name, link)) {
        failedopen(error);
    }
    if (!link.empty()) {
        throw FileFailure(formatted(PlantedLinkFailure, shownname(1).c_str(), safetext(link).c_str()));
    }
    const platform::ListPlan plan = platform::planlist(name);
    switch (plan.way) {
        case platform::ListPlan::Replace:
            listtarget = plan.target;
            return openbeside();
        case platform::ListPlan::InPlace:
            // Nothing here may be lost before the whole list is known.
            inplacename = name;
            inplaceplan = plan;
            held.clear();
            held.reserve(HeldListSize);
            holding = true;
            return nullptr;
        case platform::ListPlan::ReadOnly:
            throw FileFailure(formatted(WriteOpenFailure, shownname(1).c_str()));
        case platform::ListPlan::Failed:
            break;
    }
    failedopen(plan.error);
}

std::string* heldlist() { return holding ? &held : nullptr; }

std::error_code finishlist(std::FILE* list) {
    std::error_code error = list == nullptr ? writeheld(list) : std::error_code();
    if (!error) {
        error = platform::flushstream(list);
    }
    if (!error) {
        error = platform::syncfile(list);
    }
    // The standard streams stay open for the messages that follow.
    if (list != stdout && list != stderr) {
        const std::error_code closed = platform::closestream(list);
        error = error ? error : closed;
    }
    return error;
}

void commitlist() {
    if (listtarget.empty()) {
        return;  // written in place
    }
    const std::error_code error = platform::commitunfinished(listtarget);
    if (error) {
        throw FileFailure(formatted(WriteFailure, shownname(fl).c_str(), error.message().c_str()));
    }
    listtarget.clear();
    // The new list is in place, and stays whatever is said now.
    if (const std::error_code unsynced = platform::syncreplacement()) {
        throw FileFailure(formatted(FolderSyncFailure, shownname(fl).c_str(), unsynced.message().c_str()));
    }
}

std::string discardunfinished() {
    holding = false;
    held.clear();
    if (listtarget.empty()) {
        return {};
    }
    const std::string target = std::move(listtarget);
    listtarget.clear();
    if (platform::removeunfinished()) {
        return formatted(LeftoverNotice, safetext(platform::typedname(target, unfinished.c_str())).c_str());
    }
    return {};
}

}  // namespace modemlist
