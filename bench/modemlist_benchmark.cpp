// Cost of the cleaning pipelines per record, and of a whole 300-modem
// conversion in this process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cleaning/cleaning.hpp"
#include "driver/driver.hpp"
#include "record_builder.hpp"
#include "rows.hpp"
#include "tables.hpp"

namespace {

// Reset and init strings as descriptors hold them.
const std::vector<fixture::Modem> Modems = {
    {"Northwind FastLink 56K V.90", "ATZ", "AT&C1&D2E0V1S7=60"},
    {"Kestrel 33.6 Pocket Fax", "AT&F&C1&D2", ""},
    {"Bluefin Data/Fax 14400", "ATZ0E1V1S0=0", "AT&C1"},
    {"Halcyon ISDN TA 128", "AT&C1 ATL1M1", "AT&C1 AT&D2"},
    {"Osprey 28.8 Fax/Modem", "AT&F+FCLASS=0&K3S7=45M1L2", "AT+FCLASS=2"},
    {"Larkspur Cellular PC Card", "AT&F&D2&C1ATS7=90", "AT+CBST=7,0,1"},
    {"Wren ISA Internal 33.6", "ATQ0V1E0", "ATM1L0X4"},
    {"Heron Fax Server", "AT&C1&D2", "ATATE0&K3 ATS7=55"},
};

// Claims the full size as written, so stdio sees a successful write and no output device adds to
// the times; a short count would set the stream's error flag.
ssize_t discard(void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); }

std::FILE* opensink() {
    cookie_io_functions_t functions{};
    functions.write = discard;
    return fopencookie(nullptr, "w", functions);
}

// The cleaning edits rows in place, so both rows are set again in every iteration, and that
// copying is part of the measured time. The init row matters to the reset pipeline too, which puts
// the rest of a split there or fills in "AT" when it is empty.
template <bool Reset>
void pipeline(benchmark::State& state) {
    modemlist::resettables();
    modemlist::infile[1].file = opensink();
    modemlist::fl = 1;
    std::size_t next = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        const fixture::Modem& modem = Modems[next++ % Modems.size()];
        fixture::setrow(3, modem.reset);
        fixture::setrow(4, modem.init);
        if (Reset) {
            benchmark::DoNotOptimize(modemlist::ParseResetString1(3));
        } else {
            // The 1 makes the inner "AT" pass run for each sample, whatever the reset pipeline
            // would have returned.
            modemlist::ParseResetString2(4, 1);
        }
        modemlist::flushlist();
        benchmark::ClobberMemory();
    }
    std::fclose(modemlist::infile[1].file);
    modemlist::resettables();
    state.SetItemsProcessed(state.iterations());
}

void ResetPipeline(benchmark::State& state) { pipeline<true>(state); }
void InitPipeline(benchmark::State& state) { pipeline<false>(state); }

// Cycling the eight samples gives the first four 38 records each and the others 37, since 300 = 37
// * 8 + 4.
void Conversion300(benchmark::State& state) {
    std::vector<fixture::Modem> modems;
    modems.reserve(300);
    for (int k = 0; k < 300; ++k) {
        modems.push_back(Modems[static_cast<std::size_t>(k) % Modems.size()]);
    }
    std::string descriptor = fixture::descriptor(modems);
    // The running count goes to /dev/null while the conversions run.
    std::fflush(stdout);
    // Keeps the real standard output open under another descriptor, as dup2 below replaces
    // descriptor 1.
    const int console = dup(1);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, 1);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        modemlist::resettables();
        // A stream opened anew starts at the descriptor's first byte, so no run begins where the
        // last one stopped.
        modemlist::infile[0].file = fmemopen(descriptor.data(), descriptor.size(), "rb");
        modemlist::infile[1].file = opensink();
        modemlist::fl = 1;
        benchmark::DoNotOptimize(modemlist::DSCtoTXTconversion());
        modemlist::closefiles(2);
    }
    // Must come before descriptor 1 is restored, or count text still buffered would reach the
    // console.
    std::fflush(stdout);
    dup2(console, 1);
    close(nowhere);
    close(console);
    modemlist::resettables();
    state.SetItemsProcessed(state.iterations() * 300);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(descriptor.size()));
}

}  // namespace

BENCHMARK(ResetPipeline);
BENCHMARK(InitPipeline);
BENCHMARK(Conversion300)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
