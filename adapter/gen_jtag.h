// Generic JTAG operations: the single entry point of the JTAG hardware for the
// layers above. Calls through the table of the back end chosen at port init
// (adapter/jtag_driver.h): the USB adapter (command queue over a serial link)
// or the parallel-port cable (bit-banged), and hides their difference.
#pragma once
#include <cstdint>

constexpr uint32_t JTAG_ID = 0x91;   // captured in the IR by every instruction shift

// Result codes of the adapter layer.
constexpr int JTAG_OK          = 0;
constexpr int JTAG_ZERO_BITS   = 1;   // shift of zero bits
constexpr int JTAG_WRONG_ID    = 2;   // an IR capture differed from JTAG_ID
constexpr int JTAG_TEXT_FAILED = 3;   // a text command failed
constexpr int JTAG_BAD_REPLY   = 4;   // reply cannot be matched / parallel port not recording
constexpr int JTAG_RECORD_FULL = 5;   // parallel-port recording full
constexpr int JTAG_LINK_FAILED = 7;   // port not open, failed to open, or exchange failed
constexpr int JTAG_INVALID_ARG = 8;   // invalid pin or level
constexpr int JTAG_INTERRUPTED = 9;   // not done: Ctrl-C is pending (see below)

// Pins as users and callers number them (both drivers).
constexpr int PIN_RST = 0, PIN_VCC = 1, PIN_TMS = 2, PIN_TCK = 3, PIN_TDI = 4;
// Levels: 0 low, 1 high, 2 high impedance (Z).

enum JtagWireMode { FourWire = 0, TwoWire = 1, TwoWirePP = 2 };

extern int          jtag_initialised;   // set by gen_jtag_init; cleared by library open/close
extern JtagWireMode jtag_wire_mode;     // parallel port only
extern int64_t      ticks_per_us;       // counter ticks per microsecond for delay_us (2000 until calibrated)

// Port selection: JTAG_PORT_ADDR (or `address`), JTAG_PORT_TYPE. 0, or -1 when the driver failed to open.
int gen_jtag_port_init(const char* address);
// Why the last gen_jtag_port_init failed, one short text for the user ("/dev/ttyUSB0:
// held by another program", "simulator /x/qv16sim not found"); empty when it did not fail.
const char* gen_jtag_port_error();
// The driver and address gen_jtag_port_init would choose for `address`
// (JTAG_PORT_ADDR first): the address handed to the driver goes to `resolved`
// (256 bytes). 1 USB adapter (a serial port name, or the path of a character
// device that is no parallel port), 0 parallel port, -1 no address given.
int gen_jtag_resolve_port(const char* address, char* resolved);
// The address of the port open now, as handed to its driver ("sim", "/dev/ttyUSB0",
// "\\.\COM5", "0x378"); empty when none is open.
const char* gen_jtag_port_name();
// 1 when the USB adapter is the selected driver, 0 for the parallel port (also before any port init).
int gen_jtag_is_usb();

