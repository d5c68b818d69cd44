// The run's system services on Windows. Names arrive as UTF-8 and go to the
// system as UTF-16, as full paths with the \\?\ prefix, so that no code page
// and no MAX_PATH stands between the name typed and the file opened.
// rand_s, the system's source of randomness, is declared only when asked for.
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/faults.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"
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

// The errors that mean another program holds the file for the moment: a
// step that meets one is tried again for a while.
constexpr DWORD BusyErrors[] = {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED};

bool busy(DWORD error) { return std::find(std::begin(BusyErrors), std::end(BusyErrors), error) != std::end(BusyErrors); }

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

// The calls of ntdll the run needs that kernel32 does not offer: a file
// opened or made by its name in a folder held open, and a rename into such a
// folder. Looked up once, as the program links no library of ntdll's.
using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                           ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
using RtlNtStatusToDosErrorCall = ULONG(NTAPI*)(NTSTATUS);

template <typename Call>
Call ntcall(const char* name) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, name)));
}

// NtCreateFile's dispositions and options, and the rename's class.
constexpr ULONG OpenExisting = 1;             // FILE_OPEN
constexpr ULONG CreateNew = 2;                // FILE_CREATE
constexpr ULONG Synchronous = 0x20;           // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG NotFolder = 0x40;             // FILE_NON_DIRECTORY_FILE
constexpr ULONG LinkItself = 0x00200000;      // FILE_OPEN_REPARSE_POINT
constexpr int RenameClass = 10;               // FileRenameInformation

// What the look opens each name with: enough to ask what it is and whose.
constexpr DWORD LookAccess = READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Opens or makes `name` in the folder `folder` held open (never by a path
// from the root), as `opened`; 0 or the Windows error.
DWORD openin(HANDLE folder, const std::wstring& name, DWORD access, ULONG disposition, ULONG options, HANDLE& opened,
             DWORD sharing = AnySharing, DWORD attributes = 0, PSECURITY_DESCRIPTOR security = nullptr) {
    opened = INVALID_HANDLE_VALUE;
    static const auto create = ntcall<NtCreateFileCall>("NtCreateFile");
    static const auto toerror = ntcall<RtlNtStatusToDosErrorCall>("RtlNtStatusToDosError");
    if (faulted()) {
        return GetLastError();
    }
    if (create == nullptr || toerror == nullptr) {
        return ERROR_PROC_NOT_FOUND;
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, security);
    IO_STATUS_BLOCK status = {};
    HANDLE handle = nullptr;
    const NTSTATUS result = create(&handle, access | SYNCHRONIZE, &object, &status, nullptr, attributes, sharing,
                                   disposition, options | Synchronous, nullptr, 0);
    if (result < 0) {
        const DWORD error = toerror(result);
        SetLastError(error);
        return error;
    }
    opened = handle;
    return 0;
}

// The security of the file or folder `handle` (owner, group and DACL); empty
// where it cannot be read.
struct Security {
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    PSECURITY_DESCRIPTOR descriptor = nullptr;  // holds the three
    DWORD error = 0;

    explicit Security(HANDLE handle) {
        constexpr SECURITY_INFORMATION Asked =
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        error = faulted() ? GetLastError()
                          : GetSecurityInfo(handle, SE_FILE_OBJECT, Asked, &owner, &group, &dacl, nullptr, &descriptor);
        DWORD revision = 0;
        if (error == ERROR_SUCCESS) {
            GetSecurityDescriptorControl(descriptor, &control, &revision);
        } else {
            descriptor = nullptr;
        }
    }
    ~Security() { LocalFree(descriptor); }
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;
};

// Whether two DACLs hold the same entries.
bool sameacl(const ACL* one, const ACL* other) {
    if (one == nullptr || other == nullptr) {
        return one == other;
    }
    return one->AclSize == other->AclSize && std::memcmp(one, other, one->AclSize) == 0;
}

// This user, as the process's token tells it; empty where it cannot.
const std::vector<unsigned char>& thisuser() {
    static const std::vector<unsigned char> user = [] {
        std::vector<unsigned char> sid;
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
            return sid;
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> information(size);
        if (size != 0 && GetTokenInformation(token, TokenUser, information.data(), size, &size) != 0) {
            const PSID own = reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid;
            const auto* bytes = static_cast<const unsigned char*>(own);
            sid.assign(bytes, bytes + GetLengthSid(own));
        }
        CloseHandle(token);
        return sid;
    }();
    return user;
}

// Whether `sid` is this user, the folder's owner `folderowner`, or one of
// the system's own accounts, which may change the folder anyway.
bool trusted(PSID sid, PSID folderowner) {
    const std::vector<unsigned char>& user = thisuser();
    if (!user.empty() && EqualSid(sid, const_cast<unsigned char*>(user.data())) != 0) {
        return true;
    }
    if (folderowner != nullptr && EqualSid(sid, folderowner) != 0) {
        return true;
    }
    for (const WELL_KNOWN_SID_TYPE system : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinCreatorOwnerSid,
                                            WinCreatorOwnerRightsSid}) {
        if (IsWellKnownSid(sid, system) != 0) {
            return true;
        }
    }
    // TrustedInstaller, which owns the system's folders.
    static const std::vector<unsigned char> installer = [] {
        std::vector<unsigned char> account;
        PSID made = nullptr;
        if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &made) != 0) {
            const auto* bytes = static_cast<const unsigned char*>(made);
            account.assign(bytes, bytes + GetLengthSid(made));
            LocalFree(made);
        }
        return account;
    }();
    return !installer.empty() && EqualSid(sid, const_cast<unsigned char*>(installer.data())) != 0;
}

