// An open file of a run, as the table of streams holds it.
#pragma once

#include <cstddef>
#include <cstdio>

namespace modemlist {

// An open file: the C stream, and for the descriptor a read-ahead, so that
// reading a byte or skipping a field moves within memory. A refill takes
// what the file has ready, up to the read-ahead's size, so a descriptor that
// arrives through a pipe is converted record by record as it comes.
inline constexpr std::size_t ReadAheadSize = 16384;
struct Stream {
    std::FILE* file = nullptr;
    std::size_t position = 0;  // next byte of the read-ahead to take
    std::size_t filled = 0;    // bytes in the read-ahead
    bool ended = false;        // a read or skip wanted bytes past the end
    unsigned char readahead[ReadAheadSize];
};

}  // namespace modemlist
