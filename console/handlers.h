// Command handlers, one per command id of the table; each returns 0 (PASS) or
// another value (FAIL). A handler not yet built returns CMD_NOT_IMPLEMENTED,
// which the dispatcher reports as such.
#pragma once
#include <cstdint>

constexpr int CMD_NOT_IMPLEMENTED = 0x7FFF;

// Identification record of the last `ident` (null before any): the console's
// sign that an identification has been attempted.
extern uint8_t* ident_record;

// True, after one line saying why, while the last identification found the
// chip's memory port locked (the chip refused the access signature): the
// memory, erase and file commands then FAIL without touching the chip, since
// a locked port reads zeros and drops writes.
bool memory_port_refused();
// True, after one line saying why, before the first identification, or as
// memory_port_refused: the erase commands and program need the chip's areas.
bool chip_refused();
// The line that names a range of `bytes` at `address` running past 0xFFFF,
// with the words (or bytes) that fit; nothing for a range that fits.
void hint_range_past_end(uint32_t address, uint32_t bytes, bool words);

// Set while the console has let the CPU run (run, a debugger's detach) and
// has not stopped it since (sync_cpu, puc_reset, ident): the memory and file
// commands then FAIL at once, saying so, instead of failing in the JTAG steps
// a running CPU does not answer.
extern bool cpu_let_run;
// True, after one line saying the CPU runs and sync_cpu stops it, while
// cpu_let_run is set.
bool cpu_runs_refused();

// Adapter and plain JTAG commands (handlers_adapter.cpp)
int cmd_open();
int cmd_close();
int cmd_tap_reset();
int cmd_tst_reset();
int cmd_rst_reset();
int cmd_ir();
int cmd_dr();
int cmd_msleep();
int cmd_set_pin();
int cmd_get_pin();

// CPU handle and register commands (handlers_cpu.cpp)
int cmd_ident();
int cmd_set_ident();
int cmd_get_ident();
int cmd_sel_cpu();
int cmd_puc_reset();
int cmd_sync_cpu();
int cmd_run();
int cmd_rregs();
int cmd_rreg();
int cmd_wreg();
int cmd_rhwregs();
int cmd_rhwreg();
int cmd_whwreg();
int cmd_rmab();

// The debugger server (handlers_debug.cpp)
int cmd_gdb_server();

// Memory and erase commands (handlers_memory.cpp)
int cmd_rmem();
int cmd_wmem();
int cmd_rmemb();
int cmd_wmemb();
int cmd_erase_main();
int cmd_erase_mpage();
int cmd_erase_ipage();

// File commands (handlers_files.cpp)
int cmd_prog_file();
int cmd_read_file();
int cmd_verify_file();
int cmd_program();   // program <file>: erase what the file touches, program, verify

// Serial number commands (handlers_serial.cpp)
int cmd_serial_file();
int cmd_prog_serial();    // prog_serial <addr>: 4 bytes
int cmd_serial_bytes();   // prog_serial <addr> <bytes>
