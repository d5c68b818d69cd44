/*
 * Runs modemlist::main and exits with its status.
 */
#include "driver/driver.hpp"
#include "platform/faults.hpp"

int main(int argc, char* argv[]) {
    const int status = modemlist::main(argc, argv);
    // After the run, so its calls are counted; does nothing without MODEMLIST_FAULTS.
    modemlist::platform::tellfaultcount();
    return status;
}
