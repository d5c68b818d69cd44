// The entry on Windows: the command line comes as UTF-16 and goes on as
// UTF-8; the platform layer turns each name back into UTF-16 for the system.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.hpp"
#include "platform/faults.hpp"
#include "platform/utf16.hpp"

namespace {

// A console that Windows made for this program alone (started from Explorer,
// or by a file dropped on it) closes the moment the program ends, with what
// the run said unread. A console shared with a command prompt or a script,
// or standard streams led elsewhere, mean someone else reads the end.
bool consoleofitsown() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) {
        return false;
    }
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        DWORD mode = 0;
        if (GetConsoleMode(GetStdHandle(stream), &mode) == 0) {
            return false;
        }
    }
    return true;
}

// Keeps the window open until Enter, whatever was typed during the run.
void waitforenter() {
    constexpr std::wstring_view Prompt = L"\r\nPress Enter to close this window.";
    std::fflush(stdout);
    std::fflush(stderr);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), Prompt.data(), static_cast<DWORD>(Prompt.size()), &written,
                  nullptr);
    FlushConsoleInputBuffer(input);
    SetConsoleMode(input, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    wchar_t line[256];
    DWORD got = 0;
    // A line longer than the buffer comes in pieces; only its end is Enter.
    while (ReadConsoleW(input, line, static_cast<DWORD>(std::size(line)), &got, nullptr) != 0 && got > 0 &&
           line[got - 1] != L'\n') {
    }
}

}  // namespace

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
    if (consoleofitsown()) {
        waitforenter();
    }
    modemlist::platform::tellfaultcount();
    return status;
}
