// The MSP430 instruction set core: fetch, a decoder per instruction format
// (double-operand, single-operand, jumps), operand addressing, flags and cycle
// counts. Memory goes through the bus its user plugs in (msp430_core.h).
#include "isa/msp430_core.h"

#include <bit>
#include <cstring>

// The helpers fold into the run loop's fast path and into the general
// decoder; left to itself the compiler keeps some as calls, and the loop then
// loses PC and SR from host registers (half the speed).
#define CORE_INLINE inline __attribute__((always_inline))

namespace {

constexpr int PC = 0, SP = 1, SR = 2, CG2 = 3;

constexpr uint16_t FLAGS_NZC  = SR_N | SR_Z | SR_C;
constexpr uint16_t FLAGS_NZCV = SR_N | SR_Z | SR_C | SR_V;

// Double-operand opcodes (bits 15..12 of the first word).
enum {
    OP_MOV  = 0x4,
    OP_ADD  = 0x5,
    OP_ADDC = 0x6,
    OP_SUBC = 0x7,
    OP_SUB  = 0x8,
    OP_CMP  = 0x9,
    OP_DADD = 0xA,
    OP_BIT  = 0xB,
    OP_BIC  = 0xC,
    OP_BIS  = 0xD,
    OP_XOR  = 0xE,
    OP_AND  = 0xF
};

// Single-operand opcodes (bits 9..7 of the words 0x1000..0x13FF).
enum { OP_RRC = 0, OP_SWPB = 1, OP_RRA = 2, OP_SXT = 3, OP_PUSH = 4, OP_CALL = 5, OP_RETI = 6 };

// Timing class of an operand, from its addressing mode. The constant
// generators time as a register.
enum OperandClass { CLS_REG, CLS_INDIRECT, CLS_AUTOINC, CLS_IMMEDIATE, CLS_INDEXED };

// Where an operand lives, so that a single-operand result can go back there.
enum OperandKind { AT_REG, AT_MEM, AT_CONST };

struct Operand {
    OperandClass cls;
    OperandKind  kind;
    uint16_t     addr;   // memory address for AT_MEM
};

// Double-operand cycles. Rows: source mode; columns: destination Rm, PC,
// memory (x(Rm), symbolic, absolute).
// clang-format off
constexpr uint8_t FORMAT1_CYCLES[5][3] = {
    /* Rn, constants   */ {1, 2, 4},
    /* @Rn             */ {2, 2, 5},
    /* @Rn+            */ {2, 3, 5},
    /* #N              */ {2, 3, 5},
    /* x(Rn) EDE &EDE  */ {3, 3, 6},
};
// clang-format on
enum { DST_REG, DST_PC, DST_MEM };

// Single-operand cycles. Rows: operand mode; columns: RRA/RRC/SWPB/SXT, PUSH,
// CALL. A rotate of an immediate writes into the instruction stream and times
// as @Rn+.
// clang-format off
constexpr uint8_t FORMAT2_CYCLES[5][3] = {
    /* Rn, constants   */ {1, 3, 4},
    /* @Rn             */ {3, 4, 4},
    /* @Rn+            */ {3, 5, 5},
    /* #N              */ {3, 4, 5},
    /* x(Rn) EDE &EDE  */ {4, 5, 5},
};
// clang-format on
enum { COL_ALU, COL_PUSH, COL_CALL };

constexpr int RETI_CYCLES      = 5;
constexpr int JUMP_CYCLES      = 2;
constexpr int INTERRUPT_CYCLES = 6;

// What the decoder works on outside the CPU record: PC and SR (every
// instruction reads and writes them) and the counters; in the record they are
// stale until store_core. The other registers stay in the record. A hook sees
// the record up to date, and what it changes there is taken back.
struct Core {
    Msp430Cpu* cpu;
    uint16_t   pc;
    uint16_t   sr;
    uint64_t   cycles;
    uint64_t   instructions;
};

}   // namespace

// PC is kept even everywhere; the mask covers a record written from outside.
static CORE_INLINE Core load_core(Msp430Cpu* c) {
    return Core{c, uint16_t(c->r[PC] & 0xFFFE), c->r[SR], c->cycles, c->instructions};
}

