// The run's system services on Linux (SIGPWR, O_PATH, Linux's extended
// attributes), and in the page for the browser on Emscripten, which gives a
// program Linux's system calls over its own file system.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/attributes.hpp"
#include "platform/faults.hpp"
#include "platform/platform.hpp"

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

namespace modemlist::platform {

const bool slashoptions = false;

namespace {

// The signals that would end the program and can be caught (besides the
// real-time ones, and SIGPIPE and SIGXFSZ, which become failed writes). The
// faults among them come from the program itself and cannot wait.
constexpr int AsynchronousSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM,
                                       SIGPROF, SIGXCPU,   SIGPWR,  SIGSYS,  SIGTRAP,   SIGABRT, SIGIO,   SIGSTKFLT};
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The unfinished file, for the interrupt handler: a name in the folder held
// open as `folder`, ready before the file exists; `unfinishedexists` is set
// only while it does.
int folder = -1;
char unfinishedname[NAME_MAX + 1];
volatile std::sig_atomic_t unfinishedexists = 0;

// What the interrupt handler writes where it cannot remove the unfinished
// file, and the descriptor it goes to: made before the file exists, as a
// handler may make nothing.
std::string leftovernotice;
int noticestream = -1;

// The signals this run has caught.
sigset_t caught;

// The standard streams that were closed at start.
bool closedstreams[STDERR_FILENO + 1] = {};

// Removes the unfinished file; 0, or the error that keeps it there. One
// that someone else has removed meanwhile is gone all the same.
int removenow() {
    if (unfinishedexists == 0) {
        return 0;
    }
    if ((errnofault() || unlinkat(folder, unfinishedname, 0) != 0) && errno != ENOENT) {
        return errno;
    }
    unfinishedexists = 0;
    return 0;
}

extern "C" void oninterrupt(int signal) {
    if (removenow() != 0 && noticestream >= 0) {
        [[maybe_unused]] const ssize_t written = write(noticestream, leftovernotice.data(), leftovernotice.size());
    }
    struct sigaction usual = {};
    usual.sa_handler = SIG_DFL;
    sigaction(signal, &usual, nullptr);
    raise(signal);  // delivered, with the usual effect, once the handler returns
}

// The signals that do not come from a fault, as one set, made once: every
// signal's handler and every hold needs it.
const sigset_t& asynchronous() {
    static const sigset_t signals = [] {
        sigset_t made;
        sigemptyset(&made);
        for (const int signal : AsynchronousSignals) {
            sigaddset(&made, signal);
        }
        for (int signal = SIGRTMIN, last = SIGRTMAX; signal <= last; ++signal) {
            sigaddset(&made, signal);
        }
        return made;
    }();
    return signals;
}

// Holds the signals that do not come from a fault back while the unfinished
// file comes or goes.
class InterruptHold {
public:
    InterruptHold() { sigprocmask(SIG_BLOCK, &asynchronous(), &before_); }
    ~InterruptHold() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    // What was held back before, and will be after.
    const sigset_t& before() const { return before_; }
    // Holds them back after the hold too, for the rest of the run.
    void keep() {
        const sigset_t& held = asynchronous();
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&held, signal) == 1) {
                sigaddset(&before_, signal);
            }
        }
    }
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

private:
    sigset_t before_{};
};

// Whether a caught signal waits to be delivered once `hold` ends; one that
// was held back before the run began stays held, and so does not count.
bool interruptpending(const InterruptHold& hold) {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&pending, signal) == 1 && sigismember(&caught, signal) == 1 &&
            sigismember(&hold.before(), signal) == 0) {
            return true;
        }
    }
    return false;
}

// Called with the signals held back: one that was ignored at start is
// caught only for the moment until it is ignored again, and one that
// arrives in that moment is dropped then, as it would have been.
void catchsignal(int signal) {
    struct sigaction action = {};
    action.sa_handler = oninterrupt;
    action.sa_mask = asynchronous();
    struct sigaction before = {};
    if (sigaction(signal, &action, &before) != 0) {
        return;
    }
    if (before.sa_handler == SIG_IGN) {
        sigaction(signal, &before, nullptr);  // an ignored signal (nohup) stays ignored
        return;
    }
    sigaddset(&caught, signal);
}

