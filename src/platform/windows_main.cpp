// The entry on Windows: the command line comes as UTF-16 and goes on as
// UTF-8; the platform layer turns each name back into UTF-16 for the system.
#include <string>
#include <vector>

#include "driver/driver.hpp"
#include "platform/faults.hpp"
#include "platform/utf16.hpp"

int wmain(int argc, wchar_t* argv[]) {
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        words.push_back(modemlist::platform::utf8(argv[i]));
    }
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    const int status = modemlist::main(argc, pointers.data());
    modemlist::platform::tellfaultcount();
    return status;
}
