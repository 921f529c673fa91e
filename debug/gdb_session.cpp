// The session: the table of packets the server answers, one short handler per
// row, over the debugger's view of the target (target.h). A packet matches
// the first row whose name it begins with (or equals, for exact rows); one
// that matches none gets the empty reply, the protocol's "not supported".
#include "debug/session.h"
#include "debug/gdb_packet.h"
#include "debug/target.h"
#include "diag/diagnostics.h"
#include <cstdio>
#include <cstring>

// Turns the text of one debugger packet into a call on the target and a reply. session_handle
// finds the table row for the packet and hands its handler the text after the name; the handler
// parses that, calls a target_ function and fills the shared reply buffer through small helpers
// such as text, ok, error and stop_reply. The returned action tells the connection loop whether to
// send the reply, wait for a stop or end. session_begin has to come first on a connection, since
// it sets the stop signal and the monitor callbacks. The next packet overwrites the reply, so it
// must be sent before then.
constexpr size_t   REPLY_SIZE     = GDB_PACKET_MAX + 1;
constexpr uint32_t MAX_READ_BYTES = (GDB_PACKET_MAX - 8) / 2;   // a memory read's reply in one packet
// With the closing NUL, a monitor command can be at most 511 characters long.
constexpr size_t   MONITOR_TEXT   = 512;

static char   reply[REPLY_SIZE];
static size_t reply_length;
static bool   no_ack;
// What "?" reports; stop_reply updates it on each stop answered from here, and a monitor reset
// sets it back to the trap signal.
static int    last_signal;
// Either callback may be null; run_console_command then answers with an error, while "monitor
// reset" still works because on_monitor handles it itself.
static int (*console_command)(char* line);
static bool (*monitor_takes)(const char* line);

void session_begin(int (*command)(char* line), bool (*takes)(const char* line)) {
    no_ack          = false;
    // The debugger may ask "?" before anything has run, so a new session starts out as stopped by
    // a trap.
    last_signal     = SIGNAL_TRAP;
    console_command = command;
    monitor_takes   = takes;
}

bool session_no_ack() { return no_ack; }

// ---- replies ----------------------------------------------------------------------

static SessionAction text(const char* t) {
    // The NUL is copied too, but the loop goes by reply_length; `t` has to fit in REPLY_SIZE.
    reply_length = strlen(t);
    memcpy(reply, t, reply_length + 1);
    return SESSION_REPLY;
}

static SessionAction ok() { return text("OK"); }
static SessionAction error(int code) {
    snprintf(reply, sizeof reply, "E%02x", code);
    // 'E' and two hex digits: error(0x02) gives "E02". This holds for codes up to 0xFF.
    reply_length = 3;
    return SESSION_REPLY;
}
static SessionAction empty() { return text(""); }

// E_ARGUMENT answers a packet that is malformed or out of range, E_TARGET one that was understood
// but that the target layer refused or failed to carry out.
constexpr int E_ARGUMENT = 0x01, E_TARGET = 0x02;

// `out` must have room for 32 bytes. Signal 5 gives "T05thread:1;", and the returned length of 12
// leaves out the NUL.
size_t session_stop_reply(int signal, char* out) { return size_t(snprintf(out, 32, "T%02xthread:1;", signal)); }

static SessionAction stop_reply(int signal) {
    last_signal  = signal;
    reply_length = session_stop_reply(signal, reply);
    return SESSION_REPLY;
}

// "ADDR,LENGTH" followed by `end` (a character, or '\0'); 16-bit addresses.
static bool parse_range(const char** p, char end, uint32_t* address, uint32_t* length) {
    // 64-bit values keep the sum below from wrapping: "FFFE,2" ends at exactly 0x10000 and passes,
    // "FFFF,2" ends one past it and is refused.
    uint64_t a = 0, n = 0;
    if (gdb_parse_hex(p, 8, &a) != 0 || **p != ',') return false;
    ++*p;
    if (gdb_parse_hex(p, 8, &n) != 0 || **p != end || a + n > 0x10000) return false;
    // Steps over the separator so that *p is at the data; with '\0' as `end` there is nothing to
    // step over. On a failure *p may have moved, but the two results are untouched.
    if (end) ++*p;
    *address = uint32_t(a);
    *length  = uint32_t(n);
    return true;
}