static CORE_INLINE void store_core(const Core& k) {
    k.cpu->r[PC]        = k.pc;
    k.cpu->r[SR]        = k.sr;
    k.cpu->cycles       = k.cycles;
    k.cpu->instructions = k.instructions;
}

static CORE_INLINE uint16_t msb_of(int byte) { return byte ? 0x80 : 0x8000; }
static CORE_INLINE uint16_t mask_of(int byte) { return byte ? 0xFF : 0xFFFF; }

// ---- memory ------------------------------------------------------------------

// The backing store is little-endian, as the chip's memory.
static CORE_INLINE uint16_t load_le16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    if constexpr (std::endian::native == std::endian::big) v = uint16_t(v << 8 | v >> 8);
    return v;
}

static CORE_INLINE void store_le16(uint8_t* p, uint16_t v) {
    if constexpr (std::endian::native == std::endian::big) v = uint16_t(v << 8 | v >> 8);
    std::memcpy(p, &v, 2);
}

static bool bus_ready(const Msp430Cpu* c) { return c->bus.mem && c->bus.direct_read && c->bus.direct_write; }

static uint16_t call_read_hook(Msp430Cpu* c, uint16_t a, int byte) {
    if (!c->bus.read) return byte ? 0xFF : 0xFFFF;   // nothing answers: the bus floats high
    const uint16_t v = c->bus.read(c->bus.ctx, a, byte);
    return byte ? (v & 0xFF) : v;
}

static void call_write_hook(Msp430Cpu* c, uint16_t a, uint16_t v, int byte) {
    if (c->bus.write) c->bus.write(c->bus.ctx, a, byte ? (v & 0xFF) : v, byte);
}

static CORE_INLINE uint16_t hook_read(Core& k, uint16_t a, int byte) {
    store_core(k);
    const uint16_t v = call_read_hook(k.cpu, a, byte);
    k                = load_core(k.cpu);
    return v;
}

static CORE_INLINE void hook_write(Core& k, uint16_t a, uint16_t v, int byte) {
    store_core(k);
    call_write_hook(k.cpu, a, v, byte);
    k = load_core(k.cpu);
}

static CORE_INLINE uint16_t read_word(Core& k, uint16_t a) {
    const Msp430Bus& bus = k.cpu->bus;
    a &= 0xFFFE;
    if (bus.direct_read[a >> 8]) return load_le16(bus.mem + a);
    return hook_read(k, a, 0);
}

static CORE_INLINE uint16_t read_byte(Core& k, uint16_t a) {
    const Msp430Bus& bus = k.cpu->bus;
    if (bus.direct_read[a >> 8]) return bus.mem[a];
    return hook_read(k, a, 1);
}

static CORE_INLINE void write_word(Core& k, uint16_t a, uint16_t v) {
    const Msp430Bus& bus = k.cpu->bus;
    a &= 0xFFFE;
    if (bus.direct_write[a >> 8]) {
        store_le16(bus.mem + a, v);
    } else {
        hook_write(k, a, v, 0);
    }
}

static CORE_INLINE void write_byte(Core& k, uint16_t a, uint16_t v) {
    const Msp430Bus& bus = k.cpu->bus;
    if (bus.direct_write[a >> 8])
        bus.mem[a] = uint8_t(v);
    else
        hook_write(k, a, v, 1);
}

static CORE_INLINE uint16_t read_mem(Core& k, uint16_t a, int byte) { return byte ? read_byte(k, a) : read_word(k, a); }

static CORE_INLINE void write_mem(Core& k, uint16_t a, uint16_t v, int byte) {
    if (byte)
        write_byte(k, a, v);
    else
        write_word(k, a, v);
}

// ---- registers ---------------------------------------------------------------

static CORE_INLINE uint16_t reg(const Core& k, int n) {
    if (n > CG2 || n == SP) return k.cpu->r[n];
    if (n == PC) return k.pc;
    return n == SR ? k.sr : 0;   // R3 reads as 0
}

// After SR changed: CPUOFF set means the CPU stops at the end of this instruction.
static CORE_INLINE void sr_changed(Core& k) {
    if (k.sr & SR_CPUOFF) k.cpu->state = CPU_LOW_POWER;
}

