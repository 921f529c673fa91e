// Fuzz target for the GDB remote server's input side: the input is the byte
// stream a debugger sends. Every byte goes through the packet reader; every
// complete packet goes to the session's packet table over a stub target (a
// 64 KB memory with RAM and flash, defined here, so no JTAG runs). Checked:
// the reader's packet stays within its buffer and NUL-terminated, every reply
// fits a packet, the session hands the target only ranges inside the 16-bit
// memory and register numbers it has, and the escape and hex helpers keep
// their bounds on every packet's data.
#include "debug/gdb_packet.h"
#include "debug/session.h"
#include "debug/target.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

static void check(bool ok) {
    if (!ok) abort();
}

// ---- the stub target ----------------------------------------------------------------

constexpr uint32_t MEMORY   = 0x10000;
constexpr uint32_t RAM      = 0x0200, RAM_END = 0x0A00;
constexpr uint32_t FLASH    = 0x8000;
constexpr uint16_t SEGMENT  = 0x200;
static uint8_t     memory[MEMORY];
static uint16_t    regs[TARGET_REGISTERS];
static bool        is_running;

static void check_range(uint32_t address, uint32_t count) { check(address <= MEMORY && count <= MEMORY - address); }

int target_begin() { return 0; }
int target_get_registers(uint16_t out[TARGET_REGISTERS]) {
    memcpy(out, regs, sizeof regs);
    return 0;
}
int target_set_register(int n, uint16_t value) {
    check(n >= 0 && n < TARGET_REGISTERS);
    if (n == 3) return value == 0 ? 0 : -1;
    regs[n] = value;
    return 0;
}
int target_read(uint16_t address, uint32_t count, uint8_t* out) {
    check_range(address, count);
    memcpy(out, memory + address, count);
    return 0;
}
int target_write(uint16_t address, uint32_t count, const uint8_t* data) {
    check_range(address, count);
    memcpy(memory + address, data, count);
    return 0;
}
int target_breakpoint_insert(uint16_t address) { return (address & 1) || address < RAM ? -1 : 0; }
int target_breakpoint_remove(uint16_t) { return 0; }
int target_step(int* signal) {
    regs[0] = uint16_t(regs[0] + 2);
    *signal = SIGNAL_TRAP;
    return 0;
}
int target_resume(int*) {
    is_running = true;
    return 1;
}
int target_poll(int*) { return 0; }
int target_halt() {
    is_running = false;
    return 0;
}
bool target_running() { return is_running; }
bool target_in_tool_routine(uint16_t*) { return false; }
int  target_reset() { return 0; }
int  target_uninstall() { return 0; }
int  target_after_command() { return 0; }
int  target_flash_erase(uint32_t address, uint32_t count) {
    check_range(address, count);
    if (address < FLASH || count == 0 || (address | count) % SEGMENT) return -1;
    memset(memory + address, 0xFF, count);
    return 0;
}
int target_flash_write(uint32_t address, const uint8_t* data, uint32_t count) {
    check_range(address, count);
    if (address < FLASH) return -1;
    memcpy(memory + address, data, count);
    return 0;
}
int target_flash_done() { return 0; }
int target_end(bool) { return 0; }
int target_areas(TargetArea* out, int room) {
    const TargetArea areas[] = {{uint16_t(RAM), RAM_END - RAM, false, 0}, {uint16_t(FLASH), MEMORY - FLASH, true, SEGMENT}};
    int              n       = 0;
    for (const TargetArea& a : areas)
        if (n < room) out[n++] = a;
    return n;
}

// What the session sends by itself (console text of a monitor command).
void session_send(const char*, size_t length) { check(length <= GDB_PACKET_MAX); }

// ---- the stream ---------------------------------------------------------------------------

static void check_helpers(const char* data, size_t length) {
    static char    copy[GDB_PACKET_MAX + 1];
    static uint8_t bytes[GDB_PACKET_MAX];
    static char    escaped[2 * GDB_PACKET_MAX + 1];
    memcpy(copy, data, length);
    long n = gdb_unescape(copy, length);
    check(n <= long(length));
    if (n >= 0) {   // escaping the unescaped bytes and undoing it again gives them back
        memcpy(bytes, copy, size_t(n));
        size_t taken = 0, e = gdb_escape(bytes, size_t(n), escaped, sizeof escaped, &taken);
        check(taken == size_t(n) && e <= 2 * size_t(n));
        check(gdb_unescape(escaped, e) == n && memcmp(escaped, bytes, size_t(n)) == 0);
    }
    const char* p = data;
    uint64_t    v = 0;
    if (gdb_parse_hex(&p, 16, &v) == 0) check(p > data && p <= data + length);
    if (gdb_hex_decode(data, length / 2, bytes) == 0) {
        static char back[GDB_PACKET_MAX + 1];
        gdb_hex_encode(bytes, length / 2, back);
        for (size_t i = 0; i < length / 2 * 2; i++) check(back[i] == (data[i] | 0x20) || back[i] == data[i]);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static GdbReader reader;
    gdb_reader_init(&reader);
    session_begin(nullptr, nullptr);
    memset(memory, 0, sizeof memory);
    memset(regs, 0, sizeof regs);
    is_running = false;
    for (size_t i = 0; i < size; i++) {
        GdbEvent event = gdb_feed(&reader, data[i]);
        check(reader.length <= GDB_PACKET_MAX);
        if (event == GDB_INTERRUPT) is_running = false;
        if (event != GDB_PACKET) continue;
        check(reader.data[reader.length] == '\0');
        check_helpers(reader.data, reader.length);
        if (is_running) continue;   // all-stop: the server answers nothing but the interrupt
        const char*   reply  = nullptr;
        size_t        length = 0;
        SessionAction action = session_handle(reader.data, reader.length, &reply, &length);
        check(reply != nullptr && length <= GDB_PACKET_MAX);
        if (action == SESSION_DETACHED || action == SESSION_KILLED) break;
    }
    return 0;
}
