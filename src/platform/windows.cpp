// The run's system services on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/platform.hpp"

namespace modemlist::platform {

namespace {

namespace fs = std::filesystem;

constexpr int RenameAttempts = 40;
constexpr DWORD RenamePauseMilliseconds = 50;

// The unfinished file, for the interrupt handler: its name is ready before
// the file exists, and `unfinishedexists` is set only while it does.
char unfinishedname[4096];
volatile LONG unfinishedexists = 0;

// Ctrl-C and Ctrl-Break run their handler on a thread of their own; the lock
// keeps it from removing the file while the main thread makes, renames or
// removes it.
std::mutex unfinishedlock;

BOOL WINAPI oninterrupt(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        unfinishedlock.lock();  // held until the process ends
        if (unfinishedexists != 0) {
            DeleteFileA(unfinishedname);
        }
    }
    return FALSE;  // the default handler ends the process as usual
}

using InterruptHold = std::lock_guard<std::mutex>;

// What Windows tells of the file behind a handle, or behind a name.
bool fileinformation(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information) {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information) != 0;
}

bool fileinformation(const fs::path& file, BY_HANDLE_FILE_INFORMATION& information) {
    const HANDLE handle = CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = fileinformation(handle, information);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return known;
}

HANDLE streamhandle(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

bool sameinformation(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
           one.nFileIndexLow == other.nFileIndexLow;
}

// The file behind `stream` when it is a file on a disk.
bool diskfileinformation(std::FILE* stream, BY_HANDLE_FILE_INFORMATION& information) {
    return GetFileType(streamhandle(stream)) == FILE_TYPE_DISK && fileinformation(streamhandle(stream), information);
}

}  // namespace

bool openclosedstandardstreams() { return true; }

void catchinterrupts() { SetConsoleCtrlHandler(oninterrupt, TRUE); }

void ignorewritesignals() {}

bool isterminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void binarymode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

std::FILE* openfile(const char* name, const char* mode) { return std::fopen(name, mode); }

bool samefile(std::FILE* stream, const char* name) {
    BY_HANDLE_FILE_INFORMATION read = {};
    BY_HANDLE_FILE_INFORMATION written = {};
    return diskfileinformation(stream, read) && fileinformation(fs::path(name), written) &&
           sameinformation(read, written);
}

bool samefile(std::FILE* stream, std::FILE* other) {
    BY_HANDLE_FILE_INFORMATION read = {};
    BY_HANDLE_FILE_INFORMATION written = {};
    return diskfileinformation(stream, read) && fileinformation(streamhandle(other), written) &&
           sameinformation(read, written);
}

bool ischaracterdevice(std::FILE* stream) { return GetFileType(streamhandle(stream)) == FILE_TYPE_CHAR; }

namespace {

// The number of names of the file; 0 when it cannot be told.
std::uintmax_t linkcount(const fs::path& file) {
    // The C run-time's stat gives 1 for every file on Windows.
    BY_HANDLE_FILE_INFORMATION information = {};
    return fileinformation(file, information) ? information.nNumberOfLinks : 0;
}

// The test that opening for writing makes, without emptying the file.
bool maywrite(const fs::path& file) {
    const int handle = _wopen(file.c_str(), _O_WRONLY | _O_BINARY);
    if (handle < 0) {
        // Held open by another program for a moment: that is no refusal, and
        // the replacement waits for it.
        return _doserrno == ERROR_SHARING_VIOLATION || _doserrno == ERROR_LOCK_VIOLATION;
    }
    return _close(handle) == 0;
}

}  // namespace

ListPlan planlist(const char* name) {
    ListPlan plan;
    std::error_code error;
    plan.target = name;
    bool inplace = false;
    if (fs::is_symlink(fs::symlink_status(plan.target, error))) {
        plan.target = fs::canonical(plan.target, error);
        if (error) {
            plan.way = ListPlan::InPlace;
            return plan;
        }
    }
    const fs::file_status status = fs::status(plan.target, error);
    if (fs::is_regular_file(status)) {
        if (!maywrite(plan.target)) {
            plan.way = ListPlan::ReadOnly;
            return plan;
        }
        inplace = linkcount(plan.target) != 1;
    } else if (fs::exists(status)) {
        inplace = true;
    }
    plan.way = inplace ? ListPlan::InPlace : ListPlan::Replace;
    return plan;
}

bool syncfile(std::FILE* stream) {
    const int descriptor = _fileno(stream);
    return descriptor < 0 || GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) != FILE_TYPE_DISK ||
           _commit(descriptor) == 0;
}

std::FILE* createunfinished(const fs::path& target, const char* unfinished) {
    const std::string name = (target.parent_path() / unfinished).string();
    if (name.size() >= sizeof unfinishedname) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    const InterruptHold hold(unfinishedlock);
    name.copy(unfinishedname, name.size());
    unfinishedname[name.size()] = '\0';
    // Shared for deletion, so that an interrupt can remove it while it is open.
    const HANDLE handle = CreateFileA(unfinishedname, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    unfinishedexists = 1;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* list = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (list == nullptr) {
        descriptor < 0 ? CloseHandle(handle) : _close(descriptor);
        DeleteFileA(unfinishedname);
        unfinishedexists = 0;
    }
    return list;
}

bool copyaccess(std::FILE* /*unfinished*/, const fs::path& /*target*/) { return true; }

std::error_code replacewithunfinished(const fs::path& target) {
    std::error_code error;
    for (int attempt = 1;; ++attempt) {
        {
            const InterruptHold hold(unfinishedlock);
            fs::rename(unfinishedname, target, error);
            if (!error) {
                unfinishedexists = 0;
            }
        }
        // A program or a virus scanner that holds the old list open, or
        // another run that is replacing it, keeps it for a moment.
        if (error != std::errc::permission_denied || attempt == RenameAttempts) {
            return error;
        }
        Sleep(RenamePauseMilliseconds);
    }
}

void removeunfinished() {
    const InterruptHold hold(unfinishedlock);
    if (unfinishedexists != 0) {
        DeleteFileA(unfinishedname);
        unfinishedexists = 0;
    }
}

}  // namespace modemlist::platform
