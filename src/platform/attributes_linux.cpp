// Extended attributes on Linux, through <sys/xattr.h>.
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/attributes.hpp"

namespace modemlist::platform {

namespace {

constexpr char AccessControlList[] = "system.posix_acl_access";

}  // namespace

bool copyattributes(const std::filesystem::path& from, int to) {
    const ssize_t length = listxattr(from.c_str(), nullptr, 0);
    if (length <= 0) {
        return length == 0 || errno == ENOTSUP;
    }
    std::vector<char> names(static_cast<std::size_t>(length));
    const ssize_t listed = listxattr(from.c_str(), names.data(), names.size());
    if (listed < 0) {
        return false;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(listed); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        const ssize_t size = getxattr(from.c_str(), name, nullptr, 0);
        std::vector<char> value(static_cast<std::size_t>(size > 0 ? size : 0));
        const ssize_t got = size < 0 ? size : getxattr(from.c_str(), name, value.data(), value.size());
        const bool copied = got >= 0 && fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) == 0;
        if (!copied && std::strcmp(name, AccessControlList) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace modemlist::platform
