// The run's system services on Windows. Names arrive as UTF-8 and go to the
// system as UTF-16, as full paths with the \\?\ prefix, so that no code page
// and no MAX_PATH stands between the name typed and the file opened.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cwchar>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "platform/windows_text.hpp"

namespace modemlist::platform {

const bool slashoptions = true;

namespace {

namespace fs = std::filesystem;

// A file that another program (a virus scanner, an indexer, a reader of the
// list) holds open is waited for about two seconds.
constexpr int BusyAttempts = 40;
constexpr DWORD BusyPauseMilliseconds = 50;
// The time a Ctrl-C that also ended the program feeding the descriptor may
// take to reach this process after the end of its pipe did.
constexpr DWORD InterruptArrivalMilliseconds = 200;

constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

const char InUseReason[] = "the file is in use by another program";
const char InterruptedReason[] = "interrupted";

// The unfinished file and the name ReplaceFileW parks the old list under for
// a moment, for the interrupt handler: both names are ready before the file
// exists, and `unfinishedexists` is set only while it does.
wchar_t unfinishedname[32768 + 64];
wchar_t parkedname[32768 + 80];
volatile LONG unfinishedexists = 0;
// Set by the interrupt handler before anything else it does.
volatile LONG interrupted = 0;
// Whether the descriptor comes through a pipe.
bool pipeddescriptor = false;

// Ctrl-C, Ctrl-Break and a closed console run their handler on a thread of
// its own; the lock keeps it from removing the file while the main thread
// makes, renames or removes it.
std::mutex unfinishedlock;
using InterruptHold = std::lock_guard<std::mutex>;

bool busy(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

// Deletes `file`, waiting for a program that holds it open; true when it is gone.
bool deletewaiting(const wchar_t* file) {
    for (int attempt = 1;; ++attempt) {
        if (DeleteFileW(file) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND) {
            return true;
        }
        if (!busy(GetLastError()) || attempt == BusyAttempts) {
            return false;
        }
        Sleep(BusyPauseMilliseconds);
    }
}

BOOL WINAPI oninterrupt(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        InterlockedExchange(&interrupted, 1);
        unfinishedlock.lock();  // held until the process ends
        if (unfinishedexists != 0) {
            deletewaiting(unfinishedname);
        }
    }
    return FALSE;  // the default handler ends the process as usual
}

// The reasons of the failures this file reports: Windows' own text, except
// for a file in use, and where a file was left behind, its name.
class Reasons : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override {
        const auto error = static_cast<DWORD>(code);
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
            error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            return InUseReason;
        }
        if (error == ERROR_OPERATION_ABORTED) {
            return InterruptedReason;
        }
        wchar_t* text = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::wstring reason = length == 0 ? L"error " + std::to_wstring(error) : std::wstring(text, length);
        LocalFree(text);
        while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.')) {
            reason.pop_back();
        }
        return utf8(reason);
    }
};

// A failure after which a file could not be removed or put back: the reason
// and where the file is.
class LeftBehind : public std::error_category {
public:
    const char* name() const noexcept override { return "windows, file left"; }
    std::string message(int code) const override {
        // The name as a user would type it, without the \\?\ prefix.
        std::wstring_view shown = file;
        if (shown.rfind(L"\\\\?\\UNC\\", 0) == 0) {
            return Reasons().message(code) + "; " + what + " \\\\" + utf8(shown.substr(8));
        }
        if (shown.rfind(L"\\\\?\\", 0) == 0) {
            shown.remove_prefix(4);
        }
        return Reasons().message(code) + "; " + what + " " + utf8(shown);
    }
    std::string what;
    std::wstring file;
};

const Reasons reasons;
LeftBehind leftbehind;

// The name as the system has it: a full path, with the \\?\ prefix unless it
// names a device (NUL, CON, COM1, nul.dat, \\.\...) or has a prefix already.
std::wstring systemname(const char* name) {
    const std::wstring typed = utf16(name);
    DWORD size = GetFullPathNameW(typed.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return typed;
    }
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(typed.c_str(), size, full.data(), nullptr);
    full.resize(size);
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) {
        return full;
    }
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

HANDLE streamhandle(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

// What Windows tells of the file behind a handle, or behind a name, when it
// is a file on a disk: a pipe or a device has no identity to compare.
bool diskfileinformation(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information) {
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(handle, &information) != 0;
}

bool diskfileinformation(const fs::path& file, BY_HANDLE_FILE_INFORMATION& information) {
    const HANDLE handle = CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = diskfileinformation(handle, information);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return known;
}

bool sameinformation(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
           one.nFileIndexLow == other.nFileIndexLow;
}

// The test that opening for writing makes, without emptying the file.
bool maywrite(const std::wstring& file) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Held open by another program for a moment, or moved aside by
        // another run that replaces it: that is no refusal, and the
        // replacement waits for it.
        const DWORD error = GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_FILE_NOT_FOUND;
    }
    CloseHandle(handle);
    return true;
}