// Whether the DACL of a folder owned by `owner` lets a user who is not
// trusted put a name in it (or take the right to); a folder without a DACL
// lets everyone.
bool sharedfolder(const Security& folder) {
    if (folder.dacl == nullptr) {
        return true;
    }
    constexpr DWORD Writing = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
    for (DWORD index = 0; index < folder.dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (GetAce(folder.dacl, index, &entry) == 0) {
            return true;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return true;  // an entry of a kind not judged here
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & Writing) != 0 && !trusted(sid, folder.owner)) {
            return true;
        }
    }
    return false;
}

// Whether a link met in `folder` may be followed, as the rule for links in
// folders that others may write has it: only one of a trusted owner there.
// `link` is the link itself, or INVALID_HANDLE_VALUE where the system has
// followed it without showing it (Unix links under Wine): its owner cannot
// be read, and it is not followed there.
bool mayfollow(HANDLE folder, HANDLE link) {
    const Security around(folder);
    if (around.error != ERROR_SUCCESS) {
        return false;
    }
    if (!sharedfolder(around)) {
        return true;
    }
    if (link == INVALID_HANDLE_VALUE) {
        return false;
    }
    const Security itself(link);
    return itself.error == ERROR_SUCCESS && itself.owner != nullptr && trusted(itself.owner, around.owner);
}

// Whether the security `security` grants this user `rights`, as the system
// checks it when a file is opened.
bool allowed(PSECURITY_DESCRIPTOR security, DWORD rights, DWORD& error) {
    HANDLE process = nullptr;
    HANDLE token = nullptr;
    error = 0;
    if (faulted() || OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process) == 0) {
        error = GetLastError();
        return false;
    }
    const BOOL duplicated = DuplicateToken(process, SecurityImpersonation, &token);
    CloseHandle(process);
    if (duplicated == 0) {
        error = GetLastError();
        return false;
    }
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges = {};
    DWORD privilegessize = sizeof privileges;
    DWORD given = 0;
    BOOL status = FALSE;
    const BOOL checked =
        AccessCheck(security, token, rights, &mapping, &privileges, &privilegessize, &given, &status);
    if (checked == 0) {
        error = GetLastError();
    }
    CloseHandle(token);
    return checked != 0 && status != 0;
}

// Whether the last part of `file` is longer than a name may be on the
// file systems of Windows (NTFS, FAT, exFAT, ReFS), which only the last step
// of a replacement would tell.
bool toolong(const std::wstring& name) {
    constexpr std::size_t LongestName = 255;
    return name.size() > LongestName;
}

// The file `handle` leads to, as a full path, following every link; empty
// where the system cannot tell it. Where it tells no full path (Wine, past
// MAX_PATH), the path on its volume is put after the volume of `beside`.
std::wstring finalpath(HANDLE handle, const std::wstring& beside = {}) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED);
        if (size == 0) {
            break;
        }
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(size);
    }
    // \\?\C:\ ..., the volume as far as its first backslash after the prefix.
    const std::size_t volume = beside.size() > 4 ? beside.find(L'\\', 4) : std::wstring::npos;
    if (volume == std::wstring::npos || beside.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return {};
    }
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (GetFileInformationByHandleEx(handle, FileNameInfo, name, static_cast<DWORD>(buffer.size())) == 0) {
        return {};
    }
    return beside.substr(0, volume) + std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

// A path as a user would type it: without the prefix \\?\ (\\?\UNC\ as \\).
std::string typedpath(std::wstring_view shown) {
    if (shown.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return "\\\\" + utf8(shown.substr(8));
    }
    if (shown.rfind(L"\\\\?\\", 0) == 0) {
        shown.remove_prefix(4);
    }
    return utf8(shown);
}

