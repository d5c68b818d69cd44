// The run's system services on Windows. Names arrive as UTF-8 and go to the
// system as UTF-16, as full paths with the \\?\ prefix, so that no code page
// and no MAX_PATH stands between the name typed and the file opened.
// rand_s, the system's source of randomness, is declared only when asked for.
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/faults.hpp"
#include "platform/platform.hpp"
#include "platform/utf16.hpp"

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
constexpr DWORD AnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The reasons the run gives for the Windows errors it meets; the others are
// Windows' own text. The first ones are those of a file that another program
// holds (a virus scanner, an indexer, a reader of the list), which a run
// waits for: a file removed while another program holds it open refuses
// access until that program lets go.
struct Reason {
    DWORD error;
    const char* text;
};
constexpr const char* InUse = "the file is in use by another program";
constexpr Reason ReasonTable[] = {
    {ERROR_SHARING_VIOLATION, InUse},
    {ERROR_LOCK_VIOLATION, InUse},
    {ERROR_ACCESS_DENIED, "access is denied, or the file is in use by another program"},
    {ERROR_OPERATION_ABORTED, "interrupted"},
    {ERROR_DISK_FULL, "the disk is full"},
    {ERROR_HANDLE_DISK_FULL, "the disk is full"},
    {ERROR_BROKEN_PIPE, "the program reading it has ended (broken pipe)"},
    {ERROR_NO_DATA, "the program reading it has ended (broken pipe)"},
    {ERROR_FILENAME_EXCED_RANGE, "the name is too long"},
    {ERROR_PATH_NOT_FOUND, "the folder does not exist"},
    {ERROR_FILE_NOT_FOUND, "the file does not exist"},
    {ERROR_INVALID_NAME, "the name is not valid here"},
};

// The unfinished file, for the interrupt handler: a handle of its own with
// the right to remove it, so that only the file this run made is removed,
// whatever has its name; set only while the file exists.
HANDLE unfinishedhandle = INVALID_HANDLE_VALUE;
volatile LONG unfinishedexists = 0;
// What the interrupt handler shows where it cannot remove the unfinished
// file: the handle of the stream, and the line as a console and as a file
// take it, made before the file exists.
HANDLE noticehandle = INVALID_HANDLE_VALUE;
std::wstring noticecharacters;
std::string noticebytes;
// Set by the interrupt handler before anything else it does.
volatile LONG interrupted = 0;
// Whether the descriptor comes through a pipe.
bool pipeddescriptor = false;

// Ctrl-C, Ctrl-Break and a closed console run their handler on a thread of
// its own; the lock keeps it from removing the file while the main thread
// makes, renames or removes it.
std::mutex unfinishedlock;
using InterruptHold = std::lock_guard<std::mutex>;

constexpr std::size_t BusyErrors = 3;

bool busy(DWORD error) {
    for (std::size_t i = 0; i < BusyErrors; ++i) {
        if (ReasonTable[i].error == error) {
            return true;
        }
    }
    return false;
}

// A faultable call of a test build: true, with the error for GetLastError,
// where the call is to fail.
bool faulted() {
    const int error = nextfault();
    if (error != 0) {
        SetLastError(static_cast<DWORD>(error));
    }
    return error != 0;
}

// Runs `step` (0 for done, else its error) again while another program
// holds a file it needs, for about two seconds; its last result.
template <typename Step>
DWORD retriedwhilebusy(Step step) {
    for (int attempt = 1;; ++attempt) {
        const DWORD error = step();
        if (error == 0 || !busy(error) || attempt == BusyAttempts) {
            return error;
        }
        Sleep(BusyPauseMilliseconds);
    }
}

// Marks the unfinished file, by its own handle, to go when the handle is
// closed, and closes it; 0, or the error that keeps it there.
DWORD removenow() {
    if (unfinishedexists == 0) {
        return 0;
    }
    FILE_DISPOSITION_INFO remove = {TRUE};
    const DWORD error =
        !faulted() && SetFileInformationByHandle(unfinishedhandle, FileDispositionInfo, &remove, sizeof remove) != 0
            ? 0
            : GetLastError();
    CloseHandle(unfinishedhandle);
    unfinishedhandle = INVALID_HANDLE_VALUE;
    unfinishedexists = 0;
    return error;
}