// The error of the call that just failed.
std::error_code lasterror() { return {errno, std::generic_category()}; }

bool sameinode(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The folder part of the path `file`: what stands before its last name, less
// the slashes in between (the root stays); the whole path where it is the
// root alone, and empty for a name without a folder.
std::string parentof(std::string_view file) {
    const std::size_t last = file.find_last_not_of('/');
    if (last == std::string_view::npos) {
        return std::string(file);
    }
    if (last + 1 < file.size()) {
        return std::string(file.substr(0, last + 1));  // its last name is the empty one behind the slash
    }
    const std::size_t slash = file.rfind('/', last);
    if (slash == std::string_view::npos) {
        return {};
    }
    const std::size_t end = file.find_last_not_of('/', slash);
    return std::string(file.substr(0, end == std::string_view::npos ? 1 : end + 1));
}

std::string folderof(std::string_view file) {
    std::string folder = parentof(file);
    return folder.empty() ? std::string(".") : folder;
}

// The last name of the path `file`, empty where it ends in a slash.
std::string lastname(std::string_view file) { return std::string(file.substr(file.rfind('/') + 1)); }

// Whether this process may remove or replace the entry `file` of a folder
// with the sticky bit (as /tmp has): only the owner of the file or of the
// folder may, or a process with the right to ignore ownership.
bool stickyallows(const struct stat& file, const struct stat& folder) {
    const uid_t self = geteuid();
    return (folder.st_mode & S_ISVTX) == 0 || self == 0 || self == file.st_uid || self == folder.st_uid;
}

// Whether the system follows the link `link` in `folder` for this user when
// it protects links: in a folder that is sticky and writable by others only
// a link of this user's or of the folder's owner. Root is no exception.
bool mayfollow(const struct stat& link, const struct stat& folder) {
    constexpr mode_t shared = S_ISVTX | S_IWOTH;
    return (folder.st_mode & shared) != shared || link.st_uid == folder.st_uid || link.st_uid == geteuid();
}

// The names of `path` between its slashes, last first.
std::vector<std::string> partsbackwards(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        if (begin < end) {
            parts.emplace_back(path.substr(begin, end - begin));
        }
        end = slash == std::string_view::npos ? 0 : slash;
    }
    return parts;
}

// The names of the standard streams, by their numbers.
constexpr std::string_view StandardStreamNames[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};

// As the system allows links in one path at most.
constexpr int LinkLimit = 40;

}  // namespace

bool openclosedstandardstreams() {
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        closedstreams[stream] = true;
        // The lowest free number: this very stream, as the lower ones are open.
        const int null = open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null != stream) {
            return false;
        }
    }
    return true;
}

bool closedatstart(int number) { return number >= 0 && number <= STDERR_FILENO && closedstreams[number]; }

