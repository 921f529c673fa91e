// The simulator of the target chip, the USB adapter's firmware and the parallel
// cable, served on a line by `qv16sim`. The chip model drives the
// CPU core of isa/ through its bus; the firmware and the cable turn line
// bytes into pin changes and JTAG clocks of the chip; the server moves bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <vector>

#include "isa/msp430_core.h"
#include "sim/usb_model.h"

// ---- configuration ------------------------------------------------------------

constexpr int      SIM_MAX_STUCK_BITS  = 16;
constexpr int      SIM_MAX_TEXT_FAULTS = 4;
constexpr uint32_t SIM_PACKET_BYTES    = 64;        // a USB full-speed bulk packet
constexpr uint64_t SIM_CPU_HZ          = 8000000;   // CPU clock: 125 ns per cycle
constexpr uint64_t SIM_NS_PER_CYCLE    = 1000000000 / SIM_CPU_HZ;

// A flash bit that cannot be programmed to 0: `info` 0 main array, 1 information
// array; `offset` is the byte offset in that array.
struct SimStuckBit {
    uint8_t  info;
    uint16_t offset;
    uint8_t  bit;
};

// A flash word that cannot be erased: it keeps what it holds. `offset` (even)
// is the byte offset in the array `info` names.
struct SimStuckWord {
    uint8_t  info;
    uint16_t offset;
};

// Injected faults (--fault). The exchange limits are -1 when off.
struct SimFaults {
    int64_t      silent_after                         = -1;   // exchanges answered before the line goes silent
    char         silent_on[256]                       = {};   // the line goes silent once this file exists
    int64_t      hangup_after                         = -1;   // exchanges answered before the line is closed
    int64_t      garbage_after                        = -1;   // exchanges answered correctly; later replies are garbled
    char         text_failed[SIM_MAX_TEXT_FAULTS][32] = {};   // text commands beginning so get FAILED
    int          n_text_failed                        = 0;
    int          jtag_id                              = -1;      // instruction capture instead of 0x91
    bool         no_sync                              = false;   // the CPU never synchronises (no STAT_SYNC)
    bool         flash_busy                           = false;   // a started flash operation never ends
    SimStuckBit  stuck[SIM_MAX_STUCK_BITS]            = {};
    int          n_stuck                              = 0;
    SimStuckWord erase_stuck[SIM_MAX_STUCK_BITS]      = {};
    int          n_erase_stuck                        = 0;
    SimStuckBit  flipped[SIM_MAX_STUCK_BITS]          = {};   // flash bits that read inverted
    int          n_flipped                            = 0;
};

struct SimOptions {
    char        chip_name[9]  = "ZD6410B";   // the device ID text (8 bytes on the chip)
    int         cpus          = 1;
    int         cpu_version   = 4;
    uint16_t    signature[4]  = {};   // W0..W3 the chip requires; set by sim_parse_options
    bool        lock          = true;
    const char* flash_file    = nullptr;
    bool        parallel      = false;
    int         wires         = 4;
    uint32_t    latency_us    = 0;
    uint32_t    packet_bytes  = SIM_PACKET_BYTES;   // replies go out in pieces of at most this many bytes
    uint32_t    packet_gap_us = 0;                  // wall time between two pieces
    SimUsbModel usb_model;                          // --usb-model; off unless given
    const char* stats_file = nullptr;
    bool        help       = false;
    bool        version    = false;
    SimFaults   faults;
};

// Fills `o` from the command line (argv[0] skipped); the signature starts as the
// tool's built-in default. 0, or -1 with a one-line reason in `err` (which never
// quotes a signature).
int sim_parse_options(int argc, char** argv, SimOptions* o, char* err, size_t err_size);
// The --help text.
const char* sim_help_text();

// ---- the chip -----------------------------------------------------------------