// ---- the debugger's questions ---------------------------------------------------------

static SessionAction on_no_ack(char*, size_t) {
    // The loop learns of this through session_no_ack().
    no_ack = true;
    return ok();
}

static SessionAction on_supported(char*, size_t) {
    // The features the debugger lists in its own packet are not looked at. PacketSize is in hex,
    // as the protocol wants it, and each feature named here needs its row in packet_table.
    snprintf(reply, sizeof reply,
             "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+",
             GDB_PACKET_MAX);
    reply_length = strlen(reply);
    return SESSION_REPLY;
}

static SessionAction on_why(char*, size_t) { return stop_reply(last_signal); }
// The target is shown as one thread with the number 1; this, the "m1" list and the stop reply have
// to agree on it.
static SessionAction on_thread(char*, size_t) { return text("QC1"); }
static SessionAction on_first_thread(char*, size_t) { return text("m1"); }
// "l" ends the thread list that "m1" began.
static SessionAction on_next_thread(char*, size_t) { return text("l"); }
// "1" says the server attached to a program that already existed, so a debugger that quits
// detaches by default instead of killing it.
static SessionAction on_attached(char*, size_t) { return text("1"); }
// Zero offsets: the program runs at the addresses it was linked for.
static SessionAction on_offsets(char*, size_t) { return text("Text=0;Data=0;Bss=0"); }
// For packets that need no work: choosing a thread changes nothing with only one, and OK to
// qSymbol asks for no symbol.
static SessionAction on_ok(char*, size_t) { return ok(); }
// These are the four actions on_vcont accepts; keep the two in step.
static SessionAction on_vcont_query(char*, size_t) { return text("vCont;c;C;s;S"); }

// ---- the target description and the memory map (qXfer) --------------------------------

// The registers in register-number order (the DWARF numbers); `generic` tells
// the debugger which one is the PC, the stack pointer and the flags.
struct RegisterRow {
    const char* name;
    const char* type;
    // Null leaves the attribute out of the XML.
    const char* generic;
};

// clang-format off
static const RegisterRow register_rows[TARGET_REGISTERS] = {
    // name   type        generic
    { "pc",  "code_ptr", "pc"    },
    { "sp",  "data_ptr", "sp"    },
    { "sr",  "int",      "flags" },
    { "cg",  "int",      nullptr },
    { "r4",  "int",      nullptr },
    { "r5",  "int",      nullptr },
    { "r6",  "int",      nullptr },
    { "r7",  "int",      nullptr },
    { "r8",  "int",      nullptr },
    { "r9",  "int",      nullptr },
    { "r10", "int",      nullptr },
    { "r11", "int",      nullptr },
    { "r12", "int",      nullptr },
    { "r13", "int",      nullptr },
    { "r14", "int",      nullptr },
    { "r15", "int",      nullptr },
};
// clang-format on

static size_t target_xml(char* out, size_t room) {
    // snprintf returns the length the text would have had, so `n` can pass `room` when the text is
    // cut. Each later call is therefore made only while n < room; otherwise room - n would wrap to
    // a huge size.
    size_t n = size_t(snprintf(out, room,
                               "<?xml version=\"1.0\"?>\n<target version=\"1.0\">\n"
                               "<architecture>msp430</architecture>\n<feature name=\"qv16.core\">\n"));
    // The row index goes out as regnum, and the g, G, p and P packets use the same number, so the
    // rows must stay in the target's register order.
    for (int r = 0; r < TARGET_REGISTERS && n < room; r++) {
        const RegisterRow& row = register_rows[r];
        n += size_t(snprintf(out + n, room - n, "<reg name=\"%s\" bitsize=\"16\" type=\"%s\" regnum=\"%d\"%s%s%s/>\n",
                             row.name, row.type, r, row.generic ? " generic=\"" : "", row.generic ? row.generic : "",
                             row.generic ? "\"" : ""));
    }
    if (n < room) n += size_t(snprintf(out + n, room - n, "</feature>\n</target>\n"));
    // After a cut, the characters really stored are room - 1, the last byte being the NUL.
    return n < room ? n : room - 1;
}

