#include <optional>
#include <string_view>

#include "driver/driver.hpp"
#include "tables.hpp"

namespace modemlist {

namespace {

enum class Choice { Input, Output, Quiet, Help, Version };

struct Spelling {
    std::string_view word;
    Choice choice;
};

constexpr Spelling Options[] = {
    {"-i", Choice::Input}, {"--input", Choice::Input},
    {"-o", Choice::Output}, {"--output", Choice::Output},
    {"-q", Choice::Quiet}, {"--quiet", Choice::Quiet},
    {"-h", Choice::Help}, {"--help", Choice::Help}, {"/?", Choice::Help},
    {"--version", Choice::Version},
};

const Spelling* findoption(std::string_view word) {
    for (const Spelling& option : Options) {
        if (option.word == word) {
            return &option;
        }
    }
    return nullptr;
}

bool takesfile(Choice choice) { return choice == Choice::Input || choice == Choice::Output; }

Request refused(const char* format, std::string_view word) {
    Request request;
    request.action = Request::Refuse;
    request.complaint = formatted(format, safetext(word).c_str()) + TryHelp;
    return request;
}

// A word that is no option: most likely a file the user meant to name.
Request unexpected(std::string_view word) {
    const bool list = word.size() >= 4 && word.substr(word.size() - 4) == ".dat";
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
        if (argument.empty() || (argument[0] != '-' && argument != "/?")) {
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
            } else if (i + 1 < argc && (argv[i + 1][0] != '-' || std::string_view(argv[i + 1]) == StandardStream)) {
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
