// Builds descriptor files byte by byte for the tests. The layout is written
// out here on its own, not taken from the program's tables, so that a wrong
// table in the program shows up as a failing test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

inline constexpr std::size_t RecordSize = 1150;
inline constexpr std::size_t NameOffset = 0;
inline constexpr std::size_t NameLength = 32;
inline constexpr std::size_t ResetOffset = 34;
inline constexpr std::size_t InitOffset = 98;
inline constexpr std::size_t CommandLength = 64;

// Puts `bytes` into `record` at `offset`, as they are.
inline void place(std::string& record, std::size_t offset, std::string_view bytes) {
    record.replace(offset, bytes.size(), bytes);
}

// Puts a text into a field: its bytes, then a NUL when it is shorter than the field.
inline void placetext(std::string& record, std::size_t offset, std::size_t length, std::string_view text) {
    place(record, offset, text);
    if (text.size() < length) {
        record[offset + text.size()] = '\0';
    }
}

// One record with the three texts; every other byte is `filler`.
inline std::string record(std::string_view name, std::string_view reset, std::string_view init,
                          char filler = '\0') {
    std::string bytes(RecordSize, filler);
    placetext(bytes, NameOffset, NameLength, name);
    placetext(bytes, ResetOffset, CommandLength, reset);
    placetext(bytes, InitOffset, CommandLength, init);
    return bytes;
}

struct Modem {
    std::string name;
    std::string reset;
    std::string init;
};

// A descriptor of whole records; `tail` follows the last one (an end-of-list byte, say).
inline std::string descriptor(const std::vector<Modem>& modems, std::string_view tail = "",
                              char filler = '\0') {
    std::string bytes;
    for (const Modem& modem : modems) {
        bytes += record(modem.name, modem.reset, modem.init, filler);
    }
    bytes += tail;
    return bytes;
}

// `count` modems with texts that the cleaning leaves as they are.
inline std::vector<Modem> numbered(int count) {
    std::vector<Modem> modems;
    for (int k = 1; k <= count; ++k) {
        modems.push_back({"Modem " + std::to_string(k), "AT&C1&D" + std::to_string(k % 10), "ATX4"});
    }
    return modems;
}

// The modem list that the program writes for these texts once they are cleaned.
inline std::string modemlist(const std::vector<Modem>& cleaned) {
    std::string bytes;
    for (const Modem& modem : cleaned) {
        bytes += (bytes.empty() ? "Modem=" : "\r\n\r\nModem=") + modem.name;
        bytes += "\r\nReset=" + modem.reset + "\r\nInit=" + modem.init;
    }
    return bytes;
}

}  // namespace fixture