// Register write of an instruction result: PC and SP hold no bit 0, R3 always
// reads as zero, a write to SR replaces the flags the instruction just set.
static CORE_INLINE void set_reg(Core& k, int n, uint16_t v) {
    if (n > CG2) {
        k.cpu->r[n] = v;
    } else if (n == PC) {
        k.pc = v & 0xFFFE;
    } else if (n == SP) {
        k.cpu->r[SP] = v & 0xFFFE;
    } else if (n == SR) {
        k.sr = v;
        sr_changed(k);
    }
}

static CORE_INLINE void push_word(Core& k, uint16_t v) {
    k.cpu->r[SP] = uint16_t(k.cpu->r[SP] - 2);
    write_word(k, k.cpu->r[SP], v);
}

static CORE_INLINE uint16_t pop_word(Core& k) {
    const uint16_t sp = k.cpu->r[SP];
    k.cpu->r[SP]      = uint16_t(sp + 2);
    return read_word(k, sp);
}

// ---- operands ------------------------------------------------------------------

// x(Rn): reads the index word at PC and steps over it. With Rn = PC the base is
// the index word's own address (symbolic mode), with Rn = SR it is 0 (absolute).
static CORE_INLINE uint16_t indexed_address(Core& k, int n) {
    const uint16_t base = n == SR ? 0 : reg(k, n);
    const uint16_t at   = k.pc;
    k.pc                = uint16_t(at + 2);
    return uint16_t(base + read_word(k, at));
}

// The constant generators: R3 in every source mode, R2 in @Rn and @Rn+ (R2 as
// Rn is SR, R2 as x(Rn) is absolute mode).
static CORE_INLINE bool is_constant(int as, int n) { return n == CG2 || (n == SR && as >= 2); }

// Their values; rows As, columns R2, R3. #-1 is 0xFF in a byte operation.
// clang-format off
constexpr uint16_t CONSTANT_GENERATOR[4][2] = {
    /* Rn    */ {0, 0},
    /* x(Rn) */ {0, 1},
    /* @Rn   */ {4, 2},
    /* @Rn+  */ {8, 0xFFFF},
};
// clang-format on

static CORE_INLINE uint16_t constant_value(int as, int n, int byte) {
    return uint16_t(CONSTANT_GENERATOR[as][n - SR] & mask_of(byte));
}

static CORE_INLINE uint16_t memory_operand(Core& k, Operand* o, OperandClass cls, uint16_t a, int byte) {
    *o = Operand{cls, AT_MEM, a};
    return read_mem(k, a, byte);
}

// Reads the operand of register `n` in source mode `as` (8 or 16 bits), with
// the constant generators of R2 and R3, and steps PC and autoincrement.
static CORE_INLINE uint16_t read_operand(Core& k, int n, int as, int byte, Operand* o) {
    if (is_constant(as, n)) {
        *o = Operand{CLS_REG, AT_CONST, 0};
        return constant_value(as, n, byte);
    }
    switch (as) {
    case 0:   // Rn
        *o = Operand{CLS_REG, AT_REG, 0};
        return byte ? (reg(k, n) & 0xFF) : reg(k, n);
    case 1:   // x(Rn), symbolic x(PC), &absolute (R2)
        return memory_operand(k, o, CLS_INDEXED, indexed_address(k, n), byte);
    case 2:   // @Rn
        return memory_operand(k, o, CLS_INDIRECT, reg(k, n), byte);
    default:   // @Rn+, #N (= @PC+)
        if (n == PC) {
            const uint16_t a = k.pc;
            k.pc             = uint16_t(a + 2);
            return memory_operand(k, o, CLS_IMMEDIATE, a, byte);
        }
        const uint16_t a = k.cpu->r[n];
        k.cpu->r[n]      = uint16_t(a + (byte && n != SP ? 1 : 2));   // SP stays even
        return memory_operand(k, o, CLS_AUTOINC, a, byte);
    }
}

// ---- flags ---------------------------------------------------------------------

static CORE_INLINE void set_flags(uint16_t& sr, uint16_t changed, uint16_t flags) {
    sr = uint16_t((sr & ~changed) | flags);
}

