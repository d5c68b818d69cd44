// A build for testing (the CMake option MODEMLIST_FAULTS) counts the calls
// that reach the system for a file, a folder, its attributes or its name, and
// fails the one the environment asks for, so that every failure path of a run
// can be taken on every system:
//   MODEMLIST_FAULT=N:ERROR   the N-th such call (from 1) fails with ERROR
//   MODEMLIST_FAULT=N+:ERROR  that call and every later one fail
//   MODEMLIST_FAULT=N:hold    none fails; before the N-th call the run stops
//                             itself (SIGSTOP) until SIGCONT lets it go on
//                             (POSIX only), so that a test can change the
//                             files at that very moment
//   MODEMLIST_FAULT=count     none fails; "faultable calls: K" ends standard error
// ERROR is an errno name on POSIX (EIO), a Windows error name on Windows
// (ERROR_DISK_FULL). The program as shipped holds none of it.
#pragma once

#include <cerrno>
#include <string_view>

namespace modemlist::platform {

#ifdef MODEMLIST_FAULTS
// Counts one faultable call: the error it is to fail with (an errno value on
// POSIX, a Windows error on Windows), or 0 where it is to be made.
int nextfault();
// Asks for faults as MODEMLIST_FAULT does, in place of the environment;
// false for a request that is not of that form.
bool askfault(std::string_view request);
// The faultable calls counted since the last request.
int faultcount();
// Writes "faultable calls: K" to standard error where the request was "count".
void tellfaultcount();
// The error an ERROR name of a request stands for here, 0 for none.
int errornamed(std::string_view name);
#else
constexpr int nextfault() { return 0; }
inline void tellfaultcount() {}
#endif

// A faultable call on POSIX: true, with errno set, where the call is to fail.
inline bool errnofault() {
    const int error = nextfault();
    if (error != 0) {
        errno = error;
    }
    return error != 0;
}

}  // namespace modemlist::platform
