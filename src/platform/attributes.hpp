// Extended attributes, where the system has them.
#pragma once

#include <system_error>

namespace modemlist::platform {

// Gives the open file `to` exactly the extended attributes of the open file
// `from`, an ACL among them: each of them, and none besides, such as an ACL
// that `to` took from its folder. Only attributes that this process may never
// set or remove (trusted.* and security.* without the right to them) are left
// as they are. The system's error otherwise.
std::error_code copyattributes(int from, int to);

}  // namespace modemlist::platform