bool samepath(const std::wstring& one, const std::wstring& other) {
    return CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

// Where the look at a name ended: the folder held open there and the last
// name in it, what the look opened at that name, and what it found. A name
// of a device (NUL, CON, \\.\pipe\...) has no folder: it is opened by name.
struct Place {
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE file = INVALID_HANDLE_VALUE;  // opened with LookAccess, to be asked
    std::wstring name;
    std::wstring folderpath;  // the folder's full path, for messages
    std::wstring device;      // a device's name, as the system has it
    bool throughlink = false;
    Found::Kind kind = Found::Failed;
    Identity identity;
    std::error_code error;
};

Place places[2];

Place& placeof(Named which) { return places[which == Named::List ? 1 : 0]; }

void closehandle(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
}

void release(Place& place) {
    closehandle(place.folder);
    closehandle(place.file);
    place = Place{};
}

std::error_code changed() { return std::make_error_code(std::errc::identifier_removed); }

// The names of `path` between its backslashes.
std::vector<std::wstring> partsof(std::wstring_view path) {
    std::vector<std::wstring> parts;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        const std::size_t end = std::min(path.find(L'\\', begin), path.size());
        if (end > begin) {
            parts.emplace_back(path.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return parts;
}

// Walks the full path `path` (\\?\C:\..., \\?\UNC\server\share\...) from its
// root, one name at a time, each opened in the folder held open before it as
// the name itself (a link as a link), and every link judged as it is met.
// Ends in `place`: the last folder held open, the last name in it, and what
// was opened there, or what stopped the walk.
void walk(Named which, const std::wstring& path, Place& place) {
    const auto failed = [&place](std::error_code error) {
        release(place);
        place.kind = Found::Failed;
        place.error = error;
    };
    const auto failedwith = [&failed](DWORD error) { failed({static_cast<int>(error), reasons}); };
    constexpr std::wstring_view Prefix = L"\\\\?\\";
    if (path.rfind(Prefix, 0) != 0) {
        failedwith(ERROR_INVALID_NAME);
        return;
    }
    std::vector<std::wstring> parts = partsof(std::wstring_view(path).substr(Prefix.size()));
    const std::size_t rootparts = !parts.empty() && samepath(parts[0], L"UNC") ? 3 : 1;
    if (parts.size() < rootparts) {
        failedwith(ERROR_INVALID_NAME);
        return;
    }
    std::wstring root(Prefix);
    for (std::size_t i = 0; i < rootparts; ++i) {
        root.append(parts[i]).push_back(L'\\');
    }
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(rootparts));
    place.folder = faulted() ? INVALID_HANDLE_VALUE
                             : CreateFileW(root.c_str(), LookAccess, AnySharing, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (place.folder == INVALID_HANDLE_VALUE) {
        failed(lasterror());
        return;
    }
    if (parts.empty()) {
        failed(std::make_error_code(std::errc::is_a_directory));  // the root itself
        return;
    }
    // The full path of the folder held, as the system tells it.
    std::wstring here = finalpath(place.folder, root);
    for (std::size_t at = 0; at < parts.size(); ++at) {
        const std::wstring& part = parts[at];
        const bool last = at + 1 == parts.size();
        HANDLE next = INVALID_HANDLE_VALUE;
        if (const DWORD error = openin(place.folder, part, LookAccess, OpenExisting, LinkItself, next)) {
            if (last && toolong(part)) {
                failed(std::make_error_code(std::errc::filename_too_long));
            } else if (last && error == ERROR_FILE_NOT_FOUND) {
                place.name = part;
                place.folderpath = here;
                place.kind = Found::Missing;
            } else {
                failedwith(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);  // a folder on the way
            }
            return;
        }
        FILE_ATTRIBUTE_TAG_INFO tag = {};
        if (GetFileInformationByHandleEx(next, FileAttributeTagInfo, &tag, sizeof tag) == 0) {
            const DWORD error = GetLastError();
            CloseHandle(next);
            failedwith(error);
            return;
        }
        // A link shows as one (a symbolic link or a junction), or, where the
        // system followed it without saying so (Unix links under Wine), by
        // leading somewhere else than the name.
        const bool link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                          IsReparseTagNameSurrogate(tag.ReparseTag);
        const std::wstring reached = link ? std::wstring() : finalpath(next, here);
        if (here.empty() || (!link && reached.empty())) {
            CloseHandle(next);
            failedwith(ERROR_CANT_RESOLVE_FILENAME);  // where a link leads cannot be told
            return;
        }
        const std::wstring named = here + (here.back() == L'\\' ? L"" : L"\\") + part;
        const bool hidden = !link && !samepath(reached, named);
        const bool followed = link || hidden;
        if (followed) {
            if (!mayfollow(place.folder, link ? next : INVALID_HANDLE_VALUE)) {
                CloseHandle(next);
                closehandle(place.folder);
                place.name = part;
                place.folderpath = here;
                place.kind = Found::PlantedLink;
                return;
            }
            if (link) {
                CloseHandle(next);
                if (const DWORD error = openin(place.folder, part, LookAccess, OpenExisting, 0, next)) {
                    if (last && error == ERROR_FILE_NOT_FOUND) {
                        // A link that leads nowhere yet is replaced by the list.
                        place.name = part;
                        place.folderpath = here;
                        place.kind = Found::Missing;
                    } else {
                        failedwith(error);
                    }
                    return;
                }
            }
            place.throughlink = true;
        }
        BY_HANDLE_FILE_INFORMATION information = {};
        const bool disk = GetFileType(next) == FILE_TYPE_DISK;
        if (disk && GetFileInformationByHandle(next, &information) == 0) {
            const DWORD error = GetLastError();
            CloseHandle(next);
            failedwith(error);
            return;
        }
        const bool folder = disk && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!last) {
            if (!folder) {
                CloseHandle(next);
                failedwith(ERROR_PATH_NOT_FOUND);
                return;
            }
            CloseHandle(place.folder);
            place.folder = next;
            here = followed ? finalpath(next, root) : reached;
            continue;
        }
        if (folder) {
            CloseHandle(next);
            failed(std::make_error_code(std::errc::is_a_directory));
            return;
        }
        place.file = next;
        place.identity = identityof(next);
        place.name = part;
        place.folderpath = here;
        place.kind = !disk ? (which == Named::Descriptor && GetFileType(next) == FILE_TYPE_CHAR ? Found::Terminal
                                                                                               : Found::Other)
                           : Found::File;
        if (!followed) {
            return;
        }
        // Reached through a link of its own: the file's own folder is held,
        // and the name there must still lead to the file.
        const fs::path target(reached.empty() ? finalpath(next, root) : reached);
        HANDLE parent = target.empty() ? INVALID_HANDLE_VALUE
                                       : CreateFileW(target.parent_path().c_str(), LookAccess, AnySharing, nullptr,
                                                     OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        HANDLE again = INVALID_HANDLE_VALUE;
        if (parent == INVALID_HANDLE_VALUE ||
            openin(parent, target.filename().native(), LookAccess, OpenExisting, LinkItself, again) != 0) {
            closehandle(parent);
            failedwith(ERROR_CANT_RESOLVE_FILENAME);
            return;
        }
        const bool same = compared(identityof(again), place.identity) == Sameness::Same;
        CloseHandle(again);
        CloseHandle(place.folder);
        place.folder = parent;
        if (!same) {
            failed(changed());
            return;
        }
        place.name = target.filename().native();
        place.folderpath = finalpath(parent, root);
        return;
    }
}

// Opens the file the look found at `place` again by its name in the folder
// held, with `access`, as the name itself; ERROR_SUCCESS and the handle, the
// Windows error, or changed() (as identifier_removed) where another file now
// has the name.
std::error_code reopen(const Place& place, DWORD access, DWORD sharing, HANDLE& opened) {
    const bool file = place.kind == Found::File;
    if (const DWORD error = openin(place.folder, place.name, access, OpenExisting, (file ? NotFolder : 0) | LinkItself,
                                   opened, sharing)) {
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? changed()
                   : std::error_code(static_cast<int>(error), reasons);
    }
    // A device has no identity to compare, and none to take its name.
    const Sameness same = file ? compared(identityof(opened), place.identity) : Sameness::Same;
    if (same != Sameness::Same) {
        CloseHandle(opened);
        opened = INVALID_HANDLE_VALUE;
        return same == Sameness::Different ? changed() : std::error_code(ERROR_CANT_RESOLVE_FILENAME, reasons);
    }
    return {};
}

// Opens whatever regular file now has the list's name in its folder (another
// run may have just put its own in the place of the one the look found), as
// the name itself; a link or a folder there is changed().
std::error_code openlistnow(const Place& place, DWORD access, HANDLE& opened) {
    if (const DWORD error = openin(place.folder, place.name, access, OpenExisting, LinkItself, opened)) {
        return {static_cast<int>(error), reasons};
    }
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag) == 0 ||
        (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        GetFileType(opened) != FILE_TYPE_DISK) {
        const std::error_code error = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
                                              (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                                              GetFileType(opened) != FILE_TYPE_DISK
                                          ? changed()
                                          : lasterror();
        CloseHandle(opened);
        opened = INVALID_HANDLE_VALUE;
        return error;
    }
    return {};
}

// A stream of the C run-time over `handle`, which it then owns; the handle
// is closed where that fails.
std::error_code streamof(HANDLE handle, int flags, const char* mode, std::FILE*& file) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    file = descriptor < 0 ? nullptr : _fdopen(descriptor, mode);
    if (file == nullptr) {
        const std::error_code error(errno, std::generic_category());
        descriptor < 0 ? CloseHandle(handle) : _close(descriptor);
        return error;
    }
    return {};
}

constexpr std::wstring_view PipePrefix = L"\\\\.\\pipe\\";

// The folder in which the new list is made, and the rename puts it.
HANDLE listfolder() { return placeof(Named::List).folder; }

// The list's new handle after the rename, for the flush that makes it last.
HANDLE renamedhandle = INVALID_HANDLE_VALUE;

// Puts the unfinished file, by its own handle, in the place of the list, by
// its name in the folder held; 0 or the error.
DWORD putinplace() {
    static const auto setinformation = ntcall<NtSetInformationFileCall>("NtSetInformationFile");
    static const auto toerror = ntcall<RtlNtStatusToDosErrorCall>("RtlNtStatusToDosError");
    const std::wstring& name = placeof(Named::List).name;
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = listfolder();
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.data(), rename->FileNameLength);
    if (faulted()) {
        return GetLastError();
    }
    if (setinformation == nullptr || toerror == nullptr) {
        return ERROR_PROC_NOT_FOUND;
    }
    IO_STATUS_BLOCK status = {};
    const NTSTATUS result = setinformation(unfinishedhandle, &status, rename, static_cast<ULONG>(buffer.size()),
                                           static_cast<FILE_INFORMATION_CLASS>(RenameClass));
    return result < 0 ? toerror(result) : 0;
}

}  // namespace