// Writes the notice straight to its handle: the C library's stream may be
// locked by the thread the interrupt stopped.
void shownotice() {
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(noticehandle, &mode) != 0) {
        WriteConsoleW(noticehandle, noticecharacters.data(), static_cast<DWORD>(noticecharacters.size()), &written,
                      nullptr);
    } else if (noticehandle != INVALID_HANDLE_VALUE) {
        WriteFile(noticehandle, noticebytes.data(), static_cast<DWORD>(noticebytes.size()), &written, nullptr);
    }
}

BOOL WINAPI oninterrupt(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        InterlockedExchange(&interrupted, 1);
        unfinishedlock.lock();  // held until the process ends
        if (removenow() != 0) {
            shownotice();
        }
    }
    return FALSE;  // the default handler ends the process as usual
}

class Reasons : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override {
        const auto error = static_cast<DWORD>(code);
        for (const Reason& reason : ReasonTable) {
            if (reason.error == error) {
                return reason.text;
            }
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
    // What the errors the run asks about amount to, so that they compare
    // equal to the std::errc the driver names.
    std::error_condition default_error_condition(int code) const noexcept override {
        switch (static_cast<DWORD>(code)) {
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS:
                return std::errc::file_exists;
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return std::errc::no_such_file_or_directory;
            case ERROR_ACCESS_DENIED:
                return std::errc::permission_denied;
            case ERROR_WRITE_PROTECT:
                return std::errc::read_only_file_system;
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL:
                return std::errc::no_space_on_device;
            case ERROR_FILENAME_EXCED_RANGE:
                return std::errc::filename_too_long;
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
                return std::errc::device_or_resource_busy;
            case ERROR_NOT_ENOUGH_MEMORY:
            case ERROR_OUTOFMEMORY:
                return std::errc::not_enough_memory;
            default:
                return {code, *this};
        }
    }
};

const Reasons reasons;

// The error of the Windows call that just failed.
std::error_code lasterror() { return {static_cast<int>(GetLastError()), reasons}; }

// The name as the system has it: a full path, with the \\?\ prefix unless it
// names a device (NUL, CON, COM1, nul.dat, \\.\...) or has a prefix already.
std::wstring systemname(const char* name) {
    const std::wstring typed = utf16(name);
    DWORD size = faulted() ? 0 : GetFullPathNameW(typed.c_str(), 0, nullptr, nullptr);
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

// A file, following links, opened only to be asked what it is.
HANDLE openforquestions(const std::wstring& file) {
    return faulted() ? INVALID_HANDLE_VALUE
                     : CreateFileW(file.c_str(), 0, AnySharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr);
}

class Closing {
public:
    explicit Closing(HANDLE handle) : handle_(handle) {}
    ~Closing() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;

private:
    HANDLE handle_;
};

// A file on a disk: its volume and its number there. A pipe or a device has
// no identity to compare.
struct Identity {
    enum Kind { NotDisk, Known, Unknown };
    Kind kind = NotDisk;
    ULONGLONG volume = 0;
    FILE_ID_128 file = {};
};

Identity identityof(HANDLE handle) {
    Identity identity;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetFileType(handle) != FILE_TYPE_DISK) {
        return identity;
    }
    identity.kind = Identity::Unknown;
    FILE_ID_INFO id = {};
    BY_HANDLE_FILE_INFORMATION information = {};
    if (faulted()) {
        return identity;
    }
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
        identity.volume = id.VolumeSerialNumber;
        identity.file = id.FileId;
    } else if (GetFileInformationByHandle(handle, &information) != 0) {
        // The index as FileIdInfo gives it where both are known.
        identity.volume = information.dwVolumeSerialNumber;
        const ULONGLONG index = (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
        std::memcpy(identity.file.Identifier, &index, sizeof index);
    } else {
        return identity;
    }
    const FILE_ID_128 none = {};
    if (std::memcmp(&identity.file, &none, sizeof none) != 0) {
        identity.kind = Identity::Known;
    }
    return identity;
}

// Wine tells no volume (0) for a handle a Unix program passed on: a volume
// of 0 is taken for any volume.
Sameness compared(const Identity& one, const Identity& other) {
    if (one.kind == Identity::NotDisk || other.kind == Identity::NotDisk) {
        return Sameness::Different;
    }
    if (one.kind == Identity::Unknown || other.kind == Identity::Unknown) {
        return Sameness::Unknown;
    }
    const bool volume = one.volume == other.volume || one.volume == 0 || other.volume == 0;
    return volume && std::memcmp(&one.file, &other.file, sizeof one.file) == 0 ? Sameness::Same
                                                                                : Sameness::Different;
}

// Whether the access `rights` to `file` is granted to this user; a file held
// open by another program is no refusal.
bool granted(const std::wstring& file, DWORD rights) {
    const HANDLE handle = faulted() ? INVALID_HANDLE_VALUE
                                    : CreateFileW(file.c_str(), rights, AnySharing, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() != ERROR_ACCESS_DENIED;
    }
    CloseHandle(handle);
    return true;
}

// Whether the security of `file` grants this user `rights`, as the system
// checks it when a file is opened; yes where it cannot be told, as the
// system then tells when the file is opened.
bool allowed(const std::wstring& file, DWORD rights) {
    constexpr SECURITY_INFORMATION Asked =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    if (faulted()) {
        return true;
    }
    GetFileSecurityW(file.c_str(), Asked, nullptr, 0, &size);
    std::vector<unsigned char> security(size);
    HANDLE process = nullptr;
    HANDLE token = nullptr;
    if (size == 0 || GetFileSecurityW(file.c_str(), Asked, security.data(), size, &size) == 0 ||
        OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process) == 0) {
        return true;
    }
    const BOOL duplicated = DuplicateToken(process, SecurityImpersonation, &token);
    CloseHandle(process);
    if (duplicated == 0) {
        return true;
    }
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges = {};
    DWORD privilegessize = sizeof privileges;
    DWORD granted = 0;
    BOOL status = FALSE;
    const BOOL checked = AccessCheck(security.data(), token, rights, &mapping, &privileges, &privilegessize, &granted,
                                     &status);
    CloseHandle(token);
    return checked == 0 || status != 0;
}