// What the port open now can still reach.
enum JtagLink {
    JTAG_LINK_UP   = 0,   // a port is open and its back end has seen no loss
    JTAG_NO_PORT   = 1,   // none: before any open, after close, after an open that failed
    JTAG_LINK_LOST = 2,   // the adapter or cable is gone (a broken line, a silent adapter,
                          // the simulator ended) until the next open
};
JtagLink gen_jtag_link();
// 0 while the port's wiring clocks nothing (JTAG_PORT_TYPE=2W_PP on the
// parallel cable): its scans and TAP resets capture nothing. 1 otherwise,
// also with no port.
int gen_jtag_clocks();
// 1 when the port's DR scans reach 64 bits (the USB adapter), 0 when they
// stop at 32 (the parallel cable), or with no port.
int gen_jtag_dr64();
// The levels `pin` takes on the port: bit n set for level n (0 low, 1 high,
// 2 Z); 0 for a pin the port lacks, and for every pin with no port.
unsigned gen_jtag_pin_levels(int pin);
// How many pins the port has, numbered from 0; 0 with no port.
int gen_jtag_pin_count();
// The port's back end as messages name it ("the USB adapter", "the parallel
// cable"); "no port" with none.
const char* gen_jtag_port_kind();
// Adapter initialisation with the target supply flag; the driver's status.
int gen_jtag_init_adapter(int supply);
// The supply settle after switching it on: JTAG_SUPPLY_SETTLE_MS (whole ms,
// from 1 to 10000), else this default. The USB adapter waits it out in 20-ms
// waits sent together, one exchange per 500 ms; the parallel cable sleeps on
// the host. A value that is no settle time is warned about once a run and the
// default used; one below the default is warned about once a run, and used.
constexpr long GEN_JTAG_SETTLE_MS = 500;
// JTAG_SUPPLY_SETTLE_MS's value: its ms, or -1 when it is no decimal number
// from 1 to 10000 (signs, blanks and units refused).
long gen_jtag_parse_settle_ms(const char* text);
// Full initialisation: supply on, the settle, TAP reset. 0 or the failing status.
int gen_jtag_init();
// Target supply on (then the settle) or off.
void gen_jtag_set_vcc(int on);
// 8-bit instruction shift; returns the captured JTAG ID (0x91 when all is well).
uint32_t gen_jtag_instr(uint32_t instruction);
// gen_jtag_instr with the shift's status: JTAG_OK and *id as gen_jtag_instr
// returns it (a wrong ID reported as there), or the shift's failing status
// (the link, Ctrl-C), with *id untouched and nothing reported.
int gen_jtag_instr_status(uint32_t instruction, uint32_t* id);
// Raw IR and DR scans of `bits` bits; the value is replaced by the capture. Driver status.
int gen_jtag_shift_IR(uint8_t bits, uint32_t* value);
int gen_jtag_scan_DR(uint8_t bits, uint32_t* value);
// Traced DR shifts (count limited to 32 / 64); return the value shifted out.
uint32_t gen_jtag_shift_DR(uint8_t bits, uint32_t value);
uint64_t gen_jtag_shift_DR64(uint8_t bits, uint64_t value);
// While on, the level-5 and link-log traces of DR shifts show the data masked
// (used around the access signature, a secret).
void gen_jtag_mask_data(int on);
// Batches: open, then run; the results array (may be null) receives one entry per
// 32-bit DR shift (and per pin read; two per DR64, high first) in call order.
int gen_jtag_queue_init();
int gen_jtag_queue_exec(uint32_t* results);
int gen_jtag_reset_tap();
int gen_jtag_set_pin(int pin, int level);
// Reads a pin (numbers as for gen_jtag_set_pin on the USB adapter) into *level
// (0/1; may be null). The back end's status; JTAG_INVALID_ARG, *level untouched,
// where no pin can be read (the parallel cable, no port).
int gen_jtag_get_pin(int pin, int* level);
// Adapter-side wait (USB), in slices of at most 20000 µs; 0 or the first failing
// status. A back end without adapter-side waits (the parallel cable) waits on
// the host instead; with no port, JTAG_LINK_FAILED.
int gen_jtag_usleep(uint32_t us);
// A wait where the hardware is: gen_jtag_usleep on a back end with adapter-side
// waits (the USB adapter; its status), else delay_us on the host (0), also with no port open.
int gen_jtag_wait_us(uint32_t us);
// 1 when the waits of gen_jtag_wait_us happen on the host (the parallel cable,
// or no port): the target's time is then the host's clock, and a poll costs
// far more than its wait. 0 when the adapter waits (the USB adapter).
int gen_jtag_waits_on_host();
// Host-side delay: busy-wait up to 2000 µs, sleep above. 0, or JTAG_INTERRUPTED
// when a sleep was cut short by Ctrl-C.
int delay_us(uint32_t us);
// Closes the USB adapter link, or releases the parallel port, whichever is open (library close).
void gen_jtag_close();
// A count that moves with every operation that reaches the target (shifts,
// TAP resets, pins, initialisation, port changes), but not with waits: equal
// counts mean nothing has been sent to the target in between.
uint32_t gen_jtag_activity();

// Ctrl-C stops work here, between exchanges: while one is pending, every
// operation that would reach the hardware returns JTAG_INTERRUPTED (or a
// neutral value) without doing anything. A batch that is open runs to its end,
// and a hold keeps a piece of work whole (a funclet run on the target).
// gen_jtag_hold_begin: JTAG_OK and the hold is taken, or JTAG_INTERRUPTED
// (and no hold) when Ctrl-C is already pending. Holds nest.
int  gen_jtag_hold_begin();
void gen_jtag_hold_end();
// Called each time an operation is refused for a pending request, before it
// returns: the console says the request at once, ahead of what the refused
// work goes on to print. Null: none.
void gen_jtag_set_refusal_notice(void (*notice)());