static size_t memory_map_xml(char* out, size_t room) {
    TargetArea areas[4];
    // target_areas looks at three kinds of area (RAM, information flash, main flash), so four
    // places are enough.
    int        count = target_areas(areas, 4);
    size_t     n     = size_t(snprintf(out, room, "<?xml version=\"1.0\"?>\n<memory-map>\n"));
    for (int i = 0; i < count && n < room; i++) {
        const TargetArea& a = areas[i];
        // The block size makes the debugger erase whole segments; target_flash_erase refuses a
        // range that begins or ends inside one.
        if (a.flash)
            n += size_t(snprintf(out + n, room - n,
                                 "<memory type=\"flash\" start=\"0x%04x\" length=\"0x%x\">"
                                 "<property name=\"blocksize\">0x%x</property></memory>\n",
                                 a.start, unsigned(a.size), a.segment));
        else
            n += size_t(snprintf(out + n, room - n, "<memory type=\"ram\" start=\"0x%04x\" length=\"0x%x\"/>\n",
                                 a.start, unsigned(a.size)));
    }
    if (n < room) n += size_t(snprintf(out + n, room - n, "</memory-map>\n"));
    return n < room ? n : room - 1;
}

// "OFFSET,LENGTH" of a document: 'm' and a piece, or 'l' and the last piece,
// never more than LENGTH bytes after escaping.
static SessionAction xfer_piece(const char* args, size_t (*document)(char*, size_t)) {
    static char doc[4096];
    // The document is built again for every piece. The pieces fit together because the text
    // depends only on the register table or the chip's areas, not on the program's state.
    size_t      size   = document(doc, sizeof doc);
    const char* p      = args;
    uint64_t    offset = 0, length = 0;
    if (gdb_parse_hex(&p, 8, &offset) != 0 || *p++ != ',' || gdb_parse_hex(&p, 8, &length) != 0 || *p)
        return error(E_ARGUMENT);
    // An offset at or past the end is no error: it gets an empty last piece.
    if (offset >= size) return text("l");
    // Two bytes of the buffer are kept free, one of them for the leading letter. `taken` counts
    // document bytes before escaping, so it can be less than the characters written.
    size_t room = length < REPLY_SIZE - 2 ? size_t(length) : REPLY_SIZE - 2, taken = 0;
    reply_length =
        1 + gdb_escape(reinterpret_cast<const uint8_t*>(doc + offset), size - size_t(offset), reply + 1, room, &taken);
    // Decided after escaping, because only then is it known how far the piece reached. With 1000
    // bytes and pieces of 512 that need no escapes, offset 0 gives 'm' and offset 512 takes 488,
    // reaches 1000 and gives 'l'.
    reply[0] = offset + taken >= size ? 'l' : 'm';
    return SESSION_REPLY;
}

static SessionAction on_features(char* args, size_t) { return xfer_piece(args, target_xml); }
static SessionAction on_memory_map(char* args, size_t) { return xfer_piece(args, memory_map_xml); }

// ---- registers --------------------------------------------------------------------------

static void put_register(char* out, uint16_t value) {
    // 0x1234 is sent as "3412".
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};   // memory order: little-endian
    gdb_hex_encode(bytes, 2, out);
}

static SessionAction on_read_registers(char*, size_t) {
    uint16_t regs[TARGET_REGISTERS];
    if (target_get_registers(regs) != 0) return error(E_TARGET);
    // Four hex characters a register, so register 2 begins at character 8.
    for (int r = 0; r < TARGET_REGISTERS; r++) put_register(reply + 4 * r, regs[r]);
    reply_length = 4 * TARGET_REGISTERS;
    return SESSION_REPLY;
}