// Whether the last part of `file` is longer than a name may be on the
// file systems of Windows (NTFS, FAT, exFAT, ReFS), which only the last step
// of a replacement would tell.
bool toolong(const fs::path& file) {
    constexpr std::size_t LongestName = 255;
    return file.filename().native().size() > LongestName;
}

// The file `handle` leads to, as a full path, following every link; empty
// where the system cannot tell it.
std::wstring finalpath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = faulted() ? 0
                                     : GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                                 FILE_NAME_NORMALIZED);
        if (size == 0) {
            return {};
        }
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(size);
    }
}

// Puts the unfinished file, by its own handle, in the place of `list` (a
// \\?\ path), replacing it in one step. The system takes the new name in
// its own form, \??\ in front of the path.
DWORD putinplace(const fs::path& list) {
    const std::wstring& path = list.native();
    const bool prefixed = path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0;
    const std::wstring name = prefixed ? L"\\??\\" + path.substr(4) : path;
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.data(), rename->FileNameLength);
    return !faulted() &&
                   SetFileInformationByHandle(unfinishedhandle, FileRenameInfo, rename,
                                              static_cast<DWORD>(buffer.size())) != 0
               ? 0
               : GetLastError();
}

// Whether two security descriptors' DACLs hold the same entries.
bool sameacl(const ACL* one, const ACL* other) {
    if (one == nullptr || other == nullptr) {
        return one == other;
    }
    return one->AclSize == other->AclSize && std::memcmp(one, other, one->AclSize) == 0;
}

}  // namespace