enum TapState {
    TAP_TEST_LOGIC_RESET,
    TAP_RUN_TEST_IDLE,
    TAP_SELECT_DR_SCAN,
    TAP_CAPTURE_DR,
    TAP_SHIFT_DR,
    TAP_EXIT1_DR,
    TAP_PAUSE_DR,
    TAP_EXIT2_DR,
    TAP_UPDATE_DR,
    TAP_SELECT_IR_SCAN,
    TAP_CAPTURE_IR,
    TAP_SHIFT_IR,
    TAP_EXIT1_IR,
    TAP_PAUSE_IR,
    TAP_EXIT2_IR,
    TAP_UPDATE_IR,
    TAP_STATE_COUNT
};

// The next state after one TCK rising edge with the given TMS.
TapState tap_next_state(TapState s, int tms);

struct SimTap {
    TapState state;
    uint8_t  ir;   // current instruction
    uint8_t  ir_shift;
    uint16_t dr_shift;
    uint8_t  dr_width;   // 16, or 1 for BYPASS
    uint8_t  tdo;        // level driven since the last falling edge
};

struct SimChip;

// One CPU of the chip with its JTAG control state.
struct SimCpu {
    Msp430Cpu core;
    SimChip*  chip;
    uint16_t  ctrl;                             // last control word written
    bool      halted;                           // stopped by JTAG: synchronised
    bool      stop_latched;                     // a stop is requested but not yet taken (standby)
    uint8_t   to_instr_load;                    // clock words still needed to reach instruction load
    uint64_t  time_ns;                          // virtual time the CPU has run up to
    uint64_t  past_instructions, past_cycles;   // counted before the last reset
};

struct SimFlashOp {
    uint8_t  kind;     // FLASH_OP_*
    uint8_t  info;     // 0 main array, 1 information array
    uint8_t  byte;     // program: 1 for a byte write
    uint16_t offset;   // byte offset in the array
    uint16_t value;    // program: data written
    uint64_t done_ns;
};

struct SimFlashCtl {
    uint8_t    ctl1, ctl2;   // low bytes of 0x01C0 and 0x01C2
    uint8_t    mode;         // low byte of the FLASH mode register 0x01C4
    uint8_t    status;       // low byte of 0x01C6 without the busy bit
    uint8_t    spare[3];     // 0x01C8, 0x01CA, 0x01CC
    uint8_t    burst;        // 0x01CE
    uint8_t    clock;        // 0x01D0
    SimFlashOp op;
};

struct SimChipStats {
    uint64_t tck_clocks;   // TCK rising edges from the adapter or cable
    uint64_t ir_updates, dr_updates;
    uint64_t releases;       // CPU releases from instruction load
    uint64_t funclet_runs;   // releases into RAM code
    uint64_t flash_programs, flash_erases;
};

constexpr uint32_t SIM_MAIN_SIZE = 0x8000;
constexpr uint32_t SIM_INFO_SIZE = 0x0800;

struct SimChip {
    // configuration
    char      name[8];
    int       ncpus;
    uint16_t  cpu_version;
    uint16_t  signature[4];
    bool      lock;
    int       wires;   // 4, or 2 (TMS carries the three time slots)
    SimFaults faults;

    // supply, reset and time
    bool     powered;
    bool     rst_low;
    uint32_t power_ups;
    uint64_t now_ns;
    uint64_t edge_ns;   // virtual time per TCK rising edge (0 where wall time rules)
    // CPU cycles the released CPUs may still run, all ones by default. A fuzzing
    // harness bounds the work of one input with it: once spent, a released CPU
    // stands still while time goes on.
    uint64_t cpu_cycle_budget;

    // JTAG port
    SimTap   tap;
    uint8_t  pin_tck, pin_tms, pin_tdi;
    uint8_t  slot;   // 2-wire: time slot of the next rising edge
    uint8_t  slot_tms, slot_tdi;
    uint8_t  drives_data;   // 2-wire: the chip pulls the data line to `tap.tdo`
    uint16_t select_mask;
    uint8_t  reg_select;
    uint16_t mem_addr, mem_latch;
    uint8_t  emex_phase, emex_addr;
    uint16_t eem[128];
    uint16_t sig_in[4];
    uint8_t  sig_written;
    bool     unlocked;

