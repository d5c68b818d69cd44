// The README's and the manual's examples of what the cleaning gives are what
// the program writes: each is read from the document itself and run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "record_builder.hpp"
#include "run_modemlist.hpp"
#include "tables.hpp"

namespace {

// One record of an example block, and the list lines the document shows
// for it.
struct Example {
    fixture::Modem record;
    std::vector<std::string> lines;
};

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t at = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        result += text.substr(at, found - at);
        result += to;
        at = found + from.size();
    }
    result += text.substr(at);
    return result;
}

// The columns of a line, parted by two spaces or more.
std::vector<std::string> columns(const std::string& line) {
    std::vector<std::string> found;
    std::size_t at = line.find_first_not_of(' ');
    while (at != std::string::npos) {
        std::size_t end = line.find("  ", at);
        found.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : line.find_first_not_of(' ', end);
    }
    return found;
}

bool listline(const std::string& text) {
    return text.starts_with("Modem=") || text.starts_with("Reset=") || text.starts_with("Init=");
}

// The blocks that a line "zqmodem.dsc  modems.dat" heads, to the end of the
// block: each example a line "name", "reset" and "init" with the text in
// the record (none for an empty one; \n a line feed) and the line it gives,
// and a line of its own for each further line of the list.
std::vector<Example> examplesof(const std::string& document) {
    std::vector<Example> examples;
    std::istringstream lines(document);
    bool inblock = false;
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> parts = columns(line);
        if (!inblock) {
            inblock = parts == std::vector<std::string>{"zqmodem.dsc", "modems.dat"};
            continue;
        }
        if (line.starts_with("```") || line.starts_with(".fi")) {
            inblock = false;
            continue;
        }
        if (parts.empty()) {
            continue;
        }
        const std::string& key = parts[0];
        if (key == "name") {
            examples.emplace_back();
        }
        if (examples.empty()) {
            ADD_FAILURE() << "an example that begins with no name: " << line;
            continue;
        }
        if (key != "name" && key != "reset" && key != "init") {
            examples.back().lines.push_back(line.substr(line.find_first_not_of(' ')));
            continue;
        }
        const bool given = parts.size() == 3 || (parts.size() == 2 && !listline(parts[1]));
        const std::string text = given ? replaced(parts[1], "\\n", "\n") : "";
        fixture::Modem& record = examples.back().record;
        (key == "name" ? record.name : key == "reset" ? record.reset : record.init) = text;
        if (parts.size() > (given ? 2U : 1U)) {
            examples.back().lines.push_back(parts.back());
        }
    }
    return examples;
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\r\n") + line;
    }
    return text;
}

TEST(Documentation, CleaningExamplesAreWhatTheProgramWrites) {
    struct Document {
        const char* file;
        std::string text;
    };
    const std::string source = MODEMLIST_SOURCE_DIR;
    const Document documents[] = {
        {"README.md", fixture::readfile(source + "/README.md")},
        // The manual's source, with its escapes for a backslash and a minus taken back.
        {"man/modemlist.1.in", replaced(replaced(fixture::readfile(source + "/man/modemlist.1.in"), "\\e", "\\"),
                                        "\\-", "-")},
    };
    for (const Document& document : documents) {
        SCOPED_TRACE(document.file);
        const std::vector<Example> examples = examplesof(document.text);
        EXPECT_GE(examples.size(), 4U) << "too few examples found";
        for (const Example& example : examples) {
            SCOPED_TRACE(example.record.name);
            fixture::Workdir dir;
            dir.write("zqmodem.dsc", fixture::descriptor({example.record}));
            const fixture::Outcome outcome = dir.run({"-q"});
            EXPECT_EQ(outcome.status, modemlist::StatusDone) << outcome.err;
            EXPECT_EQ(dir.read("modems.dat"), join(example.lines));
        }
    }
}

}  // namespace