bool openclosedstandardstreams() { return true; }

bool closedatstart(int /*number*/) { return false; }

void catchinterrupts(std::FILE* input) {
    pipeddescriptor = GetFileType(streamhandle(input)) == FILE_TYPE_PIPE;
    SetConsoleCtrlHandler(oninterrupt, TRUE);
}

void ignorewritesignals() {}

namespace {

// Opens the file `name` as `file` with the C library's `mode` ("rb", "wb"),
// giving the system the name as a full path that may pass MAX_PATH.
std::error_code openfile(const char* name, const char* mode, std::FILE*& file) {
    const std::wstring system = systemname(name);
    file = nullptr;
    if (faulted()) {
        return lasterror();
    }
    // The system's reason (a file another program holds) where the C
    // run-time reached the system, else its own.
    SetLastError(0);
    file = _wfopen(system.c_str(), utf16(mode).c_str());
    if (file == nullptr) {
        return GetLastError() != 0 ? lasterror() : std::error_code(errno, std::generic_category());
    }
    return {};
}

// The names the run was given, as the command line gave them, and what the
// look at the list found: its full path (the file a link leads to) and the
// facts of it.
std::string descriptorname;
std::string listname;
Found::Kind listkind = Found::Failed;
std::string listtarget;
ListFacts facts;

}  // namespace

void writeconsole(std::FILE* stream, std::string_view text) {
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

void noticeleftover(std::FILE* stream, std::string_view text) {
    // The console texts end their lines with CR LF.
    noticebytes.clear();
    for (const char character : text) {
        noticebytes += character == '\n' ? std::string_view("\r\n") : std::string_view(&character, 1);
    }
    noticecharacters = utf16(noticebytes);
    noticehandle = streamhandle(stream);
}

// A console; the C run-time's _isatty also says yes for NUL and other devices.
bool isterminal(std::FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(streamhandle(stream), &mode) != 0;
}

void setbinarymode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

// A name that opens no file is none of the program's files.
Sameness samefile(std::FILE* stream, Named which) {
    const Identity open = identityof(streamhandle(stream));
    if (open.kind == Identity::NotDisk || (which == Named::List && listkind == Found::Missing)) {
        return Sameness::Different;
    }
    const HANDLE handle = openforquestions(systemname(which == Named::List ? listname.c_str() : descriptorname.c_str()));
    const Closing closing(handle);
    return handle == INVALID_HANDLE_VALUE ? Sameness::Different : compared(open, identityof(handle));
}

Sameness samefile(std::FILE* stream, std::FILE* other) {
    return compared(identityof(streamhandle(stream)), identityof(streamhandle(other)));
}

// Windows has no FIFOs in its folders, no names of the program's own streams
// and no rule for links in shared folders.
bool samefifo() { return false; }

int streamnumber(const char* /*name*/) { return -1; }

std::error_code openstream(int number, std::FILE*& file) {
    if (faulted()) {
        file = nullptr;
        return lasterror();
    }
    const int copy = _dup(number);
    file = copy < 0 ? nullptr : _fdopen(copy, "wb");
    return file == nullptr ? std::error_code(errno, std::generic_category()) : std::error_code();
}

std::error_code opendescriptor(std::FILE*& file) { return openfile(descriptorname.c_str(), "rb", file); }

std::error_code openinplace(std::FILE*& file) { return openfile(listname.c_str(), "wb", file); }

ListFacts listfacts() { return facts; }

Found lookname(Named which, const char* name) {
    Found found;
    found.kind = Found::File;
    if (which == Named::Descriptor) {
        descriptorname = name;  // opened by its name, as Windows has no folder to hold
        return found;
    }
    listname = name;
    listtarget.clear();
    facts = ListFacts{};
    listkind = Found::Failed;
    const std::wstring list = systemname(name);
    // Opened only to be asked what it is: a device or a pipe (NUL, CON,
    // nul.dat, \\.\NUL) tells so by its handle, whatever its name.
    const HANDLE handle = openforquestions(list);
    const Closing closing(handle);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (toolong(list)) {
            found.kind = Found::Failed;
            found.error = std::make_error_code(std::errc::filename_too_long);
            return found;
        }
        // A list that is there but cannot be looked at is not taken for none.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME) {
            found.kind = Found::Failed;
            found.error = {static_cast<int>(error), reasons};
            return found;
        }
        // None yet, or the folder will tell when the new list is made.
        listkind = found.kind = Found::Missing;
        facts.replaceable = true;
        listtarget = utf8(list);
        return found;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        listkind = found.kind = Found::Other;
        return found;
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    if (faulted() || GetFileInformationByHandle(handle, &information) == 0) {
        found.kind = Found::Failed;
        found.error = lasterror();
        return found;
    }
    // A link (a symbolic link, or a Unix one under Wine) stays: the file it
    // leads to receives the list, in its own folder.
    const std::wstring target = finalpath(handle);
    if (target.empty()) {
        const DWORD attributes = faulted() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(list.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            found.kind = Found::Failed;
            found.error = {ERROR_CANT_RESOLVE_FILENAME, reasons};  // where a link leads cannot be told
            return found;
        }
    }
    const fs::path file = target.empty() ? list : target;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        listkind = found.kind = Found::Other;
        return found;
    }
    listkind = Found::File;
    facts.names = information.nNumberOfLinks;
    facts.writable =
        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 && granted(file.native(), GENERIC_WRITE);
    if (facts.writable && facts.names <= 1) {
        // A folder that takes no new file, or a list this user may not
        // replace, still lets the list itself be written.
        const std::wstring folder = file.parent_path().native();
        facts.replaceable = granted(folder, FILE_ADD_FILE) && allowed(folder, FILE_ADD_FILE) &&
                            granted(file.native(), DELETE) &&
                            (allowed(file.native(), DELETE) || allowed(folder, FILE_DELETE_CHILD));
    }
    listtarget = utf8(file.native());
    return found;
}