static CORE_INLINE uint16_t flags_nz(uint16_t res, int byte) {
    return uint16_t((res == 0 ? SR_Z : 0) | ((res & msb_of(byte)) ? SR_N : 0));
}

static CORE_INLINE uint16_t carry_in(uint16_t sr) { return sr & SR_C; }

// N and Z from the result, C = result not zero, V as given: the logical
// instructions and SXT.
static CORE_INLINE void logic_flags(uint16_t& sr, uint16_t res, int byte, bool v) {
    set_flags(sr, FLAGS_NZCV, uint16_t(flags_nz(res, byte) | (res ? SR_C : 0) | (v ? SR_V : 0)));
}

// dst + src + carry in 8 or 16 bits: C is the carry out of the top bit, V a
// signed overflow. Subtraction passes the inverted source (masked) and carry 1.
static CORE_INLINE uint16_t alu_add(uint16_t& sr, uint16_t dst, uint16_t src, unsigned carry, int byte) {
    const uint32_t sum = uint32_t(dst) + src + carry;
    const uint16_t res = uint16_t(sum & mask_of(byte));
    const bool     v   = (~(dst ^ src) & (dst ^ res) & msb_of(byte)) != 0;
    set_flags(sr, FLAGS_NZCV, uint16_t(flags_nz(res, byte) | (sum > mask_of(byte) ? SR_C : 0) | (v ? SR_V : 0)));
    return res;
}

static CORE_INLINE uint16_t alu_sub(uint16_t& sr, uint16_t dst, uint16_t src, unsigned carry, int byte) {
    return alu_add(sr, dst, uint16_t(~src & mask_of(byte)), carry, byte);
}

// Decimal dst + src + C digit by digit: a digit sum above 9 carries into the
// next digit. C is the carry out of the top digit; V is left as it was.
static CORE_INLINE uint16_t alu_dadd(uint16_t& sr, uint16_t dst, uint16_t src, int byte) {
    unsigned carry = carry_in(sr);
    uint16_t res   = 0;
    for (int shift = 0; shift < (byte ? 8 : 16); shift += 4) {
        unsigned digit = ((dst >> shift) & 0xF) + ((src >> shift) & 0xF) + carry;
        carry          = digit > 9;
        if (carry) digit += 6;
        res = uint16_t(res | (digit & 0xF) << shift);
    }
    set_flags(sr, FLAGS_NZC, uint16_t(flags_nz(res, byte) | (carry ? SR_C : 0)));
    return res;
}

// Rotate right through carry (RRC) or arithmetically (RRA): bit 0 into C.
static CORE_INLINE uint16_t alu_rotate(uint16_t& sr, uint16_t v, uint16_t top, int byte) {
    const uint16_t res = uint16_t(v >> 1 | top);
    set_flags(sr, FLAGS_NZCV, uint16_t(flags_nz(res, byte) | (v & 1 ? SR_C : 0)));
    return res;
}

// ---- the three instruction formats -------------------------------------------

static CORE_INLINE int fault(Core& k, uint16_t word, uint16_t at) {
    k.cpu->state      = CPU_FAULT;
    k.cpu->fault_pc   = at;
    k.cpu->fault_word = word;
    k.pc              = at;
    return 0;
}

