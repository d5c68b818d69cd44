// Names between the UTF-16 of Windows and the UTF-8 of the run: every name
// Windows can give comes back as it was, and bytes that are no UTF-8 become
// U+FFFD one byte each, never a character the bytes did not mean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.hpp"
#include "platform/utf16.hpp"

namespace {

using modemlist::platform::utf16;
using modemlist::platform::utf8;

struct Pair {
    const char* what;
    std::wstring wide;
    std::string bytes;
};
void PrintTo(const Pair& c, std::ostream* out) { *out << c.what; }

const std::vector<Pair> BothWays = {
    {"ASCII", L"modems.dat", "modems.dat"},
    {"empty", L"", ""},
    {"NUL inside", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    {"two bytes", L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
    {"last of two bytes", L"\u07ff", "\xdf\xbf"},
    {"first of three", L"\u0800", "\xe0\xa0\x80"},
    {"last of three", L"\uffff", "\xef\xbf\xbf"},
    {"a pair", {wchar_t(0xD83D), wchar_t(0xDE00)}, "\xf0\x9f\x98\x80"},
    {"the last pair", {wchar_t(0xDBFF), wchar_t(0xDFFF)}, "\xf4\x8f\xbf\xbf"},
    // Windows lets a name hold a surrogate without its other half.
    {"a lone high surrogate", {L'a', wchar_t(0xD800), L'b'}, "a\xed\xa0\x80" "b"},
    {"a lone low surrogate", {wchar_t(0xDC00)}, "\xed\xb0\x80"},
    {"a high surrogate at the end", {L'x', wchar_t(0xDBFF)}, "x\xed\xaf\xbf"},
    {"low before high", {wchar_t(0xDC00), wchar_t(0xD800)}, "\xed\xb0\x80\xed\xa0\x80"},
};

class Names : public testing::TestWithParam<Pair> {};

TEST_P(Names, TravelBothWaysUnchanged) {
    const Pair& c = GetParam();
        EXPECT_EQ(utf8(c.wide), c.bytes);
    EXPECT_EQ(utf16(c.bytes), c.wide);
}

INSTANTIATE_TEST_SUITE_P(Utf16, Names, testing::ValuesIn(BothWays), fixture::NamedByWhat());

const std::vector<Pair> NoUtf8 = {
    {"a stray continuation byte", L"a\ufffd" L"b", "a\x80" "b"},
    {"a lead byte at the end", L"a\ufffd", "a\xc3"},
    {"a sequence cut short", L"\ufffd\ufffd" L"b", "\xe2\x82" "b"},
    {"an overlong slash", L"\ufffd\ufffd", "\xc0\xaf"},
    {"an overlong in three", L"\ufffd\ufffd\ufffd", "\xe0\x80\xaf"},
    {"beyond U+10FFFF", L"\ufffd\ufffd\ufffd\ufffd", "\xf4\x90\x80\x80"},
    {"a byte no UTF-8 holds", L"\ufffd", "\xff"},
};

class BytesThatAreNoUtf8 : public testing::TestWithParam<Pair> {};

TEST_P(BytesThatAreNoUtf8, BecomeReplacementCharacters) {
    const Pair& c = GetParam();
        EXPECT_EQ(utf16(c.bytes), c.wide);
}

INSTANTIATE_TEST_SUITE_P(Utf16, BytesThatAreNoUtf8, testing::ValuesIn(NoUtf8), fixture::NamedByWhat());

// The longest name a Windows folder holds (255 units, here pairs and a lone
// half), and the longest path the system takes (32,767 units).
TEST(Utf16, TheLongestNamesComeBackWhole) {
    std::wstring name;
    for (int i = 0; i < 127; ++i) {
        name += {wchar_t(0xD83D), wchar_t(0xDE00)};
    }
    name += wchar_t(0xD800);
    ASSERT_EQ(name.size(), 255U);
    EXPECT_EQ(utf8(name).size(), 127U * 4 + 3);
    EXPECT_EQ(utf16(utf8(name)), name);
    std::wstring path = L"\\\\?\\C:";
    while (path.size() < 32767) {
        path += path.size() % 2 == 0 ? L'\\' : L'\u00e9';
    }
    EXPECT_EQ(utf16(utf8(path)), path);
}

}  // namespace
