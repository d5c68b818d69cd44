/*
 * Gives each test a private temporary folder, starts the program in its run folder and builds the
 * console text to compare with. Launches pass through start() or startin(), which refuse what
 * unsupported() names and otherwise construct a Running; finish() on that yields the Outcome. The
 * platform's runner supplies Running, unsupported() and ConsoleLineEnd.
 */
#include "run_modemlist.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace fixture {

std::string readfile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

Workdir::Workdir() {
    std::random_device entropy;
    // create_directory() returns false for a folder that already exists, so root_ stays empty and
    // new numbers are drawn. Attempts count from 0, so the 101st failure throws.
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
    // Without its owner bits the run folder could not be listed or emptied, and remove_all() would
    // leave it behind. The error_code overloads keep a failed cleanup from throwing out of the
    // destructor.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path utf8path(std::string_view name) {
    // The char8_t string makes path read the bytes as UTF-8; a plain char string would be taken in
    // the native narrow encoding, which on Windows may differ.
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

void Workdir::write(const std::string& name, std::string_view bytes) const {
    std::ofstream stream(folder_ / utf8path(name), std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Workdir::read(const std::string& name) const { return readfile(folder_ / utf8path(name)); }

bool Workdir::exists(const std::string& name) const {
    // symlink_status() does not follow links, so a dangling link still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(folder_ / utf8path(name)));
}

std::set<std::string> entriesof(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::u8string name = entry.path().filename().u8string();
        names.insert(std::string(name.begin(), name.end()));
    }
    return names;
}

bool waitfor(const std::function<bool()>& done) {
    // Asks before the first sleep, so a condition already met costs no wait. The 6000 sleeps make
    // 60 s; time spent in `done` comes on top.
    for (int i = 0; i < 6000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::set<std::string> Workdir::entries() const { return entriesof(folder_); }

Outcome Workdir::run(const std::vector<std::string>& arguments) const {
    Launch launch;
    launch.arguments = arguments;
    return run(launch);
}

// The temporary Running lives until finish() has returned, and finish() lets go of the process, so
// its destructor then has nothing to kill.
Outcome Workdir::run(const Launch& launch) const { return start(launch).finish(); }

Running Workdir::start(const Launch& launch) const {
    // A field ignored without a word would let a test pass that checked nothing.
    if (const std::string missing = unsupported(launch); !missing.empty()) {
        throw std::invalid_argument("the test should have skipped: " + missing);
    }
    return {folder_, launch};
}

Outcome Workdir::runin(const std::filesystem::path& folder, const Launch& launch) {
    return startin(folder, launch).finish();
}

Running Workdir::startin(const std::filesystem::path& folder, const Launch& launch) {
    if (const std::string missing = unsupported(launch); !missing.empty()) {
        throw std::invalid_argument("the test should have skipped: " + missing);
    }
    return {folder, launch};
}

std::string shown(std::string_view text) {
    std::string console;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // With CR LF as ConsoleLineEnd, "a\nb" becomes "a\r\nb", while "a\r\nb" stays as it is.
        // The test for i == 0 keeps text[i - 1] inside the text.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            console += ConsoleLineEnd;
        } else {
            console += text[i];
        }
    }
    return console;
}

std::string completedconsole(int count) {
    std::string text(OpeningBanner);
    // A count of 3 adds "1 2 3 " after the banner; 0 adds nothing.
    for (int k = 1; k <= count; ++k) {
        text += std::to_string(k) + " ";
    }
    return shown(text + std::string(ClosingText));
}

}  // namespace fixture