// The double-operand operation on src and dst; false when the result is not
// stored (CMP, BIT).
template <int op>
static CORE_INLINE bool double_operation(uint16_t& sr, uint16_t src, uint16_t dst, int byte, uint16_t* res) {
    switch (op) {   // a constant: each instance keeps one case
    case OP_MOV:    // MOV: no flags
        *res = src;
        return true;
    case OP_ADD:   // ADD
        *res = alu_add(sr, dst, src, 0, byte);
        return true;
    case OP_ADDC:   // ADDC
        *res = alu_add(sr, dst, src, carry_in(sr), byte);
        return true;
    case OP_SUBC:   // SUBC: dst + ~src + C
        *res = alu_sub(sr, dst, src, carry_in(sr), byte);
        return true;
    case OP_SUB:   // SUB: dst + ~src + 1
        *res = alu_sub(sr, dst, src, 1, byte);
        return true;
    case OP_CMP:   // CMP: SUB without the store
        alu_sub(sr, dst, src, 1, byte);
        return false;
    case OP_DADD:   // DADD
        *res = alu_dadd(sr, dst, src, byte);
        return true;
    case OP_BIT:   // BIT: AND without the store
        logic_flags(sr, uint16_t(src & dst), byte, false);
        return false;
    case OP_BIC:   // BIC: no flags
        *res = uint16_t(dst & ~src);
        return true;
    case OP_BIS:   // BIS: no flags
        *res = uint16_t(dst | src);
        return true;
    case OP_XOR:   // XOR: V when both operands are negative
        *res = uint16_t(dst ^ src);
        logic_flags(sr, *res, byte, (src & dst & msb_of(byte)) != 0);
        return true;
    default:   // AND
        *res = uint16_t(dst & src);
        logic_flags(sr, *res, byte, false);
        return true;
    }
}

// Format I: oooo ssss a b ss dddd, one instance per opcode and width. The
// source is fully read (index word, autoincrement) before the destination
// address is formed. MOV does not read its destination.
template <int op, int byte>
static CORE_INLINE int exec_double(Core& k, uint16_t w) {
    const int      s = (w >> 8) & 0xF, as = (w >> 4) & 3, d = w & 0xF;
    Operand        src;
    const uint16_t sv  = read_operand(k, s, as, byte, &src);
    uint16_t       res = 0;
    if (!(w & 0x0080)) {   // Rm
        const uint16_t dv = byte ? (reg(k, d) & 0xFF) : reg(k, d);
        if (double_operation<op>(k.sr, sv, dv, byte, &res))
            set_reg(k, d, res);   // a byte result is already 8 bits: high byte 0
        return FORMAT1_CYCLES[src.cls][d == PC ? DST_PC : DST_REG];
    }
    const uint16_t addr = indexed_address(k, d);   // x(Rm), symbolic, &absolute
    const uint16_t dv   = op == OP_MOV ? 0 : read_mem(k, addr, byte);
    if (double_operation<op>(k.sr, sv, dv, byte, &res)) write_mem(k, addr, res, byte);
    return FORMAT1_CYCLES[src.cls][DST_MEM];
}

// Picks the instance for the opcode and the B/W bit.
static CORE_INLINE int dispatch_double(Core& k, uint16_t w) {
#define DOUBLE_CASES(op)                                                                                               \
    case op << 1: return exec_double<op, 0>(k, w);                                                                     \
    case op << 1 | 1: return exec_double<op, 1>(k, w);
    switch ((w >> 11 & 0x1E) | (w >> 6 & 1)) {
        DOUBLE_CASES(OP_MOV)
        DOUBLE_CASES(OP_ADD)
        DOUBLE_CASES(OP_ADDC)
        DOUBLE_CASES(OP_SUBC)
        DOUBLE_CASES(OP_SUB)
        DOUBLE_CASES(OP_CMP)
        DOUBLE_CASES(OP_DADD)
        DOUBLE_CASES(OP_BIT)
        DOUBLE_CASES(OP_BIC)
        DOUBLE_CASES(OP_BIS)
        DOUBLE_CASES(OP_XOR)
        DOUBLE_CASES(OP_AND)
    default: return 0;   // not reached: opcodes 0..3 are the other formats
    }
#undef DOUBLE_CASES
}

static CORE_INLINE bool single_defined(uint16_t w) {
    const int op = (w >> 7) & 7, byte = (w >> 6) & 1;
    if (w & 0x0C00) return false;   // 0x1400..0x1FFF
    if (op == OP_RETI) return w == 0x1300;
    if (byte && (op == OP_SWPB || op == OP_SXT || op == OP_CALL)) return false;
    return op != 7;
}

static CORE_INLINE void store_operand(Core& k, const Operand& o, int n, uint16_t v, int byte) {
    if (o.kind == AT_REG)
        set_reg(k, n, v);
    else if (o.kind == AT_MEM)
        write_mem(k, o.addr, v, byte);
    // a constant has nowhere to go: only the flags remain
}

