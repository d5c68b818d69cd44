// Starts, feeds, signals and waits for the program with fork, pipes and poll.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <csignal>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "run_modemlist.hpp"

namespace fixture {

const std::string_view ConsoleLineEnd = "\n";

namespace {

constexpr uid_t Nobody = 65534;

// Drops root for user and group 65534, with the supplementary `groups`;
// false when that is impossible.
bool dropprivileges(const std::vector<unsigned>& groups = {}) {
    if (geteuid() != 0) {
        return true;
    }
    const std::vector<gid_t> supplementary(groups.begin(), groups.end());
    return setgroups(supplementary.size(), supplementary.data()) == 0 && setgid(Nobody) == 0 &&
           setuid(Nobody) == 0;
}

// A pseudo-terminal: the controlling end, and the name of the other.
struct Terminal {
    int control = -1;
    std::string name;
};

Terminal maketerminal() {
    Terminal terminal;
    terminal.control = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.control < 0 || grantpt(terminal.control) != 0 || unlockpt(terminal.control) != 0 ||
        ptsname(terminal.control) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot make a pseudo-terminal");
    }
    terminal.name = ptsname(terminal.control);
    return terminal;
}

// The build tree may lie in a folder closed to user 65534 (a clone under
// /root), so its runs start a copy in a temporary folder that stays open,
// made once and removed at exit.
const std::filesystem::path& reachableprogram() {
    static const Workdir place;
    static const std::filesystem::path copy = [] {
        std::filesystem::path file = place.path() / "modemlist";
        std::filesystem::permissions(place.path(), std::filesystem::perms(0755));
        std::filesystem::copy_file(MODEMLIST_EXE, file);
        std::filesystem::permissions(file, std::filesystem::perms(0755));
        return file;
    }();
    return copy;
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe makepipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    return {ends[0], ends[1]};
}

void closeend(int& end) {
    if (end >= 0) {
        close(end);
        end = -1;
    }
}

#ifndef MODEMLIST_FAULTS_EXE
#define MODEMLIST_FAULTS_EXE ""  // a build without the fault seam
#endif

// Exit status of the child when it could not be set up as asked.
constexpr int SetupFailed = 125;

}  // namespace

std::string unsupported(const Launch& launch) {
    if (launch.fault && std::string_view(MODEMLIST_FAULTS_EXE).empty()) {
        return "this build has no modemlist-faults (the CMake option MODEMLIST_FAULTS)";
    }
    if (launch.terminalinput) {
        // Where /dev/ptmx exists but /dev/pts is not mounted (a bare build
        // root), only making one tells.
        static const std::string none = [] {
            try {
                const Terminal terminal = maketerminal();
                const int other = open(terminal.name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                const int error = errno;
                close(terminal.control);
                if (other < 0) {
                    return "no pseudo-terminal can be made here (is /dev/pts mounted?): " +
                           std::string(std::strerror(error));
                }
                close(other);
                return std::string();
            } catch (const std::system_error& failure) {
                return "no pseudo-terminal can be made here (is /dev/pts mounted?): " + failure.code().message();
            }
        }();
        if (!none.empty()) {
            return none;
        }
    }
    if (!launch.unprivileged) {
        return {};
    }
    static const std::string missing = [] {
        if (geteuid() != 0) {
            return std::string();
        }
        const char* const program = reachableprogram().c_str();
        const pid_t child = fork();
        if (child == 0) {
            const int none = open("/dev/null", O_WRONLY);
            if (none < 0 || dup2(none, 1) < 0 || !dropprivileges()) {
                _exit(SetupFailed);
            }
            execl(program, program, "--version", static_cast<char*>(nullptr));
            _exit(SetupFailed);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return std::string(
                "the program cannot be run as user 65534 here (no setuid, or the temporary folder is closed to it)");
        }
        return std::string();
    }();
    return missing;
}

struct Running::Process {
    pid_t id = -1;
    int in = -1;
    int out = -1;
    int err = -1;
    int terminal = -1;  // the controlling end of a terminal as standard input
    std::string input;
    std::optional<int> ended;  // the status held() took, where the run ended there

    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // A run that a failed test left behind.
    ~Process() {
        for (int* end : {&in, &out, &err, &terminal}) {
            closeend(*end);
        }
        if (id > 0) {
            kill(id, SIGKILL);
            waitpid(id, nullptr, 0);
        }
    }
};

Running::Running(const std::filesystem::path& folder, const Launch& launch) : process_(std::make_unique<Process>()) {
    std::vector<std::string> words = launch.program;
    if (words.empty() && launch.fault) {
        words.emplace_back(MODEMLIST_FAULTS_EXE);
    }
    if (words.empty()) {
        words.emplace_back(launch.unprivileged ? reachableprogram().string() : MODEMLIST_EXE);
    }
    words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // A program that ends before it has read all its input must not end the tests.
    std::signal(SIGPIPE, SIG_IGN);
    const Pipe in = makepipe();
    Pipe out = makepipe();
    if (launch.outclosed) {
        // Closed before the program starts, so that no write of it can come
        // first and find a reader.
        closeend(out.read);
    }
    const Pipe err = makepipe();
    const Terminal terminal = launch.terminalinput ? maketerminal() : Terminal{};
    const pid_t child = fork();
    if (child == 0) {
        const char* inputname = launch.terminalinput      ? terminal.name.c_str()
                                : launch.inputfile.empty() ? "/dev/null"
                                                           : launch.inputfile.c_str();
        const int file = open(inputname, O_RDONLY | O_NOCTTY);
        const int input = launch.input ? in.read : file;
        const int output = launch.appendoutput.empty()
                               ? out.write
                               : open(launch.appendoutput.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (file < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(err.write, 2) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(SetupFailed);
        }
        if (launch.standardclosed) {
            const bool inputgiven = launch.input || !launch.inputfile.empty() || launch.terminalinput;
            for (const int stream : {0, 1, 2}) {
                if (stream != 0 || !inputgiven) {
                    close(stream);
                }
            }
        }
        for (const Launch::Redirection& redirection : launch.redirections) {
            if (redirection.file.empty()) {
                close(redirection.number);
                continue;
            }
            const int opened = open(redirection.file.c_str(), redirection.flags, 0644);
            if (opened < 0 || dup2(opened, redirection.number) < 0) {
                _exit(SetupFailed);
            }
            if (opened != redirection.number) {
                close(opened);
            }
        }
        // The terminal becomes the run's own, as /dev/tty.
        if (launch.terminalinput && (setsid() < 0 || ioctl(0, TIOCSCTTY, 0) != 0)) {
            _exit(SetupFailed);
        }
        // The signals as a shell would leave them to a program it starts.
        for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            std::signal(number, SIG_DFL);
        }
        for (const int number : launch.ignoredsignals) {
            std::signal(number, SIG_IGN);
        }
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int number : launch.blockedsignals) {
            sigaddset(&blocked, number);
        }
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        umask(static_cast<mode_t>(launch.umask.value_or(022)));
        // A run ended by a signal leaves no core file in its folder.
        const rlimit nocore{0, 0};
        setrlimit(RLIMIT_CORE, &nocore);
        if (launch.filesizelimit) {
            const auto limit = static_cast<rlim_t>(*launch.filesizelimit);
            const rlimit size{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &size) != 0) {
                _exit(SetupFailed);
            }
        }
        if (launch.fault) {
            setenv("MODEMLIST_FAULT", launch.fault->c_str(), 1);
        }
        if (launch.alarm) {
            alarm(*launch.alarm);  // kept across exec
        }
        if (launch.unprivileged && !dropprivileges(launch.groups)) {
            _exit(SetupFailed);
        }
        execvp(argv[0], argv.data());
        // 127 as a shell gives for a program it cannot find, also where a
        // folder of PATH is closed to this user and no other holds it.
        _exit(errno == ENOENT || errno == EACCES ? 127 : SetupFailed);
    }
    close(in.read);
    close(out.write);
    close(err.write);
    process_->terminal = terminal.control;
    if (child < 0) {
        close(in.write);
        closeend(out.read);
        close(err.read);
        throw std::runtime_error("cannot run modemlist");
    }
    process_->id = child;
    process_->in = in.write;
    process_->out = out.read;
    process_->err = err.read;
    if (launch.input) {
        fcntl(in.write, F_SETFL, O_NONBLOCK);
        process_->input = *launch.input;
    } else {
        closeend(process_->in);
    }
}

