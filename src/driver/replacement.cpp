// The list is written beside the old one under a new name and renamed over it
// once it is whole, so that a failed or interrupted run keeps the old list.
// Which lists are written in place instead is decided before anything is
// written; a list that cannot be replaced safely is a failure.
//
// The unfinished file's life, all of it here (the platform layer keeps the
// little its interrupt handler needs, which may use nothing else):
//
//   none      no unfinished file: the list is written in place, to a stream,
//             or not yet opened. `unfinished.replacing` is false.
//   made      openbeside: a name of its own (the prefix and 16 digits) is
//             drawn, the notice that names it made, and the file created in
//             the list's folder, private to this user, under a hold of the
//             interrupts; from then on a signal removes it.
//             `unfinished.replacing` is true from the first attempt.
//   written   the conversion writes the list to it.
//   finished  finishlist: flushed, given the old list's owner, mode,
//             attributes and ACL as they are now, synced and closed.
//   renamed   commitlist: renamed over the list in one step, where no
//             interrupt has come first; `unfinished.replacing` is false,
//             and the folder is synced.
//   removed   discardunfinished, after a failure, or the interrupt handler:
//             the file goes; where it cannot, the notice names it and it
//             stays (left).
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
// The descriptor numbers of the standard streams that may carry the list.
constexpr int StandardOutputNumber = 1;
constexpr int StandardErrorNumber = 2;
// Room reserved for a list held in memory: most lists fit. The longest a run
// can write, 300 modems of full fields of line feeds, each made CR LF, is
// 103,196 bytes; the string grows for such a list.
constexpr std::size_t HeldListSize = std::size_t{64} * 1024;

// What the one look at the list's name found ("-" is standard output).
platform::Found listfound;

// The unfinished file, from made to renamed or removed.
struct Unfinished {
    bool replacing = false;  // it exists, to take the list's place
    std::string name;        // beside the list
    std::string leftover;    // the notice that names it where it stays
};
Unfinished unfinished;

// A list written in place is made whole in memory first, and opened and
// written only once the descriptor has been read to its end; `holding`
// while that is so.
bool holding = false;
std::string held;

// The standard stream that the open descriptor `number` is, or nullptr.
std::FILE* standardstream(int number) {
    return number == StandardOutputNumber ? stdout : number == StandardErrorNumber ? stderr : nullptr;
}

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

// The notice for an unfinished file that cannot be removed, made for every
// run before it may be needed: put together directly, as formatting it would
// bring in code of the C library that a run which fails nowhere needs for
// nothing else.
std::string leftovernotice(const std::string& shown) {
    const std::string_view notice = LeftoverNotice;
    const std::size_t name = notice.find("%s");
    return std::string(notice.substr(0, name)).append(shown).append(notice.substr(name + 2));
}

// Makes the new list beside the list, under a name of its own that fits
// in any folder, with what the old list carries. Where that fails, what was
// made stays for abandonfiles to remove.
std::FILE* openbeside() {
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        std::uint64_t number = 0;
        if (const std::error_code error = platform::randomnumber(number)) {
            failedopen(error);
        }
        unfinished.name = unfinishedname(number);
        const std::string shown = safetext(platform::typedname(unfinished.name.c_str()));
        unfinished.leftover = leftovernotice(shown);
        // On a line of its own, as it may follow the running count.
        platform::noticeleftover(problems, '\n' + unfinished.leftover);
        std::FILE* list = nullptr;
        const std::error_code made = platform::createunfinished(unfinished.name.c_str(), list);
        if (made) {
            if (made == std::errc::file_exists) {
                continue;
            }
            failedopen(made);
        }
        return list;
    }
    failedopen(std::make_error_code(std::errc::file_exists));
}

