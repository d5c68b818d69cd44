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
#include <cstring>
#include <string>
#include <string_view>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/attributes.hpp"
#include "platform/faults.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"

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

// The descriptor's stream while it is open, and the file it was found to be
// when opened: a file open stays that file, so it need not be asked again.
std::FILE* descriptorfile = nullptr;
struct stat descriptorentry = {};
// The unfinished file's stream while it is open: a file of its own making.
std::FILE* unfinishedfile = nullptr;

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
    // Holds back the fault signals too, as another process may send them.
    explicit InterruptHold(const sigset_t& more) { sigprocmask(SIG_BLOCK, &more, &before_); }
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
std::error_code lasterror() { return system::failure(); }

bool sameinode(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether this process may remove or replace the entry `file` of the folder
// `parent` where it has the sticky bit (as /tmp has): only the owner of the
// file or of the folder may, or a process with the right to ignore ownership.
bool stickyallows(const struct stat& file, const struct stat& parent) {
    const uid_t self = geteuid();
    return (parent.st_mode & S_ISVTX) == 0 || self == 0 || self == file.st_uid || self == parent.st_uid;
}

// Whether the system follows the link `link` in the folder `parent` for this
// user when it protects links: in a folder that is sticky and writable by
// others only a link of this user's or of the folder's owner. Root is no
// exception.
bool mayfollow(const struct stat& link, const struct stat& parent) {
    constexpr mode_t shared = S_ISVTX | S_IWOTH;
    return (parent.st_mode & shared) != shared || link.st_uid == parent.st_uid || link.st_uid == geteuid();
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

bool isterminal(std::FILE* stream) {
    // A terminal is a character device; the descriptor's kind is known.
    if (stream == descriptorfile && !S_ISCHR(descriptorentry.st_mode)) {
        return false;
    }
    return isatty(fileno(stream)) != 0;
}

void setbinarymode(std::FILE* /*stream*/) {}

void writeconsole(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

Sameness samefile(std::FILE* stream, std::FILE* other) {
    struct stat one = {};
    struct stat two = {};
    if (errnofault() || fstat(fileno(stream), &one) != 0 || errnofault() || fstat(fileno(other), &two) != 0) {
        return Sameness::Unknown;
    }
    return sameinode(one, two) ? Sameness::Same : Sameness::Different;
}

int streamnumber(const char* name) {
    const std::string_view text = name;
    for (int number = 0; number < static_cast<int>(std::size(StandardStreamNames)); ++number) {
        if (text == StandardStreamNames[number]) {
            return number;
        }
    }
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!text.starts_with(prefix)) {
            continue;
        }
        // A number as the system writes it: no sign, no leading zero.
        const std::string_view digits = text.substr(prefix.size());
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
    file = errnofault() ? nullptr : fdopen(copy, "wb");
    if (file == nullptr) {
        const std::error_code error = lasterror();
        close(copy);
        return error;
    }
    return {};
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
    if (stream == unfinishedfile) {
        file.st_mode = S_IFREG;  // made as one
    } else if (errnofault() || fstat(descriptor, &file) != 0) {
        return lasterror();
    }
    if (S_ISREG(file.st_mode) && (errnofault() || fsync(descriptor) != 0)) {
        return lasterror();
    }
    return {};
}

namespace {

// Where the look at a name ended: the folder held open there (or the
// current folder) and the last name in it, with what was found at that
// name then. Nothing after the look asks for the name's path again.
struct Place {
    int folder = AT_FDCWD;
    std::string name;
    // The folder as the user would write it: empty, or ending in a slash.
    std::string shown;
    bool throughlink = false;
    Found::Kind kind = Found::Failed;
    int stream = -1;
    struct stat entry = {};
    std::error_code error;
};

Place places[2];

Place& placeof(Named which) { return places[which == Named::List ? 1 : 0]; }

void release(Place& place) {
    if (place.folder >= 0) {
        close(place.folder);
    }
    place = Place{};
}

// Goes on from the folder `next`, opened on the way, in place of the one held.
void enterfolder(Place& place, int next) {
    if (place.folder >= 0) {
        close(place.folder);
    }
    place.folder = next;
}

Found foundat(const Place& place) {
    Found found;
    found.kind = place.kind;
    found.stream = place.stream;
    found.error = place.error;
    if (place.kind == Found::PlantedLink || place.kind == Found::PlantedFifo) {
        found.planted = place.shown + place.name;
    }
    return found;
}

// Whether the link `part` in the folder `here` stands for one of this
// process's open descriptors, as each link in /proc/self/fd does: its
// number, else -1. Only the system can follow such a link; the text it
// holds is no path (pipe:[1234]), or the path of a file that the open
// descriptor may no longer be.
int ownstream(const struct stat& here, const std::string& part) {
    int number = -1;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (error != std::errc() || end != part.data() + part.size() || number < 0 ||
        (part[0] == '0' && part.size() > 1)) {
        return -1;
    }
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat listing = {};
        if (stat(own, &listing) == 0 && sameinode(listing, here)) {
            return number;
        }
    }
    return -1;
}

// Walks `name` as the system walks it, one name at a time from a folder
// held open, each link replaced by what it holds once the rule for shared
// folders lets it be followed, and ends in `place`: the last folder held
// open and the last name in it, or what stopped the walk.
void walk(const char* name, Place& place) {
    release(place);
    const auto failed = [&place](std::error_code error) {
        release(place);
        place.kind = Found::Failed;
        place.error = error;
    };
    const std::string_view text = name;
    if (text.empty()) {
        failed(std::make_error_code(std::errc::no_such_file_or_directory));
        return;
    }
    // A name that ends in a slash is a folder's.
    const bool slash = text.back() == '/';
    if (text[0] == '/') {
        place.folder = errnofault() ? -1 : open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (place.folder < 0) {
            failed(lasterror());
            return;
        }
        place.shown.assign(1, '/');  // not = "/", which g++ 12 at -O3 takes for an overlapping copy
    }
    std::vector<std::string> pending = partsbackwards(text);
    if (pending.empty()) {
        pending.emplace_back(".");  // the root itself
    }
    std::string part;
    struct stat entry = {};
    for (int links = 0;;) {
        part = std::move(pending.back());
        pending.pop_back();
        if (errnofault() || fstatat(place.folder, part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && pending.empty() && !slash) {
                place.name = std::move(part);
                place.kind = Found::Missing;
                return;
            }
            failed(lasterror());
            return;
        }
        if (!S_ISLNK(entry.st_mode)) {
            if (pending.empty()) {
                break;
            }
            const int next = errnofault() ? -1
                                          : openat(place.folder, part.c_str(),
                                                   O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                failed(lasterror());
                return;
            }
            enterfolder(place, next);
            place.shown.append(part).push_back('/');
            continue;
        }
        struct stat here = {};
        if (errnofault() || fstatat(place.folder, ".", &here, 0) != 0) {
            failed(lasterror());
            return;
        }
        if (const int number = ownstream(here, part); number >= 0) {
            release(place);
            place.kind = Found::Stream;
            place.stream = number;
            return;
        }
        if (!mayfollow(entry, here)) {
            place.name = std::move(part);
            place.kind = Found::PlantedLink;
            return;
        }
        if (++links > LinkLimit) {
            failed(std::make_error_code(std::errc::too_many_symbolic_link_levels));
            return;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = errnofault() ? -1 : readlinkat(place.folder, part.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) == target.size()) {
            failed(length < 0 ? lasterror() : std::make_error_code(std::errc::filename_too_long));
            return;
        }
        target.resize(static_cast<std::size_t>(length));
        for (std::string& inner : partsbackwards(target)) {
            pending.push_back(std::move(inner));
        }
        if (target[0] == '/') {
            const int root = errnofault() ? -1 : open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (root < 0) {
                failed(lasterror());
                return;
            }
            enterfolder(place, root);
            place.shown.assign(1, '/');
        }
        if (pending.empty()) {
            pending.emplace_back(".");  // a link to the root
        }
        place.throughlink = true;
    }
    if (slash && !S_ISDIR(entry.st_mode)) {
        failed(std::make_error_code(std::errc::not_a_directory));
        return;
    }
    place.name = std::move(part);
    place.entry = entry;
    place.kind = S_ISREG(entry.st_mode) ? Found::File : S_ISFIFO(entry.st_mode) ? Found::Fifo : Found::Other;
    if (place.kind == Found::Fifo) {
        // The system's rule for a FIFO opened to make a file there, for any open.
        struct stat here = {};
        if (errnofault() || fstatat(place.folder, ".", &here, 0) != 0) {
            failed(lasterror());
            return;
        }
        if (!mayfollow(entry, here)) {
            place.kind = Found::PlantedFifo;
        }
    }
}

// Whether a failure to reach a name, `error`, means it leads to no file
// this user can reach, so that opening it fails as well.
bool reachesnofile(const std::error_code& error) {
    const int value = error.value();
    return value == ENOENT || value == ENOTDIR || value == EACCES || value == ELOOP || value == ENAMETOOLONG;
}

std::error_code changed() { return std::make_error_code(std::errc::identifier_removed); }

// Whether the open file `descriptor` is the file the look found at `place`.
std::error_code checkfound(int descriptor, const Place& place) {
    struct stat now = {};
    if (errnofault() || fstat(descriptor, &now) != 0) {
        return lasterror();
    }
    return sameinode(now, place.entry) ? std::error_code() : changed();
}

// Takes back the O_NONBLOCK that `descriptor` was opened with, among its
// `flags`, so that reads and writes wait as they should.
std::error_code blocking(int descriptor, int flags) {
    if (fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return lasterror();
    }
    return {};
}

}  // namespace

Found lookname(Named which, const char* name) {
    Place& place = placeof(which);
    if (which == Named::List) {
        folder = -1;
    }
    if (const int number = streamnumber(name); number >= 0) {
        release(place);
        place.kind = Found::Stream;
        place.stream = number;
    } else {
        walk(name, place);
    }
    return foundat(place);
}

Sameness samefile(std::FILE* stream, Named which) {
    const Place& place = placeof(which);
    struct stat other = place.entry;
    switch (place.kind) {
        case Found::File:
        case Found::Fifo:
        case Found::Other:
            break;
        case Found::Stream:
            if (errnofault() || fstat(place.stream, &other) != 0) {
                return errno == EBADF ? Sameness::Different : Sameness::Unknown;
            }
            break;
        case Found::Failed:
            // Any other failure than a name that opens no file leaves the question open.
            return reachesnofile(place.error) ? Sameness::Different : Sameness::Unknown;
        default:
            return Sameness::Different;  // nothing there, or nothing that is opened
    }
    struct stat one = descriptorentry;
    if (stream != descriptorfile && (errnofault() || fstat(fileno(stream), &one) != 0)) {
        return Sameness::Unknown;
    }
    return sameinode(one, other) ? Sameness::Same : Sameness::Different;
}

bool samefifo() {
    const Place& descriptor = placeof(Named::Descriptor);
    const Place& list = placeof(Named::List);
    return descriptor.kind == Found::Fifo && list.kind == Found::Fifo && sameinode(descriptor.entry, list.entry);
}

std::error_code opendescriptor(std::FILE*& file) {
    file = nullptr;
    descriptorfile = nullptr;
    Place& place = placeof(Named::Descriptor);
    int descriptor = -1;
    if (place.kind == Found::Stream) {
        descriptor = errnofault() ? -1 : fcntl(place.stream, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) {
            return lasterror();
        }
    } else {
        // A FIFO that was found as one waits for its writer, as it should;
        // any other file is opened without waiting, so that a FIFO put in
        // its place meanwhile is refused, not waited for.
        const bool fifo = place.kind == Found::Fifo;
        const int flags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK);
        descriptor = errnofault() ? -1 : openat(place.folder, place.name.c_str(), flags);
        if (descriptor < 0) {
            return errno == ELOOP || errno == ENOENT ? changed() : lasterror();
        }
        std::error_code error = checkfound(descriptor, place);
        if (!error && !fifo) {
            error = blocking(descriptor, flags);
        }
        if (error) {
            close(descriptor);
            return error;
        }
    }
    const bool found = place.kind != Found::Stream;
    const struct stat entry = place.entry;
    release(place);
    file = errnofault() ? nullptr : fdopen(descriptor, "rb");
    if (file == nullptr) {
        const std::error_code error = lasterror();
        close(descriptor);
        return error;
    }
    if (found) {
        descriptorfile = file;
        descriptorentry = entry;
    }
    return {};
}

