// A file system without extended attributes, such as the in-memory one of
// the page for the browser: there is nothing to copy.
#include "platform/attributes.hpp"

namespace modemlist::platform {

std::error_code copyattributes(int /*from*/, int /*to*/) { return {}; }

}  // namespace modemlist::platform
