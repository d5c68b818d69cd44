// Extended attributes on Linux, through <sys/xattr.h>.
#include <sys/types.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attributes.hpp"

namespace modemlist::platform {

namespace {

// The namespaces whose attributes only a process with the right to them may
// set (trusted.*, security.*); user.* and system.* (the ACL) any owner may.
bool privileged(std::string_view name) { return name.starts_with("trusted.") || name.starts_with("security."); }

// Whether the failure `error` to set or remove `name` says this process may
// never do so, so that the attribute is left out, or left, as it is.
bool maynever(std::string_view name, int error) {
    return privileged(name) && (error == EPERM || error == EACCES || error == EOPNOTSUPP);
}

// The names of the attributes of `file`; false with errno.
bool namesof(int file, std::vector<std::string>& names) {
    names.clear();
    for (;;) {
        const ssize_t length = flistxattr(file, nullptr, 0);
        if (length < 0) {
            return errno == EOPNOTSUPP;  // a file system without them: none
        }
        std::string list(static_cast<std::size_t>(length), '\0');
        const ssize_t listed = length == 0 ? 0 : flistxattr(file, list.data(), list.size());
        if (listed < 0 && errno == ERANGE) {
            continue;  // another attribute came meanwhile
        }
        if (listed < 0) {
            return false;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(listed); at += names.back().size() + 1) {
            names.emplace_back(list.data() + at);
        }
        return true;
    }
}

// The value of the attribute `name` of `file`; false with errno.
bool valueof(int file, const std::string& name, std::string& value) {
    for (;;) {
        const ssize_t size = fgetxattr(file, name.c_str(), nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t got = size == 0 ? 0 : fgetxattr(file, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
}

}  // namespace

bool copyattributes(int from, int to) {
    std::vector<std::string> kept;
    if (!namesof(from, kept)) {
        return false;
    }
    std::string value;
    for (const std::string& name : kept) {
        if (!valueof(from, name, value)) {
            if (errno == ENODATA) {
                continue;  // removed from the old list meanwhile
            }
            return false;
        }
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 && !maynever(name, errno)) {
            return false;
        }
    }
    std::vector<std::string> given;
    if (!namesof(to, given)) {
        return false;
    }
    for (const std::string& name : given) {
        if (std::find(kept.begin(), kept.end(), name) == kept.end() && fremovexattr(to, name.c_str()) != 0 &&
            errno != ENODATA && !maynever(name, errno)) {
            return false;
        }
    }
    return true;
}

}  // namespace modemlist::platform