// Puts the unfinished file in the place of `list`; 0, or the error, with
// the old list under its own name whatever failed. ReplaceFileW keeps what
// the old file carries (its ACL, alternate streams, creation time); it moves
// the old list aside under `parkedname` first, and may fail at each step.
DWORD putinplace(const std::wstring& list) {
    if (GetFileAttributesW(list.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
        return MoveFileExW(unfinishedname, list.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
                   ? 0
                   : GetLastError();
    }
    if (ReplaceFileW(list.c_str(), unfinishedname, parkedname, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) !=
        0) {
        deletewaiting(parkedname);
        return 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        // The old list is parked and the new one could not follow: the old
        // one goes back to its name. Where another run has put its whole
        // list there meanwhile, the parked one is older than that and goes;
        // the replacement is then tried again over the newer list.
        for (int attempt = 1; MoveFileExW(parkedname, list.c_str(), MOVEFILE_WRITE_THROUGH) == 0; ++attempt) {
            const DWORD restore = GetLastError();
            const bool overtaken = restore == ERROR_ALREADY_EXISTS || restore == ERROR_FILE_EXISTS;
            if (overtaken && deletewaiting(parkedname)) {
                break;
            }
            if (overtaken || attempt == BusyAttempts) {
                leftbehind.what = "the old list is kept as";
                leftbehind.file = parkedname;
                return error;
            }
            Sleep(BusyPauseMilliseconds);
        }
        return ERROR_UNABLE_TO_MOVE_REPLACEMENT;
    }
    // ERROR_UNABLE_TO_REMOVE_REPLACED and, as a name to park under was
    // given, ERROR_UNABLE_TO_MOVE_REPLACEMENT: both files have their names.
    return error;
}

}  // namespace

bool openclosedstandardstreams() { return true; }

void catchinterrupts(std::FILE* input) {
    pipeddescriptor = GetFileType(streamhandle(input)) == FILE_TYPE_PIPE;
    SetConsoleCtrlHandler(oninterrupt, TRUE);
}

void ignorewritesignals() {}

std::FILE* openfile(const char* name, const char* mode) {
    return _wfopen(systemname(name).c_str(), utf16(mode).c_str());
}

void writetext(std::FILE* stream, std::string_view text) {
    const HANDLE handle = streamhandle(stream);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) != 0) {
        // A console shows every character of a name; its code page would not.
        std::fflush(stream);
        const std::wstring wide = utf16(text);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

// A console; the C run-time's _isatty also says yes for NUL and other devices.
bool isterminal(std::FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(streamhandle(stream), &mode) != 0;
}

void binarymode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

// Only files on a disk can be told apart on Windows.
bool samefile(std::FILE* stream, const char* name) {
    BY_HANDLE_FILE_INFORMATION read = {};
    BY_HANDLE_FILE_INFORMATION written = {};
    return diskfileinformation(streamhandle(stream), read) &&
           diskfileinformation(fs::path(systemname(name)), written) && sameinformation(read, written);
}

bool samefile(std::FILE* stream, std::FILE* other) {
    BY_HANDLE_FILE_INFORMATION read = {};
    BY_HANDLE_FILE_INFORMATION written = {};
    return diskfileinformation(streamhandle(stream), read) && diskfileinformation(streamhandle(other), written) &&
           sameinformation(read, written);
}

ListPlan planlist(const char* name) {
    const std::wstring list = systemname(name);
    // Opened only to be asked what it is: a device or a pipe (NUL, CON,
    // nul.dat, \\.\NUL) tells so by its handle, whatever its name.
    const HANDLE handle = CreateFileW(list.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ListPlan plan;
    if (handle == INVALID_HANDLE_VALUE) {
        // None yet, or the folder will tell when the new list is made.
        plan.way = ListPlan::Replace;
        plan.target = list;
        return plan;
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    const bool disk = diskfileinformation(handle, information);
    CloseHandle(handle);
    if (!disk || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || information.nNumberOfLinks != 1) {
        plan.way = ListPlan::InPlace;
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 || !maywrite(list)) {
        plan.way = ListPlan::ReadOnly;
    } else {
        plan.way = ListPlan::Replace;
        plan.target = list;
    }
    return plan;
}

bool ischaracterdevice(std::FILE* stream) { return GetFileType(streamhandle(stream)) == FILE_TYPE_CHAR; }

bool syncfile(std::FILE* stream) {
    const int descriptor = _fileno(stream);
    return descriptor < 0 || GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) != FILE_TYPE_DISK ||
           _commit(descriptor) == 0;
}

std::FILE* createunfinished(const fs::path& target, const char* unfinished) {
    const std::wstring name = (target.parent_path() / utf16(unfinished)).native();
    const std::wstring parked = name + L"-replaced";
    if (parked.size() >= std::size(parkedname)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    const DWORD old = GetFileAttributesW(target.c_str());
    const DWORD attributes = old == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_NORMAL : old & KeptAttributes;
    const InterruptHold hold(unfinishedlock);
    name.copy(unfinishedname, name.size());
    unfinishedname[name.size()] = L'\0';
    parked.copy(parkedname, parked.size());
    parkedname[parked.size()] = L'\0';
    // Shared for deletion, so that an interrupt can remove it while it is
    // open; with the old list's attributes from the start, as ReplaceFileW
    // does not carry them everywhere.
    const HANDLE handle =
        CreateFileW(unfinishedname, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
                : error == ERROR_PATH_NOT_FOUND                             ? ENOENT
                : error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC
                : error == ERROR_FILENAME_EXCED_RANGE                       ? ENAMETOOLONG
                                                                            : EACCES;
        return nullptr;
    }
    unfinishedexists = 1;
    if (attributes == 0) {
        // The old list had none of them, not even the archive bit that a new file gets.
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* list = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (list == nullptr) {
        descriptor < 0 ? CloseHandle(handle) : _close(descriptor);
        errno = ENOMEM;  // the file stays for removeunfinished
    }
    return list;
}

// The attributes came with the file's making, as CreateFileW takes them.
bool copyaccess(std::FILE* /*unfinished*/, const fs::path& /*target*/) { return true; }

std::error_code replacewithunfinished(const fs::path& target) {
    if (pipeddescriptor) {
        Sleep(InterruptArrivalMilliseconds);
    }
    DWORD error = 0;
    for (int attempt = 1;; ++attempt) {
        {
            const InterruptHold hold(unfinishedlock);
            if (interrupted != 0) {
                // An interrupt on its way wins: the old list stays.
                return {ERROR_OPERATION_ABORTED, reasons};
            }
            error = putinplace(target.native());
            if (error == 0) {
                unfinishedexists = 0;
                return {};
            }
        }
        // A list missing for a moment is another run's replacement of it,
        // which moves it aside while it puts its own in place.
        const bool passing = busy(error) || error == ERROR_FILE_NOT_FOUND;
        if (!leftbehind.file.empty() || !passing || attempt == BusyAttempts) {
            break;
        }
        Sleep(BusyPauseMilliseconds);
    }
    if (!leftbehind.file.empty()) {
        return {static_cast<int>(error), leftbehind};
    }
    return {static_cast<int>(error), reasons};
}

// The replacement was written through (MOVEFILE_WRITE_THROUGH, ReplaceFileW).
std::error_code syncreplacement() { return {}; }

std::error_code removeunfinished() {
    for (int attempt = 1;; ++attempt) {
        DWORD error = 0;
        {
            const InterruptHold hold(unfinishedlock);
            if (unfinishedexists == 0) {
                return {};
            }
            if (DeleteFileW(unfinishedname) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND) {
                unfinishedexists = 0;
                return {};
            }
            error = GetLastError();
        }
        if (!busy(error) || attempt == BusyAttempts) {
            return {static_cast<int>(error), reasons};
        }
        Sleep(BusyPauseMilliseconds);
    }
}

std::string typedname(const fs::path& file) {
    std::wstring_view shown = file.native();
    if (shown.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return "\\\\" + utf8(shown.substr(8));
    }
    if (shown.rfind(L"\\\\?\\", 0) == 0) {
        shown.remove_prefix(4);
    }
    return utf8(shown);
}

// Lone surrogates and bytes that are no UTF-8 take the forms described in
// windows_text.hpp; a stray byte becomes U+FFFD.
std::string utf8(std::wstring_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned long code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned long>(text[++i]) - 0xDC00);
        }
        if (code < 0x80) {
            bytes += static_cast<char>(code);
        } else if (code < 0x800) {
            bytes += static_cast<char>(0xC0 | (code >> 6));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += static_cast<char>(0xE0 | (code >> 12));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (code >> 18));
            bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return bytes;
}

std::wstring utf16(std::string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xF5 ? 0
                                   : lead >= 0xF0 ? 4
                                   : lead >= 0xE0 ? 3
                                   : lead >= 0xC2 ? 2
                                                  : 0;
        unsigned long code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool whole = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!whole || code < least[length] || code > 0x10FFFF) {
            wide += L'\uFFFD';
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(code);
        }
        i += length;
    }
    return wide;
}

}  // namespace modemlist::platform