void catchinterrupts(std::FILE* /*input*/) {
    sigemptyset(&caught);
    // One call a signal: each is set and, where it was ignored, set back.
    const sigset_t& interrupts = asynchronous();
    sigset_t held = interrupts;
    for (const int signal : FaultSignals) {
        sigaddset(&held, signal);
    }
    sigset_t before;
    sigprocmask(SIG_BLOCK, &held, &before);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&interrupts, signal) == 1) {
            catchsignal(signal);
        }
    }
    for (const int signal : FaultSignals) {
        catchsignal(signal);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void ignorewritesignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool isterminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void setbinarymode(std::FILE* /*stream*/) {}

std::error_code openfile(const char* name, const char* mode, std::FILE*& file) {
    file = errnofault() ? nullptr : std::fopen(name, mode);
    return file == nullptr ? lasterror() : std::error_code();
}

void writeconsole(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

namespace {

// Whether the look at a name that just failed found that it leads to no
// file this user can reach (missing, through no folder, closed to this user,
// too many links, too long), so that opening it fails as well.
bool reachesnofile() {
    return errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP || errno == ENAMETOOLONG;
}

}  // namespace

// A name that leads to no file this user can reach is no open file; an open
// stream whose file cannot be told is taken for any file.
Sameness samefile(std::FILE* stream, const char* name) {
    struct stat one = {};
    struct stat other = {};
    if (errnofault() || fstat(fileno(stream), &one) != 0) {
        return Sameness::Unknown;
    }
    if (errnofault() || stat(name, &other) != 0) {
        // Any other failure than a name that opens no file leaves the question open.
        return reachesnofile() ? Sameness::Different : Sameness::Unknown;
    }
    return sameinode(one, other) ? Sameness::Same : Sameness::Different;
}

Sameness samefile(std::FILE* stream, std::FILE* other) {
    struct stat one = {};
    struct stat two = {};
    if (errnofault() || fstat(fileno(stream), &one) != 0 || errnofault() || fstat(fileno(other), &two) != 0) {
        return Sameness::Unknown;
    }
    return sameinode(one, two) ? Sameness::Same : Sameness::Different;
}

Sameness samefifo(const char* name, const char* other) {
    struct stat one = {};
    struct stat two = {};
    for (const auto& [path, file] : {std::pair{name, &one}, std::pair{other, &two}}) {
        if (errnofault() || stat(path, file) != 0) {
            return reachesnofile() ? Sameness::Different : Sameness::Unknown;  // no FIFO, or cannot tell
        }
    }
    return sameinode(one, two) && S_ISFIFO(one.st_mode) ? Sameness::Same : Sameness::Different;
}

int streamnumber(const char* name) {
    const std::string_view text = name;
    for (int number = 0; number < static_cast<int>(std::size(StandardStreamNames)); ++number) {
        if (text == StandardStreamNames[number]) {
            return number;
        }
    }
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!text.starts_with(folder)) {
            continue;
        }
        // A number as the system writes it: no sign, no leading zero.
        const std::string_view digits = text.substr(folder.size());
        int number = -1;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        const bool plain = !digits.empty() && (digits[0] != '0' || digits.size() == 1) && digits[0] != '-';
        return plain && error == std::errc() && end == digits.data() + digits.size() ? number : -1;
    }
    return -1;
}

std::error_code openstream(int number, std::FILE*& file) {
    file = nullptr;
    const int copy = errnofault() ? -1 : fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return lasterror();
    }
    file = fdopen(copy, "wb");
    if (file == nullptr) {
        const std::error_code error = lasterror();
        close(copy);
        return error;
    }
    return {};
}

std::error_code plantedlink(const char* name, std::string& planted) {
    planted.clear();
    // The name is walked as the system walks it, one name at a time from a
    // folder held open, each link replaced by what it holds. Where the name
    // leads to no file this user can reach, the open that follows fails for
    // the same reason; any other failure leaves the question open.
    const auto unwalkable = [] { return reachesnofile() ? std::error_code() : lasterror(); };
    // A name in the current folder that is no link is walked in one look.
    if (std::strchr(name, '/') == nullptr) {
        struct stat entry = {};
        if (errnofault() || fstatat(AT_FDCWD, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            return unwalkable();
        }
        if (!S_ISLNK(entry.st_mode)) {
            return {};
        }
    }
    const bool absolute = name[0] == '/';
    int folder = errnofault() ? -1 : open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return unwalkable();
    }
    std::string walked = absolute ? "/" : "";  // the folder as the user would write it
    std::vector<std::string> pending = partsbackwards(name);
    std::error_code error;
    for (int links = 0; !pending.empty() && links <= LinkLimit;) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        struct stat entry = {};
        if (errnofault() || fstatat(folder, part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            error = unwalkable();
            break;
        }
        if (S_ISLNK(entry.st_mode)) {
            struct stat place = {};
            if (errnofault() || fstat(folder, &place) != 0) {
                error = lasterror();
                break;
            }
            if (!mayfollow(entry, place)) {
                planted = walked + part;
                break;
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t length = errnofault() ? -1 : readlinkat(folder, part.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) == target.size()) {
                error = length < 0 ? lasterror() : std::make_error_code(std::errc::filename_too_long);
                break;
            }
            target.resize(static_cast<std::size_t>(length));
            for (std::string& inner : partsbackwards(target)) {
                pending.push_back(std::move(inner));
            }
            if (target[0] == '/') {
                close(folder);
                folder = errnofault() ? -1 : open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (folder < 0) {
                    return lasterror();
                }
                walked.assign(1, '/');
            }
            ++links;
            continue;
        }
        if (pending.empty()) {
            break;
        }
        const int next = errnofault() ? -1 : openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = next;
        if (folder < 0) {
            return unwalkable();
        }
        walked.append(part).push_back('/');
    }
    close(folder);
    return error;
}

