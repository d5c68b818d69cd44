#include "run_modemlist.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace fixture {

namespace {

constexpr uid_t Nobody = 65534;

std::string slurp(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Drops root for user and group 65534; false when that is impossible.
bool dropprivileges() {
    if (geteuid() != 0) {
        return true;
    }
    return setgroups(0, nullptr) == 0 && setgid(Nobody) == 0 && setuid(Nobody) == 0;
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

// Exit status of the child when it could not be set up as asked.
constexpr int SetupFailed = 125;

}  // namespace

Workdir::Workdir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "modemlist-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    root_ = pattern;
    // Open to an unprivileged run; the run folder itself gets the usual mode.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec |
                                            std::filesystem::perms::group_exec);
    folder_ = root_ / "run";
    std::filesystem::create_directory(folder_);
}

Workdir::~Workdir() {
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(root_, ignored);
}

void Workdir::write(const std::string& name, std::string_view bytes) const {
    std::ofstream stream(folder_ / name, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Workdir::read(const std::string& name) const { return slurp(folder_ / name); }

bool Workdir::exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::symlink_status(folder_ / name));
}

std::set<std::string> Workdir::entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

Outcome Workdir::run(const std::vector<std::string>& arguments) const {
    Launch launch;
    launch.arguments = arguments;
    return run(launch);
}

Outcome Workdir::run(const Launch& launch) const { return start(launch).finish(); }

Running Workdir::start(const Launch& launch) const {
    std::vector<std::string> words{MODEMLIST_EXE};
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
    const Pipe out = makepipe();
    const Pipe err = makepipe();
    const pid_t child = fork();
    if (child == 0) {
        const int none = open(launch.inputfile.empty() ? "/dev/null" : launch.inputfile.c_str(), O_RDONLY);
        const int input = launch.input ? in.read : none;
        if (none < 0 || dup2(input, 0) < 0 || dup2(out.write, 1) < 0 || dup2(err.write, 2) < 0 ||
            chdir(folder_.c_str()) != 0) {
            _exit(SetupFailed);
        }
        // The signals as a shell would leave them to a program it starts.
        for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            std::signal(number, SIG_DFL);
        }
        umask(static_cast<mode_t>(launch.umask));
        if (launch.filesizelimit >= 0) {
            const auto limit = static_cast<rlim_t>(launch.filesizelimit);
            const rlimit size{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &size) != 0) {
                _exit(SetupFailed);
            }
        }
        if (launch.unprivileged && !dropprivileges()) {
            _exit(SetupFailed);
        }
        execv(argv[0], argv.data());
        _exit(SetupFailed);
    }
    close(in.read);
    close(out.write);
    close(err.write);
    if (child < 0) {
        throw std::runtime_error("cannot run modemlist");
    }
    if (launch.input) {
        fcntl(in.write, F_SETFL, O_NONBLOCK);
    } else {
        close(in.write);
    }
    int outread = out.read;
    if (launch.outclosed) {
        close(out.read);
        outread = -1;
    }
    return {child, launch.input ? in.write : -1, outread, err.read, launch.input.value_or("")};
}

Running::Running(int pid, int in, int out, int err, std::string input)
    : pid_(pid), in_(in), out_(out), err_(err), input_(std::move(input)) {}

Running::Running(Running&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      input_(std::move(other.input_)) {}

Running::~Running() {
    // A run that a failed test left behind.
    for (const int end : {in_, out_, err_}) {
        if (end >= 0) {
            close(end);
        }
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Running::signal(int number) const { kill(pid_, number); }

Outcome Running::finish() {
    Outcome outcome;
    std::size_t fed = 0;
    // Feeds standard input and drains both outputs at once, so that no pipe
    // fills up while the program waits for another.
    while (out_ >= 0 || err_ >= 0) {
        pollfd ends[3] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (poll(ends, 3, -1) < 0) {
            continue;
        }
        if (in_ >= 0 && ends[0].revents != 0) {
            const ssize_t written = ::write(in_, input_.data() + fed, input_.size() - fed);
            fed += written > 0 ? static_cast<std::size_t>(written) : 0;
            if ((written < 0 && errno != EAGAIN) || fed == input_.size()) {
                close(in_);
                in_ = -1;
            }
        }
        for (auto [end, text] : {std::pair{&out_, &outcome.out}, std::pair{&err_, &outcome.err}}) {
            if (*end >= 0 && ends[end == &out_ ? 1 : 2].revents != 0) {
                char chunk[4096];
                const ssize_t got = ::read(*end, chunk, sizeof chunk);
                if (got <= 0) {
                    close(*end);
                    *end = -1;
                } else {
                    text->append(chunk, static_cast<std::size_t>(got));
                }
            }
        }
    }
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) {
        throw std::runtime_error("cannot wait for modemlist");
    }
    pid_ = -1;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

std::string unprivilegedmissing() {
    static const std::string missing = [] {
        if (geteuid() != 0) {
            return std::string();
        }
        const pid_t child = fork();
        if (child == 0) {
            const int none = open("/dev/null", O_WRONLY);
            if (none < 0 || dup2(none, 1) < 0 || !dropprivileges()) {
                _exit(SetupFailed);
            }
            execl(MODEMLIST_EXE, MODEMLIST_EXE, "--version", static_cast<char*>(nullptr));
            _exit(SetupFailed);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return std::string("the program cannot be run as user 65534 here (no setuid, or its folder is closed)");
        }
        return std::string();
    }();
    return missing;
}

std::string completedconsole(int count) {
    std::string text(OpeningBanner);
    for (int k = 1; k <= count; ++k) {
        text += std::to_string(k) + " ";
    }
    return text + std::string(ClosingText);
}

}  // namespace fixture
