#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "driver/driver.hpp"
#include "tables.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <mutex>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef MODEMLIST_VERSION
#define MODEMLIST_VERSION "unknown"
#endif

namespace modemlist {

namespace {

namespace fs = std::filesystem;

// The new list is written beside the old one under this name and renamed over
// it once it is whole, so that a failed or interrupted run keeps the old list.
// The name is made ready before the file exists and `unfinishedexists` is set
// only while it does, so that the interrupt handler removes nothing else.
char unfinishedname[4096];
volatile std::sig_atomic_t unfinishedexists = 0;
// Where the finished list goes: modems.dat, or the file its link points to.
fs::path listtarget;

constexpr std::size_t ListBufferSize = 4096;

#ifdef _WIN32
constexpr int RenameAttempts = 40;
constexpr DWORD RenamePauseMilliseconds = 50;

// Ctrl-C and Ctrl-Break run their handler on a thread of their own; the lock
// keeps it from removing the file while the main thread renames it.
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

void catchinterrupts() { SetConsoleCtrlHandler(oninterrupt, TRUE); }

// Keeps the interrupt handler waiting while the unfinished file comes or goes.
class InterruptGuard {
    std::lock_guard<std::mutex> hold_{unfinishedlock};
};
#else
constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void oninterrupt(int signal) {
    if (unfinishedexists != 0) {
        unlink(unfinishedname);
    }
    struct sigaction usual = {};
    usual.sa_handler = SIG_DFL;
    sigaction(signal, &usual, nullptr);
    raise(signal);  // delivered, with the usual effect, once the handler returns
}

void catchinterrupts() {
    for (const int signal : InterruptSignals) {
        struct sigaction action = {};
        struct sigaction before = {};
        action.sa_handler = oninterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(signal, nullptr, &before);
        if (before.sa_handler != SIG_IGN) {  // an ignored signal (nohup) stays ignored
            sigaction(signal, &action, nullptr);
        }
    }
}

// Holds the interrupt signals back while the unfinished file comes or goes.
class InterruptGuard {
public:
    InterruptGuard() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : InterruptSignals) {
            sigaddset(&held, signal);
        }
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~InterruptGuard() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    sigset_t before_{};
};
#endif

#ifdef _WIN32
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
#endif

// Whether the descriptor, when it is a file, is also the list `name` ("-":
// standard output), under this name or another.
bool samefile(std::FILE* input, const char* name) {
    const bool tostandard = std::string_view(name) == StandardStream;
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION read = {};
    BY_HANDLE_FILE_INFORMATION written = {};
    return GetFileType(streamhandle(input)) == FILE_TYPE_DISK && fileinformation(streamhandle(input), read) &&
           (tostandard ? fileinformation(streamhandle(stdout), written) : fileinformation(fs::path(name), written)) &&
           read.dwVolumeSerialNumber == written.dwVolumeSerialNumber && read.nFileIndexHigh == written.nFileIndexHigh &&
           read.nFileIndexLow == written.nFileIndexLow;
#else
    struct stat read = {};
    struct stat written = {};
    const int found = tostandard ? fstat(STDOUT_FILENO, &written) : stat(name, &written);
    return fstat(fileno(input), &read) == 0 && S_ISREG(read.st_mode) && found == 0 &&
           read.st_dev == written.st_dev && read.st_ino == written.st_ino;
#endif
}

// Standard input or output as the descriptor or the list, in binary.
std::FILE* standardstream(std::FILE* stream) {
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#endif
    return stream;
}

// The number of names of the file; 0 when it cannot be told.
std::uintmax_t linkcount(const fs::path& file) {
#ifdef _WIN32
    // The C run-time's stat gives 1 for every file on Windows.
    BY_HANDLE_FILE_INFORMATION information = {};
    return fileinformation(file, information) ? information.nNumberOfLinks : 0;
#else
    std::error_code error;
    const std::uintmax_t count = fs::hard_link_count(file, error);
    return error ? 0 : count;
#endif
}

// The test that opening for writing makes, without emptying the file.
bool maywrite(const fs::path& file) {
#ifdef _WIN32
    const int handle = _wopen(file.c_str(), _O_WRONLY | _O_BINARY);
    if (handle < 0) {
        // Held open by another program for a moment: that is no refusal, and
        // the replacement waits for it.
        return _doserrno == ERROR_SHARING_VIOLATION || _doserrno == ERROR_LOCK_VIOLATION;
    }
    return _close(handle) == 0;
#else
    const int handle = open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    return handle >= 0 && close(handle) == 0;
#endif
}

// Creates the file `unfinishedname` names, only if no such file exists;
// nullptr and errno as the system gives them otherwise.
std::FILE* createunfinished() {
#ifdef _WIN32
    // Shared for deletion, so that an interrupt can remove it while it is open.
    const HANDLE handle = CreateFileA(unfinishedname, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* list = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (list == nullptr) {
        descriptor < 0 ? CloseHandle(handle) : _close(descriptor);
        DeleteFileA(unfinishedname);
    }
    return list;
#else
    // 0666 less the umask, as a file that fopen creates.
    const int descriptor = open(unfinishedname, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* list = fdopen(descriptor, "wb");
    if (list == nullptr) {
        close(descriptor);
        unlink(unfinishedname);
        return nullptr;
    }
    struct stat old = {};
    if (stat(listtarget.c_str(), &old) == 0) {
        // Owner and group where this process may set them, then the mode,
        // which a change of owner may have cut.
        [[maybe_unused]] const int owned = fchown(descriptor, old.st_uid, old.st_gid);
        fchmod(descriptor, old.st_mode & 07777);
    }
    return list;
#endif
}

// Opens a new file beside `listtarget` for the list; nullptr when the folder
// refuses one.
std::FILE* openbeside() {
    std::random_device entropy;
    std::uniform_int_distribution<unsigned long long> any;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".modemlist-unfinished-%016llx", any(entropy));
        const std::string name = listtarget.string() + suffix;
        if (name.size() >= sizeof unfinishedname) {
            return nullptr;
        }
        name.copy(unfinishedname, name.size());
        unfinishedname[name.size()] = '\0';
        const InterruptGuard guard;
        std::FILE* list = createunfinished();
        if (list != nullptr) {
            unfinishedexists = 1;
            return list;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

// Opens the modem list `name` for writing. A regular file with no other name
// gets its new list beside it, to take its place whole in closefiles; a
// device, a FIFO or a file with other hard links is written in place.
std::FILE* openlist(const char* name) {
    if (samefile(infile[0].file, name)) {
        const std::string reason = formatted(SameFileFailure, shownname(0));
        throw FileFailure(formatted(WriteFailure, shownname(1), reason.c_str()));
    }
    if (std::string_view(name) == StandardStream) {
        return standardstream(stdout);
    }
    std::error_code error;
    listtarget = name;
    bool inplace = false;
    if (fs::is_symlink(fs::symlink_status(listtarget, error))) {
        // The link stays; the file it points to receives the list.
        listtarget = fs::canonical(listtarget, error);
        inplace = static_cast<bool>(error);  // a dangling link: create its target, as before
    }
    const fs::file_status status = fs::status(listtarget, error);
    if (fs::is_regular_file(status)) {
        if (!maywrite(listtarget)) {
            throw FileFailure(formatted(WriteOpenFailure, name));
        }
        inplace = inplace || linkcount(listtarget) != 1;
    } else if (fs::exists(status)) {
        inplace = true;
    }
    if (!inplace) {
        if (std::FILE* list = openbeside()) {
            return list;
        }
    }
    listtarget.clear();
    std::FILE* list = std::fopen(name, "wb");
    if (list == nullptr) {
        throw FileFailure(formatted(WriteOpenFailure, name));
    }
    return list;
}

// Brings what the list's stream has written to the disk, when it is a file.
bool synced(std::FILE* list) {
#ifdef _WIN32
    const int descriptor = _fileno(list);
    return descriptor < 0 || GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) != FILE_TYPE_DISK ||
           _commit(descriptor) == 0;
#else
    const int descriptor = fileno(list);
    struct stat file = {};
    return descriptor < 0 || fstat(descriptor, &file) != 0 || !S_ISREG(file.st_mode) || fsync(descriptor) == 0;
#endif
}

// Writes out, syncs and closes the list; errno tells the first failure.
bool finishlist(std::FILE* list) {
    const bool written = std::fflush(list) == 0 && std::ferror(list) == 0 && synced(list);
    const int error = errno;
    const bool closed = std::fclose(list) == 0;
    if (!written) {
        errno = error;
    }
    return written && closed;
}

// Puts the finished list in the place of the old one.
void replacelist() {
    std::error_code error;
    for (int attempt = 1;; ++attempt) {
        {
            const InterruptGuard guard;
            fs::rename(unfinishedname, listtarget, error);
            if (!error) {
                unfinishedexists = 0;
            }
        }
#ifdef _WIN32
        // A program or a virus scanner that holds the old list open, or
        // another run that is replacing it, keeps it for a moment.
        if (error == std::errc::permission_denied && attempt < RenameAttempts) {
            Sleep(RenamePauseMilliseconds);
            continue;
        }
#endif
        break;
    }
    if (error) {
        throw FileFailure(formatted(WriteFailure, shownname(fl), error.message().c_str()));
    }
#ifndef _WIN32
    // The rename itself reaches the disk with the folder.
    const fs::path folder = listtarget.has_parent_path() ? listtarget.parent_path() : fs::path(".");
    const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        fsync(handle);
        close(handle);
    }
#endif
}

// Takes the first bytes of the descriptor, refusing a file that opens but
// cannot be read, such as a directory.
bool readable(Stream& input) {
    // A large stream buffer keeps the reads of the file few.
    static char streambuffer[65536];
    std::setvbuf(input.file, streambuffer, _IOFBF, sizeof streambuffer);
    try {
        refill(input);
    } catch (const FileFailure&) {
        return false;
    }
    return true;
}

}  // namespace

const char* shownname(int entry) {
    if (std::string_view(filename[entry]) != StandardStream) {
        return filename[entry];
    }
    return entry == 0 ? StandardInputName : StandardOutputName;
}

void tellproblem(const std::string& text) {
    if (console != nullptr) {
        std::fflush(console);
    }
    std::fputs(text.c_str(), stderr);
}

void showconsole(const char* text) {
    if (console != nullptr) {
        std::fputs(text, console);
    }
}

void openfiles(std::int16_t FileNumber) {
    const bool standardinput = std::string_view(filename[fl]) == StandardStream;
    infile[0].file = standardinput ? standardstream(stdin) : std::fopen(filename[fl], "rb");
    if (infile[0].file == nullptr || !readable(infile[0])) {
        throw FileFailure(formatted(ReadOpenFailure, shownname(fl)));
    }
    catchinterrupts();
    for (std::int16_t i = 1; i < FileNumber; ++i) {
        ++fl;
        infile[fl].file = openlist(filename[fl]);
        // One page at a time, as for a file, even where the C library would
        // leave a pipe unbuffered.
        std::setvbuf(infile[fl].file, nullptr, _IOFBF, ListBufferSize);
    }
}

void closefiles(std::int16_t FileNumber) {
    std::string failure;
    for (std::int16_t i = 0; i < FileNumber; ++i) {
        errno = 0;
        const bool closed = i == fl ? finishlist(infile[i].file) : std::fclose(infile[i].file) == 0;
        if (!closed && failure.empty()) {
            failure = formatted(i == fl ? WriteFailure : ReadFailure, shownname(i), std::strerror(errno));
        }
        infile[i].file = nullptr;
    }
    if (!failure.empty()) {
        throw FileFailure(failure);
    }
    if (unfinishedexists != 0) {
        replacelist();
    }
}

void abandonfiles() {
    for (Stream& stream : infile) {
        if (stream.file != nullptr) {
            std::fclose(stream.file);
            stream.file = nullptr;
        }
    }
    const InterruptGuard guard;
    if (unfinishedexists != 0) {
        std::remove(unfinishedname);
        unfinishedexists = 0;
    }
}

int main(int argc, char* argv[]) {
    const Request request = readcommandline(argc, argv);
    switch (request.action) {
        case Request::Help:
            std::fputs(UsageText, stdout);
            return 0;
        case Request::Version:
            std::printf("modemlist %s\n", MODEMLIST_VERSION);
            return 0;
        case Request::Refuse:
            std::fputs(request.complaint.c_str(), stderr);
            return 1;
        case Request::Convert:
            break;
    }
    for (const char* word : request.ignored) {
        std::fputs(formatted(IgnoredWord, word, word).c_str(), stderr);
    }
    filename[0] = request.input != nullptr ? request.input : filename[0];
    filename[1] = request.output != nullptr ? request.output : filename[1];
    const bool listtostandard = std::string_view(filename[1]) == StandardStream;
    console = request.quiet ? nullptr : listtostandard ? stderr : stdout;
#ifndef _WIN32
    // A reader that goes away and a file-size limit are failures to report,
    // not reasons to die with the unfinished list left behind.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    showconsole(OpeningBanner);
    try {
        openfiles(2);
        offset = inputfile[0];
        DSCtoTXTconversion();
        closefiles(2);
    } catch (const FileFailure& failure) {
        abandonfiles();
        tellproblem(failure.what());
        return 1;
    }
    showconsole("\n");
    showconsole(ClosingBanner);
    return descriptorleftout ? 2 : 0;
}

}  // namespace modemlist