Running::~Running() = default;
Running::Running(Running&& other) noexcept = default;

long Running::id() const { return process_->id; }

std::string Running::signal(int number) const {
    kill(process_->id, number);
    return {};
}

bool Running::held() {
    int status = 0;
    pid_t got = -1;
    do {
        got = waitpid(process_->id, &status, WUNTRACED);
    } while (got < 0 && errno == EINTR);
    if (got == process_->id && WIFSTOPPED(status)) {
        return true;
    }
    // Ended: finish() takes the status that is kept here.
    if (got == process_->id) {
        process_->ended = status;
    }
    return false;
}

bool Running::interrupt(const std::function<void()>& justbefore) const {
    if (justbefore) {
        justbefore();
    }
    return kill(process_->id, SIGINT) == 0;
}

Outcome Running::finish() {
    Process& run = *process_;
    Outcome outcome;
    std::size_t fed = 0;
    // Feeds standard input and drains both outputs at once, so that no pipe
    // fills up while the program waits for another; a program that closed
    // its outputs may still read.
    while (run.in >= 0 || run.out >= 0 || run.err >= 0) {
        pollfd ends[3] = {{run.in, POLLOUT, 0}, {run.out, POLLIN, 0}, {run.err, POLLIN, 0}};
        if (poll(ends, 3, -1) < 0) {
            continue;
        }
        if (run.in >= 0 && ends[0].revents != 0) {
            const ssize_t written = ::write(run.in, run.input.data() + fed, run.input.size() - fed);
            fed += written > 0 ? static_cast<std::size_t>(written) : 0;
            if ((written < 0 && errno != EAGAIN) || fed == run.input.size()) {
                closeend(run.in);
            }
        }
        for (auto [end, text] : {std::pair{&run.out, &outcome.out}, std::pair{&run.err, &outcome.err}}) {
            if (*end >= 0 && ends[end == &run.out ? 1 : 2].revents != 0) {
                char chunk[4096];
                const ssize_t got = ::read(*end, chunk, sizeof chunk);
                if (got <= 0) {
                    closeend(*end);
                } else {
                    text->append(chunk, static_cast<std::size_t>(got));
                }
            }
        }
    }
    closeend(run.in);
    int status = run.ended.value_or(0);
    if (!run.ended && waitpid(run.id, &status, 0) != run.id) {
        throw std::runtime_error("cannot wait for modemlist");
    }
    run.id = -1;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

}  // namespace fixture