// Opens the list that is written in place and gives it what was held for
// it; the failure of that write.
std::error_code writeheld(std::FILE*& list) {
    holding = false;
    if (const std::error_code error = platform::openinplace(list)) {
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

void looklist(const char* name) {
    if (std::string_view(name) == StandardStream) {
        listfound = platform::Found{};
        listfound.kind = platform::Found::Stream;
        listfound.stream = StandardOutputNumber;
        return;
    }
    listfound = platform::lookname(platform::Named::List, name);
}

int liststream() { return listfound.kind == platform::Found::Stream ? listfound.stream : -1; }

std::FILE* standardlist() {
    const int number = liststream();
    if (std::FILE* standard = standardstream(number); standard != nullptr) {
        return standard;
    }
    if (number < 0) {
        return nullptr;  // a plain file name is never taken for a stream
    }
    for (std::FILE* stream : {stdout, stderr}) {
        const platform::Sameness same = platform::samefile(stream, platform::Named::List);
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

std::FILE* openlist(std::FILE* input) {
    const int number = liststream();
    std::FILE* standard = standardstream(number);
    // Reading and writing one file would overwrite what is still to be read;
    // only a device such as a terminal keeps the two apart.
    const platform::Sameness sameasinput = standard != nullptr ? platform::samefile(input, standard)
                                                               : platform::samefile(input, platform::Named::List);
    if (sameasinput != platform::Sameness::Different && !platform::ischaracterdevice(input)) {
        const char* format = sameasinput == platform::Sameness::Same ? SameFileFailure : UnknownSameFileFailure;
        const std::string reason = formatted(format, shownname(0).c_str());
        throw FileFailure(formatted(WriteFailure, shownname(1).c_str(), reason.c_str()));
    }
    if (standard != nullptr) {
        platform::setbinarymode(standard);
        return standard;
    }
    if (number >= 0) {
        // Through the stream's own open description, where it appends if it does.
        std::FILE* list = nullptr;
        if (const std::error_code error = platform::openstream(number, list)) {
            failedopen(error);
        }
        return list;
    }
    // Refused before anything is opened or made, a link that leads nowhere too.
    refuseplanted(listfound, 1);
    if (listfound.kind == platform::Found::Failed) {
        failedopen(listfound.error);
    }
    // A device, a FIFO or a folder is written, or refused, where it is.
    bool inplace = true;
    if (listfound.kind == platform::Found::File || listfound.kind == platform::Found::Missing) {
        const platform::ListFacts facts = platform::listfacts();
        if (facts.error) {
            if (facts.error == std::errc::identifier_removed) {
                throw FileFailure(formatted(ListChangedFailure, shownname(1).c_str()));
            }
            failedopen(facts.error);
        }
        const bool missing = listfound.kind == platform::Found::Missing;
        if (!missing && !facts.writable) {
            throw FileFailure(formatted(WriteOpenFailure, shownname(1).c_str()));
        }
        // Every name of a file with other names must see the new list, and a
        // folder that takes no new file or lets this user replace nothing in
        // it still lets the list itself be written. A count of no name at all
        // is a list that another run has just replaced: it is replaced
        // again. A link of the user's that leads nowhere yet makes its file
        // where it leads, and stays.
        inplace = missing ? facts.throughlink || !facts.replaceable : facts.names > 1 || !facts.replaceable;
    }
    if (!inplace) {
        unfinished.replacing = true;
        return openbeside();
    }
    // Nothing here may be lost before the whole list is known.
    held.clear();
    held.reserve(HeldListSize);
    holding = true;
    return nullptr;
}

std::string* heldlist() { return holding ? &held : nullptr; }

std::error_code finishlist(std::FILE* list) {
    std::error_code error = list == nullptr ? writeheld(list) : std::error_code();
    if (!error) {
        error = platform::flushstream(list);
    }
    // The old list's access as it is now, after the last write, and before
    // the sync that takes it to the disk with the new list.
    if (!error && unfinished.replacing) {
        error = platform::copyaccess(list);
        // Only a failure is compared, as the comparison asks the error's
        // category, and a sanitizer's check of that call writes to a pipe.
        if (error && error == std::errc::identifier_removed) {
            throw FileFailure(formatted(WriteFailure, shownname(1).c_str(), ChangedName));
        }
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
    if (!unfinished.replacing) {
        return;  // written in place, or to a stream
    }
    const std::error_code error = platform::commitunfinished();
    if (error) {
        throw FileFailure(formatted(WriteFailure, shownname(fl).c_str(), error.message().c_str()));
    }
    unfinished.replacing = false;
    // The new list is in place, and stays whatever is said now.
    if (const std::error_code unsynced = platform::syncreplacement()) {
        throw FileFailure(formatted(FolderSyncFailure, shownname(fl).c_str(), unsynced.message().c_str()));
    }
}

std::string discardunfinished() {
    holding = false;
    held.clear();
    if (!unfinished.replacing) {
        return {};
    }
    unfinished.replacing = false;
    if (platform::removeunfinished()) {
        return unfinished.leftover;
    }
    return {};
}

}  // namespace modemlist
