#include "run_modemlist.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <functional>
#include <thread>
#else
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace fixture {

namespace {

std::string slurp(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace

Workdir::Workdir() {
    std::random_device entropy;
    for (int attempt = 0; root_.empty(); ++attempt) {
        const auto name = "modemlist-test-" + std::to_string(entropy()) + std::to_string(entropy());
        std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
        if (std::filesystem::create_directory(candidate)) {
            root_ = candidate;
        } else if (attempt == 100) {
            throw std::runtime_error("cannot make a temporary folder");
        }
    }
    // Only this user may change it; others may pass through to the run folder,
    // which gets the usual mode, for the runs as another user.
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
    std::ofstream stream(folder_ / utf8path(name), std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Workdir::read(const std::string& name) const { return slurp(folder_ / utf8path(name)); }

bool Workdir::exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::symlink_status(folder_ / utf8path(name)));
}

std::set<std::string> Workdir::entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        const std::u8string name = entry.path().filename().u8string();
        names.insert(std::string(name.begin(), name.end()));
    }
    return names;
}

Outcome Workdir::run(const std::vector<std::string>& arguments) const {
    Launch launch;
    launch.arguments = arguments;
    return run(launch);
}

Outcome Workdir::run(const Launch& launch) const { return start(launch).finish(); }

Running::Running(Handle process, Handle in, Handle out, Handle err, std::string input, std::string mark)
    : process_(process), in_(in), out_(out), err_(err), input_(std::move(input)), mark_(std::move(mark)) {}

Running::Running(Running&& other) noexcept
    : process_(std::exchange(other.process_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      input_(std::move(other.input_)),
      mark_(std::move(other.mark_)) {}

#ifdef _WIN32
namespace {

// One word of a command line, quoted as the C run-time splits it again.
std::wstring quoted(const std::wstring& word) {
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t character : word) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += character;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

// The program beside the test programs: tests/../modemlist.exe.
std::filesystem::path program() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path().parent_path() / "modemlist.exe";
}

HANDLE inherited(const std::filesystem::path& file, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A pipe whose `childend` (0: read, 1: write) the program inherits.
void makepipe(HANDLE ends[2], int childend) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (CreatePipe(&ends[0], &ends[1], &inherit, 0) == 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    SetHandleInformation(ends[1 - childend], HANDLE_FLAG_INHERIT, 0);
}

Running::Handle held(HANDLE handle) { return reinterpret_cast<Running::Handle>(handle); }
HANDLE handle(Running::Handle held) { return reinterpret_cast<HANDLE>(held); }

// Starts a program of the machine Wine runs on; false when it cannot be
// started. Wine does not wait for such a program, nor tell its status.
bool rununix(const std::vector<std::string>& words) {
    std::wstring line;
    for (const std::string& word : words) {
        line += (line.empty() ? L"" : L" ") + quoted(utf8path(word).wstring());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started) == 0) {
        return false;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

// The identity of a file or folder, following links; zeros when it cannot be told.
BY_HANDLE_FILE_INFORMATION identity(const std::filesystem::path& file) {
    BY_HANDLE_FILE_INFORMATION information{};
    const HANDLE handle = CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        GetFileInformationByHandle(handle, &information);
        CloseHandle(handle);
    }
    return information;
}

}  // namespace

std::filesystem::path utf8path(std::string_view name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

Running Workdir::start(const Launch& launch) const {
    std::wstring line = quoted(program().wstring());
    for (const std::string& word : launch.arguments) {
        line += L" " + quoted(utf8path(word).wstring());
    }
    HANDLE in[2] = {nullptr, nullptr};
    HANDLE out[2];
    HANDLE err[2];
    if (launch.input) {
        makepipe(in, 0);
    } else {
        in[0] = inherited(launch.inputfile.empty() ? std::filesystem::path("NUL") : launch.inputfile, GENERIC_READ,
                          OPEN_EXISTING);
    }
    makepipe(out, 1);
    makepipe(err, 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in[0];
    startup.hStdOutput = out[1];
    startup.hStdError = err[1];
    PROCESS_INFORMATION started{};
    BOOL created = FALSE;
    // Wine on a loaded machine now and then fails to start a process with an
    // internal error; that is the emulator's, not the program's.
    for (int attempt = 0; attempt < 5 && created == 0; ++attempt) {
        created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder_.c_str(), &startup,
                                 &started);
        if (created == 0 && GetLastError() != ERROR_INTERNAL_ERROR) {
            break;
        }
    }
    CloseHandle(in[0]);
    CloseHandle(out[1]);
    CloseHandle(err[1]);
    if (created == 0) {
        throw std::runtime_error("cannot run modemlist: error " + std::to_string(GetLastError()));
    }
    CloseHandle(started.hThread);
    Running::Handle outread = held(out[0]);
    if (launch.outclosed) {
        CloseHandle(out[0]);
        outread = -1;
    }
    return {held(started.hProcess), launch.input ? held(in[1]) : -1, outread, held(err[0]),
            launch.input.value_or(""), folder_.string()};
}

bool Running::interrupt(const std::function<void()>& justbefore) const {
    // Wine runs each program as a process of the machine, in the folder it
    // was started in.
    const BY_HANDLE_FILE_INFORMATION folder = identity(mark_);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("Z:\\proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            slurp(entry.path() / "cmdline").find("modemlist.exe") == std::string::npos) {
            continue;
        }
        const BY_HANDLE_FILE_INFORMATION cwd = identity(entry.path() / "cwd");
        if (cwd.nFileIndexLow == folder.nFileIndexLow && cwd.nFileIndexHigh == folder.nFileIndexHigh &&
            cwd.dwVolumeSerialNumber == folder.dwVolumeSerialNumber && folder.nFileIndexLow != 0) {
            if (justbefore) {
                justbefore();
            }
            return rununix({"Z:\\bin\\kill", "-INT", name});
        }
    }
    return false;
}

Running::~Running() {
    // A run that a failed test left behind.
    for (const Handle end : {in_, out_, err_}) {
        if (end != -1) {
            CloseHandle(handle(end));
        }
    }
    if (process_ != -1) {
        TerminateProcess(handle(process_), 1);
        WaitForSingleObject(handle(process_), INFINITE);
        CloseHandle(handle(process_));
    }
}

Outcome Running::finish() {
    Outcome outcome;
    // One thread a pipe, so that no pipe fills up while the program waits for another.
    auto drain = [](Handle& end, std::string& text) {
        if (end == -1) {
            return;
        }
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(handle(end), chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
            text.append(chunk, got);
        }
        CloseHandle(handle(end));
        end = -1;
    };
    std::thread feeder([this] {
        if (in_ == -1) {
            return;
        }
        DWORD written = 0;
        WriteFile(handle(in_), input_.data(), static_cast<DWORD>(input_.size()), &written, nullptr);
        CloseHandle(handle(in_));
        in_ = -1;
    });
    std::thread errors(drain, std::ref(err_), std::ref(outcome.err));
    drain(out_, outcome.out);
    errors.join();
    feeder.join();
    WaitForSingleObject(handle(process_), INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(handle(process_), &status);
    CloseHandle(handle(process_));
    process_ = -1;
    outcome.status = static_cast<int>(status);
    return outcome;
}
#else
std::filesystem::path utf8path(std::string_view name) { return name; }

namespace {

constexpr uid_t Nobody = 65534;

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
        const int file = open(launch.inputfile.empty() ? "/dev/null" : launch.inputfile.c_str(), O_RDONLY);
        const int input = launch.input ? in.read : file;
        if (file < 0 || dup2(input, 0) < 0 || dup2(out.write, 1) < 0 || dup2(err.write, 2) < 0 ||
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

Running::~Running() {
    // A run that a failed test left behind.
    for (const Handle end : {in_, out_, err_}) {
        if (end >= 0) {
            close(static_cast<int>(end));
        }
    }
    if (process_ > 0) {
        kill(static_cast<pid_t>(process_), SIGKILL);
        waitpid(static_cast<pid_t>(process_), nullptr, 0);
    }
}

void Running::signal(int number) const { kill(static_cast<pid_t>(process_), number); }

Outcome Running::finish() {
    Outcome outcome;
    std::size_t fed = 0;
    // Feeds standard input and drains both outputs at once, so that no pipe
    // fills up while the program waits for another.
    while (out_ >= 0 || err_ >= 0) {
        pollfd ends[3] = {{static_cast<int>(in_), POLLOUT, 0},
                          {static_cast<int>(out_), POLLIN, 0},
                          {static_cast<int>(err_), POLLIN, 0}};
        if (poll(ends, 3, -1) < 0) {
            continue;
        }
        if (in_ >= 0 && ends[0].revents != 0) {
            const ssize_t written = ::write(static_cast<int>(in_), input_.data() + fed, input_.size() - fed);
            fed += written > 0 ? static_cast<std::size_t>(written) : 0;
            if ((written < 0 && errno != EAGAIN) || fed == input_.size()) {
                close(static_cast<int>(in_));
                in_ = -1;
            }
        }
        for (auto [end, text] : {std::pair{&out_, &outcome.out}, std::pair{&err_, &outcome.err}}) {
            if (*end >= 0 && ends[end == &out_ ? 1 : 2].revents != 0) {
                char chunk[4096];
                const ssize_t got = ::read(static_cast<int>(*end), chunk, sizeof chunk);
                if (got <= 0) {
                    close(static_cast<int>(*end));
                    *end = -1;
                } else {
                    text->append(chunk, static_cast<std::size_t>(got));
                }
            }
        }
    }
    if (in_ >= 0) {
        close(static_cast<int>(in_));
        in_ = -1;
    }
    int status = 0;
    if (waitpid(static_cast<pid_t>(process_), &status, 0) != process_) {
        throw std::runtime_error("cannot wait for modemlist");
    }
    process_ = -1;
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

#endif

std::string shown(std::string_view text) {
#ifdef _WIN32
    std::string console;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            console += '\r';
        }
        console += text[i];
    }
    return console;
#else
    return std::string(text);
#endif
}

std::string completedconsole(int count) {
    std::string text(OpeningBanner);
    for (int k = 1; k <= count; ++k) {
        text += std::to_string(k) + " ";
    }
    return shown(text + std::string(ClosingText));
}

}  // namespace fixture
