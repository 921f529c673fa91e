// A JTAG back end as the generic layer (adapter/gen_jtag.cpp) sees it: one
// table of functions per back end, filled with designated initialisers and
// chosen once, when gen_jtag_port_init opens a port. The generic layer calls
// through the table and never asks which back end it has. Adding a cable is
// one new file and one new table.
//
// Results are JTAG_* codes of adapter/gen_jtag.h. A back end whose port is not
// open (a failed open, or after close) answers as it sees fit, usually
// JTAG_LINK_FAILED; the generic layer keeps calling it until the next open.
// A null entry means the back end lacks the operation; the generic layer then
// does what is written beside the entry.
#pragma once
#include <cstdint>

struct JtagDriver {
    // Opens the port at `address` (resolved by gen_jtag_resolve_port; the back
    // end prints its selection line). 0, or a status when it cannot be had.
    int (*open)(const char* address);
    // Releases the port; safe when nothing is open.
    void (*close)();
    // Applies JTAG_PORT_TYPE (the text, may be null) after a good open.
    // null: the wiring is fixed; nothing is done.
    void (*set_wiring)(const char* type);
    // Adapter initialisation with the target supply flag.
    int (*init)(int supply);
    // IR and DR scans of `bits` bits; the capture replaces *value.
    int (*shift_IR)(uint8_t bits, uint32_t* value);
    int (*scan_DR)(uint8_t bits, uint32_t* value);
    // DR scan of up to 64 bits. null: nothing is shifted, the value comes back.
    int (*shift_DR64)(uint8_t bits, uint64_t* value);
    // While on, the back end's own traces of DR data show it masked.
    // null: the back end traces no data.
    void (*mask_data)(int on);
    // Batches: open one, then run it (see gen_jtag_queue_exec).
    int (*queue_init)();
    int (*queue_exec)(uint32_t* results);
    int (*reset_tap)();
    int (*set_pin)(int pin, int level);
    // Reads a pin into *level (0 or 1). null: no pin can be read;
    // gen_jtag_get_pin returns JTAG_INVALID_ARG and leaves *level alone.
    int (*get_pin)(int pin, int* level);
    // One wait inside the adapter of at most 20000 µs; the generic layer
    // slices longer waits. null: the back end has no adapter-side wait; the
    // waits of gen_jtag_usleep go to host_wait, those of gen_jtag_wait_us to
    // delay_us on the host.
    int (*adapter_wait)(uint32_t us);
    // The wait of gen_jtag_usleep on a back end without adapter_wait, of any
    // length (a host wait once the port is open). Set exactly when adapter_wait is null.
    int (*host_wait)(uint32_t us);
    // Why the last open failed, one short text for the user ("/dev/ttyUSB0:
    // no such device"). null: the back end gives no reason.
    const char* (*open_error)();
    // 1 once the open port's adapter or cable is gone (a broken line, a
    // silent adapter, a simulator that ended), until the next open; 0 while
    // it answers. null: the back end cannot tell (it never reports a loss).
    int (*link_lost)();
    // 0 while the wiring chosen at open clocks nothing, so that scans and TAP
    // resets capture nothing. null: every wiring clocks.
    int (*clocks)();
    // The pins, numbered from 0, with the levels each takes: bit n set for
    // level n (0 low, 1 high, 2 Z). A pin from pin_count on does not exist.
    const uint8_t* pin_levels;
    int            pin_count;
    // The back end as messages name it ("the USB adapter").
    const char* name;
};

// The back ends of the tool: the USB adapter (adapter/atm_jtag.cpp) and the
// parallel-port cable (adapter/pp_jtag.cpp).
extern const JtagDriver usb_driver;
extern const JtagDriver parallel_driver;

// For tests: while set, every gen_jtag_port_init opens `driver` instead of
// the back end the address names (address checks and JTAG_PORT_ADDR still
// apply). null goes back to the normal choice.
void gen_jtag_set_driver_override(const JtagDriver* driver);
