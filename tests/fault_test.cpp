// Bad input through the built program: every cut of a descriptor and random
// garbage. A run either converts what is whole or fails cleanly, never with a
// stray byte in the list.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "record_builder.hpp"
#include "run_modemlist.hpp"
#include "tables.hpp"

namespace {

using fixture::Modem;

// One test per record in which the cuts fall, so that they can run side by side.
class EveryCut : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryCut, GivesTheWholeRecordsAndNoStrayByte) {
    // Records of different shapes: NUL-ended texts with junk behind them,
    // full-length fields, and texts that the cleaning changes.
    const std::vector<Modem> modems = {
        {"Kestrel 33.6", "AT&F&C1&D2", "ATE0"},
        {std::string(32, 'N'), "ATZ" + std::string(61, '7'), std::string(64, 'I')},
        {"Osprey", "ATE0 ATL1&C1", "AT&K3ATS7=45"},
    };
    const std::vector<Modem> cleaned = {
        {"Kestrel 33.6", "AT&F", "AT&C1&D2"},
        {std::string(32, 'N'), "ATZ" + std::string(61, '7'), "AT"},
        {"Osprey", "AT &C1", "AT&K3"},
    };
    const std::string whole = fixture::descriptor(modems, "", 'j');
    fixture::Workdir dir;
    const std::size_t first = GetParam() * fixture::RecordSize;
    const std::size_t last = GetParam() + 1 == modems.size() ? whole.size() : first + fixture::RecordSize - 1;
    for (std::size_t cut = first; cut <= last; ++cut) {
        SCOPED_TRACE(cut);
        dir.write("zqmodem.dsc", whole.substr(0, cut));
        const auto outcome = dir.run();
        const std::size_t started = (cut + fixture::RecordSize - 1) / fixture::RecordSize;
        const std::size_t kept = cut - (started == 0 ? 0 : (started - 1) * fixture::RecordSize);
        const bool partial = started > 0 && kept < 162;
        const std::size_t converted = partial ? started - 1 : started;
        const std::vector<Modem> expected(cleaned.begin(), cleaned.begin() + static_cast<long>(converted));
        ASSERT_EQ(dir.read("modems.dat"), fixture::modemlist(expected));
        ASSERT_EQ(outcome.status, partial ? 2 : 0);
        ASSERT_EQ(outcome.out, fixture::completedconsole(static_cast<int>(converted)));
        ASSERT_EQ(outcome.err.empty(), !partial) << outcome.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryCut, ::testing::Values(0u, 1u, 2u));

// The texts of a record's field as the list may hold them: up to its NUL,
// without the codes the list leaves out, a line feed as CR LF.
std::string fieldtext(std::string_view record, std::size_t offset, std::size_t length) {
    std::string text;
    for (const char byte : record.substr(offset, length)) {
        const auto code = static_cast<unsigned char>(byte);
        if (code == 0) {
            break;
        }
        const bool dropped = (code >= 1 && code <= 5) || (code >= 135 && code <= 147) || (code >= 193 && code <= 210);
        if (!dropped) {
            text += code == '\n' ? "\r\n" : std::string(1, byte);
        }
    }
    return text;
}

// Whether `part` is `whole` with some bytes taken out: all that the
// cleaning does to a command text.
bool within(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (const char byte : part) {
        at = whole.find(byte, at);
        if (at == std::string_view::npos) {
            return false;
        }
        ++at;
    }
    return true;
}

// Random bytes, most records with a first byte that keeps the list going:
// the run converts each whole record up to the first that ends the list,
// each name exactly, and each command line only with bytes of the record's
// own command texts, in their order, behind an "AT" at most.
TEST(Faults, GarbageDescriptorsNeverBreakTheRun) {
    constexpr std::size_t TextsEnd = fixture::InitOffset + fixture::CommandLength;
    fixture::Workdir dir;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::string bytes(std::uniform_int_distribution<std::size_t>(0, 6000)(random), '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random() & 0xFF);
        }
        for (std::size_t start = 0; start < bytes.size(); start += fixture::RecordSize) {
            if (random() % 5 != 0) {
                bytes[start] = static_cast<char>('2' + random() % 70);
            }
        }
        dir.write("zqmodem.dsc", bytes);
        const auto outcome = dir.run();

        std::vector<std::string_view> records;
        bool cutoff = false;
        for (std::size_t start = 0; start < bytes.size(); start += fixture::RecordSize) {
            const std::string_view record = std::string_view(bytes).substr(start, fixture::RecordSize);
            if (static_cast<unsigned char>(record[0]) < modemlist::EndOfListCode) {
                break;
            }
            cutoff = record.size() < TextsEnd;
            if (cutoff) {
                break;
            }
            records.push_back(record);
        }
        ASSERT_EQ(outcome.status, cutoff ? modemlist::StatusPartLeftOut : modemlist::StatusDone) << outcome.err;
        ASSERT_EQ(outcome.out, fixture::completedconsole(static_cast<int>(records.size())));

        const std::string list = dir.read("modems.dat");
        std::size_t at = 0;
        for (std::size_t k = 0; k < records.size(); ++k) {
            SCOPED_TRACE("modem " + std::to_string(k + 1));
            const std::string_view record = records[k];
            const std::string heading = (k == 0 ? "Modem=" : "\r\n\r\nModem=") +
                                        fieldtext(record, fixture::NameOffset, fixture::NameLength) + "\r\nReset=";
            ASSERT_EQ(list.compare(at, heading.size(), heading), 0) << list.substr(at, heading.size());
            at += heading.size();
            const std::size_t init = list.find("\r\nInit=", at);
            ASSERT_NE(init, std::string::npos);
            const std::string reset = list.substr(at, init - at);
            at = init + 7;
            const std::size_t next = list.find("\r\n\r\nModem=", at);
            ASSERT_EQ(next == std::string::npos, k + 1 == records.size());
            const std::string initline = list.substr(at, next == std::string::npos ? std::string::npos : next - at);
            at = next;
            std::string texts = "AT" + fieldtext(record, fixture::ResetOffset, fixture::CommandLength);
            EXPECT_TRUE(within(reset, texts)) << reset;
            texts += fieldtext(record, fixture::InitOffset, fixture::CommandLength);
            EXPECT_TRUE(within(initline, texts)) << initline;
        }
        EXPECT_EQ(records.empty(), list.empty());
    }
}

}  // namespace