bool openclosedstandardstreams() { return true; }

bool closedatstart(int /*number*/) { return false; }

void catchinterrupts(std::FILE* input) {
    pipeddescriptor = GetFileType(streamhandle(input)) == FILE_TYPE_PIPE;
    SetConsoleCtrlHandler(oninterrupt, TRUE);
}

void ignorewritesignals() {}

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
    const Place& place = placeof(which);
    if (open.kind == Identity::NotDisk || (place.kind != Found::File && place.kind != Found::Other)) {
        return Sameness::Different;
    }
    return compared(open, place.identity);
}

Sameness samefile(std::FILE* stream, std::FILE* other) {
    return compared(identityof(streamhandle(stream)), identityof(streamhandle(other)));
}

// Windows has no FIFOs in its folders and no names of the program's own streams.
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

std::error_code opendescriptor(std::FILE*& file) {
    file = nullptr;
    Place& place = placeof(Named::Descriptor);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!place.device.empty()) {
        handle = faulted() ? INVALID_HANDLE_VALUE
                           : CreateFileW(place.device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return lasterror();
        }
    } else if (const std::error_code error = reopen(place, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, handle)) {
        return error;
    }
    release(place);
    return streamof(handle, _O_RDONLY, "rb", file);
}

std::error_code openinplace(std::FILE*& file) {
    file = nullptr;
    const Place& place = placeof(Named::List);
    constexpr DWORD Sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!place.device.empty()) {
        // Opened as it is, never made anew (which Windows refuses for a
        // hidden or system file).
        handle = faulted() ? INVALID_HANDLE_VALUE
                           : CreateFileW(place.device.c_str(), GENERIC_WRITE, Sharing, nullptr, OPEN_EXISTING, 0,
                                         nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return lasterror();
        }
    } else if (place.kind == Found::Missing) {
        if (const DWORD error = openin(place.folder, place.name, GENERIC_WRITE, CreateNew, NotFolder, handle, Sharing)) {
            return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                       ? changed()
                       : std::error_code(static_cast<int>(error), reasons);
        }
    } else if (const std::error_code error = reopen(place, GENERIC_WRITE, Sharing, handle)) {
        return error;
    }
    // Cut short only once it is known to be the list.
    FILE_END_OF_FILE_INFO end = {};
    if (place.kind == Found::File &&
        (faulted() || SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) == 0)) {
        const std::error_code error = lasterror();
        CloseHandle(handle);
        return error;
    }
    return streamof(handle, _O_WRONLY, "wb", file);
}

