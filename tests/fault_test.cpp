// Bad input through the built program: every cut of a descriptor and random
// garbage. A run either converts what is whole or fails cleanly, never with a
// stray byte in the list.
#include <gtest/gtest.h>

#include <random>
#include <string>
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

TEST(Faults, GarbageDescriptorsNeverBreakTheRun) {
    fixture::Workdir dir;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::string bytes(std::uniform_int_distribution<std::size_t>(0, 6000)(random), '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random() & 0xFF);
        }
        // Most records begin with a byte that keeps the list going.
        for (std::size_t start = 0; start < bytes.size(); start += fixture::RecordSize) {
            if (random() % 5 != 0) {
                bytes[start] = static_cast<char>('2' + random() % 70);
            }
        }
        dir.write("zqmodem.dsc", bytes);
        const auto outcome = dir.run();
        ASSERT_TRUE(outcome.status == modemlist::StatusDone || outcome.status == modemlist::StatusPartLeftOut)
            << outcome.status << outcome.err;
        const std::string closing = fixture::shown(fixture::ClosingText);
        ASSERT_EQ(outcome.out.substr(outcome.out.size() - closing.size()), closing);
        ASSERT_TRUE(dir.exists("modems.dat"));
    }
}

}  // namespace