static SessionAction on_write_registers(char* args, size_t length) {
    uint8_t bytes[2 * TARGET_REGISTERS];
    // The length is checked before decoding, so the data fills `bytes` exactly.
    if (length != 4 * TARGET_REGISTERS || gdb_hex_decode(args, sizeof bytes, bytes) != 0) return error(E_ARGUMENT);
    // Register 3, the constant generator, is skipped: target_set_register refuses any value but 0
    // for it, and the whole packet would fail over a register that holds nothing.
    for (int r = 0; r < TARGET_REGISTERS; r++)
        if (r != 3 && target_set_register(r, uint16_t(bytes[2 * r] | bytes[2 * r + 1] << 8)) != 0)
            return error(E_TARGET);
    return ok();
}

static SessionAction on_read_register(char* args, size_t) {
    const char* p = args;
    uint64_t    n = 0;
    uint16_t    regs[TARGET_REGISTERS];
    // The bound on `n` also guards the index into `regs` below.
    if (gdb_parse_hex(&p, 4, &n) != 0 || n >= TARGET_REGISTERS) return error(E_ARGUMENT);
    if (target_get_registers(regs) != 0) return error(E_TARGET);
    put_register(reply, regs[n]);
    reply_length = 4;
    return SESSION_REPLY;
}

static SessionAction on_write_register(char* args, size_t) {
    const char* p = args;
    uint64_t    n = 0;
    uint8_t     bytes[2];
    if (gdb_parse_hex(&p, 4, &n) != 0 || n >= TARGET_REGISTERS || *p++ != '=' || strlen(p) != 4 ||
        gdb_hex_decode(p, 2, bytes) != 0)
        return error(E_ARGUMENT);
    // The new value is kept on the host and reaches the CPU with the next write of the registers,
    // such as before a resume. A non-zero value for register 3 is refused here, unlike in the G
    // packet.
    if (target_set_register(int(n), uint16_t(bytes[0] | bytes[1] << 8)) != 0) return error(E_TARGET);
    return ok();
}

// ---- memory -----------------------------------------------------------------------------

static SessionAction on_read_memory(char* args, size_t) {
    static uint8_t bytes[MAX_READ_BYTES];
    const char*    p       = args;
    uint32_t       address = 0, length = 0;
    if (!parse_range(&p, '\0', &address, &length)) return error(E_ARGUMENT);
    if (length > MAX_READ_BYTES) length = MAX_READ_BYTES;   // a shorter answer is allowed
    if (target_read(uint16_t(address), length, bytes) != 0) return error(E_TARGET);
    reply_length = gdb_hex_encode(bytes, length, reply);
    return SESSION_REPLY;
}

static SessionAction on_write_memory(char* args, size_t) {
    static uint8_t bytes[GDB_PACKET_MAX];
    const char*    p       = args;
    uint32_t       address = 0, length = 0;
    // The text must hold exactly two digits per byte announced. As it came in one packet, this
    // also keeps `length` within `bytes`, so it has to be tested before the decoding.
    if (!parse_range(&p, ':', &address, &length) || strlen(p) != 2 * length || gdb_hex_decode(p, length, bytes) != 0)
        return error(E_ARGUMENT);
    // A write of no bytes gets OK without touching the target.
    if (length > 0 && target_write(uint16_t(address), length, bytes) != 0) return error(E_TARGET);
    return ok();
}

static SessionAction on_write_binary(char* args, size_t length) {
    const char* p       = args;
    uint32_t    address = 0, count = 0;
    if (!parse_range(&p, ':', &address, &count)) return error(E_ARGUMENT);
    // The data is unescaped in place in the packet buffer, which is writable; parse_range only
    // wanted a const pointer.
    char* data = const_cast<char*>(p);
    // Binary data may contain NUL bytes, so its size comes from the packet length less the
    // "ADDR,LENGTH:" part, not from strlen.
    long  n    = gdb_unescape(data, length - size_t(data - args));
    // Covers a negative result of the unescaping as well as a count that does not match the
    // announced one.
    if (n != long(count)) return error(E_ARGUMENT);
    if (count > 0 && target_write(uint16_t(address), count, reinterpret_cast<uint8_t*>(data)) != 0)
        return error(E_TARGET);
    return ok();
}