ListFacts listfacts() {
    Place& place = placeof(Named::List);
    ListFacts facts;
    facts.throughlink = place.throughlink;
    if (place.kind == Found::Missing) {
        facts.replaceable = true;  // the folder tells when the new list is made
        return facts;
    }
    if (place.kind != Found::File) {
        return facts;
    }
    // Decided from the security of the file and its folder as the look
    // opened them: the live list is never opened for the question, so that
    // no reader of it is refused because of it.
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (const std::error_code error = openlistnow(place, LookAccess, opened)) {
        facts.error = error == std::errc::no_such_file_or_directory ? changed() : error;
        return facts;
    }
    const Closing closing(opened);
    BY_HANDLE_FILE_INFORMATION information = {};
    if (faulted() || GetFileInformationByHandle(opened, &information) == 0) {
        facts.error = lasterror();
        return facts;
    }
    // The facts are those of the file there now, which is the one written
    // in place, if any.
    place.identity = identityof(opened);
    const Security file(opened);
    const Security folder(place.folder);
    DWORD error = file.error != 0 ? file.error : folder.error;
    if (error == 0) {
        facts.names = information.nNumberOfLinks;
        facts.writable = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 &&
                         allowed(file.descriptor, FILE_GENERIC_WRITE, error);
    }
    if (error == 0 && facts.writable && facts.names <= 1) {
        // A folder that takes no new file, or a list this user may not
        // replace, still lets the list itself be written.
        facts.replaceable = allowed(folder.descriptor, FILE_ADD_FILE, error) &&
                            (allowed(file.descriptor, DELETE, error) ||
                             allowed(folder.descriptor, FILE_DELETE_CHILD, error));
    }
    if (error != 0) {
        facts = ListFacts{};
        facts.error = {static_cast<int>(error), reasons};
    }
    return facts;
}