    // CPUs and memory
    SimCpu      cpu[2];
    SimCpu*     running;   // CPU inside cpu_run, for the bus clock
    uint64_t    run_base_ns, run_base_cycles;
    uint8_t     mem[0x10000];   // peripherals, RAM, main flash at 0x8000
    uint8_t     info[SIM_INFO_SIZE];
    uint8_t     direct_read[256], direct_write[256];
    SimFlashCtl flash;

    SimChipStats stats;
};

// The chip in brief:
// - Supply off: the TAP does not answer (TDO reads 1). Supply on: the TAP is in
//   Test-Logic-Reset, RAM holds a fixed per-power-up pattern, registers are
//   reset, the memory port is locked (unless --no-lock); flash keeps its contents.
//   The CPUs start from the reset vector, or when RST (held low) is released.
// - Locked: memory cycles do not reach memory; reads capture 0x0000, writes are
//   lost, until W0, W1, W2, W3 of the right signature arrive in that order.
// - A stop (control word bit 0x8000) is latched until IR_CPU_RELEASE; a stopped
//   CPU needs 1 to 3 clock words to instruction load (2 after PUC, 1 after
//   memory cycles); in standby it synchronises only after the wake word 0x8820.
//   IR_CPU_RELEASE away from instruction load lets the CPU go on all the same.
// - Memory cycles run only on a stopped CPU; JTAG writes to flash are lost, and
//   flash controller words read with 0x96 in the high byte instead of the key.

// Sets the chip up unpowered, flash erased. The chip is large: allocate it.
void chip_init(SimChip* c, const SimOptions* o);

// Supply and the RST line (asserted = driven low).
void chip_set_power(SimChip* c, bool on);
void chip_set_reset(SimChip* c, bool asserted);

// Virtual time: a released CPU runs up to the chip's time.
void chip_advance(SimChip* c, uint64_t ns);
void chip_advance_to(SimChip* c, uint64_t ns);
void chip_sync(SimChip* c);

// JTAG pins (levels 0/1): TCK edges act; in 2-wire wiring TMS is the data line.
void chip_pin_tck(SimChip* c, int level);
void chip_pin_tms(SimChip* c, int level);
void chip_pin_tdi(SimChip* c, int level);
int  chip_pin_tdo(const SimChip* c);   // 4-wire: TDO; 2-wire: the data line as seen
// One JTAG clock on the 4-wire pins (TCK high then low): the TDO bit of this
// clock. Every TCK rising edge adds `edge_ns` of virtual time.
int chip_clock(SimChip* c, int tms, int tdi);
// A 4-wire scan walked from Run-Test/Idle and back (see the convention in
// sim_walk_scan); DR bits most significant first, IR bits least significant
// first; returns the low 64 bits captured. An unpowered chip returns ones.
uint64_t chip_scan(SimChip* c, bool ir, int bits, uint64_t value);
// The same walk on an unpowered chip, which answers ones and only sees time
// pass: its clocks are counted (`edges_per_clock` TCK edges each: 3 for the
// 2-wire time slots), not made. Where the chip's TDO reads 1 without supply:
// a 4-wire chip, or any chip behind the 2-wire driver.
uint64_t chip_scan_unpowered(SimChip* c, bool ir, int bits, int edges_per_clock);

// Capture status of the lowest selected CPU (STAT_* bits).
uint16_t chip_status(SimChip* c);