// Format II: 0001 00oo o b ss rrrr. The rotates, SWPB and SXT write their
// result back to the operand; PUSH and CALL only read it.
static CORE_INLINE int exec_single(Core& k, uint16_t w, uint16_t at) {
    if (!single_defined(w)) return fault(k, w, at);
    const int op = (w >> 7) & 7, byte = (w >> 6) & 1, as = (w >> 4) & 3, n = w & 0xF;
    if (op == OP_RETI) {   // RETI: SR, then PC, from the stack
        k.sr = pop_word(k);
        k.pc = pop_word(k) & 0xFFFE;
        sr_changed(k);
        return RETI_CYCLES;
    }
    Operand        o;
    const uint16_t v = read_operand(k, n, as, byte, &o);
    uint16_t       res;
    switch (op) {
    case OP_RRC:   // RRC: C into the top bit
        res = alu_rotate(k.sr, v, carry_in(k.sr) ? msb_of(byte) : 0, byte);
        break;
    case OP_SWPB:   // SWPB: no flags
        res = uint16_t(v << 8 | v >> 8);
        break;
    case OP_RRA:   // RRA: the top bit stays
        res = alu_rotate(k.sr, v, uint16_t(v & msb_of(byte)), byte);
        break;
    case OP_SXT:   // SXT: bit 7 into bits 15..8
        res = (v & 0x80) ? uint16_t(v | 0xFF00) : uint16_t(v & 0x00FF);
        logic_flags(k.sr, res, 0, false);
        break;
    case OP_PUSH:   // PUSH: the operand as read, before SP moves
        k.cpu->r[SP] = uint16_t(k.cpu->r[SP] - 2);
        write_mem(k, k.cpu->r[SP], v, byte);
        return FORMAT2_CYCLES[o.cls][COL_PUSH];
    default:   // CALL
        push_word(k, k.pc);
        k.pc = v & 0xFFFE;
        return FORMAT2_CYCLES[o.cls][COL_CALL];
    }
    store_operand(k, o, n, res, byte);
    return FORMAT2_CYCLES[o.cls][COL_ALU];
}

// Jumps: 001c ccoo oooo oooo, a signed word offset from the next instruction.
static CORE_INLINE bool jump_taken(int cond, uint16_t sr) {
    const bool n = sr & SR_N, v = sr & SR_V;
    switch (cond) {
    case 0: return !(sr & SR_Z);   // JNE / JNZ
    case 1: return sr & SR_Z;      // JEQ / JZ
    case 2: return !(sr & SR_C);   // JNC / JLO
    case 3: return sr & SR_C;      // JC / JHS
    case 4: return n;              // JN
    case 5: return n == v;         // JGE
    case 6: return n != v;         // JL
    default: return true;          // JMP
    }
}

static CORE_INLINE uint16_t jump_offset(uint16_t w) { return uint16_t(2 * (((w & 0x3FF) ^ 0x200) - 0x200)); }

static CORE_INLINE int exec_jump(Core& k, uint16_t w) {
    if (jump_taken(w >> 10 & 7, k.sr)) k.pc = uint16_t(k.pc + jump_offset(w));
    return JUMP_CYCLES;
}

// Fetches and executes one instruction of any kind and counts it; returns its
// cycles, 0 on a fault. Kept out of line so that the run loop stays small.
static __attribute__((noinline)) int execute(Core& k) {
    const uint16_t at = k.pc;
    const uint16_t w  = read_word(k, at);
    k.pc              = uint16_t(at + 2);
    int n;
    if ((w & 0xE000) == 0x2000)
        n = exec_jump(k, w);
    else if (w >= 0x4000)
        n = dispatch_double(k, w);
    else if (w >= 0x1000)
        n = exec_single(k, w, at);
    else
        n = fault(k, w, at);   // 0x0000..0x0FFF: no core instruction
    if (n) {
        k.cycles += uint64_t(n);
        k.instructions++;
    }
    return n;
}

// ---- the run loop's fast path --------------------------------------------------
// Loops spend their time in jumps and in the register forms of the
// double-operand group (a register or constant source, R4..R15 as the
// destination). The run loop executes those on PC and SR held in host
// registers; a table over all first words tells which of them a word is.