// ---- breakpoints --------------------------------------------------------------------------

// "ADDR,KIND" after "Z0," or "z0,"; kind 2 is a 16-bit breakpoint word.
static bool parse_breakpoint(const char* args, uint16_t* address) {
    const char* p = args;
    uint64_t    a = 0, kind = 0;
    if (gdb_parse_hex(&p, 4, &a) != 0 || *p++ != ',' || gdb_parse_hex(&p, 2, &kind) != 0) return false;
    *address = uint16_t(a);
    // Anything after a ';' is accepted but not read.
    return kind == 2 && (*p == '\0' || *p == ';');
}

static SessionAction on_insert_breakpoint(char* args, size_t) {
    uint16_t address = 0;
    if (!parse_breakpoint(args, &address)) return error(E_ARGUMENT);
    // Only notes the breakpoint; its word goes into RAM or flash when the CPU is next resumed. The
    // error stands for an odd address, one outside RAM and flash, or a full breakpoint table.
    return target_breakpoint_insert(address) == 0 ? ok() : error(E_TARGET);
}

static SessionAction on_remove_breakpoint(char* args, size_t) {
    uint16_t address = 0;
    if (!parse_breakpoint(args, &address)) return error(E_ARGUMENT);
    // Only marks the breakpoint as no longer wanted. Its word stays in the target until the next
    // resume or restore, so removing and inserting it again between two stops costs no flash
    // rewrite.
    return target_breakpoint_remove(address) == 0 ? ok() : error(E_TARGET);
}

// ---- run and step ---------------------------------------------------------------------------

// An optional resume address (c ADDR, s ADDR) becomes the PC.
static bool resume_address(const char* args) {
    // No address: the CPU goes on from the present PC.
    if (*args == '\0') return true;
    const char* p = args;
    uint64_t    a = 0;
    // Register 0 is the PC. It is set last, so a malformed address leaves it as it was.
    return gdb_parse_hex(&p, 4, &a) == 0 && *p == '\0' && target_set_register(0, uint16_t(a)) == 0;
}

static void send_console_text(const char* text, void*);

// A resume in the tool's own routine would spin there for ever: the debugger
// is told so (as console output) before the CPU runs.
static void say_if_in_tool_routine() {
    uint16_t pc = 0;
    if (!target_in_tool_routine(&pc)) return;
    char said[200];
    snprintf(said, sizeof said, GDB_TOOL_ROUTINE_TEXT "\n", unsigned(pc));
    send_console_text(said, nullptr);
}

static SessionAction do_continue() {
    say_if_in_tool_routine();
    int signal = SIGNAL_TRAP;
    // Zero means the target has already stopped again, for example when the step off one
    // breakpoint lands on another, so the stop reply goes out now. A positive result means the
    // program runs, on the host or on the CPU, and the stop is reported later by the loop.
    int r      = target_resume(&signal);
    if (r < 0) return error(E_TARGET);
    if (r == 0) return stop_reply(signal);
    return SESSION_RESUMED;
}

static SessionAction do_step() {
    int signal = SIGNAL_TRAP;
    // The step is executed on the host and is finished on return, so the stop reply can follow at
    // once; breakpoint words need not be moved for it. An undefined instruction comes back as
    // SIGNAL_ILLEGAL.
    if (target_step(&signal) != 0) return error(E_TARGET);
    return stop_reply(signal);
}

static SessionAction on_continue(char* args, size_t) {
    if (!resume_address(args)) return error(E_ARGUMENT);
    return do_continue();
}

static SessionAction on_step(char* args, size_t) {
    if (!resume_address(args)) return error(E_ARGUMENT);
    return do_step();
}

