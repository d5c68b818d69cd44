// Writes a descriptor file from a text listing of modems, one a line:
// "name | reset string | init string". See examples/modems.txt.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "record_builder.hpp"

namespace {

// Blank text returns early because substr would throw for a start of npos. For " ATZ " the first
// kept index is 1 and the last 3, so 3 characters are taken.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "Usage: make_descriptor LISTING DESCRIPTOR\n";
        return 1;
    }
    std::ifstream listing(argv[1]);
    if (!listing) {
        std::cerr << "Cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<fixture::Modem> modems;
    std::string line;
    // Skipped lines count too, so the number in an error matches the listing.
    for (int number = 1; std::getline(listing, line); ++number) {
        if (trimmed(line).empty() || trimmed(line)[0] == '#') {
            continue;
        }
        const auto bar1 = line.find('|');
        const auto bar2 = bar1 == std::string::npos ? bar1 : line.find('|', bar1 + 1);
        if (bar2 == std::string::npos) {
            std::cerr << argv[1] << ":" << number << ": expected name | reset | init\n";
            return 1;
        }
        // "A | ATZ | AT&C1" has bars at 2 and 8, so the 5 characters " ATZ " are cut from between
        // them; a third bar would stay in the init string.
        fixture::Modem modem{trimmed(line.substr(0, bar1)), trimmed(line.substr(bar1 + 1, bar2 - bar1 - 1)),
                             trimmed(line.substr(bar2 + 1))};
        if (modem.name.empty() || modem.name.size() > fixture::NameLength ||
            modem.reset.size() > fixture::CommandLength || modem.init.size() > fixture::CommandLength) {
            std::cerr << argv[1] << ":" << number << ": a name takes 1 to 32 characters, a command string up to 64\n";
            return 1;
        }
        // Compared unsigned, since a byte from 0x80 up would be negative as a signed char and be
        // refused; "1" (0x31) is refused, "2" passes.
        if (static_cast<unsigned char>(modem.name[0]) < 0x32) {
            std::cerr << argv[1] << ":" << number << ": a name starting below \"2\" would end the list\n";
            return 1;
        }
        modems.push_back(modem);
    }
    // Opened only after every line has passed its checks, so a bad listing leaves an existing
    // descriptor untouched.
    std::ofstream descriptor(argv[2], std::ios::binary | std::ios::trunc);
    const std::string bytes = fixture::descriptor(modems);
    descriptor.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so the test below also catches a failure of that last
    // write.
    descriptor.close();
    if (!descriptor) {
        std::cerr << "Cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