enum : uint8_t {
    FAST_NONE     = 0,    // anything else: the general path
    FAST_JUMP     = 1,    // + condition (0..7)
    FAST_REGISTER = 9,    // + (opcode - 4) * 2 + B/W: Rn source (R1, R4..R15)
    FAST_CONSTANT = 33,   // + (opcode - 4) * 2 + B/W: constant generator source
};

static uint8_t fast_kind_of(uint16_t w) {
    if ((w & 0xE000) == 0x2000) return uint8_t(FAST_JUMP + (w >> 10 & 7));
    const int s = (w >> 8) & 0xF, as = (w >> 4) & 3, d = w & 0xF;
    if (w < 0x4000 || (w & 0x0080) || d <= CG2) return FAST_NONE;
    const int form = ((w >> 12) - 4) * 2 + (w >> 6 & 1);
    if (is_constant(as, s)) return uint8_t(FAST_CONSTANT + form);
    if (as == 0 && s != PC && s != SR) return uint8_t(FAST_REGISTER + form);
    return FAST_NONE;
}

namespace {
struct FastKinds {
    uint8_t of[0x10000];
};
}   // namespace

static const uint8_t* fast_kinds() {
    static const FastKinds* const table = [] {
        static FastKinds t;
        for (unsigned w = 0; w < 0x10000; w++) t.of[w] = fast_kind_of(uint16_t(w));
        return &t;
    }();
    return table->of;
}

// A register form, decoded and executed as exec_double would, on the run
// loop's SR.
template <int op, int byte, bool from_constant>
static CORE_INLINE void register_op(Msp430Cpu* c, uint16_t& sr, uint16_t w) {
    const int      s = (w >> 8) & 0xF, d = w & 0xF;
    const uint16_t sv = from_constant ? constant_value(w >> 4 & 3, s, byte) : (byte ? (c->r[s] & 0xFF) : c->r[s]);
    const uint16_t dv = byte ? (c->r[d] & 0xFF) : c->r[d];
    uint16_t       res;
    if (double_operation<op>(sr, sv, dv, byte, &res)) c->r[d] = res;
}

// One instruction on PC and SR held by the caller, when it is a jump or a
// register form fetched from a direct page; returns its cycles, or 0 (and
// changes nothing) for anything else.
static CORE_INLINE int fast_step(Msp430Cpu* c, const uint8_t* kinds, uint16_t& pc, uint16_t& sr) {
    const Msp430Bus& bus = c->bus;
    if (!bus.direct_read[pc >> 8]) return 0;
    const uint16_t w = load_le16(bus.mem + pc);
#define JUMP_CASE(cond)                                                                                                \
    case FAST_JUMP + cond:                                                                                             \
        pc = uint16_t(pc + 2);                                                                                         \
        if (jump_taken(cond, sr)) pc = uint16_t(pc + jump_offset(w));                                                  \
        return JUMP_CYCLES;
#define REGISTER_CASES(op)                                                                                             \
    case FAST_REGISTER + (op - 4) * 2:                                                                                 \
        pc = uint16_t(pc + 2);                                                                                         \
        register_op<op, 0, false>(c, sr, w);                                                                           \
        return 1;                                                                                                      \
    case FAST_REGISTER + (op - 4) * 2 + 1:                                                                             \
        pc = uint16_t(pc + 2);                                                                                         \
        register_op<op, 1, false>(c, sr, w);                                                                           \
        return 1;                                                                                                      \
    case FAST_CONSTANT + (op - 4) * 2:                                                                                 \
        pc = uint16_t(pc + 2);                                                                                         \
        register_op<op, 0, true>(c, sr, w);                                                                            \
        return 1;                                                                                                      \
    case FAST_CONSTANT + (op - 4) * 2 + 1:                                                                             \
        pc = uint16_t(pc + 2);                                                                                         \
        register_op<op, 1, true>(c, sr, w);                                                                            \
        return 1;
    switch (kinds[w]) {
        JUMP_CASE(0)
        JUMP_CASE(1)
        JUMP_CASE(2) JUMP_CASE(3) JUMP_CASE(4) JUMP_CASE(5) JUMP_CASE(6) JUMP_CASE(7) REGISTER_CASES(OP_MOV)
            REGISTER_CASES(OP_ADD) REGISTER_CASES(OP_ADDC) REGISTER_CASES(OP_SUBC) REGISTER_CASES(OP_SUB)
                REGISTER_CASES(OP_CMP) REGISTER_CASES(OP_DADD) REGISTER_CASES(OP_BIT) REGISTER_CASES(OP_BIC)
                    REGISTER_CASES(OP_BIS) REGISTER_CASES(OP_XOR) REGISTER_CASES(OP_AND) default : return 0;
    }
#undef JUMP_CASE
#undef REGISTER_CASES
}