bool ischaracterdevice(std::FILE* stream) { return GetFileType(streamhandle(stream)) == FILE_TYPE_CHAR; }

std::error_code syncfile(std::FILE* stream) {
    const int descriptor = _fileno(stream);
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (descriptor < 0 || GetFileType(handle) != FILE_TYPE_DISK) {
        return {};
    }
    return faulted() || FlushFileBuffers(handle) == 0 ? lasterror() : std::error_code();
}

std::error_code randomnumber(std::uint64_t& number) {
    unsigned int high = 0;
    unsigned int low = 0;
    errno_t error = rand_s(&high);
    if (error == 0) {
        error = rand_s(&low);
    }
    if (error != 0) {
        return {error, std::generic_category()};
    }
    number = (std::uint64_t{high} << 32) | low;
    return {};
}

std::error_code createunfinished(const char* unfinished, std::FILE*& file) {
    file = nullptr;
    const fs::path target(utf16(listtarget));
    const std::wstring name = (target.parent_path() / utf16(unfinished)).native();
    const DWORD old = faulted() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(target.c_str());
    // Where it cannot be told what the old list carries, nothing is made.
    if (old == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
        return lasterror();
    }
    const DWORD attributes = old == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_NORMAL : old & KeptAttributes;
    const InterruptHold hold(unfinishedlock);
    // Shared for reading only: no other program can hold it so as to keep
    // it from being renamed or removed. With the old list's attributes from
    // the start, and the rights to give it the old list's security.
    // Where the right to give the file away is not granted, its owner stays.
    const DWORD access = GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | DELETE | READ_CONTROL | WRITE_DAC;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (const DWORD owner : {DWORD{WRITE_OWNER}, DWORD{0}}) {
        handle = faulted() ? INVALID_HANDLE_VALUE
                           : CreateFileW(name.c_str(), access | owner, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                         CREATE_NEW, attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return lasterror();
    }
    HANDLE own = INVALID_HANDLE_VALUE;
    if (faulted() ||
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        const std::error_code error = lasterror();
        // The file stays for removeunfinished, which removes it by this
        // handle or names it where it cannot.
        unfinishedhandle = handle;
        unfinishedexists = 1;
        return error;
    }
    unfinishedhandle = own;
    unfinishedexists = 1;
    if (attributes == 0) {
        // The old list had none of them, not even the archive bit that a new file gets.
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (faulted() || SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
            const std::error_code error = lasterror();
            CloseHandle(handle);  // the file stays for removeunfinished
            return error;
        }
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (file == nullptr) {
        const std::error_code error(errno, std::generic_category());
        descriptor < 0 ? CloseHandle(handle) : _close(descriptor);
        return error;  // the file stays for removeunfinished
    }
    return {};
}

// The old list's DACL, and its owner and group where this user may give
// them, each set only where the new file has another: a DACL inherited from
// the folder, as the new file's is, stays inherited.
std::error_code copyaccess(std::FILE* unfinished) {
    const HANDLE old = faulted() ? INVALID_HANDLE_VALUE
                                 : CreateFileW(utf16(listtarget).c_str(), READ_CONTROL, AnySharing, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (old == INVALID_HANDLE_VALUE) {
        // None: a new list, made as it should be.
        return GetLastError() == ERROR_FILE_NOT_FOUND ? std::error_code() : lasterror();
    }
    const Closing closing(old);
    DWORD flags = 0;
    if (faulted()) {
        return lasterror();
    }
    if (GetVolumeInformationByHandleW(old, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) == 0 ||
        (flags & FS_PERSISTENT_ACLS) == 0) {
        return {};  // a volume without security, such as FAT
    }
    constexpr SECURITY_INFORMATION Asked =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    const HANDLE made = streamhandle(unfinished);
    PSID owner[2] = {};
    PSID group[2] = {};
    PACL dacl[2] = {};
    PSECURITY_DESCRIPTOR security[2] = {};
    DWORD error = faulted() ? GetLastError()
                            : GetSecurityInfo(old, SE_FILE_OBJECT, Asked, &owner[0], &group[0], &dacl[0], nullptr,
                                              &security[0]);
    if (error == ERROR_SUCCESS) {
        error = faulted() ? GetLastError()
                          : GetSecurityInfo(made, SE_FILE_OBJECT, Asked, &owner[1], &group[1], &dacl[1], nullptr,
                                            &security[1]);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (error == ERROR_SUCCESS) {
        GetSecurityDescriptorControl(security[0], &control, &revision);
    }
    // A DACL that the file system keeps carries the marks of inheritance;
    // one without them is made up from Unix permission bits (Wine), and
    // setting it would change those bits.
    const bool kept = (control & (SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED)) != 0;
    if (error == ERROR_SUCCESS && kept && !sameacl(dacl[0], dacl[1])) {
        const DWORD protection = (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION;
        error = faulted() ? GetLastError()
                          : SetSecurityInfo(made, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr,
                                            nullptr, dacl[0], nullptr);
    }
    if (error == ERROR_SUCCESS) {
        // Only where this user may give the file away; else it stays this user's.
        if (owner[0] != nullptr && owner[1] != nullptr && EqualSid(owner[0], owner[1]) == 0) {
            SetSecurityInfo(made, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner[0], nullptr, nullptr, nullptr);
        }
        if (group[0] != nullptr && group[1] != nullptr && EqualSid(group[0], group[1]) == 0) {
            SetSecurityInfo(made, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, group[0], nullptr, nullptr);
        }
    }
    LocalFree(security[0]);
    LocalFree(security[1]);
    return {static_cast<int>(error), reasons};
}

std::error_code commitunfinished() {
    if (pipeddescriptor) {
        Sleep(InterruptArrivalMilliseconds);
    }
    const fs::path target(utf16(listtarget));
    const DWORD error = retriedwhilebusy([&target]() -> DWORD {
        const InterruptHold hold(unfinishedlock);
        if (interrupted != 0) {
            // An interrupt on its way wins: the old list stays.
            return ERROR_OPERATION_ABORTED;
        }
        const DWORD failed = putinplace(target);
        if (failed == 0) {
            CloseHandle(unfinishedhandle);
            unfinishedhandle = INVALID_HANDLE_VALUE;
            unfinishedexists = 0;
        }
        return failed;
    });
    return {static_cast<int>(error), reasons};
}

// Windows gives no way to sync a folder; NTFS logs the rename in its journal.
std::error_code syncreplacement() { return {}; }

std::error_code removeunfinished() {
    const InterruptHold hold(unfinishedlock);
    return {static_cast<int>(removenow()), reasons};
}

std::string typedname(const char* name) {
    const fs::path file = fs::path(utf16(listtarget)).parent_path() / utf16(name);
    std::wstring_view shown = file.native();
    if (shown.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return "\\\\" + utf8(shown.substr(8));
    }
    if (shown.rfind(L"\\\\?\\", 0) == 0) {
        shown.remove_prefix(4);
    }
    return utf8(shown);
}

namespace {

// The error of a faultable call that a test build fails, or of the C
// run-time's call that failed: the system's error where the call reached the
// system (the C run-time's errno for a broken pipe is EINVAL), else errno.
std::error_code failure(int injected = 0) {
    const DWORD error = injected != 0 ? static_cast<DWORD>(injected) : GetLastError();
    if (error != 0) {
        return {static_cast<int>(error), reasons};
    }
    return {errno, std::generic_category()};
}

}  // namespace

std::error_code readstream(std::FILE* stream, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (const int error = nextfault(); error != 0) {
        return failure(error);
    }
    SetLastError(0);
    const int descriptor = _fileno(stream);
    if (descriptor < 0) {
        got = std::fread(buffer, 1, size, stream);
        return got == 0 && std::ferror(stream) != 0 ? failure() : std::error_code();
    }
    const int read = _read(descriptor, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
    if (read < 0) {
        return failure();
    }
    got = static_cast<std::size_t>(read);
    return {};
}

std::error_code writestream(std::FILE* stream, const char* bytes, std::size_t size) {
    if (const int error = nextfault(); error != 0) {
        return failure(error);
    }
    SetLastError(0);
    return std::fwrite(bytes, 1, size, stream) != size ? failure() : std::error_code();
}

std::error_code flushstream(std::FILE* stream) {
    if (const int error = nextfault(); error != 0) {
        return failure(error);
    }
    SetLastError(0);
    errno = 0;
    if (std::fflush(stream) != 0) {
        return failure();
    }
    // A failure the stream met before, when no call reported it.
    return std::ferror(stream) != 0 ? failure(ERROR_WRITE_FAULT) : std::error_code();
}

std::error_code closestream(std::FILE* stream) {
    const int error = nextfault();
    SetLastError(0);
    if (std::fclose(stream) != 0 || error != 0) {
        return failure(error);
    }
    return {};
}

#ifdef MODEMLIST_FAULTS
int errornamed(std::string_view name) {
    struct ErrorName {
        std::string_view name;
        DWORD error;
    };
    constexpr ErrorName Errors[] = {
        {"ERROR_DISK_FULL", ERROR_DISK_FULL},
        {"ERROR_HANDLE_DISK_FULL", ERROR_HANDLE_DISK_FULL},
        {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
        {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
        {"ERROR_LOCK_VIOLATION", ERROR_LOCK_VIOLATION},
        {"ERROR_WRITE_FAULT", ERROR_WRITE_FAULT},
        {"ERROR_READ_FAULT", ERROR_READ_FAULT},
        {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
        {"ERROR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND},
        {"ERROR_FILE_EXISTS", ERROR_FILE_EXISTS},
        {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
        {"ERROR_BROKEN_PIPE", ERROR_BROKEN_PIPE},
    };
    for (const ErrorName& error : Errors) {
        if (error.name == name) {
            return static_cast<int>(error.error);
        }
    }
    return 0;
}
#endif

}  // namespace modemlist::platform
