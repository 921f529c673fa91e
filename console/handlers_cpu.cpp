// Handlers of the CPU handle and register commands: identification and
// device choice, reset, synchronisation and release, the software register
// buffer and the hardware registers, and the instruction address (rmab).
#include "console/console.h"
#include "console/handlers.h"
#include "console/command_table.h"
#include "diag/diagnostics.h"
#include "cpu/cpu_jtag.h"
#include "debug/flash_journal.h"
#include "library/msp430.h"
#include <cstdlib>

uint8_t* ident_record = nullptr;
bool     cpu_let_run  = false;

bool cpu_runs_refused() {
    if (!cpu_let_run) return false;
    dbg_print(0, "ERROR: The CPU runs (run, or a debugger's detach let it): memory and file commands need it "
                 "stopped; sync_cpu stops it !\n");
    return true;
}

constexpr int      REGISTER_COUNT = 16;
constexpr uint16_t MAX_REGISTER   = 15;
// Exclusive bound: CPU numbers 0 and 1 pass.
constexpr uint16_t CPU_COUNT_MAX  = 2;
constexpr int32_t  RESET_PUC      = 1;

// Low byte first: the bytes 0x34 0x12 read as 0x1234, whatever the byte order of the host.
static uint16_t get16(const uint8_t* record, int offset) { return uint16_t(record[offset] | record[offset + 1] << 8); }

// The low word comes first, so the bytes 00 00 01 00 give 0x00010000.
static uint32_t get32(const uint8_t* record, int offset) {
    return get16(record, offset) | uint32_t(get16(record, offset + 2)) << 16;
}

static void printIdentRecord(const uint8_t* r) {
    char name[33] = {};   // the 32-byte field need not end in a zero
    for (int i = 0; i < 32; i++) name[i] = char(r[4 + i]);
    dbg_print(2, "MSP430_Identify START ==========================\n");
    dbg_print(2, "endian       : 0x%04x\n", get16(r, 0));
    dbg_print(2, "id           : %d\n", get16(r, 2));
    dbg_print(2, "string       : \"%s\"\n", name);
    dbg_print(2, "mainStart    : 0x%04x\n", get16(r, 36));
    dbg_print(2, "infoStart    : 0x%04x\n", get16(r, 38));
    dbg_print(2, "ramEnd       : 0x%04x\n", get16(r, 40));
    dbg_print(2, "nBreakpoints : %d\n", get16(r, 42));
    dbg_print(2, "emulation    : %d\n", get16(r, 44));
    dbg_print(2, "ramStart     : 0x%04x\n", get16(r, 58));
    dbg_print(2, "infoEnd      : 0x%04x\n", get16(r, 64));
    dbg_print(2, "mainEnd      : 0x%04x\n", get32(r, 68));
    dbg_print(2, "MSP430_Identify END ============================\n");
}

int cmd_ident() {
    uint8_t* record = static_cast<uint8_t*>(calloc(1, IDENT_RECORD_SIZE));
    if (!record) {
        dbg_print(1, "ERROR: malloc returned NULL pointer !\n");
        return -1;
    }
    free(ident_record);   // a new identification replaces the last record
    ident_record = record;
    cpu_let_run  = false;   // the identification resets the chip and takes the CPU
    int result   = MSP430_Identify(ident_record, IDENT_RECORD_SIZE, 0);
    // Stopped by Ctrl-C, which has been said: the empty record and the
    // library's error ("could not find device") would only mislead.
    if (result != 0 && command_interrupted()) return -1;
    printIdentRecord(ident_record);
    // The record is shown in every case; a PASS needs a device that was known.
    if (result != 0) {
        if (last_error != ERR_NONE)
            dbg_print(1, "ERROR: Identification failed: %s !\n", MSP430_Error_String(last_error));
        else
            dbg_print(1, "ERROR: Identification failed !\n");
        if (memoryPortLocked() && last_error == ERR_RESET)
            dbg_print(1, "ERROR: The chip refused the access signature: memory, erase and file commands FAIL "
                         "until an ident succeeds !\n");
        return -1;
    }
    if (current_device == 0) {
        dbg_print(1, "ERROR: Identification found no known device !\n");
        return -1;
    }
    // Breakpoint words a debugger session left in this chip's flash go.
    return journal_check_chip();
}

// A name that is no device selects nothing: the command FAILs after the
// library's message, so a script cannot go on believing a device is chosen.
int cmd_set_ident() { return setIdent(param[0].str) == 0 ? 0 : -1; }

int cmd_get_ident() {
    dbg_print(1, "%s\n", deviceName());
    return 0;
}

// The chosen CPU must answer; otherwise the CPU chosen before stays chosen,
// on the chip as well.
int cmd_sel_cpu() {
    uint16_t n = param[0].hex;
    if (n >= CPU_COUNT_MAX) {
        dbg_print(1, "ERROR: No CPU %d: a chip has CPU 0 or 1 only !\n", n);
        return -1;
    }
    if (selectCpuIndex(n) != 0) {
        dbg_print(1, "ERROR: CPU %d does not answer: the chip has no such CPU !\n", n);
        return -1;
    }
    return 0;
}