// The memory bus as the CPU sees it (JTAG memory cycles use chip_jtag_read/write).
uint16_t chip_bus_read(SimChip* c, uint16_t addr, int byte);
void     chip_bus_write(SimChip* c, uint16_t addr, uint16_t value, int byte);
uint16_t chip_jtag_read(SimChip* c, uint16_t addr, int byte);
void     chip_jtag_write(SimChip* c, uint16_t addr, uint16_t value, int byte);
uint64_t chip_bus_now(const SimChip* c);

// Flash image file: main array then information array, 34 KiB raw.
// Load: 0 loaded, 1 no file (flash stays erased), -1 unreadable or wrong size.
int chip_load_flash(SimChip* c, const char* path);
int chip_save_flash(const SimChip* c, const char* path);   // 0 / -1

// Totals of both CPUs since start.
uint64_t chip_cpu_instructions(const SimChip* c);
uint64_t chip_cpu_cycles(const SimChip* c);

// The standard walk of one scan, shared by every driver of the chip: from
// Run-Test/Idle TMS 1 (Select-DR), [IR: TMS 1 (Select-IR)], TMS 0 (Capture),
// TMS 0 (Shift), the bits with TMS 1 on the last (Exit1), TMS 1 (Update),
// TMS 0 (Run-Test/Idle). A scan of 0 bits goes from Capture to Exit1 directly.
// `clock(tms, tdi)` returns the TDO of that clock.
template <class Clock>
uint64_t sim_walk_scan(Clock&& clock, bool ir, int bits, uint64_t value) {
    clock(1, 0);
    if (ir) clock(1, 0);
    clock(0, 0);
    uint64_t out = 0;
    if (bits == 0) {
        clock(1, 0);
    } else {
        clock(0, 0);
        for (int k = 0; k < bits; k++) {
            const int idx = ir ? k : bits - 1 - k;
            const int tdi = idx < 64 ? int((value >> idx) & 1) : 0;
            const int tdo = clock(k == bits - 1, tdi);
            if (idx < 64) out |= uint64_t(tdo) << idx;
        }
    }
    clock(1, 0);
    clock(0, 0);
    return out;
}

// ---- the USB adapter firmware ---------------------------------------------------

enum SimDriver { DRIVER_4WIRE = 0, DRIVER_2WIRE = 1, DRIVER_2WIRE_PP = 2 };

struct SimFirmwareStats {
    uint64_t exchanges, text_commands, batches;
    uint64_t commands, unknown_words, dropped_partials;
    uint64_t block_violations;   // commands refused for straddling a 16-word block
    // Adapter waits the chip was given to settle: from the supply switching on
    // to the first TCK clock after it.
    uint64_t settle_waits_us;
};

constexpr int SIM_LINE_MAX = 1023;

struct SimFirmware {
    SimChip*  chip;
    SimFaults faults;
    SimDriver driver;
    uint32_t  frequency_hz;
    uint64_t  tck_ns;
    uint8_t   level[9];   // pin levels by pin code (0, 1, 2 = Z)

    // input parsing
    uint8_t partial[16];
    int     partial_len;
    bool    in_line;
    char    line[SIM_LINE_MAX + 1];
    int     line_len;
    bool    line_too_long;
    bool    batch_open, batch_replied;

    // Block rule: words counted since the last text line, the places (word
    // counts mod 16, one bit each) where the host's batch may have begun, and
    // the word count at which each of them was last seen.
    uint32_t block_word;
    uint16_t block_origins;
    uint32_t block_origin_word[16];

    // fault state
    uint64_t exchanges_done;
    bool     silent, garbage, hangup;
    bool     silence_told;   // silent-on: the first unanswered request was written to its file

    // The supply came on and TCK has not clocked since (at power_on_clocks clocks).
    bool     settling;
    uint64_t power_on_clocks;

    SimFirmwareStats stats;
};