// vCont;ACTION[:THREAD]...: the one thread takes the first action.
static SessionAction on_vcont(char* args, size_t) {
    // Only the action letter counts: a signal number after C or S and any further actions are
    // ignored, so "C05:1" resumes just as "c" does.
    switch (args[0]) {
    case 'c':
    case 'C': return do_continue();
    case 's':
    case 'S': return do_step();
    default: return error(E_ARGUMENT);
    }
}

// ---- flash loading ---------------------------------------------------------------------------

static SessionAction on_flash_erase(char* args, size_t) {
    const char* p       = args;
    uint32_t    address = 0, length = 0;
    if (!parse_range(&p, '\0', &address, &length)) return error(E_ARGUMENT);
    return target_flash_erase(address, length) == 0 ? ok() : error(E_TARGET);
}

static SessionAction on_flash_write(char* args, size_t length) {
    const char* p       = args;
    uint64_t    address = 0;
    if (gdb_parse_hex(&p, 8, &address) != 0 || *p != ':') return error(E_ARGUMENT);
    char* data = const_cast<char*>(p + 1);
    // The length left is the packet's less the address and the colon.
    long  n    = gdb_unescape(data, length - size_t(data - args));
    // A failed unescape is caught before `n` is cast to unsigned. 0x100 bytes at 0xFF00 end at
    // 0x10000 and are accepted.
    if (n < 0 || address + uint64_t(n) > 0x10000) return error(E_ARGUMENT);
    // Only collects the bytes in an image on the host, and only where this session has erased the
    // flash. Programming waits for vFlashDone, so an OK here does not mean the flash holds them.
    if (target_flash_write(uint32_t(address), reinterpret_cast<uint8_t*>(data), uint32_t(n)) != 0)
        return error(E_TARGET);
    return ok();
}

// Programs and verifies everything collected since the last vFlashDone; a failure in any part of
// it shows up here.
static SessionAction on_flash_done(char*, size_t) { return target_flash_done() == 0 ? ok() : error(E_TARGET); }

// ---- monitor commands (qRcmd) ------------------------------------------------------------------

// A console message while a monitor command runs: 'O' packets of hex text,
// each with at most 1,024 bytes of the message.
static void send_console_text(const char* text, void*) {
    // A buffer of its own, because these packets go out while a handler may still have its final
    // reply to build in `reply`.
    static char packet[1 + 2 * 1024 + 1];
    packet[0] = 'O';
    for (size_t left = strlen(text); left > 0;) {
        // A text of 1500 characters goes out as 1024 and 476, in packets of 2049 and 953 bytes; an
        // empty text sends nothing.
        size_t n = left < 1024 ? left : 1024;
        gdb_hex_encode(reinterpret_cast<const uint8_t*>(text), n, packet + 1);
        session_send(packet, 1 + 2 * n);
        text += n;
        left -= n;
    }
}

// The console judges the line as it would run it and says why it refuses it;
// what it says, and what the command prints, goes to the debugger.
static SessionAction run_console_command(char* line) {
    if (!console_command || !monitor_takes) return error(E_TARGET);
    // Capture is on before the line is judged, so that the reason for a refusal reaches the
    // debugger too. There must be no return before it is switched off again below, or later
    // messages would still go out as console packets.
    dbg_set_capture(send_console_text, nullptr);
    int r = E_ARGUMENT;
    if (monitor_takes(line)) {
        // The command must see the program's own registers, RAM and flash, so changed registers
        // are written and breakpoint words taken out first. If that fails, the command does not
        // run. The breakpoints stay wanted and go back in at the next resume.
        r = target_uninstall() == 0 ? 0 : E_TARGET;
        if (r == 0) console_command(line);
    }
    dbg_set_capture(nullptr, nullptr);
    if (r != 0) return error(r);
    // The command may have changed memory or the CPU's state, so the cached view is dropped and
    // the registers are read again.
    return target_after_command() == 0 ? ok() : error(E_TARGET);
}