// ---- the API -------------------------------------------------------------------

void cpu_reset(Msp430Cpu* cpu) {
    for (uint16_t& r : cpu->r) r = 0;
    cpu->state        = CPU_EXECUTING;
    cpu->fault_pc     = 0;
    cpu->fault_word   = 0;
    cpu->cycles       = 0;
    cpu->instructions = 0;
    if (bus_ready(cpu)) {
        Core k = load_core(cpu);
        k.pc   = read_word(k, 0xFFFE) & 0xFFFE;
        store_core(k);
    }
}

int cpu_step(Msp430Cpu* cpu) {
    if (cpu->state != CPU_EXECUTING || !bus_ready(cpu)) return 0;
    Core      k = load_core(cpu);
    const int n = execute(k);
    store_core(k);
    return n;
}

// PC, SR and the counters live in locals here, so that the loop keeps them in
// host registers; the fast path never changes the state, so only the general
// path ends the loop early.
uint64_t cpu_run(Msp430Cpu* cpu, uint64_t budget) {
    if (cpu->state != CPU_EXECUTING || !bus_ready(cpu)) return 0;
    const Core     entry = load_core(cpu);
    uint16_t       pc = entry.pc, sr = entry.sr;
    uint64_t       cycles = entry.cycles, count = entry.instructions;
    const uint64_t start = cycles;
    const uint64_t end   = budget > UINT64_MAX - start ? UINT64_MAX : start + budget;
    const uint8_t* kinds = fast_kinds();
    while (cycles < end) {
        const int n = fast_step(cpu, kinds, pc, sr);
        if (n) {
            cycles += uint64_t(n);
            count++;
            continue;
        }
        Core k{cpu, pc, sr, cycles, count};
        execute(k);
        pc = k.pc, sr = k.sr, cycles = k.cycles, count = k.instructions;
        if (cpu->state != CPU_EXECUTING) break;
    }
    Core k{cpu, pc, sr, cycles, count};
    store_core(k);
    return cycles > start ? cycles - start : 0;
}

int cpu_interrupt(Msp430Cpu* cpu, uint16_t vector) {
    if (cpu->state == CPU_FAULT || !bus_ready(cpu)) return 0;
    Core k = load_core(cpu);
    push_word(k, k.pc);
    push_word(k, k.sr);
    k.sr &= SR_SCG0;
    k.pc = read_word(k, vector) & 0xFFFE;
    k.cycles += INTERRUPT_CYCLES;
    store_core(k);
    cpu->state = CPU_EXECUTING;
    return INTERRUPT_CYCLES;
}

void cpu_wake(Msp430Cpu* cpu) {
    if (cpu->state == CPU_FAULT) return;
    cpu->r[SR] &= uint16_t(~SR_CPUOFF);
    cpu->state = CPU_EXECUTING;
}

uint16_t cpu_get_reg(const Msp430Cpu* cpu, int n) { return (n >= 0 && n < 16) ? cpu->r[n] : 0; }

void cpu_set_reg(Msp430Cpu* cpu, int n, uint16_t v) {
    if (n < 0 || n > 15 || n == CG2) return;
    cpu->r[n] = n <= SP ? (v & 0xFFFE) : v;
    if (n == PC && cpu->state == CPU_FAULT) cpu->state = CPU_EXECUTING;   // a new PC leaves the fault behind
    if ((n == PC || n == SR) && cpu->state != CPU_FAULT)
        cpu->state = (cpu->r[SR] & SR_CPUOFF) ? CPU_LOW_POWER : CPU_EXECUTING;
}
