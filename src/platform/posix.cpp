// The run's system services on Linux and other POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace modemlist::platform {

const bool slashoptions = false;

namespace {

namespace fs = std::filesystem;

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The unfinished file, for the interrupt handler: its name is ready before
// the file exists, and `unfinishedexists` is set only while it does.
char unfinishedname[4096];
volatile std::sig_atomic_t unfinishedexists = 0;

// Holds the interrupt signals back while the unfinished file comes or goes.
class InterruptHold {
public:
    InterruptHold() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : InterruptSignals) {
            sigaddset(&held, signal);
        }
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~InterruptHold() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

private:
    sigset_t before_{};
};

extern "C" void oninterrupt(int signal) {
    if (unfinishedexists != 0) {
        unlink(unfinishedname);
    }
    struct sigaction usual = {};
    usual.sa_handler = SIG_DFL;
    sigaction(signal, &usual, nullptr);
    raise(signal);  // delivered, with the usual effect, once the handler returns
}

// Syncs the folder that holds `file`, so that a rename in it reaches the disk.
void syncfolderof(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        fsync(handle);
        close(handle);
    }
}

// The number of names of the file; 0 when it cannot be told.
std::uintmax_t linkcount(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t count = fs::hard_link_count(file, error);
    return error ? 0 : count;
}

// The test that opening for writing makes, without emptying the file.
bool maywrite(const fs::path& file) {
    const int handle = open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    return handle >= 0 && close(handle) == 0;
}

}  // namespace

void catchinterrupts(std::FILE* /*input*/) {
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

void ignorewritesignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

fs::path filepath(const char* name) { return name; }

std::FILE* openfile(const char* name, const char* mode) { return std::fopen(name, mode); }

void writetext(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

bool isterminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void binarymode(std::FILE* /*stream*/) {}

bool samefile(std::FILE* stream, const fs::path& other) {
    struct stat read = {};
    struct stat written = {};
    return fstat(fileno(stream), &read) == 0 && S_ISREG(read.st_mode) && stat(other.c_str(), &written) == 0 &&
           read.st_dev == written.st_dev && read.st_ino == written.st_ino;
}

bool samefile(std::FILE* stream, std::FILE* other) {
    struct stat read = {};
    struct stat written = {};
    return fstat(fileno(stream), &read) == 0 && S_ISREG(read.st_mode) && fstat(fileno(other), &written) == 0 &&
           read.st_dev == written.st_dev && read.st_ino == written.st_ino;
}

bool syncfile(std::FILE* stream) {
    const int descriptor = fileno(stream);
    struct stat file = {};
    return descriptor < 0 || fstat(descriptor, &file) != 0 || !S_ISREG(file.st_mode) || fsync(descriptor) == 0;
}

ListPlan planlist(const char* name) {
    std::error_code error;
    fs::path target = name;
    if (fs::is_symlink(fs::symlink_status(target, error))) {
        // The link stays; the file it points to receives the list.
        target = fs::canonical(target, error);
        if (error) {
            return {ListPlan::InPlace, {}};  // a dangling link: create its target, as before
        }
    }
    const fs::file_status status = fs::status(target, error);
    if (fs::is_regular_file(status)) {
        if (!maywrite(target)) {
            return {ListPlan::ReadOnly, {}};
        }
        if (linkcount(target) != 1) {
            return {ListPlan::InPlace, {}};
        }
    } else if (fs::exists(status)) {
        return {ListPlan::InPlace, {}};
    }
    return {ListPlan::Replace, target};
}

std::FILE* createunfinished(const fs::path& file, const fs::path& like) {
    const std::string& name = file.native();
    if (name.size() >= sizeof unfinishedname) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    name.copy(unfinishedname, name.size());
    unfinishedname[name.size()] = '\0';
    const InterruptHold hold;
    // 0666 less the umask, as a file that fopen creates.
    const int descriptor = open(unfinishedname, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return nullptr;
    }
    unfinishedexists = 1;
    std::FILE* list = fdopen(descriptor, "wb");
    if (list == nullptr) {
        const int error = errno;
        close(descriptor);
        removeunfinished();
        errno = error;
        return nullptr;
    }
    struct stat old = {};
    if (stat(like.c_str(), &old) == 0) {
        // Owner and group where this process may set them, then the mode,
        // which a change of owner may have cut.
        [[maybe_unused]] const int owned = fchown(descriptor, old.st_uid, old.st_gid);
        fchmod(descriptor, old.st_mode & 07777);
    }
    return list;
}

std::error_code replacewithunfinished(const fs::path& target) {
    std::error_code error;
    {
        const InterruptHold hold;
        fs::rename(unfinishedname, target, error);
        if (!error) {
            unfinishedexists = 0;
        }
    }
    if (!error) {
        syncfolderof(target);
    }
    return error;
}

void removeunfinished() {
    const InterruptHold hold;
    if (unfinishedexists != 0) {
        unlink(unfinishedname);
        unfinishedexists = 0;
    }
}

}  // namespace modemlist::platform
