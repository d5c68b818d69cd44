#include "driver/driver.hpp"

int main(int argc, char* argv[]) { return modemlist::main(argc, argv); }
