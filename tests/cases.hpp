// Names for the cases of a table of cases (TEST_P), so that a developer can
// run one case alone: --gtest_filter='*/TheCasesName', or ctest -R.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

// `what` as a test name: its words run together, each begun with a capital
// letter. Anything but a letter or digit parts words; an apostrophe is left
// out ("root's" is "Roots").
inline std::string casename(std::string_view what) {
    std::string name;
    bool wordstart = true;
    for (const char character : what) {
        const auto byte = static_cast<unsigned char>(character);
        if (std::isalnum(byte) != 0) {
            name += wordstart ? static_cast<char>(std::toupper(byte)) : character;
            wordstart = false;
        } else if (character != '\'') {
            wordstart = true;
        }
    }
    return name;
}

// The name generator of a table whose cases say `what` they are.
struct NamedByWhat {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return casename(info.param.what);
    }
};

// The case's number in its table and `text` as casename gives it ("AT&F1"
// is "ATF1", "" "Empty"), for a table of texts, where two cases may differ
// only in what no name may hold.
inline std::string numberedname(std::size_t index, std::string_view text) {
    const std::string name = casename(text);
    return std::to_string(index) + "_" + (name.empty() ? "Empty" : name);
}
inline std::string numberedname(std::size_t index, const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += word + " ";
    }
    return numberedname(index, text);
}

// The name generator of a table of texts: each case named by its number and
// what `key` gives of it (a text, or words such as a command line's).
template <typename Key>
struct NamedBy {
    Key key;
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return numberedname(info.index, key(info.param));
    }
};
template <typename Key>
NamedBy(Key) -> NamedBy<Key>;

}  // namespace fixture