void firmware_init(SimFirmware* fw, SimChip* chip, const SimFaults* faults);
// Processes line bytes as they arrive; replies are appended to `out`.
void firmware_input(SimFirmware* fw, const uint8_t* data, size_t n, std::vector<uint8_t>* out);
// The server found no further byte waiting: a batch that has answered ends here.
void firmware_drained(SimFirmware* fw);
// True while a command is cut short in its words; the server drops it with
// firmware_drop_partial after the line has been quiet for SIM_PARTIAL_QUIET_MS.
bool          firmware_has_partial(const SimFirmware* fw);
void          firmware_drop_partial(SimFirmware* fw);
constexpr int SIM_PARTIAL_QUIET_MS = 200;
// The other side closed the line: an open batch counts as an exchange.
void firmware_closed(SimFirmware* fw);

// ---- the parallel cable -----------------------------------------------------------

struct SimCable {
    SimChip*  chip;
    SimFaults faults;
    uint8_t   data, control;
    int       expect;   // message byte being completed, 0 when none
    int       got;      // operand bytes received
    uint32_t  wait_word;
    uint64_t  status_reads;   // the exchanges of the parallel line
    uint64_t  waits_us;       // announced by 'W'
    bool      silent, garbage, hangup;
};

// The silent-on fault: true once its file exists (false when the fault is off).
bool fault_silence_due(const SimFaults& f);
// Adds the line "silent" to the fault's file: a request is now left unanswered,
// so the host is waiting on the line.
void fault_tell_silence(const SimFaults& f);

void cable_init(SimCable* cb, SimChip* chip, const SimFaults* faults);
// Processes line bytes; `wall_ns` is the wall time since the start, which the
// chip follows on this path.
void cable_input(SimCable* cb, const uint8_t* data, size_t n, std::vector<uint8_t>* out, uint64_t wall_ns);

// ---- the line server --------------------------------------------------------------
// One per system: a pseudo-terminal on POSIX (line_posix.cpp), a named pipe on
// Windows (line_win32.cpp).

struct SimServerStats {
    uint64_t bytes_in, bytes_out;
    uint64_t reply_pieces;   // writes of reply bytes to the line
    uint64_t usb_model_ns;   // virtual time added by the hardware-time model
};

struct SimServer {
    int          master;      // POSIX: the pseudo-terminal's master
    void*        pipe;        // Windows: the named pipe's server end
    char         path[256];   // the line's name for the host: slave path or pipe name
    uint32_t     latency_us;
    uint32_t     packet_bytes;    // replies go out in pieces of at most this many bytes (0: SIM_PACKET_BYTES)
    uint32_t     packet_gap_us;   // wall time between two pieces
    SimFirmware* firmware;        // exactly one of firmware / cable is set
    SimCable*    cable;
    SimUsbModel* usb_model;                         // the USB line's hardware-time model (null or off: none)
    volatile const sig_atomic_t* stop;              // set when the run is to end (null: never)
    bool                         hup_before_open;   // the system reports POLLHUP until the first open
    SimServerStats               stats;
};

// Opens the line (a pseudo-terminal in raw mode, or a named pipe that one host
// may open); its name goes to `s->path`. 0 / -1 (errno).
int server_open(SimServer* s);
// Lets the system's requests to end (SIGTERM, SIGINT, SIGHUP on POSIX; Ctrl-C,
// Ctrl-Break, closing the console and shutting down on Windows) end the run as
// the host closing the line does; sets `s->stop`.
void server_catch_stop(SimServer* s);
// Serves until the other side has opened and closed the line, a hang-up fault
// closes it (the line is closed when the host next writes, after it has had
// every reply), or `stop` is set. Returns 0 (closed by
// the other side or stopped), 1 (hung up by a fault), -1 (I/O error).
int  server_run(SimServer* s);
void server_close(SimServer* s);

// ---- statistics -------------------------------------------------------------------

// Writes "key value" lines; 0 / -1.
int sim_write_stats(const char* path, const SimChip* chip, const SimFirmware* fw, const SimCable* cb,
                    const SimServerStats* st);
