// Names between the UTF-16 of Windows and the UTF-8 of the run. Lone
// surrogates, which Windows allows in names, travel as three bytes each, so
// that every name comes back as it was.
#pragma once

#include <string>
#include <string_view>

namespace modemlist::platform {

std::string utf8(std::wstring_view text);
std::wstring utf16(std::string_view text);

}  // namespace modemlist::platform
