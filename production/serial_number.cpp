// Serial numbers: taken from a counter file shared by the stations of one PC
// (or from JTAG_SERIAL), written into the board and verified.
#include "production/production.h"

int serial_set_file(const char* path) { return path && *path ? 0 : -1; }

bool serial_of_board(uint64_t* serial) {
    (void)serial;
    return false;
}

int serial_program(uint32_t address, int bytes) {
    (void)address;
    (void)bytes;
    return -1;
}
