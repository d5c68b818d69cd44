// Shared by the fuzz targets: an in-memory list and the invariant check.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/types.h>

namespace fuzzing {

// A copy of standard error taken at start-up, so that a broken invariant is
// told even when libFuzzer runs with the target's own output closed.
inline int reportfd() {
    static const int fd = dup(2);
    return fd;
}

inline void check(bool holds, const char* what) {
    if (!holds) {
        dprintf(reportfd(), "invariant broken: %s\n", what);
        std::abort();
    }
}

inline ssize_t writesink(void* cookie, const char* buffer, std::size_t size) {
    static_cast<std::string*>(cookie)->append(buffer, size);
    return static_cast<ssize_t>(size);
}

inline std::FILE* openoutput(std::string& sink) {
    cookie_io_functions_t functions{};
    functions.write = writesink;
    return fopencookie(&sink, "w", functions);
}

}  // namespace fuzzing
