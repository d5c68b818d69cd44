// A file system with no room for the new list: the run fails, says why, and
// leaves the old list, the descriptor and the folder as it found them. The
// run folder is a small file system mounted for the test, which needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "command.hpp"
#include "record_builder.hpp"
#include "run_modemlist.hpp"
#include "tables.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Workdir;
using fixture::Names;
using fixture::OldList;

// Enough modems for a list longer than a block of the ext4 below, so that the
// list cannot take the block that the old one would free.
constexpr int Modems = 40;

const std::string& descriptor() {
    static const std::string bytes = fixture::descriptor(fixture::numbered(Modems));
    return bytes;
}

// A file system mounted on `folder` while this lives.
class Mount {
public:
    Mount(const fs::path& folder, const std::vector<std::string>& options) : folder_(folder) {
        std::vector<std::string> words = {"mount"};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back(folder.string());
        const auto outcome = fixture::command(words);
        if (outcome.status == fixture::NotFound) {
            failure_ = "mount is not installed (Debian: mount)";
        } else if (outcome.status != 0) {
            failure_ = "cannot mount here: " + outcome.err;
        }
    }
    ~Mount() {
        if (failure_.empty() && umount2(folder_.c_str(), 0) != 0) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    // Empty once mounted, else why not.
    const std::string& failure() const { return failure_; }

private:
    fs::path folder_;
    std::string failure_;
};

// Why this test cannot mount file systems, or empty.
std::string mountmissing() { return geteuid() == 0 ? "" : "mounting a file system needs root"; }

// Takes the free blocks of the file system with one file.
void useupblocks(const fs::path& file) {
    const int handle = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(handle, 0);
    const std::string chunk(1024, 'f');
    while (write(handle, chunk.data(), chunk.size()) > 0) {
    }
    // What the last full write left, byte by byte.
    while (write(handle, chunk.data(), 1) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    fsync(handle);
    close(handle);
}

// Takes the free inodes of the file system with empty files.
void useupinodes(const fs::path& folder) {
    for (int k = 0;; ++k) {
        const int handle = open((folder / ("filler-" + std::to_string(k))).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (handle < 0) {
            EXPECT_EQ(errno, ENOSPC);
            return;
        }
        close(handle);
    }
}

struct statvfs roomin(const fs::path& folder) {
    struct statvfs status = {};
    statvfs(folder.c_str(), &status);
    return status;
}

// No room for the new list to be made at all: said on the first line.
const std::string NoRoomToMake = "Cannot open output file modems.dat for writing: No space left on device\n";

// The run in the full folder fails for want of room, says so with `err`, and
// changes nothing.
void expectrefused(const Workdir& dir, bool oldlist, const std::string& err = NoRoomToMake) {
    const Names before = dir.entries();
    const auto outcome = dir.run();
    EXPECT_EQ(outcome.status, modemlist::StatusFailure);
    EXPECT_EQ(outcome.err, err);
    EXPECT_EQ(outcome.out.find("Finished"), std::string::npos);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(dir.read("zqmodem.dsc"), descriptor());
    if (oldlist) {
        const std::string list = dir.read("modems.dat");
        EXPECT_TRUE(list == OldList) << "modems.dat holds " << list.size() << " bytes, the old list "
                                     << OldList.size() << ", the new one "
                                     << fixture::modemlist(fixture::numbered(Modems)).size();
    }
}

// A tmpfs has inodes for its root and the files in it, and no more.
TEST(FullDisk, NoInodeForTheNewListKeepsTheOldState) {
    if (const std::string missing = mountmissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    for (const bool oldlist : {true, false}) {
        SCOPED_TRACE(oldlist ? "with an old list" : "without");
        Workdir dir;
        const int inodes = 1 + 1 + (oldlist ? 1 : 0);
        const Mount mount(dir.path(), {"-t", "tmpfs", "-o", "size=256k,mode=0755,nr_inodes=" + std::to_string(inodes),
                                       "tmpfs"});
        if (!mount.failure().empty()) {
            GTEST_SKIP() << mount.failure();
        }
        dir.write("zqmodem.dsc", descriptor());
        if (oldlist) {
            dir.write("modems.dat", OldList);
        }
        // Room for blocks, none for a new file.
        const struct statvfs room = roomin(dir.path());
        ASSERT_EQ(room.f_ffree, 0U);
        ASSERT_GT(room.f_bavail * room.f_bsize, 2 * fixture::modemlist(fixture::numbered(Modems)).size());
        expectrefused(dir, oldlist);
    }
}

// A small ext4 in a file, its blocks (and inodes) taken by files beside the list.
TEST(FullDisk, FullExt4KeepsTheOldList) {
    if (const std::string missing = mountmissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    for (const bool inodesleft : {false, true}) {
        SCOPED_TRACE(inodesleft ? "inodes left" : "no inode left");
        Workdir dir;
        const fs::path image = dir.path().parent_path() / "ext4.img";
        // 1 KiB blocks, the fewest inodes, none kept for root.
        const auto made = fixture::command({"mkfs.ext4", "-q", "-F", "-m", "0", "-b", "1024", "-N", "16", "-O",
                                            "^has_journal", image.string(), "1M"});
        if (made.status == fixture::NotFound) {
            GTEST_SKIP() << "mkfs.ext4 is not installed (Debian: e2fsprogs)";
        }
        ASSERT_EQ(made.status, 0) << made.err;
        const Mount mount(dir.path(), {"-o", "loop", image.string()});
        if (!mount.failure().empty()) {
            GTEST_SKIP() << mount.failure();
        }
        fs::remove(dir.path() / "lost+found");
        dir.write("zqmodem.dsc", descriptor());
        dir.write("modems.dat", OldList);
        useupblocks(dir.path() / "filler");
        if (!inodesleft) {
            useupinodes(dir.path());
        }
        const struct statvfs room = roomin(dir.path());
        ASSERT_EQ(room.f_bavail, 0U);
        ASSERT_EQ(room.f_favail == 0, !inodesleft);
        expectrefused(dir, true, inodesleft ? "\nCannot write modems.dat: No space left on device\n" : NoRoomToMake);
    }
}

}  // namespace
