// Placeholder parallel-port driver until it is built: opening always fails.
#include "adapter/pp_jtag.h"

ShiftRecord shift_record;

int      pp_jtag_open(const char*) { return 7; }
int      pp_jtag_set_pin(int, int) { return 0; }
int      pp_jtag_clock(int, int) { return 0; }
uint32_t pp_jtag_shift(uint32_t, PpScanKind, int) { return 0; }
int      pp_jtag_reset_tap() { return 0; }
int      pp_jtag_init(int) { return 0; }
void     pp_calibrate_delay() {}
void     pp_jtag_close() {}
int      pp_record_shift(uint32_t, char) { return 0; }
int      pp_queue_init() { return 0; }
int      pp_queue_exec(uint32_t*) { return 4; }
