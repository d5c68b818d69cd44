// Holds a file open without delete sharing, as a virus scanner or an indexer
// may: hold_file FOLDER NAME waits for NAME to appear in FOLDER (a NAME
// ending in * stands for every name it begins), opens that file, writes
// "held" to standard output, and closes it once its standard input ends.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

int wmain(int argc, wchar_t* argv[]) {
    if (argc != 3) {
        std::fputs("usage: hold_file FOLDER NAME\n", stderr);
        return 2;
    }
    std::wstring name = argv[2];
    const bool prefix = !name.empty() && name.back() == L'*';
    if (prefix) {
        name.pop_back();
    }
    for (int waited = 0; waited < 10000; waited += 5) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(argv[1], error)) {
            const std::wstring found = entry.path().filename().wstring();
            if (prefix ? found.rfind(name, 0) != 0 : found != name) {
                continue;
            }
            const HANDLE file = CreateFileW(entry.path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                continue;
            }
            std::fputs("held\n", stdout);
            std::fflush(stdout);
            while (std::fgetc(stdin) != EOF) {
            }
            CloseHandle(file);
            return 0;
        }
        Sleep(5);
    }
    std::fputs("no such file appeared\n", stderr);
    return 1;
}