// A PUC reset under JTAG leaves the CPU stopped at the reset vector's address.
int cmd_puc_reset() {
    if (MSP430_Reset(RESET_PUC, 0, 0) != 0) return -1;
    cpu_let_run = false;
    return 0;
}

int cmd_sync_cpu() {
    if (lib_cpu_result(syncCPU()) != 0) {
        dbg_print(1, "ERROR: connect failed !\n");
        return -1;
    }
    cpu_let_run = false;
    return 0;
}

int cmd_run() {
    if (releaseCPU() != 0) {
        dbg_print(1, "ERROR: run failed !\n");
        return -1;
    }
    cpu_let_run = true;
    return 0;
}

// Must run before n is used as an index or shift count. With n = 16, regs[n] would lie past the
// array and 1u << n, cut to 16 bits, would be an empty mask.
static bool registerInRange(uint16_t n) {
    if (n <= MAX_REGISTER) return true;
    dbg_print(0, "ERROR: Register number %d out of range !\n", n);
    return false;
}

static void printRegisters(const uint32_t* regs) {
    dbg_print(1, "Registers START ==========================\n");
    // Only the low 16 bits are shown; higher bits of an entry are dropped from the listing.
    for (int n = 0; n < REGISTER_COUNT; n++) dbg_print(1, "reg %2d : 0x%04x\n", n, regs[n] & 0xFFFF);
    dbg_print(1, "Registers END ============================\n");
}

static int readFailed() {
    dbg_print(0, "ERROR: Register read failed !\n");
    return -1;
}

static int writeFailed() {
    dbg_print(0, "ERROR: Register write failed !\n");
    return -1;
}

int cmd_rregs() {
    uint32_t regs[REGISTER_COUNT] = {};
    // Bit n of the mask selects register n, so 0xFFFF asks for all sixteen.
    if (accessRegisterBuffer(regs, 0xFFFF, RW_READ) != 0) return readFailed();
    printRegisters(regs);
    return 0;
}

int cmd_rreg() {
    uint16_t n = param[0].hex;
    if (!registerInRange(n)) return -1;
    uint32_t regs[REGISTER_COUNT] = {};
    // One bit for one register: n = 5 gives the mask 0x0020, and the value arrives in regs[5], not
    // in regs[0].
    if (accessRegisterBuffer(regs, uint16_t(1u << n), RW_READ) != 0) return readFailed();
    dbg_print(0, "Read Register %2d: 0x%04x\n", n, regs[n] & 0xFFFF);
    return 0;
}

int cmd_wreg() {
    uint16_t n = param[0].hex, value = param[1].hex;
    if (!registerInRange(n)) return -1;
    uint32_t regs[REGISTER_COUNT] = {};
    regs[n]                       = value;
    if (accessRegisterBuffer(regs, uint16_t(1u << n), RW_WRITE) != 0) return writeFailed();
    dbg_print(0, "Wrote Register %2d: 0x%04x\n", n, value);
    return 0;
}

int cmd_rhwregs() {
    uint32_t regs[REGISTER_COUNT] = {};
    if (readAllDeviceRegisters(regs) != 0) return readFailed();
    printRegisters(regs);
    // The values go back unchanged after the listing. If this fails the command FAILs, although
    // the registers were already printed.
    if (writeAllDeviceRegisters(regs) != 0) return writeFailed();
    return 0;
}

int cmd_rhwreg() {
    uint16_t n = param[0].hex;
    if (!registerInRange(n)) return -1;
    uint32_t regs[REGISTER_COUNT] = {};
    // The whole set is read and later written back, even though a single register is shown.
    if (readAllDeviceRegisters(regs) != 0) return readFailed();
    dbg_print(0, "Read Register %2d: 0x%04x\n", n, regs[n] & 0xFFFF);
    if (writeAllDeviceRegisters(regs) != 0) return writeFailed();
    return 0;
}

int cmd_whwreg() {
    uint16_t n = param[0].hex, value = param[1].hex;
    if (!registerInRange(n)) return -1;
    uint32_t regs[REGISTER_COUNT] = {};
    // The set is written as a whole, so the other fifteen registers must first be read. Going on
    // after a failed read could write the zeros of the initialiser over them.
    if (readAllDeviceRegisters(regs) != 0) return readFailed();
    regs[n] = value;
    if (writeAllDeviceRegisters(regs) != 0) return writeFailed();
    dbg_print(0, "Wrote Register %2d: 0x%04x\n", n, value);
    return 0;
}

// The two prints form one line: "IF at address ..." when isInstrLoad returns 0, "NIF at address
// ..." otherwise. The address is register 0, the program counter of the MSP430. Either outcome is
// a PASS.
int cmd_rmab() {
    if (isInstrLoad() != 0) dbg_print(1, "N");
    dbg_print(1, "IF at address 0x%04x\n", readCpuRegister(0));
    return 0;
}
