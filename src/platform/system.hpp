// What each system's file of this layer gives the parts of the layer that
// every system shares (streams.cpp). Not for the driver: platform.hpp is its
// face of the layer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <system_error>

namespace modemlist::platform::system {

// The error of a faultable call that a test build fails (`injected`), or of
// the call that just failed, in the system's own category.
std::error_code failure(int injected = 0);
// Forgets the last error, before a C library call that may fail without
// leaving one of its own.
void clearerror();
// The error of a stream that failed before, where no call reported it.
std::error_code unreportedfailure();
// The descriptor behind `stream`, or -1 for a stream of the program's own
// (one in memory, say).
int descriptorof(std::FILE* stream);
// Reads at most `size` bytes of `descriptor` into `buffer`: how many, or -1
// where the read failed (failure() then tells why).
long readdescriptor(int descriptor, char* buffer, std::size_t size);
// `stream` is about to be closed: nothing this layer kept of it may be
// taken for it again.
void forgetstream(std::FILE* stream);

}  // namespace modemlist::platform::system
