// What the page calls: the program's own run, as `modemlist` started with no
// options in the current folder of the in-memory file system.
#include <emscripten/emscripten.h>

#include <cstdio>

#include "driver/driver.hpp"
#include "tables.hpp"

extern "C" {

// Converts ./zqmodem.dsc into ./modems.dat; returns the exit status.
EMSCRIPTEN_KEEPALIVE int modemlist_run() {
    // A page converts many files in one process; each run starts afresh.
    modemlist::resettables();
    char program[] = "modemlist";
    char* arguments[] = {program, nullptr};
    const int status = modemlist::main(1, arguments);
    // A process would flush at its exit; here the page reads the console now.
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

// The number of modems the last run wrote to the list.
EMSCRIPTEN_KEEPALIVE int modemlist_modems() { return modemlist::modemtotal; }

}