static SessionAction on_monitor(char* args, size_t length) {
    char   line[MONITOR_TEXT];
    size_t n = length / 2;
    // The size is tested before the decoding, which writes `n` bytes, and leaves room for the NUL.
    if (length % 2 || n >= sizeof line || gdb_hex_decode(args, n, reinterpret_cast<uint8_t*>(line)) != 0)
        return error(E_ARGUMENT);
    line[n] = '\0';
    if (strlen(line) != n) return error(E_ARGUMENT);   // a NUL inside the text
    char* start = line;
    while (*start == ' ') start++;
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\n')) line[--n] = '\0';
    // Reset does not go through the console: breakpoint words can stay installed, and the PC is
    // set from the reset vector so that the debugger sees the program's first instruction.
    if (strcmp(start, "reset") == 0) {
        if (target_reset() != 0) return error(E_TARGET);
        send_console_text("gdb_server: reset, stopped at the reset vector's address\n", nullptr);
        last_signal = SIGNAL_TRAP;
        return ok();
    }
    return run_console_command(start);
}

// ---- end of the session -------------------------------------------------------------------------

static SessionAction on_kill(char*, size_t) {
    // Sets the reply only; its return value is dropped, since the action has to tell the loop to
    // end the session.
    text("X09");
    return SESSION_KILLED;
}

static SessionAction on_detach(char*, size_t) {
    ok();
    return SESSION_DETACHED;
}

// ---- the table ----------------------------------------------------------------------------------

struct PacketRow {
    const char* name;
    bool        exact;   // the packet is the name alone; else the name begins it and the rest are arguments
    // `args` points just past the name in the packet and `length` counts the bytes from there.
    // Handlers may change that text.
    SessionAction (*handler)(char* args, size_t length);
};

// clang-format off
static const PacketRow packet_table[] = {
    // name                               exact  handler
    { "QStartNoAckMode",                  true,  on_no_ack },
    { "qSupported",                       false, on_supported },
    { "qXfer:features:read:target.xml:",  false, on_features },
    { "qXfer:memory-map:read::",          false, on_memory_map },
    { "qC",                               true,  on_thread },
    { "qfThreadInfo",                     true,  on_first_thread },
    { "qsThreadInfo",                     true,  on_next_thread },
    { "qAttached",                        false, on_attached },
    { "qOffsets",                         true,  on_offsets },
    { "qSymbol:",                         false, on_ok },
    { "qRcmd,",                           false, on_monitor },
    { "Hg",                               false, on_ok },
    { "Hc",                               false, on_ok },
    { "vCont?",                           true,  on_vcont_query },
    { "vCont;",                           false, on_vcont },
    { "vFlashErase:",                     false, on_flash_erase },
    { "vFlashWrite:",                     false, on_flash_write },
    { "vFlashDone",                       true,  on_flash_done },
    { "?",                                true,  on_why },
    { "g",                                true,  on_read_registers },
    { "G",                                false, on_write_registers },
    { "p",                                false, on_read_register },
    { "P",                                false, on_write_register },
    { "m",                                false, on_read_memory },
    { "M",                                false, on_write_memory },
    { "X",                                false, on_write_binary },
    { "Z0,",                              false, on_insert_breakpoint },
    { "z0,",                              false, on_remove_breakpoint },
    { "c",                                false, on_continue },
    { "s",                                false, on_step },
    { "k",                                true,  on_kill },
    { "D",                                false, on_detach },
};
// clang-format on

SessionAction session_handle(char* packet, size_t length, const char** out, size_t* out_length) {
    // Sets the empty reply first, so a packet that matches no row is answered with it.
    SessionAction action = empty();
    for (const PacketRow& row : packet_table) {
        size_t n = strlen(row.name);
        // The first match wins, so a longer name must come before a prefix row that would swallow
        // it. "qC" is exact because "qCRC:" begins with it too and would otherwise be answered as
        // a thread query.
        if (row.exact ? strcmp(packet, row.name) != 0 : strncmp(packet, row.name, n) != 0) continue;
        // For "m1000,4" the name is one character, so the handler gets "1000,4" and a length of 6.
        action = row.handler(packet + n, length - n);
        break;
    }
    *out        = reply;
    *out_length = reply_length;
    return action;
}