ListFacts listfacts() {
    Place& place = placeof(Named::List);
    ListFacts facts;
    facts.throughlink = place.throughlink;
    if (place.kind == Found::File) {
        // Opened for writing, which changes nothing, to tell whether it may
        // be; the facts are those of the file it opens, which another run
        // may have just put in the place of the one the look found.
        const int handle = errnofault() ? -1
                                        : openat(place.folder, place.name.c_str(),
                                                 O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const bool refused = handle < 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
        if (handle < 0 && !refused) {
            facts.error = errno == ELOOP || errno == ENOENT || errno == ENXIO ? changed() : lasterror();
            return facts;
        }
        if (handle >= 0) {
            struct stat now = {};
            const bool looked = !errnofault() && fstat(handle, &now) == 0;
            facts.error = !looked ? lasterror() : S_ISREG(now.st_mode) ? std::error_code() : changed();
            close(handle);
            if (facts.error) {
                return facts;
            }
            place.entry = now;
        }
        facts.names = static_cast<std::uint64_t>(place.entry.st_nlink);
        facts.writable = !refused;
    }
    struct stat here = {};
    if (errnofault() || fstatat(place.folder, ".", &here, 0) != 0) {
        facts.error = lasterror();
        return facts;
    }
    facts.replaceable = place.kind != Found::File || stickyallows(place.entry, here);
    if (errnofault() || faccessat(place.folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        if (errno != EACCES) {
            facts.error = lasterror();
            return facts;
        }
        facts.replaceable = false;
    }
    return facts;
}

std::error_code openinplace(std::FILE*& file) {
    file = nullptr;
    const Place& place = placeof(Named::List);
    // Another program may have put another file, or a link, under the name
    // while the descriptor was read: nothing of that is written or cut short.
    const bool missing = place.kind == Found::Missing;
    const bool fifo = place.kind == Found::Fifo;
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | (fifo ? 0 : O_NONBLOCK);
    if (missing) {
        flags |= O_CREAT | O_EXCL;  // also the file that a link of the user's led to, not there yet
    }
    const int descriptor = errnofault() ? -1 : openat(place.folder, place.name.c_str(), flags, 0666);
    if (descriptor < 0) {
        const bool moved = errno == ELOOP || (errno == EEXIST && missing) || (errno == ENOENT && !missing) ||
                           (errno == ENXIO && place.kind == Found::File);
        return moved ? changed() : lasterror();
    }
    std::error_code error = missing ? std::error_code() : checkfound(descriptor, place);
    if (!error && !fifo) {
        error = blocking(descriptor, flags);
    }
    file = error || errnofault() ? nullptr : fdopen(descriptor, "wb");
    if (file == nullptr) {
        error = error ? error : lasterror();
        close(descriptor);
        return error;
    }
    // Cut short only once it is known to be the list.
    if (place.kind == Found::File && (errnofault() || ftruncate(descriptor, 0) != 0)) {
        error = lasterror();
        std::fclose(file);
        file = nullptr;
        return error;
    }
    return {};
}

std::error_code randomnumber(std::uint64_t& number) {
    return errnofault() || getentropy(&number, sizeof number) != 0 ? lasterror() : std::error_code();
}

void noticeleftover(std::FILE* stream, std::string_view text) {
    leftovernotice.assign(text);
    noticestream = fileno(stream);
}

std::error_code createunfinished(const char* name, std::FILE*& file) {
    file = nullptr;
    unfinishedfile = nullptr;
    const std::size_t length = std::strlen(name);
    if (length >= sizeof unfinishedname) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    const Place& list = placeof(Named::List);
    // A new list is made as fopen makes a file, 0666 less the umask; one that
    // replaces another is this user's alone until it has the old one's access.
    const mode_t mode = list.kind == Found::File ? S_IRUSR | S_IWUSR : 0666;
    int descriptor = -1;
    {
        // A fault signal that another process sends waits too, until the
        // file is known to exist; one of the program's own cannot arise in
        // between.
        sigset_t held = asynchronous();
        for (const int signal : FaultSignals) {
            sigaddset(&held, signal);
        }
        const InterruptHold hold(held);
        folder = list.folder;
        std::memcpy(unfinishedname, name, length + 1);
        descriptor = errnofault() ? -1
                                  : openat(folder, unfinishedname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor < 0) {
            return lasterror();
        }
        unfinishedexists = 1;
    }
    file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        const std::error_code failed = lasterror();
        close(descriptor);
        return failed;  // the file stays for removeunfinished
    }
    unfinishedfile = file;
    return {};
}

std::error_code copyaccess(std::FILE* unfinished) {
    const int descriptor = fileno(unfinished);
    const Place& list = placeof(Named::List);
    // The old list as the rename will find it, after the last write, so that
    // what its owner changed meanwhile stands and no write clears a set-ID
    // bit. Its attributes are read through a descriptor; one that this user
    // may only write (the look found it writable) is opened for writing,
    // which changes nothing.
    constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int oldlist = errnofault() ? -1 : openat(folder, list.name.c_str(), O_RDONLY | Flags);
    if (oldlist < 0 && errno == EACCES) {
        oldlist = errnofault() ? -1 : openat(folder, list.name.c_str(), O_WRONLY | Flags);
    }
    if (oldlist < 0) {
        if (errno == ENOENT) {
            return {};  // none, or gone meanwhile: the new list keeps what it was made with
        }
        return errno == ELOOP || errno == ENXIO ? changed() : lasterror();
    }
    struct stat old = {};
    struct stat made = {};
    // The group is kept even where the owner cannot be; only a refusal to
    // give the file away is taken, no other failure. Where both are given,
    // the new list is known to have them.
    bool given = false;
    const auto owned = [&] {
        given = !errnofault() && fchown(descriptor, old.st_uid, old.st_gid) == 0;
        const bool ownerrefused = !given && errno == EPERM;
        return given ||
               (ownerrefused && ((!errnofault() && fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) == 0) || errno == EPERM));
    };
    const bool looked = !errnofault() && fstat(oldlist, &old) == 0;
    if (!looked || !S_ISREG(old.st_mode)) {
        const std::error_code error = looked ? changed() : lasterror();  // a link or a FIFO has taken its name
        close(oldlist);
        return error;
    }
    const bool stated = owned() && (given || (!errnofault() && fstat(descriptor, &made) == 0));
    if (given) {
        made.st_uid = old.st_uid;
        made.st_gid = old.st_gid;
    }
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

std::error_code commitunfinished() {
    InterruptHold hold;
    if (interruptpending(hold)) {
        // The interrupt wins: it removes the unfinished file and ends the
        // run as soon as it is let through, before anything is replaced.
        return std::make_error_code(std::errc::interrupted);
    }
    if (errnofault() || renameat(folder, unfinishedname, folder, placeof(Named::List).name.c_str()) != 0) {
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

std::string typedname(const char* name) {
    const Place& list = placeof(Named::List);
    std::string file = list.shown;
    if (list.throughlink) {
        // Where a link led, the folder's full path, as the system tells it.
        char path[PATH_MAX];
        const std::string own = "/proc/self/fd/" + std::to_string(list.folder);
        const ssize_t length = list.folder == AT_FDCWD ? (getcwd(path, sizeof path) != nullptr ? static_cast<ssize_t>(std::strlen(path)) : -1)
                                                       : readlink(own.c_str(), path, sizeof path);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof path) {
            file.assign(path, static_cast<std::size_t>(length));
            if (file.back() != '/') {
                file.push_back('/');
            }
        }
    }
    return file.append(name);
}

std::error_code removeunfinished() {
    const InterruptHold hold;
    const int error = removenow();
    return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

namespace system {

// A call that failed without saying why is a failure all the same.
std::error_code failure(int injected) {
    const int error = injected != 0 ? injected : errno;
    return {error != 0 ? error : EIO, std::generic_category()};
}

void clearerror() { errno = 0; }

std::error_code unreportedfailure() { return failure(errno != 0 ? errno : EIO); }

int descriptorof(std::FILE* stream) { return fileno(stream); }

long readdescriptor(int descriptor, char* buffer, std::size_t size) {
    ssize_t read = -1;
    do {
        read = ::read(descriptor, buffer, size);
    } while (read < 0 && errno == EINTR);
    return static_cast<long>(read);
}

void forgetstream(std::FILE* stream) {
    if (stream == descriptorfile) {
        descriptorfile = nullptr;
    }
    if (stream == unfinishedfile) {
        unfinishedfile = nullptr;
    }
}

}  // namespace system

#ifdef MODEMLIST_FAULTS
int errornamed(std::string_view name) {
    struct ErrorName {
        std::string_view name;
        int error;
    };
    constexpr ErrorName Errors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EINTR", EINTR},
                                    {"EDQUOT", EDQUOT}, {"EPERM", EPERM},   {"EROFS", EROFS},   {"ENOENT", ENOENT},
                                    {"EEXIST", EEXIST}, {"EBUSY", EBUSY},   {"EFBIG", EFBIG},   {"ENOMEM", ENOMEM}};
    for (const ErrorName& error : Errors) {
        if (error.name == name) {
            return error.error;
        }
    }
    return 0;
}
#endif

}  // namespace modemlist::platform