Found lookname(Named which, const char* name) {
    Place& place = placeof(which);
    release(place);
    Found found;
    std::wstring path = systemname(name);
    if (path.find(L'~') != std::wstring::npos) {
        // A short name (PROGRA~1) is walked as its long one, the name the
        // folder shows, so that it is not taken for a link.
        std::wstring full(path.size() + MAX_PATH, L'\0');
        const DWORD size = GetLongPathNameW(path.c_str(), full.data(), static_cast<DWORD>(full.size()));
        if (size > 0 && size < full.size()) {
            full.resize(size);
            path = full;
        }
    }
    if (path.rfind(L"\\\\.\\", 0) == 0) {
        // A device (NUL, CON, COM1, nul.dat, \\.\pipe\...) is in no folder:
        // it is opened by its name. All but a pipe, whose only instance the
        // question would take, are asked what they are, and let go at once,
        // as a port lets one program at a time hold it.
        place.device = path;
        place.kind = Found::Other;
        if (path.size() < PipePrefix.size() || !samepath(path.substr(0, PipePrefix.size()), std::wstring(PipePrefix))) {
            HANDLE asked = faulted() ? INVALID_HANDLE_VALUE
                                           : CreateFileW(path.c_str(), 0, AnySharing, nullptr, OPEN_EXISTING, 0, nullptr);
            if (asked == INVALID_HANDLE_VALUE) {
                place.kind = Found::Failed;
                place.error = lasterror();
            } else if (which == Named::Descriptor && GetFileType(asked) == FILE_TYPE_CHAR) {
                place.kind = Found::Terminal;
            }
            closehandle(asked);
        }
    } else {
        walk(which, path, place);
        // Not held: Windows replaces no file that is open, even by another
        // run that is about to replace it too. What the look found is
        // compared by identity whenever the name is opened again.
        closehandle(place.file);
    }
    found.kind = place.kind;
    found.error = place.error;
    if (place.kind == Found::PlantedLink) {
        found.planted = typedpath(place.folderpath + (place.folderpath.ends_with(L'\\') ? L"" : L"\\") + place.name);
    }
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

namespace {

// The error of a DACL that cannot be given to the new list as the old one has it.
constexpr DWORD InexactAccess = ERROR_INVALID_SECURITY_DESCR;

// Gives `made` the DACL `dacl` where it has another, with the protection
// from inheritance that `control` tells; 0 or the error, InexactAccess
// where the system keeps another one.
DWORD givedacl(HANDLE made, PACL dacl, SECURITY_DESCRIPTOR_CONTROL control) {
    {
        const Security now(made);
        if (now.error != ERROR_SUCCESS) {
            return now.error;
        }
        if (sameacl(now.dacl, dacl)) {
            return 0;
        }
    }
    const DWORD protection = (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION;
    const DWORD error = faulted() ? GetLastError()
                                  : SetSecurityInfo(made, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection,
                                                    nullptr, nullptr, dacl, nullptr);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const Security after(made);
    return after.error != ERROR_SUCCESS ? after.error : sameacl(after.dacl, dacl) ? 0 : InexactAccess;
}

// Whether the volume of `handle` keeps security at all (FAT does not).
bool keepssecurity(HANDLE handle) {
    DWORD flags = 0;
    return GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) != 0 &&
           (flags & FS_PERSISTENT_ACLS) != 0;
}

}  // namespace

std::error_code createunfinished(const char* unfinished, std::FILE*& file) {
    file = nullptr;
    const Place& list = placeof(Named::List);
    const std::wstring name = utf16(unfinished);
    // What the old list carries, from the file the look opened; where that
    // cannot be told, nothing is made.
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    std::unique_ptr<Security> old;
    HANDLE opened = INVALID_HANDLE_VALUE;
    const std::error_code there = list.kind == Found::File ? openlistnow(list, LookAccess, opened)
                                                           : std::make_error_code(std::errc::no_such_file_or_directory);
    if (there && there != std::errc::no_such_file_or_directory) {
        return there;
    }
    if (!there) {
        // Gone meanwhile, it is a new list, made as one.
        const Closing closing(opened);
        BY_HANDLE_FILE_INFORMATION information = {};
        if (faulted() || GetFileInformationByHandle(opened, &information) == 0) {
            return lasterror();
        }
        attributes = information.dwFileAttributes & KeptAttributes;
        if (keepssecurity(opened)) {
            old = std::make_unique<Security>(opened);
            if (old->error != ERROR_SUCCESS) {
                return {static_cast<int>(old->error), reasons};
            }
        }
    }
    // Made with the old list's owner, group and DACL from the first moment,
    // so that no one the old list kept out can open it meanwhile; where this
    // user may not give the file away, without the owner, and then without
    // the group, which stay this user's.
    SECURITY_DESCRIPTOR security[3] = {};
    int choices = 0;
    if (old) {
        for (int choice = 0; choice < 3; ++choice) {
            SECURITY_DESCRIPTOR& made = security[choice];
            InitializeSecurityDescriptor(&made, SECURITY_DESCRIPTOR_REVISION);
            SetSecurityDescriptorDacl(&made, TRUE, old->dacl, FALSE);
            SetSecurityDescriptorControl(&made, SE_DACL_PROTECTED, old->control & SE_DACL_PROTECTED);
            if (choice < 1) {
                SetSecurityDescriptorOwner(&made, old->owner, FALSE);
            }
            if (choice < 2) {
                SetSecurityDescriptorGroup(&made, old->group, FALSE);
            }
        }
        choices = 3;
    }
    const InterruptHold hold(unfinishedlock);
    // Shared for reading only: no other program can hold it so as to keep
    // it from being renamed or removed. With the old list's attributes from
    // the start, and the rights to give it the old list's security.
    constexpr DWORD Access = GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | DELETE | READ_CONTROL | WRITE_DAC;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int choice = 0; choice < std::max(choices, 1); ++choice) {
        error = openin(list.folder, name, Access, CreateNew, NotFolder, handle, FILE_SHARE_READ | FILE_SHARE_DELETE,
                       attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes, choices == 0 ? nullptr : &security[choice]);
        if (error != ERROR_INVALID_OWNER && error != ERROR_INVALID_PRIMARY_GROUP && error != ERROR_PRIVILEGE_NOT_HELD &&
            error != ERROR_ACCESS_DENIED) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return {static_cast<int>(error), reasons};
    }
    HANDLE own = INVALID_HANDLE_VALUE;
    if (faulted() ||
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        const std::error_code failed = lasterror();
        // The file stays for removeunfinished, which removes it by this
        // handle or names it where it cannot.
        unfinishedhandle = handle;
        unfinishedexists = 1;
        return failed;
    }
    unfinishedhandle = own;
    unfinishedexists = 1;
    // The DACL exactly as the old list has it, whatever the folder would
    // have it inherit; anything else is a failure, and the old list stays.
    if (old) {
        if (const DWORD failed = givedacl(handle, old->dacl, old->control)) {
            CloseHandle(handle);  // the file stays for removeunfinished
            return {static_cast<int>(failed), reasons};
        }
    }
    if (attributes == 0) {
        // The old list had none of them, not even the archive bit that a new file gets.
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (faulted() || SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
            const std::error_code failed = lasterror();
            CloseHandle(handle);  // the file stays for removeunfinished
            return failed;
        }
    }
    return streamof(handle, _O_WRONLY, "wb", file);  // where that fails, the file stays for removeunfinished
}

