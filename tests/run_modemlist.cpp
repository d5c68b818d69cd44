#include "run_modemlist.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fixture {

namespace {

std::string slurp(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace

Workdir::Workdir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "modemlist-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    root_ = pattern;
    folder_ = root_ / "run";
    std::filesystem::create_directory(folder_);
}

Workdir::~Workdir() {
    std::error_code ignored;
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

Outcome Workdir::run(const std::vector<std::string>& arguments) const {
    const std::filesystem::path outfile = root_ / "stdout";
    const std::filesystem::path errfile = root_ / "stderr";
    std::vector<std::string> words{MODEMLIST_EXE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(folder_.c_str()) != 0) {
            _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        throw std::runtime_error("cannot run modemlist");
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = slurp(outfile);
    outcome.err = slurp(errfile);
    return outcome;
}

std::string completedconsole(int count) {
    std::string text(OpeningBanner);
    for (int k = 1; k <= count; ++k) {
        text += std::to_string(k) + " ";
    }
    return text + std::string(ClosingText);
}

}  // namespace fixture
