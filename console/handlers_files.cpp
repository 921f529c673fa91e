// File commands: program the target from a program file, verify the target
// against one, save a range of target memory as an Intel HEX file, and
// `program`, which erases what a file needs, programs it and verifies it.
// Each one that PASSes ends with one line of what it did and how long it took.
#include "console/command_table.h"
#include "diag/diagnostics.h"
#include "console/handlers.h"
#include "files/files.h"
#include "library/msp430.h"
#include "platform/clock.h"
#include <cstdio>

// A count with a comma between thousands: 4,096.
static const char* count_text(uint32_t n, char out[16]) {
    if (n < 1000)
        snprintf(out, 16, "%u", unsigned(n));
    else if (n < 1000000)
        snprintf(out, 16, "%u,%03u", unsigned(n / 1000), unsigned(n % 1000));
    else
        snprintf(out, 16, "%u,%03u,%03u", unsigned(n / 1000000), unsigned(n / 1000 % 1000), unsigned(n % 1000));
    return out;
}

// Seconds since `start` (clock_counter), to hundredths: "0.41".
static const char* seconds_since(int64_t start, char out[24]) {
    int64_t ms = clock_scale(clock_counter() - start, clock_counter_rate(), 1000);
    snprintf(out, 24, "%lld.%02lld", (long long)(ms / 1000), (long long)(ms % 1000 / 10));
    return out;
}

// "prog_file: fw.hex: 4,096 bytes in 3 ranges programmed in 0.41 s"; `unit`
// names what is counted after the bytes ("range", "segment").
static void print_file_summary(const char* command, const char* unit, uint32_t units, const char* done,
                               int64_t start) {
    FileCounts counts = last_file_counts();
    char       bytes[16], seconds[24];
    dbg_print(0, "%s: %s: %s bytes in %u %s%s %s in %s s\n", command, param[0].str, count_text(counts.bytes, bytes),
              unsigned(units), unit, units == 1 ? "" : "s", done, seconds_since(start, seconds));
}

int cmd_prog_file() {
    if (memory_port_refused()) return -1;
    int64_t start = clock_counter();
    if (MSP430_ProgramFile(param[0].str) != 0) {
        dbg_print(0, "ERROR: File programing failed !\n");
        return -1;
    }
    print_file_summary("prog_file", "range", last_file_counts().ranges, "programmed", start);
    return 0;
}

int cmd_read_file() {
    if (memory_port_refused()) return -1;   // a locked port would give a file of zeros
    int64_t start = clock_counter();
    int32_t bytes = 2 * static_cast<int32_t>(param[1].hex);
    hint_range_past_end(param[0].hex, uint32_t(bytes), true);
    if (MSP430_ReadOutFile(param[0].hex, bytes, param[0].str) != 0) {
        dbg_print(0, "ERROR: Read to file failed !\n");
        return -1;
    }
    char count[16], seconds[24];
    if (bytes == 0)
        dbg_print(0, "read_file: 0 bytes saved to %s in %s s\n", param[0].str, seconds_since(start, seconds));
    else
        dbg_print(0, "read_file: %s bytes of 0x%04x-0x%04x saved to %s in %s s\n", count_text(uint32_t(bytes), count),
                  unsigned(param[0].hex), unsigned(param[0].hex + bytes - 1), param[0].str,
                  seconds_since(start, seconds));
    return 0;
}

int cmd_verify_file() {
    if (memory_port_refused()) return -1;
    int64_t start = clock_counter();
    if (MSP430_VerifyFile(param[0].str) != 0) {
        dbg_print(0, "ERROR: File verify failed !\n");
        return -1;
    }
    print_file_summary("verify_file", "range", last_file_counts().ranges, "verified", start);
    return 0;
}

int cmd_program() {
    if (chip_refused()) return -1;
    int64_t start = clock_counter();
    if (program_erased_file(param[0].str) != 0) {
        dbg_print(0, "ERROR: program: \"%s\" was not programmed and verified !\n", param[0].str);
        return -1;
    }
    print_file_summary("program", "segment", last_file_counts().segments, "programmed and verified", start);
    return 0;
}
