// Feeds arbitrary bytes as zqmodem.dsc through a whole conversion and checks
// the result against a reader written here on its own. The descriptor comes
// through a pipe, in pieces whose sizes the input chooses, so that the reads
// of the run end where the input says, as a pipe's do.
//
// Input: a byte whose low three bits give a count n, n sizes of two bytes
// each (low byte first), then the descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "harness.hpp"
#include "rows.hpp"
#include "tables.hpp"

namespace {

using fixture::setrow;
using fuzzing::check;

struct Texts {
    std::string name, reset, init;
};

struct Expected {
    std::vector<Texts> modems;
    bool leftout = false;
};

constexpr std::size_t Record = 1150;

bool dropped(unsigned char byte) {
    return (byte >= 1 && byte <= 5) || (byte >= 0x87 && byte <= 0x93) || (byte >= 0xC1 && byte <= 0xD2);
}

std::string field(const std::uint8_t* data, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length && data[i] != 0; ++i) {
        if (!dropped(data[i])) {
            text += static_cast<char>(data[i]);
        }
    }
    return text;
}

Expected model(const std::uint8_t* data, std::size_t size) {
    Expected expected;
    std::size_t position = 0;
    while (expected.modems.size() < 300) {
        if (position >= size || data[position] < 0x32) {
            return expected;
        }
        if (size - position < 162) {
            expected.leftout = true;
            return expected;
        }
        expected.modems.push_back(
            {field(data + position, 32), field(data + position + 34, 64), field(data + position + 98, 64)});
        position += Record;
    }
    expected.leftout = position < size && data[position] >= 0x32;
    return expected;
}

bool rowsclear() {
    for (const auto& row : modemlist::descriptor) {
        for (const std::int16_t slot : row) {
            if (slot != 0) {
                return false;
            }
        }
    }
    return true;
}

void clearrows() {
    for (auto& row : modemlist::descriptor) {
        for (auto& slot : row) {
            slot = 0;
        }
    }
}

// The list that the writer and the cleaning make of the modelled records.
std::string modelledlist(const Expected& expected) {
    modemlist::resettables();
    std::string list;
    modemlist::infile[1].file = fuzzing::openoutput(list);
    modemlist::fl = 1;
    for (const Texts& modem : expected.modems) {
        setrow(0, modem.name);
        setrow(3, modem.reset);
        setrow(4, modem.init);
        modemlist::PrintModemName(0);
        modemlist::ParseResetString2(4, modemlist::ParseResetString1(3));
        modemlist::flushlist();
        clearrows();
        ++modemlist::modemtotal;
    }
    std::fclose(modemlist::infile[1].file);
    modemlist::resettables();
    return list;
}

// The sizes of the pieces before the last, read from the front of the input.
std::vector<std::size_t> piecesizes(const std::uint8_t*& data, std::size_t& size) {
    std::vector<std::size_t> sizes;
    if (size == 0) {
        return sizes;
    }
    const std::size_t count = data[0] & 7U;
    ++data;
    --size;
    for (std::size_t k = 0; k < count && size >= 2; ++k, data += 2, size -= 2) {
        sizes.push_back(data[0] | (static_cast<std::size_t>(data[1]) << 8));
    }
    return sizes;
}

// Writes the descriptor into the pipe `end` a piece at a time, each once the
// run has taken all of the one before, until the run has closed its end.
void feed(int end, const std::uint8_t* data, std::size_t size, const std::vector<std::size_t>& sizes) {
    const auto taken = [end] {
        for (;;) {
            pollfd state{end, POLLOUT, 0};
            int waiting = 0;
            if (poll(&state, 1, 0) < 0 || (state.revents & POLLERR) != 0 || ioctl(end, FIONREAD, &waiting) != 0) {
                return false;  // no reader any more
            }
            if (waiting == 0) {
                return true;
            }
            sched_yield();
        }
    };
    std::size_t position = 0;
    for (std::size_t k = 0; k <= sizes.size() && position < size; ++k) {
        const std::size_t piece = k < sizes.size() ? std::min(sizes[k], size - position) : size - position;
        for (std::size_t written = 0; written < piece;) {
            const ssize_t count = write(end, data + position + written, piece - written);
            if (count <= 0) {
                close(end);
                return;
            }
            written += static_cast<std::size_t>(count);
        }
        position += piece;
        if (!taken()) {
            break;
        }
    }
    close(end);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The running count and the warnings are not what is checked here.
    fuzzing::reportfd();
    // A run that stops reading early closes the pipe under the feed.
    std::signal(SIGPIPE, SIG_IGN);
    return std::freopen("/dev/null", "w", stdout) == nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::size_t> sizes = piecesizes(data, size);
    const Expected expected = model(data, size);

    modemlist::resettables();
    int ends[2];
    check(pipe2(ends, O_CLOEXEC) == 0, "a pipe for the descriptor");
    std::thread feeder(feed, ends[1], data, size, sizes);
    std::string list;
    modemlist::infile[0].file = fdopen(ends[0], "rb");
    modemlist::infile[1].file = fuzzing::openoutput(list);
    modemlist::fl = 1;
    const std::int16_t converted = modemlist::DSCtoTXTconversion();
    const bool leftout = modemlist::descriptorleftout;
    check(rowsclear(), "rows are cleared after the run");
    modemlist::closefiles(2);
    feeder.join();

    check(converted <= 300, "at most 300 modems");
    check(converted == static_cast<std::int16_t>(expected.modems.size()), "every whole record is converted");
    check(leftout == expected.leftout, "a left-out part is told");
    check(list == modelledlist(expected), "the list holds the three lines of every modem, byte for byte");
    return 0;
}
