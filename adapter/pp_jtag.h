// Parallel-port JTAG driver: a passive cable driven bit by bit through the
// port's data, status and control registers (4-wire, 2-wire, 2-wire-PP), and
// the recording that gives batched shifts the same results as on the USB adapter.
#pragma once
#include <cstdint>

enum PpScanKind { PP_IR = 0, PP_DR = 1 };

int pp_jtag_open(const char* base_address);   // 0; 7 when port access cannot be had
// Why the last pp_jtag_open failed ("/dev/parport0: no such device"); empty after one that worked.
const char* pp_jtag_open_error();
int         pp_jtag_set_pin(int pin, int level);   // pins 0..4; 0, or 8 for a bad level
int         pp_jtag_clock(int tms, int tdi);       // the TDO bit of this clock
uint32_t    pp_jtag_shift(uint32_t value, PpScanKind kind, int bits);
int         pp_jtag_reset_tap();        // 0
int         pp_jtag_init(int supply);   // 0
void        pp_calibrate_delay();       // sets ticks_per_us
void        pp_jtag_close();            // releases the port (ends a simulated cable)

// Recording of batched shifts (4096 entries).
constexpr int SHIFT_RECORD_SIZE = 4096;
struct ShiftRecord {
    uint16_t recording;
    uint16_t count;
    uint32_t value[SHIFT_RECORD_SIZE];
    uint8_t  kind[SHIFT_RECORD_SIZE];   // 'I' or 'D'
};
extern ShiftRecord shift_record;

int pp_record_shift(uint32_t value, char kind);   // 0; 5 when full (not recorded); 0 when not recording
int pp_queue_init();                              // 0; 4 when already recording
int pp_queue_exec(uint32_t* results);             // 0, 2 (wrong JTAG ID), 4 (not recording)
