// Extended attributes on Linux, through <sys/xattr.h>. The lists and values
// go through buffers of the largest size the system allows, so that nothing
// is allocated while the unfinished file exists.
#include <linux/limits.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/attributes.hpp"
#include "platform/faults.hpp"
#include "platform/system.hpp"

namespace modemlist::platform {

namespace {

char keptnames[XATTR_LIST_MAX];
char givennames[XATTR_LIST_MAX];
char value[XATTR_SIZE_MAX];

// The namespaces whose attributes only a process with the right to them may
// set (trusted.*, security.*); user.* and system.* (the ACL) any owner may.
bool privileged(std::string_view name) { return name.starts_with("trusted.") || name.starts_with("security."); }

// Whether the failure `error` to set or remove `name` says this process may
// never do so, so that the attribute is left out, or left, as it is.
bool maynever(std::string_view name, int error) {
    return privileged(name) && (error == EPERM || error == EACCES || error == EOPNOTSUPP);
}

// The names of the attributes of `file` into `names`, one after another,
// each ended by a NUL; their length, or -1 with errno.
ssize_t namesof(int file, char (&names)[XATTR_LIST_MAX]) {
    const ssize_t length = errnofault() ? -1 : flistxattr(file, names, sizeof names);
    if (length < 0 && errno == EOPNOTSUPP) {
        return 0;  // a file system without them: none
    }
    return length;
}

bool among(std::string_view name, const char* names, ssize_t length) {
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        if (name == names + at) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::error_code copyattributes(int from, int to) {
    const ssize_t kept = namesof(from, keptnames);
    if (kept < 0) {
        return system::failure();
    }
    for (ssize_t at = 0; at < kept; at += static_cast<ssize_t>(std::strlen(keptnames + at)) + 1) {
        const char* name = keptnames + at;
        const ssize_t size = errnofault() ? -1 : fgetxattr(from, name, value, sizeof value);
        if (size < 0 && errno == ENODATA) {
            continue;  // removed from the old list meanwhile
        }
        if (size < 0 || ((errnofault() || fsetxattr(to, name, value, static_cast<std::size_t>(size), 0) != 0) &&
                         !maynever(name, errno))) {
            return system::failure();
        }
    }
    const ssize_t given = namesof(to, givennames);
    if (given < 0) {
        return system::failure();
    }
    for (ssize_t at = 0; at < given; at += static_cast<ssize_t>(std::strlen(givennames + at)) + 1) {
        const char* name = givennames + at;
        if (!among(name, keptnames, kept) && (errnofault() || fremovexattr(to, name) != 0) && errno != ENODATA &&
            !maynever(name, errno)) {
            return system::failure();
        }
    }
    return {};
}

}  // namespace modemlist::platform