bool ischaracterdevice(std::FILE* stream) {
    struct stat file = {};
    return !errnofault() && fstat(fileno(stream), &file) == 0 && S_ISCHR(file.st_mode);
}

std::error_code syncfile(std::FILE* stream) {
    const int descriptor = fileno(stream);
    if (descriptor < 0) {
        return {};  // a stream of the program's own, with no file behind it
    }
    struct stat file = {};
    if (errnofault() || fstat(descriptor, &file) != 0 ||
        (S_ISREG(file.st_mode) && (errnofault() || fsync(descriptor) != 0))) {
        return lasterror();
    }
    return {};
}

ListPlan planlist(const char* name) {
    ListPlan plan;
    struct stat entry = {};
    bool seen = false;  // the entry is the list itself, no link to follow
    if (errnofault() || lstat(name, &entry) != 0) {
        if (errno != ENOENT) {
            plan.error = lasterror();
            return plan;
        }
        plan.target = name;  // a new list
    } else if (S_ISLNK(entry.st_mode)) {
        // The link stays; the file it leads to receives the list.
        char* resolved = errnofault() ? nullptr : realpath(name, nullptr);
        if (resolved == nullptr) {
            // A link that leads nowhere yet: its target is created.
            plan.way = errno == ENOENT ? ListPlan::InPlace : ListPlan::Failed;
            plan.error = lasterror();
            plan.followslink = true;
            return plan;
        }
        plan.target = resolved;
        std::free(resolved);
    } else {
        plan.target = name;
        seen = true;
    }
    struct stat list = entry;
    const bool exists = seen || (!errnofault() && stat(plan.target.c_str(), &list) == 0);
    if (!exists && errno != ENOENT) {
        plan.error = lasterror();  // an old list that cannot be looked at is not taken for none
        return plan;
    }
    plan.followslink = !seen && exists;
    plan.existed = exists;
    plan.device = exists ? static_cast<std::uint64_t>(list.st_dev) : 0;
    plan.file = exists ? static_cast<std::uint64_t>(list.st_ino) : 0;
    if (exists && !S_ISREG(list.st_mode)) {
        plan.way = ListPlan::InPlace;  // a device, a FIFO or a folder: written, or refused, where it is
        return plan;
    }
    if (exists) {
        const int handle = errnofault() ? -1 : open(plan.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (handle < 0) {
            const bool refused = errno == EACCES || errno == EPERM || errno == EROFS;
            plan.way = refused ? ListPlan::ReadOnly : ListPlan::Failed;
            plan.error = lasterror();
            return plan;
        }
        close(handle);
    }
    struct stat place = {};
    const std::string folder = folderof(plan.target);
    if (errnofault() || stat(folder.c_str(), &place) != 0) {
        plan.error = lasterror();
        return plan;
    }
    // Every name of a file with other names must see the new list, and a
    // folder that takes no new file or lets this user replace nothing in it
    // still lets the list itself be written. A count of no name at all is a
    // list that another run has just replaced: it is replaced again.
    bool inplace = exists && (list.st_nlink > 1 || !stickyallows(list, place));
    if (errnofault() || faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        if (errno != EACCES) {
            plan.error = lasterror();
            return plan;
        }
        inplace = true;
    }
    plan.way = inplace ? ListPlan::InPlace : ListPlan::Replace;
    return plan;
}

std::error_code openinplace(const char* name, const ListPlan& plan, std::FILE*& file) {
    file = nullptr;
    // Another program may have put another file, or a link, under the name
    // while the descriptor was read: nothing of that is written or cut short.
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (plan.followslink ? 0 : O_NOFOLLOW);
    if (!plan.existed) {
        flags |= O_CREAT | (plan.followslink ? 0 : O_EXCL);  // a link that led nowhere makes its file
    }
    const int descriptor = errnofault() ? -1 : open(name, flags, 0666);
    if (descriptor < 0) {
        const bool changed = (errno == ELOOP && !plan.followslink) || (errno == EEXIST && !plan.existed) ||
                             (errno == ENOENT && plan.existed);
        return changed ? std::make_error_code(std::errc::identifier_removed) : lasterror();
    }
    struct stat now = {};
    const bool looked = !errnofault() && fstat(descriptor, &now) == 0;
    const bool same = looked && (!plan.existed || (static_cast<std::uint64_t>(now.st_dev) == plan.device &&
                                                   static_cast<std::uint64_t>(now.st_ino) == plan.file));
    file = same && !errnofault() ? fdopen(descriptor, "wb") : nullptr;
    if (file == nullptr) {
        const std::error_code error =
            looked && !same ? std::make_error_code(std::errc::identifier_removed) : lasterror();
        close(descriptor);
        return error;
    }
    // Cut short only once it is known to be the list.
    if (S_ISREG(now.st_mode) && (errnofault() || ftruncate(descriptor, 0) != 0)) {
        const std::error_code error = lasterror();
        std::fclose(file);
        file = nullptr;
        return error;
    }
    return {};
}

std::error_code randomnumber(std::uint64_t& number) {
    return getentropy(&number, sizeof number) != 0 ? lasterror() : std::error_code();
}

void noticeleftover(std::FILE* stream, std::string_view text) {
    leftovernotice.assign(text);
    noticestream = fileno(stream);
}

std::error_code createunfinished(const std::string& target, const char* name, std::FILE*& file) {
    file = nullptr;
    const std::size_t length = std::strlen(name);
    if (length >= sizeof unfinishedname) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    const InterruptHold hold;
    if (folder >= 0) {
        close(folder);  // a folder of an earlier run in this process
    }
    folder = errnofault() ? -1 : open(folderof(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return lasterror();
    }
    std::memcpy(unfinishedname, name, length + 1);
    // A new list is made as fopen makes a file, 0666 less the umask; one that
    // replaces another is this user's alone until it has the old one's access.
    // Where it cannot be told whether there is one, nothing is made.
    struct stat old = {};
    const bool replaces = !errnofault() && fstatat(folder, lastname(target).c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!replaces && errno != ENOENT) {
        return lasterror();
    }
    const mode_t mode = replaces ? S_IRUSR | S_IWUSR : 0666;
    // A fault signal that another process sends waits too, until the file is
    // known to exist; one of the program's own cannot arise in between.
    sigset_t faults;
    sigset_t before;
    sigemptyset(&faults);
    for (const int signal : FaultSignals) {
        sigaddset(&faults, signal);
    }
    sigprocmask(SIG_BLOCK, &faults, &before);
    const int descriptor =
        errnofault() ? -1 : openat(folder, unfinishedname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    const std::error_code error = descriptor < 0 ? lasterror() : std::error_code();
    unfinishedexists = descriptor >= 0 ? 1 : 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (descriptor < 0) {
        return error;
    }
    file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        const std::error_code failed = lasterror();
        close(descriptor);
        return failed;  // the file stays for removeunfinished
    }
    return {};
}

std::error_code copyaccess(std::FILE* unfinished, const std::string& target) {
    const int descriptor = fileno(unfinished);
    // The old list as the rename will find it. Its attributes are read
    // through a descriptor; one that this user may only write (the plan
    // found it writable) is opened for writing, which changes nothing.
    const std::string oldname = lastname(target);
    constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int oldlist = errnofault() ? -1 : openat(folder, oldname.c_str(), O_RDONLY | Flags);
    if (oldlist < 0 && errno == EACCES) {
        oldlist = errnofault() ? -1 : openat(folder, oldname.c_str(), O_WRONLY | Flags);
    }
    if (oldlist < 0) {
        return errno == ENOENT ? std::error_code() : lasterror();  // none: a new list, made as it should be
    }
    struct stat old = {};
    struct stat made = {};
    // The group is kept even where the owner cannot be; only a refusal to
    // give the file away is taken, no other failure.
    const auto owned = [&] {
        return (!errnofault() && fchown(descriptor, old.st_uid, old.st_gid) == 0) ||
               (errno == EPERM &&
                ((!errnofault() && fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) == 0) || errno == EPERM));
    };
    const bool stated = !errnofault() && fstat(oldlist, &old) == 0 && owned() && !errnofault() &&
                        fstat(descriptor, &made) == 0;
    const std::error_code error = stated ? copyattributes(oldlist, descriptor) : lasterror();
    close(oldlist);
    if (error) {
        return error;
    }
    mode_t mode = old.st_mode & 07777;
    if (made.st_gid != old.st_gid) {
        mode &= ~(S_IRWXG | S_ISGID);  // the group bits would let another group in
    }
    if (made.st_uid != old.st_uid) {
        mode &= ~S_ISUID;
    }
    return errnofault() || fchmod(descriptor, mode) != 0 ? lasterror() : std::error_code();
}

std::error_code commitunfinished(const std::string& target) {
    InterruptHold hold;
    if (interruptpending(hold)) {
        // The interrupt wins: it removes the unfinished file and ends the
        // run as soon as it is let through, before anything is replaced.
        return std::make_error_code(std::errc::interrupted);
    }
    if (errnofault() || renameat(folder, unfinishedname, folder, lastname(target).c_str()) != 0) {
        return lasterror();
    }
    unfinishedexists = 0;
    // From here the run reports its own end: a signal that comes now waits,
    // and goes with the program.
    hold.keep();
    return {};
}

std::error_code syncreplacement() {
    // Some file systems cannot sync a folder at all (EINVAL, as POSIX says
    // of a file that cannot be synced): the rename is as safe there as the
    // system makes it, and nothing more can be done. A folder this user may
    // not read cannot be opened to be synced, which is told as any failure.
    const int handle = errnofault() ? -1 : openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        return lasterror();
    }
    const int error = !errnofault() && fsync(handle) == 0 ? 0 : errno;
    close(handle);
    if (error == 0 || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS) {
        return {};
    }
    return {error, std::generic_category()};
}

