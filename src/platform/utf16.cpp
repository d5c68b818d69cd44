// Names between UTF-16 and UTF-8, for Windows; every build compiles it so
// that it is tested where the tests run best.
#include "platform/utf16.hpp"

#include <type_traits>

namespace modemlist::platform {

std::string utf8(std::wstring_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where wchar_t is signed, widening it directly would extend the sign and spoil the range
        // tests below.
        unsigned long code = static_cast<std::make_unsigned_t<wchar_t>>(text[i]);
        // The length test comes before the look at the next unit. A high surrogate without its low
        // one keeps its own value and falls into the three-byte branch.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the ++i consumes the low
            // unit.
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned long>(text[++i]) - 0xDC00);
        }
        if (code < 0x80) {
            bytes += static_cast<char>(code);
        } else if (code < 0x800) {
            bytes += static_cast<char>(0xC0 | (code >> 6));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += static_cast<char>(0xE0 | (code >> 12));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (code >> 18));
            bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return bytes;
}

std::wstring utf16(std::string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // 0 marks a byte that cannot lead: a continuation byte, C0 or C1 (only overlong forms), or
        // F5 and above (past 0x10FFFF).
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xF5 ? 0
                                   : lead >= 0xF0 ? 4
                                   : lead >= 0xE0 ? 3
                                   : lead >= 0xC2 ? 2
                                                  : 0;
        unsigned long code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        // Checked before the loop, so that a sequence cut off by the end of the text is never read
        // past it.
        bool whole = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code for each length, to refuse overlong forms: E0 80 80 decodes to 0,
        // below 0x800. Surrogate codes pass, so ED A0 80 gives back the lone D800 that utf8 wrote.
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!whole || code < least[length] || code > 0x10FFFF) {
            wide += L'\uFFFD';
            // Only one byte is skipped, so the bytes after a bad lead are decoded afresh: E2 41
            // gives U+FFFD, then A.
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            // 0x1F600 less 0x10000 is 0xF600: the upper bits 0x3D give D83D, the lower ten, 0x200,
            // give DE00.
            wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(code);
        }
        i += length;
    }
    return wide;
}

}  // namespace modemlist::platform
