// Extended attributes, where the system has them.
#pragma once

#include <filesystem>

namespace modemlist::platform {

// Copies the extended attributes of `from`, an ACL among them, onto the open
// file `to`. Those that this process may not set are left, except the ACL,
// whose loss would widen the group's access. False with errno otherwise.
bool copyattributes(const std::filesystem::path& from, int to);

}  // namespace modemlist::platform
