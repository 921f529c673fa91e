// Serial number commands: name the counter file, and write the board's next
// serial number into its memory (production/ takes and writes the number).
#include "console/command_table.h"
#include "console/handlers.h"
#include "production/production.h"

constexpr int SERIAL_BYTES_DEFAULT = 4;

int cmd_serial_file() { return serial_set_file(param[0].str); }

// A locked memory port drops every write: refused before a number is used up.
int cmd_prog_serial() {
    if (memory_port_refused()) return -1;
    return serial_program(param[0].hex, SERIAL_BYTES_DEFAULT);
}

int cmd_serial_bytes() {
    if (memory_port_refused()) return -1;
    return serial_program(param[0].hex, param[1].hex);
}
