#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "driver/driver.hpp"
#include "platform/platform.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

enum class Choice { Input, Output, Quiet, Help, Version };

// Slashed spellings other than /? are options only where the system has
// them (Windows), in any case; elsewhere such a word is a path.
enum class Where { Everywhere, SlashSystems };

struct Spelling {
    std::string_view word;
    Choice choice;
    Where where = Where::Everywhere;
};

constexpr Spelling Options[] = {
    {"-i", Choice::Input}, {"--input", Choice::Input}, {"/i", Choice::Input, Where::SlashSystems},
    {"-o", Choice::Output}, {"--output", Choice::Output}, {"/o", Choice::Output, Where::SlashSystems},
    {"-q", Choice::Quiet}, {"--quiet", Choice::Quiet}, {"/q", Choice::Quiet, Where::SlashSystems},
    {"-h", Choice::Help}, {"--help", Choice::Help}, {"/h", Choice::Help, Where::SlashSystems},
    {"/help", Choice::Help, Where::SlashSystems}, {"/?", Choice::Help},
    {"--version", Choice::Version},
};

bool sameletters(std::string_view word, std::string_view other) {
    return std::equal(word.begin(), word.end(), other.begin(), other.end(), [](char one, char two) {
        return std::tolower(static_cast<unsigned char>(one)) == std::tolower(static_cast<unsigned char>(two));
    });
}

// A word of a slash and letters, perhaps with a value behind a colon (/O,
// /help, /i:other.dsc), or /?, where such words are options; a path such as
// /tmp/x.dat has a slash among the letters.
bool slashword(std::string_view word) {
    if (!platform::slashoptions || word.size() < 2 || word[0] != '/') {
        return false;
    }
    const std::string_view name = word.substr(1, word.find(':') - 1);
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char character) {
        return std::isalpha(static_cast<unsigned char>(character)) != 0;
    });
}

const Spelling* findoption(std::string_view word) {
    for (const Spelling& option : Options) {
        if (option.where == Where::SlashSystems && !platform::slashoptions) {
            continue;
        }
        // Slashed spellings match in either case.
        const bool anycase = option.word[0] == '/' && slashword(word) && sameletters(word, option.word);
        if (option.word == word || anycase) {
            return &option;
        }
    }
    return nullptr;
}

// Whether `word` is meant as an option (known or not), rather than a file.
bool optionword(std::string_view word) { return (!word.empty() && word[0] == '-') || word == "/?" || slashword(word); }

bool takesfile(Choice choice) { return choice == Choice::Input || choice == Choice::Output; }

Request refused(const char* format, std::string_view word) {
    Request request;
    request.action = Request::Refuse;
    request.complaint = formatted(format, safetext(word).c_str()) + TryHelp;
    return request;
}

// A word that is no option: most likely a file the user meant to name.
Request unexpected(std::string_view word) {
    // The list's ending, in any case (MODEMS.DAT).
    const bool list = word.size() >= 4 && sameletters(word.substr(word.size() - 4), ".dat");
    const std::string shown = safetext(word);
    Request request;
    request.action = Request::Refuse;
    request.complaint = formatted(UnexpectedWord, shown.c_str(), list ? "write" : "read", list ? "--output" : "--input",
                                  shown.c_str()) +
                        TryHelp;
    return request;
}

}  // namespace

// Options may come in any order, and the last of a repeated one counts. Five
// options need no option library.
Request readcommandline(int argc, char* argv[]) {
    Request request;
    std::optional<std::string_view> stray;  // the first word that is no option; --help still wins over it
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionword(argument)) {
            stray = stray.value_or(argument);
            continue;
        }
        // --input=FILE and --output=FILE carry their file in the same word.
        const std::size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string_view::npos;
        const std::string_view word = argument.substr(0, equals);
        const Spelling* option = findoption(word);
        if (option == nullptr || (equals != std::string_view::npos && !takesfile(option->choice))) {
            return refused(UnknownOption, argument);
        }
        const char* file = nullptr;
        if (takesfile(option->choice)) {
            if (equals != std::string_view::npos) {
                file = argv[i] + equals + 1;
            } else if (i + 1 < argc && (!optionword(argv[i + 1]) || std::string_view(argv[i + 1]) == StandardStream)) {
                file = argv[++i];
            }
            if (file == nullptr || *file == '\0') {
                return refused(MissingFileName, word);
            }
        }
        switch (option->choice) {
            case Choice::Input:
                request.input = file;
                break;
            case Choice::Output:
                request.output = file;
                break;
            case Choice::Quiet:
                request.quiet = true;
                break;
            case Choice::Help:
                request.action = Request::Help;
                return request;
            case Choice::Version:
                request.action = Request::Version;
                return request;
        }
    }
    return stray ? unexpected(*stray) : request;
}

}  // namespace modemlist
