// Starts, feeds and waits for the program with CreateProcess and pipes.
#include <windows.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "run_modemlist.hpp"

namespace fixture {

const std::string_view ConsoleLineEnd = "\r\n";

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

// A file of /proc, which goes away with its process, even while it is read
// (the C++ library then throws); empty when it cannot be read.
std::string procfile(const std::filesystem::path& file) {
    try {
        std::ifstream stream(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    } catch (const std::exception&) {
        return {};
    }
}

void closeend(HANDLE& end) {
    if (end != nullptr) {
        CloseHandle(end);
        end = nullptr;
    }
}

}  // namespace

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

std::string unsupported(const Launch& launch) {
    if (launch.filesizelimit) {
        return "Windows sets no file-size limit for a program";
    }
    if (launch.alarm) {
        return "Windows has no alarm signal for a program";
    }
    if (launch.unprivileged) {
        return "Windows has no user 65534 to run the program as";
    }
    if (launch.umask) {
        return "Windows has no umask";
    }
    if (!launch.groups.empty() || launch.standardclosed || !launch.appendoutput.empty() || launch.terminalinput ||
        !launch.program.empty() || !launch.redirections.empty() || !launch.ignoredsignals.empty() ||
        !launch.blockedsignals.empty()) {
        return "the Windows test runner sets no groups, closed streams, appended output, terminal, redirections, "
               "other program, or ignored or blocked signals";
    }
    return {};
}

struct Running::Process {
    HANDLE process = nullptr;
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    std::string input;
    std::filesystem::path folder;  // where the run was started, to find its process by

    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // A run that a failed test left behind.
    ~Process() {
        for (HANDLE* end : {&in, &out, &err}) {
            closeend(*end);
        }
        if (process != nullptr) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
        }
    }
};

Running::Running(const std::filesystem::path& folder, const Launch& launch) : process_(std::make_unique<Process>()) {
    const std::filesystem::path executable = launch.fault ? program().parent_path() / "modemlist-faults.exe" : program();
    std::wstring line = quoted(executable.wstring());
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
    if (launch.outclosed) {
        // Closed before the program starts, so that no write of it can come
        // first and find a reader.
        closeend(out[0]);
    }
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
    // The tests start their runs from one thread: the variable is set
    // for this start alone.
    if (launch.fault) {
        SetEnvironmentVariableW(L"MODEMLIST_FAULT", utf8path(*launch.fault).c_str());
    }
    for (int attempt = 0; attempt < 5 && created == 0; ++attempt) {
        created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                                 &started);
        if (created == 0 && GetLastError() != ERROR_INTERNAL_ERROR) {
            break;
        }
    }
    const DWORD error = GetLastError();
    SetEnvironmentVariableW(L"MODEMLIST_FAULT", nullptr);
    CloseHandle(in[0]);
    CloseHandle(out[1]);
    CloseHandle(err[1]);
    // Held from here, so that a failed start closes them too.
    process_->in = in[1];
    process_->out = out[0];
    process_->err = err[0];
    if (created == 0) {
        throw std::runtime_error("cannot run modemlist: error " + std::to_string(error));
    }
    CloseHandle(started.hThread);
    process_->process = started.hProcess;
    process_->input = launch.input.value_or("");
    process_->folder = folder;
}

Running::~Running() = default;
Running::Running(Running&& other) noexcept = default;

long Running::id() const { return static_cast<long>(GetProcessId(process_->process)); }

std::string Running::signal(int number) const {
    return "no signal " + std::to_string(number) + " can be sent on Windows";
}

// The fault seam holds a run only on POSIX.
bool Running::held() { return false; }

bool Running::interrupt(const std::function<void()>& justbefore) const {
    // Wine runs each program as a process of the machine, in the folder it
    // was started in.
    const BY_HANDLE_FILE_INFORMATION folder = identity(process_->folder);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("Z:\\proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            procfile(entry.path() / "cmdline").find("modemlist.exe") == std::string::npos) {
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

Outcome Running::finish() {
    Process& run = *process_;
    Outcome outcome;
    // One thread a pipe, so that no pipe fills up while the program waits for another.
    auto drain = [](HANDLE& end, std::string& text) {
        if (end == nullptr) {
            return;
        }
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(end, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
            text.append(chunk, got);
        }
        closeend(end);
    };
    std::thread feeder([&run] {
        if (run.in == nullptr) {
            return;
        }
        DWORD written = 0;
        WriteFile(run.in, run.input.data(), static_cast<DWORD>(run.input.size()), &written, nullptr);
        closeend(run.in);
    });
    std::thread errors(drain, std::ref(run.err), std::ref(outcome.err));
    drain(run.out, outcome.out);
    errors.join();
    feeder.join();
    WaitForSingleObject(run.process, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(run.process, &status);
    closeend(run.process);
    outcome.status = static_cast<int>(status);
    return outcome;
}

}  // namespace fixture