std::string typedname(const std::string& target, const char* name) {
    std::string file = parentof(target);
    if (!file.empty() && file.back() != '/') {
        file.push_back('/');
    }
    return file.append(name);
}

std::error_code removeunfinished() {
    const InterruptHold hold;
    const int error = removenow();
    return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

namespace {

// The error of a faultable call that a test build fails, or of the call
// that failed.
std::error_code failure(int injected = 0) { return {injected != 0 ? injected : errno, std::generic_category()}; }

}  // namespace

std::error_code readstream(std::FILE* stream, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (const int error = nextfault(); error != 0) {
        return failure(error);
    }
    const int descriptor = fileno(stream);
    if (descriptor < 0) {
        got = std::fread(buffer, 1, size, stream);  // a stream of the program's own, such as one in memory
        return got == 0 && std::ferror(stream) != 0 ? failure() : std::error_code();
    }
    ssize_t read = -1;
    do {
        read = ::read(descriptor, buffer, size);
    } while (read < 0 && errno == EINTR);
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
    return std::fwrite(bytes, 1, size, stream) != size ? failure() : std::error_code();
}

std::error_code flushstream(std::FILE* stream) {
    if (const int error = nextfault(); error != 0) {
        return failure(error);
    }
    errno = 0;
    if (std::fflush(stream) != 0) {
        return failure();
    }
    // A failure the stream met before, when no call reported it.
    return std::ferror(stream) != 0 ? failure(errno != 0 ? errno : EIO) : std::error_code();
}

std::error_code closestream(std::FILE* stream) {
    const int error = nextfault();
    if (std::fclose(stream) != 0 || error != 0) {
        return failure(error);
    }
    return {};
}

#ifdef MODEMLIST_FAULTS
int errornamed(std::string_view name) {
    struct Named {
        std::string_view name;
        int error;
    };
    constexpr Named Errors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EINTR", EINTR},
                                {"EDQUOT", EDQUOT}, {"EPERM", EPERM},   {"EROFS", EROFS},   {"ENOENT", ENOENT},
                                {"EEXIST", EEXIST}, {"EBUSY", EBUSY},   {"EFBIG", EFBIG},   {"ENOMEM", ENOMEM}};
    for (const Named& error : Errors) {
        if (error.name == name) {
            return error.error;
        }
    }
    return 0;
}
#endif

}  // namespace modemlist::platform
