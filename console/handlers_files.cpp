// File commands: program the target from a program file, verify the target
// against one, and save a range of target memory as an Intel HEX file.
#include "console/command_table.h"
#include "diag/diagnostics.h"
#include "console/handlers.h"
#include "files/files.h"
#include "library/msp430.h"

int cmd_prog_file() {
    if (memory_port_refused()) return -1;
    if (MSP430_ProgramFile(param[0].str) != 0) {
        say_if_no_chip();
        dbg_print(0, "ERROR: File programing failed !\n");
        return -1;
    }
    return 0;
}

int cmd_read_file() {
    if (memory_port_refused()) return -1;   // a locked port would give a file of zeros
    int32_t bytes = 2 * static_cast<int32_t>(param[1].hex);
    if (MSP430_ReadOutFile(param[0].hex, bytes, param[0].str) != 0) {
        say_if_no_chip();
        dbg_print(0, "ERROR: Read to file failed !\n");
        return -1;
    }
    return 0;
}

int cmd_verify_file() {
    if (memory_port_refused()) return -1;
    if (MSP430_VerifyFile(param[0].str) != 0) {
        say_if_no_chip();
        dbg_print(0, "ERROR: File verify failed !\n");
        return -1;
    }
    return 0;
}