// The old list's DACL as it is now, after the last write, where its owner
// has changed it since the new list was made; and its owner and group where
// this user may give them, each set only where the new file has another.
std::error_code copyaccess(std::FILE* unfinished) {
    const Place& list = placeof(Named::List);
    if (list.kind != Found::File || !keepssecurity(list.folder)) {
        return {};  // a new list, made as it should be, or a volume without security
    }
    HANDLE now = INVALID_HANDLE_VALUE;
    if (const DWORD error = openin(list.folder, list.name, READ_CONTROL, OpenExisting, LinkItself, now)) {
        // Gone meanwhile: the new list keeps what it was made with.
        return error == ERROR_FILE_NOT_FOUND ? std::error_code() : std::error_code(static_cast<int>(error), reasons);
    }
    const Closing closing(now);
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (GetFileInformationByHandleEx(now, FileAttributeTagInfo, &tag, sizeof tag) == 0) {
        return lasterror();
    }
    if ((tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return changed();  // a link or a folder has taken its name
    }
    const Security old(now);
    if (old.error != ERROR_SUCCESS) {
        return {static_cast<int>(old.error), reasons};
    }
    const HANDLE made = streamhandle(unfinished);
    if (const DWORD error = givedacl(made, old.dacl, old.control)) {
        return {static_cast<int>(error), reasons};
    }
    const Security mine(made);
    if (mine.error != ERROR_SUCCESS) {
        return {static_cast<int>(mine.error), reasons};
    }
    // Only where this user may give the file away; else it stays this user's.
    if (old.owner != nullptr && mine.owner != nullptr && EqualSid(old.owner, mine.owner) == 0) {
        SetSecurityInfo(made, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, old.owner, nullptr, nullptr, nullptr);
    }
    if (old.group != nullptr && mine.group != nullptr && EqualSid(old.group, mine.group) == 0) {
        SetSecurityInfo(made, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, old.group, nullptr, nullptr);
    }
    return {};
}

std::error_code commitunfinished() {
    if (pipeddescriptor) {
        Sleep(InterruptArrivalMilliseconds);
    }
    const DWORD error = retriedwhilebusy([]() -> DWORD {
        const InterruptHold hold(unfinishedlock);
        if (interrupted != 0) {
            // An interrupt on its way wins: the old list stays.
            return ERROR_OPERATION_ABORTED;
        }
        const DWORD failed = putinplace();
        if (failed == 0) {
            // Kept for the flush that makes the rename last.
            renamedhandle = unfinishedhandle;
            unfinishedhandle = INVALID_HANDLE_VALUE;
            unfinishedexists = 0;
        }
        return failed;
    });
    return {static_cast<int>(error), reasons};
}

// Windows gives no way to sync a folder; the new list's own flush, through
// the handle that renamed it, brings the rename to the disk with it (NTFS
// commits its journal).
std::error_code syncreplacement() {
    if (renamedhandle == INVALID_HANDLE_VALUE) {
        return {};
    }
    const std::error_code error = faulted() || FlushFileBuffers(renamedhandle) == 0 ? lasterror() : std::error_code();
    closehandle(renamedhandle);
    return error;
}

std::error_code removeunfinished() {
    const InterruptHold hold(unfinishedlock);
    return {static_cast<int>(removenow()), reasons};
}

std::string typedname(const char* name) {
    const std::wstring& folder = placeof(Named::List).folderpath;
    return typedpath(folder + (folder.empty() || folder.ends_with(L'\\') ? L"" : L"\\") + utf16(name));
}


namespace system {

// The system's error where the call reached the system (the C run-time's
// errno for a broken pipe is EINVAL), else errno; a call that failed without
// saying why is a failure all the same.
std::error_code failure(int injected) {
    const DWORD error = injected != 0 ? static_cast<DWORD>(injected) : GetLastError();
    if (error != 0) {
        return {static_cast<int>(error), reasons};
    }
    return errno != 0 ? std::error_code(errno, std::generic_category()) : std::error_code(ERROR_WRITE_FAULT, reasons);
}

void clearerror() {
    SetLastError(0);
    errno = 0;
}

std::error_code unreportedfailure() { return failure(ERROR_WRITE_FAULT); }

int descriptorof(std::FILE* stream) { return _fileno(stream); }

long readdescriptor(int descriptor, char* buffer, std::size_t size) {
    return _read(descriptor, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

void forgetstream(std::FILE* /*stream*/) {}

}  // namespace system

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
