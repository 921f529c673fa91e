// Tests of the MSP430 instruction set core on a flat 64 KiB test bus: one instruction
// per table row (registers, flags, memory and cycles before and after) for the
// three instruction formats, decimal and binary arithmetic against reference
// arithmetic, undefined encodings, and small programs: the PSA funclet, a
// CALL/RET/PUSH/POP loop, low power with an interrupt.
#include "isa/msp430_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Checks the CPU core by predicting the state after execution and comparing it with what the core
// leaves in Machine, whose memory, page maps and Msp430Cpu live in one object. Table rows go
// through run_table to run_step_case, which builds a new Machine for each of the four ways to
// execute a row. The arithmetic tests instead reuse one Machine through run_on, and the program
// tests drive cpu_step, cpu_run and cpu_interrupt themselves. Setup order matters: memory is
// loaded first, then PC and the registers are set, because the reset in the Machine constructor
// sees only zeroed memory.
constexpr uint16_t C = SR_C, Z = SR_Z, N = SR_N, V = SR_V;
// Used as a starting SR. A row that then leaves R2 out of its "after" list proves that the
// instruction keeps all four flags, and a row that lists {2, 0} proves that it clears them.
constexpr uint16_t ALL_FLAGS = C | Z | N | V;
// The expected PC values and symbolic operands in the tables are worked out from this address. A
// one-word instruction ends at 0xC002, and the index word 0x5FFE stored at 0xC002 addresses 0xC002
// + 0x5FFE = 0x12000, which wraps to 0x2000. Moving CODE means recomputing those rows.
constexpr uint16_t CODE      = 0xC000;   // every table row runs from here

// A flat 64 KiB memory. With `direct` every page is read and written by the
// core itself; without, every access goes through the hooks, which also check
// that word accesses arrive at even addresses.
struct Machine {
    // Zeroed on construction, so words that a test does not load read as 0. The array makes the
    // object larger than 64 KiB, and the tests create it with make_unique rather than as a local
    // variable.
    uint8_t   mem[0x10000] = {};
    // One entry per 256-byte page, indexed by the high byte of the address: entry 0x01 covers
    // 0x0100 to 0x01FF. Nonzero lets the core access mem itself, zero sends the access to the
    // hook.
    uint8_t   direct_read[256];
    uint8_t   direct_write[256];
    Msp430Cpu cpu{};
    // Counted only in the hooks. It stays 0 on a machine whose pages are all direct, so checking
    // it says something only for the hook runs.
    int       odd_word_accesses = 0;

    explicit Machine(bool direct) {
        // The bool converts to 0 or 1, and memset puts that value in each entry, so the whole
        // address space is either direct or hooked. A test that wants a mix changes single entries
        // afterwards.
        std::memset(direct_read, direct, sizeof direct_read);
        std::memset(direct_write, direct, sizeof direct_write);
        cpu.bus = {mem, direct_read, direct_write, this, hook_read, hook_write};
        // The bus has to be connected first, because reset fetches PC from the vector at 0xFFFE.
        // Memory is still zero at this point, so PC starts at 0 and each test sets its own PC or
        // resets again after loading.
        cpu_reset(&cpu);
    }
    // cpu.bus points into this very object (mem, the page maps and the context pointer), so a copy
    // would go on using the memory of the original. Declaring this also keeps the compiler from
    // supplying a move.
    Machine(const Machine&) = delete;

    // A byte read comes back with a zero high byte. A word read is little-endian and takes its
    // high byte from the next address, wrapping from 0xFFFF to 0x0000 so that it stays inside the
    // array. An odd word address is counted but still served.
    static uint16_t hook_read(void* ctx, uint16_t a, int byte) {
        auto* m = static_cast<Machine*>(ctx);
        if (byte) return m->mem[a];
        if (a & 1) m->odd_word_accesses++;
        return uint16_t(m->mem[a] | m->mem[(a + 1) & 0xFFFF] << 8);
    }
    // The low byte goes to the address itself and, for a word, the high byte to the next one:
    // 0xBEEF at 0x2000 stores 0xEF at 0x2000 and 0xBE at 0x2001. A byte write ignores the upper
    // half of v and leaves the neighbouring byte alone.
    static void hook_write(void* ctx, uint16_t a, uint16_t v, int byte) {
        auto* m   = static_cast<Machine*>(ctx);
        m->mem[a] = uint8_t(v);
        if (!byte) {
            if (a & 1) m->odd_word_accesses++;
            m->mem[(a + 1) & 0xFFFF] = uint8_t(v >> 8);
        }
    }

    // Writes the array directly, past the page maps and hooks, so test setup never adds to
    // odd_word_accesses. The second index does not wrap, so the address must be at most 0xFFFE.
    void poke(uint16_t a, uint16_t w) {
        mem[a]     = uint8_t(w);
        mem[a + 1] = uint8_t(w >> 8);
    }
    // Like poke, it needs an address of at most 0xFFFE and does not go through the bus, so looking
    // at memory has no effect on the machine.
    uint16_t peek(uint16_t a) const { return uint16_t(mem[a] | mem[a + 1] << 8); }
    // Places the words one after another, two bytes apart. The address wraps to 0 after 0xFFFE,
    // and an empty list writes nothing, which the PSA test without data words relies on.
    void     load(uint16_t a, const std::vector<uint16_t>& words) {
            for (uint16_t w : words) {
                poke(a, w);
                a = uint16_t(a + 2);
        }
    }
    // Goes through cpu_set_reg rather than writing r[0], because setting PC that way also takes a
    // faulted CPU back to executing.
    void start(uint16_t pc) { cpu_set_reg(&cpu, 0, pc); }
};

// How a row is executed: cpu_step always takes the general decoder, cpu_run
// takes the fast path for jumps and register forms on direct pages.
enum Way { STEP_DIRECT, STEP_HOOKS, RUN_DIRECT, RUN_HOOKS };
// Indexed by the Way value, so the order must match the enumerators.
const char* const WAY_NAME[] = {"cpu_step, direct pages", "cpu_step, hooks", "cpu_run, direct pages", "cpu_run, hooks"};

// n is the register number from 0 to 15, where 0 is PC, 1 is SP and 2 is SR. In a row the value is
// the complete register content, not a mask of bits that change.
struct Reg {
    int      n;
    uint16_t v;
};
// Both bytes are written and compared, so the effect of a byte instruction is given as the full
// word around it. Writing 0xAB to 0x2001 over 0xBEEF is listed as {0x2000, 0xABEF}.
struct Word {
    uint16_t addr;
    uint16_t v;
};

// One instruction at CODE. Registers and words not named in the "after" lists
// must stay as they were; PC must end after the code unless named.
struct StepCase {
    const char*           what;
    std::vector<uint16_t> code;
    std::vector<Reg>      regs;         // before; R2 is SR
    std::vector<Word>     mem;          // before
    // Leaving a register out is itself a check. A row that starts with SR at 0 and does not list
    // R2 fails if the instruction sets a flag.
    std::vector<Reg>      regs_after;   // the registers that change
    std::vector<Word>     mem_after;    // the words that change
    // One figure for all four ways of running the row: the general decoder, the fast path, direct
    // pages and hooks must charge the same.
    int                   cycles;
};

// Builds the machine, copies its state as the expectation, applies the "after" lists to that copy,
// runs one instruction and compares everything. Working from a full copy is what catches side
// effects that a row does not mention.
void run_step_case(const StepCase& k, Way way) {
    SCOPED_TRACE(std::string(k.what) + " (" + WAY_NAME[way] + ")");
    auto m = std::make_unique<Machine>(way == STEP_DIRECT || way == RUN_DIRECT);
    m->load(CODE, k.code);
    for (const Word& w : k.mem) m->poke(w.addr, w.v);
    m->cpu.r[0] = CODE;
    // Stored straight into the register array, without the adjustments cpu_set_reg makes. A row
    // can therefore put 0x7777 in R3, which cpu_set_reg would drop, to show that reading R3 still
    // gives 0.
    for (const Reg& r : k.regs) m->cpu.r[r.n] = r.v;

    uint16_t want_reg[16];
    std::memcpy(want_reg, m->cpu.r, sizeof want_reg);
    // The default is the address after the last code word: 0xC002 for one word, 0xC006 for three.
    // The loop below must come later, so that a jump, call or return can replace this with its own
    // target.
    want_reg[0] = uint16_t(CODE + 2 * k.code.size());
    for (const Reg& r : k.regs_after) want_reg[r.n] = r.v;
    auto want_mem = std::make_unique<uint8_t[]>(0x10000);
    // Copied after the code and data are loaded, so both are part of the expectation and a stray
    // write into the instruction itself is also noticed.
    std::memcpy(want_mem.get(), m->mem, 0x10000);
    for (const Word& w : k.mem_after) {
        want_mem[w.addr]     = uint8_t(w.v);
        want_mem[w.addr + 1] = uint8_t(w.v >> 8);
    }

    // With a budget of 1, cpu_run still completes the instruction it has begun and returns its
    // full cost. A 6-cycle memory-to-memory MOV returns 6, so the result can be compared directly
    // with that of cpu_step.
    const uint64_t spent =
        (way == STEP_DIRECT || way == STEP_HOOKS) ? uint64_t(cpu_step(&m->cpu)) : cpu_run(&m->cpu, 1);
    EXPECT_EQ(spent, uint64_t(k.cycles));
    // The running counter started at 0 in the reset, so after one instruction it must equal the
    // returned cost. Checking both catches a path that reports cycles without adding them, or the
    // reverse.
    EXPECT_EQ(m->cpu.cycles, uint64_t(k.cycles));
    EXPECT_EQ(m->cpu.instructions, 1u);
    // Holds for every row, so an instruction that sets CPUOFF or an undefined encoding cannot be a
    // table row; the fault and low-power tests cover those.
    EXPECT_EQ(m->cpu.state, CPU_EXECUTING);
    for (int i = 0; i < 16; i++) EXPECT_EQ(m->cpu.r[i], want_reg[i]) << "R" << i;
    // Stops at the first differing byte, so that one wild write does not flood the log. The index
    // is an int because a uint16_t would wrap to 0 before reaching 0x10000.
    for (int a = 0; a < 0x10000; a++)
        if (m->mem[a] != want_mem[a]) {
            ADD_FAILURE() << "memory byte 0x" << std::hex << a << " is 0x" << int(m->mem[a]) << ", expected 0x"
                          << int(want_mem[a]);
            break;
        }
    EXPECT_EQ(m->odd_word_accesses, 0);
}

// Each pair of row and way gets its own Machine, so rows cannot affect one another and can be
// added or reordered freely.
void run_table(const std::vector<StepCase>& table) {
    for (const StepCase& k : table)
        for (Way way : {STEP_DIRECT, STEP_HOOKS, RUN_DIRECT, RUN_HOOKS}) run_step_case(k, way);
}

// ---- double-operand instructions ---------------------------------------------------
// Data lives at 0x2000, the stack at 0x3000; R5 is the source, R6 the destination.

TEST(SimCpuDoubleOperand, MovCoversEveryAddressingModeAndItsCycles) {
    // The code word holds opcode, source register, destination mode, byte bit, source mode and
    // destination register. 0x4576 is opcode 4, source 5, byte form, source mode 3 and destination
    // 6, thus mov.b @r5+,r6. Two orders matter here: @r5+ steps R5 before the destination address
    // is formed, so mov @r5+,0(r5) writes to 0x2002, and a byte read through SP still steps by 2
    // to keep SP even. Writing PC adds a cycle for the register, @sp+ and immediate sources, but
    // not for @r5 or 2(r5).
    run_table({
        // what                                 code                      before                                  mem before                        after                        mem after             cycles
        {"mov r5,r6 keeps the flags", {0x4506}, {{5, 0x1234}, {2, ALL_FLAGS}}, {}, {{6, 0x1234}}, {}, 1},
        {"mov.b r5,r6 clears the high byte", {0x4546}, {{5, 0x1234}, {6, 0xFFFF}}, {}, {{6, 0x0034}}, {}, 1},
        {"mov @r5,r6", {0x4526}, {{5, 0x2000}}, {{0x2000, 0xBEEF}}, {{6, 0xBEEF}}, {}, 2},
        {"mov @r5,r6 odd address: even word", {0x4526}, {{5, 0x2001}}, {{0x2000, 0xBEEF}}, {{6, 0xBEEF}}, {}, 2},
        {"mov.b @r5,r6 odd byte", {0x4566}, {{5, 0x2001}}, {{0x2000, 0xBEEF}}, {{6, 0x00BE}}, {}, 2},
        {"mov @r5+,r6", {0x4536}, {{5, 0x2000}}, {{0x2000, 0xBEEF}}, {{5, 0x2002}, {6, 0xBEEF}}, {}, 2},
        {"mov.b @r5+,r6 steps by one", {0x4576}, {{5, 0x2001}}, {{0x2000, 0xBEEF}}, {{5, 0x2002}, {6, 0x00BE}}, {}, 2},
        {"mov.b @sp+,r6 steps SP by two",
         {0x4176},
         {{1, 0x2000}},
         {{0x2000, 0xBEEF}},
         {{1, 0x2002}, {6, 0x00EF}},
         {},
         2},
        {"mov #imm,r6", {0x4036, 0x1234}, {}, {}, {{6, 0x1234}}, {}, 2},
        {"mov.b #imm,r6", {0x4076, 0x1234}, {}, {}, {{6, 0x0034}}, {}, 2},
        {"mov @pc,r6 reads without stepping", {0x4026, 0x1234}, {}, {}, {{6, 0x1234}, {0, 0xC002}}, {}, 2},
        {"mov 4(r5),r6", {0x4516, 0x0004}, {{5, 0x2000}}, {{0x2004, 0x5555}}, {{6, 0x5555}}, {}, 3},
        {"mov -2(r5),r6", {0x4516, 0xFFFE}, {{5, 0x2002}}, {{0x2000, 0xBEEF}}, {{6, 0xBEEF}}, {}, 3},
        {"mov sym,r6 (from the index word)", {0x4016, 0x5FFE}, {}, {{0x2000, 0xBEEF}}, {{6, 0xBEEF}}, {}, 3},
        {"mov &abs,r6", {0x4216, 0x2000}, {}, {{0x2000, 0xBEEF}}, {{6, 0xBEEF}}, {}, 3},
        {"mov r5,2(r6)", {0x4586, 0x0002}, {{5, 0x1234}, {6, 0x2000}}, {}, {}, {{0x2002, 0x1234}}, 4},
        {"mov r5,sym", {0x4580, 0x5FFE}, {{5, 0x1234}}, {}, {}, {{0x2000, 0x1234}}, 4},
        {"mov r5,&abs", {0x4582, 0x2000}, {{5, 0x1234}}, {}, {}, {{0x2000, 0x1234}}, 4},
        {"mov.b r5,&odd writes one byte",
         {0x45C2, 0x2001},
         {{5, 0x12AB}},
         {{0x2000, 0xBEEF}},
         {},
         {{0x2000, 0xABEF}},
         4},
        {"mov #-1,&abs (constant source)", {0x43B2, 0x2000}, {}, {}, {}, {{0x2000, 0xFFFF}}, 4},
        {"mov #imm,&abs", {0x40B2, 0xA5FF, 0x2000}, {}, {}, {}, {{0x2000, 0xA5FF}}, 5},
        {"mov.b #imm,&odd", {0x40F2, 0x0012, 0x2001}, {}, {{0x2000, 0xBEEF}}, {}, {{0x2000, 0x12EF}}, 5},
        {"mov @r5,2(r6)", {0x45A6, 0x0002}, {{5, 0x2000}, {6, 0x2010}}, {{0x2000, 0xBEEF}}, {}, {{0x2012, 0xBEEF}}, 5},
        {"mov @r5+,0(r5) uses the new r5",
         {0x45B5, 0x0000},
         {{5, 0x2000}},
         {{0x2000, 0xBEEF}},
         {{5, 0x2002}},
         {{0x2002, 0xBEEF}},
         5},
        {"mov 2(r5),4(r6)",
         {0x4596, 0x0002, 0x0004},
         {{5, 0x2000}, {6, 0x2010}},
         {{0x2002, 0x7777}},
         {},
         {{0x2014, 0x7777}},
         6},
        {"mov &abs,&abs", {0x4292, 0x2000, 0x2010}, {}, {{0x2000, 0xBEEF}}, {}, {{0x2010, 0xBEEF}}, 6},
        {"mov pc,r6 reads the next address", {0x4006}, {}, {}, {{6, 0xC002}}, {}, 1},
        {"mov r5,sp keeps SP even", {0x4501}, {{5, 0x3001}}, {}, {{1, 0x3000}}, {}, 1},
        {"mov r5,r3 is dropped", {0x4503}, {{5, 0x1234}}, {}, {}, {}, 1},
        {"br r5 keeps PC even", {0x4500}, {{5, 0xD001}}, {}, {{0, 0xD000}}, {}, 2},
        {"br @r5", {0x4520}, {{5, 0x2000}}, {{0x2000, 0xD000}}, {{0, 0xD000}}, {}, 2},
        {"ret (mov @sp+,pc)", {0x4130}, {{1, 0x2FFE}}, {{0x2FFE, 0xD000}}, {{0, 0xD000}, {1, 0x3000}}, {}, 3},
        {"br #imm", {0x4030, 0xD000}, {}, {}, {{0, 0xD000}}, {}, 3},
        {"br 2(r5)", {0x4510, 0x0002}, {{5, 0x2000}}, {{0x2002, 0xD000}}, {{0, 0xD000}}, {}, 3},
    });
}

// The source mode selects the constant. R3 gives 0, 1, 2 and -1 for modes 0 to 3, and R2 gives 4
// and 8 for modes 2 and 3. No extra word is fetched, so PC ends at 0xC002 after 1 cycle, where mov
// #imm,r6 takes two words and 2 cycles.
TEST(SimCpuDoubleOperand, ConstantGeneratorsGiveTheirValuesInOneWord) {
    // R2 in mode 0 is the real status register, unlike modes 2 and 3. In the last row R3 holds
    // 0x7777 beforehand and must still hold it afterwards, while the value read from it is 0.
    run_table({
        {"mov #0,r6 (r3)", {0x4306}, {{6, 0x5555}}, {}, {{6, 0x0000}}, {}, 1},
        {"mov #1,r6 (r3)", {0x4316}, {}, {}, {{6, 0x0001}}, {}, 1},
        {"mov #2,r6 (r3)", {0x4326}, {}, {}, {{6, 0x0002}}, {}, 1},
        {"mov #-1,r6 (r3)", {0x4336}, {}, {}, {{6, 0xFFFF}}, {}, 1},
        {"mov #4,r6 (r2)", {0x4226}, {}, {}, {{6, 0x0004}}, {}, 1},
        {"mov #8,r6 (r2)", {0x4236}, {}, {}, {{6, 0x0008}}, {}, 1},
        {"mov.b #-1,r6 is 0xFF", {0x4376}, {{6, 0x1234}}, {}, {{6, 0x00FF}}, {}, 1},
        {"mov sr,r6 reads SR", {0x4206}, {{2, 0x0105}}, {}, {{6, 0x0105}}, {}, 1},
        {"mov r3,r6 reads 0", {0x4306}, {{6, 0x1234}, {3, 0x7777}}, {}, {{6, 0x0000}}, {}, 1},
    });
}

// Subtraction is done as dst + ~src + 1, which explains the meaning of C: 5 - 3 is 5 + 0xFFFC + 1
// = 0x10002 and carries, while 3 - 5 is 3 + 0xFFFA + 1 = 0xFFFE and does not. CMP follows the same
// rule but leaves the destination alone.
TEST(SimCpuDoubleOperand, ArithmeticSetsCarryZeroNegativeAndOverflow) {
    // Two rows write a special register. add r5,pc uses the already advanced PC, so 0xC002 +
    // 0x0010 gives 0xC012, and N is set from bit 15. add #8,sr stores 0x0005 + 8 = 0x000D, and
    // that value must stand: applying the flags of the addition afterwards would clear C and N
    // again.
    run_table({
        // ADD
        {"add 1+1 clears every flag",
         {0x5506},
         {{5, 0x0001}, {6, 0x0001}, {2, ALL_FLAGS}},
         {},
         {{6, 0x0002}, {2, 0}},
         {},
         1},
        {"add 0xFFFF+1 carries to zero", {0x5506}, {{5, 0x0001}, {6, 0xFFFF}}, {}, {{6, 0x0000}, {2, Z | C}}, {}, 1},
        {"add 0x7FFF+1 overflows", {0x5506}, {{5, 0x0001}, {6, 0x7FFF}}, {}, {{6, 0x8000}, {2, N | V}}, {}, 1},
        {"add 0x8000+0x8000", {0x5506}, {{5, 0x8000}, {6, 0x8000}}, {}, {{6, 0x0000}, {2, Z | C | V}}, {}, 1},
        {"add 0xFFFF+0xFFFF", {0x5506}, {{5, 0xFFFF}, {6, 0xFFFF}}, {}, {{6, 0xFFFE}, {2, N | C}}, {}, 1},
        {"add.b works on the low bytes", {0x5546}, {{5, 0xAB01}, {6, 0x127F}}, {}, {{6, 0x0080}, {2, N | V}}, {}, 1},
        {"add.b 0xFF+1 carries", {0x5546}, {{5, 0x0001}, {6, 0x00FF}}, {}, {{6, 0x0000}, {2, Z | C}}, {}, 1},
        {"inc r6 (add #1)", {0x5316}, {{6, 0x0041}}, {}, {{6, 0x0042}}, {}, 1},
        {"add r5,0(r6)",
         {0x5586, 0x0000},
         {{5, 0x0010}, {6, 0x2000}},
         {{0x2000, 0x7FF0}},
         {{2, N | V}},
         {{0x2000, 0x8000}},
         4},
        {"add.b #1,&odd", {0x53D2, 0x2001}, {}, {{0x2000, 0xFFEF}}, {{2, Z | C}}, {{0x2000, 0x00EF}}, 4},
        {"add r5,pc jumps and sets flags", {0x5500}, {{5, 0x0010}}, {}, {{0, 0xC012}, {2, N}}, {}, 2},
        {"add #8,sr: the result wins", {0x5232}, {{2, 0x0005}}, {}, {{2, 0x000D}}, {}, 1},
        // ADDC
        {"addc 1+1+C", {0x6506}, {{5, 0x0001}, {6, 0x0001}, {2, C}}, {}, {{6, 0x0003}, {2, 0}}, {}, 1},
        {"addc 0xFFFF+0+C", {0x6506}, {{5, 0x0000}, {6, 0xFFFF}, {2, C}}, {}, {{6, 0x0000}, {2, Z | C}}, {}, 1},
        {"addc 0x7FFF+0 without C", {0x6506}, {{5, 0x0000}, {6, 0x7FFF}}, {}, {{6, 0x7FFF}}, {}, 1},
        {"addc 0x7FFF+0+C overflows",
         {0x6506},
         {{5, 0x0000}, {6, 0x7FFF}, {2, C}},
         {},
         {{6, 0x8000}, {2, N | V}},
         {},
         1},
        {"addc.b 0xFF+0+C", {0x6546}, {{5, 0x0000}, {6, 0x12FF}, {2, C}}, {}, {{6, 0x0000}, {2, Z | C}}, {}, 1},
        // SUB: C means no borrow
        {"sub 5-3", {0x8506}, {{5, 3}, {6, 5}}, {}, {{6, 0x0002}, {2, C}}, {}, 1},
        {"sub 3-5 borrows", {0x8506}, {{5, 5}, {6, 3}}, {}, {{6, 0xFFFE}, {2, N}}, {}, 1},
        {"sub 5-5", {0x8506}, {{5, 5}, {6, 5}}, {}, {{6, 0x0000}, {2, Z | C}}, {}, 1},
        {"sub 0x8000-1 overflows", {0x8506}, {{5, 0x0001}, {6, 0x8000}}, {}, {{6, 0x7FFF}, {2, V | C}}, {}, 1},
        {"sub 0x7FFF-0xFFFF overflows", {0x8506}, {{5, 0xFFFF}, {6, 0x7FFF}}, {}, {{6, 0x8000}, {2, N | V}}, {}, 1},
        {"sub.b 0x00-1", {0x8546}, {{5, 0x0001}, {6, 0x1200}}, {}, {{6, 0x00FF}, {2, N}}, {}, 1},
        {"sub.b 0x80-1 overflows", {0x8546}, {{5, 0x0001}, {6, 0x0080}}, {}, {{6, 0x007F}, {2, V | C}}, {}, 1},
        {"dec r15 (sub #1) to zero", {0x831F}, {{15, 0x0001}}, {}, {{15, 0x0000}, {2, Z | C}}, {}, 1},
        // SUBC: dst + ~src + C
        {"subc 5-3 with C", {0x7506}, {{5, 3}, {6, 5}, {2, C}}, {}, {{6, 0x0002}, {2, C}}, {}, 1},
        {"subc 5-3 without C", {0x7506}, {{5, 3}, {6, 5}}, {}, {{6, 0x0001}, {2, C}}, {}, 1},
        {"subc 0-0 without C", {0x7506}, {{5, 0}, {6, 0}}, {}, {{6, 0xFFFF}, {2, N}}, {}, 1},
        // CMP stores nothing
        {"cmp equal", {0x9506}, {{5, 5}, {6, 5}}, {}, {{2, Z | C}}, {}, 1},
        {"cmp lower", {0x9506}, {{5, 5}, {6, 3}}, {}, {{2, N}}, {}, 1},
        {"cmp 0x8000 with 1 overflows", {0x9506}, {{5, 1}, {6, 0x8000}}, {}, {{2, V | C}}, {}, 1},
        {"cmp.b low bytes only", {0x9546}, {{5, 0x0080}, {6, 0x1280}}, {}, {{2, Z | C}}, {}, 1},
        {"tst r6 (cmp #0) of a negative", {0x9306}, {{6, 0x8000}}, {}, {{2, N | C}}, {}, 1},
        {"cmp #imm,&abs", {0x90B2, 0x1234, 0x2000}, {}, {{0x2000, 0x1234}}, {{2, Z | C}}, {}, 5},
    });
}

// Each digit is added with the carry of the digit below. For 1234 + 5678, 4 + 8 gives 2 carry 1, 3
// + 7 + 1 gives 1 carry 1, 2 + 6 + 1 gives 9 and 1 + 5 gives 6, so 0x6912. Unlike ADD, DADD always
// adds the incoming C. A digit of 0xA counts as ten, so 0x000A + 0 becomes 0x0010.
TEST(SimCpuDoubleOperand, DaddAddsDecimalDigits) {
    run_table({
        {"dadd 99+1", {0xA506}, {{5, 0x0001}, {6, 0x0099}}, {}, {{6, 0x0100}}, {}, 1},
        {"dadd 9999+1 carries", {0xA506}, {{5, 0x0001}, {6, 0x9999}}, {}, {{6, 0x0000}, {2, Z | C}}, {}, 1},
        {"dadd 1234+5678", {0xA506}, {{5, 0x5678}, {6, 0x1234}}, {}, {{6, 0x6912}}, {}, 1},
        {"dadd adds the carry", {0xA506}, {{5, 0x0000}, {6, 0x0000}, {2, C}}, {}, {{6, 0x0001}, {2, 0}}, {}, 1},
        {"dadd 5000+4000 is negative", {0xA506}, {{5, 0x4000}, {6, 0x5000}}, {}, {{6, 0x9000}, {2, N}}, {}, 1},
        {"dadd leaves V", {0xA506}, {{5, 0x0001}, {6, 0x0001}, {2, V}}, {}, {{6, 0x0002}}, {}, 1},
        {"dadd of a non-decimal digit", {0xA506}, {{5, 0x0000}, {6, 0x000A}}, {}, {{6, 0x0010}}, {}, 1},
        {"dadd.b 99+1 carries", {0xA546}, {{5, 0x0001}, {6, 0x1299}}, {}, {{6, 0x0000}, {2, Z | C}}, {}, 1},
        {"dadd.b 45+45 is negative", {0xA546}, {{5, 0x0045}, {6, 0x0045}}, {}, {{6, 0x0090}, {2, N}}, {}, 1},
    });
}

// BIT, AND and XOR set C to the opposite of Z, so C here means "result not zero" rather than a
// carry. BIC and BIS leave the flags alone, which is why eint and dint can change GIE and keep C.
TEST(SimCpuDoubleOperand, LogicalInstructionsSetFlagsAsDefined) {
    // The first row starts with C, N and V set and expects only Z, so it shows three flags being
    // cleared as well as one being set. Byte forms with a register destination also clear the high
    // byte, even for BIC, which otherwise only removes chosen bits: 0x12FF without bit 0 becomes
    // 0x00FE.
    run_table({
        // BIT: C = not Z, V = 0, nothing stored
        {"bit none set", {0xB506}, {{5, 0x00F0}, {6, 0x0F00}, {2, C | N | V}}, {}, {{2, Z}}, {}, 1},
        {"bit top bit", {0xB506}, {{5, 0x8001}, {6, 0x8000}}, {}, {{2, N | C}}, {}, 1},
        {"bit low bit", {0xB506}, {{5, 0x0003}, {6, 0x0001}}, {}, {{2, C}}, {}, 1},
        {"bit.b bit 7 is negative", {0xB546}, {{5, 0x0080}, {6, 0x1080}}, {}, {{2, N | C}}, {}, 1},
        {"bit #0x8000,r15", {0xB03F, 0x8000}, {{15, 0x8001}}, {}, {{2, N | C}}, {}, 2},
        // BIC, BIS: no flags
        {"bic", {0xC506}, {{5, 0x00FF}, {6, 0x1234}, {2, ALL_FLAGS}}, {}, {{6, 0x1200}}, {}, 1},
        {"bic.b clears the high byte", {0xC546}, {{5, 0x0001}, {6, 0x12FF}}, {}, {{6, 0x00FE}}, {}, 1},
        {"bis", {0xD506}, {{5, 0x000F}, {6, 0x1230}, {2, ALL_FLAGS}}, {}, {{6, 0x123F}}, {}, 1},
        {"eint (bis #8,sr)", {0xD232}, {{2, C}}, {}, {{2, C | SR_GIE}}, {}, 1},
        {"dint (bic #8,sr)", {0xC232}, {{2, C | SR_GIE}}, {}, {{2, C}}, {}, 1},
        {"bis.b #1,&odd", {0xD3D2, 0x2001}, {}, {{0x2000, 0x00EF}}, {}, {{0x2000, 0x01EF}}, 4},
        // XOR: V when both operands are negative
        {"xor two negatives", {0xE506}, {{5, 0x8001}, {6, 0x8000}}, {}, {{6, 0x0001}, {2, V | C}}, {}, 1},
        {"xor equal", {0xE506}, {{5, 0x1234}, {6, 0x1234}}, {}, {{6, 0x0000}, {2, Z}}, {}, 1},
        {"xor one negative", {0xE506}, {{5, 0x8000}, {6, 0x0001}}, {}, {{6, 0x8001}, {2, N | C}}, {}, 1},
        {"xor.b two negative bytes", {0xE546}, {{5, 0x0080}, {6, 0x12FF}}, {}, {{6, 0x007F}, {2, V | C}}, {}, 1},
        {"inv r6 (xor #-1)", {0xE336}, {{6, 0x00FF}}, {}, {{6, 0xFF00}, {2, N | C}}, {}, 1},
        // AND: V = 0
        {"and top bit", {0xF506}, {{5, 0x8001}, {6, 0x8000}, {2, V}}, {}, {{6, 0x8000}, {2, N | C}}, {}, 1},
        {"and to zero", {0xF506}, {{5, 0x00F0}, {6, 0x0F00}}, {}, {{6, 0x0000}, {2, Z}}, {}, 1},
        {"and.b clears the high byte", {0xF546}, {{5, 0xFF0F}, {6, 0x12F0}}, {}, {{6, 0x0000}, {2, Z}}, {}, 1},
    });
}

// ---- single-operand instructions ---------------------------------------------------

TEST(SimCpuSingleOperand, RotatesSwapAndSignExtendInEveryMode) {
    // Memory forms read, change and write back the same place. With @r5+ the result goes to the
    // address before the step, so 0x2000 receives 0x0002 while R5 ends at 0x2002. RRC brings the
    // old C in at the top and puts bit 0 into the new C: 0x0002 with C set becomes 0x8001 with C
    // clear. rra #8 works on a generated constant, so there is nowhere to store the result and
    // only the flags show it ran.
    run_table({
        {"rrc r5 takes C into bit 15", {0x1005}, {{5, 0x0002}, {2, C}}, {}, {{5, 0x8001}, {2, N}}, {}, 1},
        {"rrc r5 puts bit 0 into C", {0x1005}, {{5, 0x0001}, {2, V}}, {}, {{5, 0x0000}, {2, Z | C}}, {}, 1},
        {"rrc.b r5", {0x1045}, {{5, 0x1281}}, {}, {{5, 0x0040}, {2, C}}, {}, 1},
        {"rrc.b r5 takes C into bit 7", {0x1045}, {{5, 0x1200}, {2, C}}, {}, {{5, 0x0080}, {2, N}}, {}, 1},
        {"rrc @r5", {0x1025}, {{5, 0x2000}}, {{0x2000, 0x0004}}, {}, {{0x2000, 0x0002}}, 3},
        {"rrc @r5+", {0x1035}, {{5, 0x2000}}, {{0x2000, 0x0004}}, {{5, 0x2002}}, {{0x2000, 0x0002}}, 3},
        {"rrc.b @r5+ steps by one", {0x1075}, {{5, 0x2001}}, {{0x2000, 0x02EF}}, {{5, 0x2002}}, {{0x2000, 0x01EF}}, 3},
        {"rrc 2(r5)", {0x1015, 0x0002}, {{5, 0x2000}}, {{0x2002, 0x0004}}, {}, {{0x2002, 0x0002}}, 4},
        {"rrc &abs", {0x1012, 0x2000}, {}, {{0x2000, 0x0004}}, {}, {{0x2000, 0x0002}}, 4},
        {"rrc sym", {0x1010, 0x5FFE}, {}, {{0x2000, 0x0004}}, {}, {{0x2000, 0x0002}}, 4},
        {"swpb r5 keeps the flags", {0x1085}, {{5, 0x1234}, {2, ALL_FLAGS}}, {}, {{5, 0x3412}}, {}, 1},
        {"swpb @r5", {0x10A5}, {{5, 0x2000}}, {{0x2000, 0x1234}}, {}, {{0x2000, 0x3412}}, 3},
        {"rra r5 keeps the sign", {0x1105}, {{5, 0x8001}}, {}, {{5, 0xC000}, {2, N | C}}, {}, 1},
        {"rra r5 clears V", {0x1105}, {{5, 0x0004}, {2, V}}, {}, {{5, 0x0002}, {2, 0}}, {}, 1},
        {"rra.b r5", {0x1145}, {{5, 0x1280}}, {}, {{5, 0x00C0}, {2, N}}, {}, 1},
        {"rra 2(r5)", {0x1115, 0x0002}, {{5, 0x2000}}, {{0x2002, 0x8000}}, {{2, N}}, {{0x2002, 0xC000}}, 4},
        {"rra #8 sets only the flags", {0x1132}, {{2, ALL_FLAGS}}, {}, {{2, 0}}, {}, 1},
        {"sxt r5 of a negative byte", {0x1185}, {{5, 0x1280}}, {}, {{5, 0xFF80}, {2, N | C}}, {}, 1},
        {"sxt r5 of a positive byte", {0x1185}, {{5, 0xFF7F}}, {}, {{5, 0x007F}, {2, C}}, {}, 1},
        {"sxt r5 to zero", {0x1185}, {{5, 0xFF00}, {2, V}}, {}, {{5, 0x0000}, {2, Z}}, {}, 1},
        {"sxt &abs", {0x1192, 0x2000}, {}, {{0x2000, 0x0080}}, {{2, N | C}}, {{0x2000, 0xFF80}}, 4},
    });
}

// SP drops by 2 before the write, even for push.b, which then changes only the low byte: 0xFFFF
// becomes 0xFF34. The operand is read before SP moves, so push sp stores 0x3000. CALL saves the
// address after all its words, 0xC002 for call r5 but 0xC004 for call #imm.
TEST(SimCpuSingleOperand, PushCallAndRetiUseTheStack) {
    // Starting SP for nearly all rows, so the first pushed word lands at 0x2FFE. RETI sets its own
    // SP of 0x2FFC, because it needs two words on the stack: SR at the lower address and PC above
    // it.
    const Reg sp = {1, 0x3000};
    run_table({
        {"push r5", {0x1205}, {sp, {5, 0x1234}}, {}, {{1, 0x2FFE}}, {{0x2FFE, 0x1234}}, 3},
        {"push.b r5 writes one byte",
         {0x1245},
         {sp, {5, 0x1234}},
         {{0x2FFE, 0xFFFF}},
         {{1, 0x2FFE}},
         {{0x2FFE, 0xFF34}},
         3},
        {"push #imm", {0x1230, 0xBEEF}, {sp}, {}, {{1, 0x2FFE}}, {{0x2FFE, 0xBEEF}}, 4},
        {"push @r5", {0x1225}, {sp, {5, 0x2000}}, {{0x2000, 0xBEEF}}, {{1, 0x2FFE}}, {{0x2FFE, 0xBEEF}}, 4},
        {"push @r5+",
         {0x1235},
         {sp, {5, 0x2000}},
         {{0x2000, 0xBEEF}},
         {{1, 0x2FFE}, {5, 0x2002}},
         {{0x2FFE, 0xBEEF}},
         5},
        {"push 2(r5)", {0x1215, 0x0002}, {sp, {5, 0x2000}}, {{0x2002, 0x7777}}, {{1, 0x2FFE}}, {{0x2FFE, 0x7777}}, 5},
        {"push &abs", {0x1212, 0x2000}, {sp}, {{0x2000, 0xBEEF}}, {{1, 0x2FFE}}, {{0x2FFE, 0xBEEF}}, 5},
        {"push sp pushes the old SP", {0x1201}, {sp}, {}, {{1, 0x2FFE}}, {{0x2FFE, 0x3000}}, 3},
        {"push #4 (constant generator)", {0x1222}, {sp}, {}, {{1, 0x2FFE}}, {{0x2FFE, 0x0004}}, 3},
        {"call r5", {0x1285}, {sp, {5, 0xD000}}, {}, {{0, 0xD000}, {1, 0x2FFE}}, {{0x2FFE, 0xC002}}, 4},
        {"call r5 keeps PC even", {0x1285}, {sp, {5, 0xD001}}, {}, {{0, 0xD000}, {1, 0x2FFE}}, {{0x2FFE, 0xC002}}, 4},
        {"call #imm", {0x12B0, 0xD000}, {sp}, {}, {{0, 0xD000}, {1, 0x2FFE}}, {{0x2FFE, 0xC004}}, 5},
        {"call @r5",
         {0x12A5},
         {sp, {5, 0x2000}},
         {{0x2000, 0xD000}},
         {{0, 0xD000}, {1, 0x2FFE}},
         {{0x2FFE, 0xC002}},
         4},
        {"call @r5+",
         {0x12B5},
         {sp, {5, 0x2000}},
         {{0x2000, 0xD000}},
         {{0, 0xD000}, {1, 0x2FFE}, {5, 0x2002}},
         {{0x2FFE, 0xC002}},
         5},
        {"call 2(r5)",
         {0x1295, 0x0002},
         {sp, {5, 0x2000}},
         {{0x2002, 0xD000}},
         {{0, 0xD000}, {1, 0x2FFE}},
         {{0x2FFE, 0xC004}},
         5},
        {"call &abs", {0x1292, 0x2000}, {sp}, {{0x2000, 0xD000}}, {{0, 0xD000}, {1, 0x2FFE}}, {{0x2FFE, 0xC004}}, 5},
        {"reti pops SR, then PC",
         {0x1300},
         {{1, 0x2FFC}},
         {{0x2FFC, 0x0105}, {0x2FFE, 0xD000}},
         {{0, 0xD000}, {1, 0x3000}, {2, 0x0105}},
         {},
         5},
    });
}

// ---- jumps -------------------------------------------------------------------------

TEST(SimCpuJumps, EachConditionJumpsOrFallsThroughInTwoCycles) {
    // The offset is a signed count of words from the address after the jump: 0xC002 + 2 * 5 =
    // 0xC00C. The extreme rows follow the same sum, 0xC002 - 1024 = 0xBC02 and 0xC002 + 1022 =
    // 0xC400, and offset -1 makes a jump to itself.
    const uint16_t taken = 0xC00C, not_taken = 0xC002;   // offset +5 words
    // Several rows set all the flags except the tested one, so a decoder that looked at the wrong
    // bit would fail. JGE and JL depend on whether N equals V, and therefore each gets all four
    // combinations of the two. The cost is 2 cycles whether or not the jump is taken.
    run_table({
        {"jne with Z clear", {0x2005}, {{2, 0}}, {}, {{0, taken}}, {}, 2},
        {"jne with Z set", {0x2005}, {{2, Z}}, {}, {{0, not_taken}}, {}, 2},
        {"jeq with Z set", {0x2405}, {{2, Z}}, {}, {{0, taken}}, {}, 2},
        {"jeq with Z clear", {0x2405}, {{2, C | N | V}}, {}, {{0, not_taken}}, {}, 2},
        {"jnc with C clear", {0x2805}, {{2, Z | N | V}}, {}, {{0, taken}}, {}, 2},
        {"jnc with C set", {0x2805}, {{2, C}}, {}, {{0, not_taken}}, {}, 2},
        {"jc with C set", {0x2C05}, {{2, C}}, {}, {{0, taken}}, {}, 2},
        {"jc with C clear", {0x2C05}, {{2, 0}}, {}, {{0, not_taken}}, {}, 2},
        {"jn with N set", {0x3005}, {{2, N}}, {}, {{0, taken}}, {}, 2},
        {"jn with N clear", {0x3005}, {{2, C | Z | V}}, {}, {{0, not_taken}}, {}, 2},
        {"jge N=0 V=0", {0x3405}, {{2, 0}}, {}, {{0, taken}}, {}, 2},
        {"jge N=1 V=1", {0x3405}, {{2, N | V}}, {}, {{0, taken}}, {}, 2},
        {"jge N=1 V=0", {0x3405}, {{2, N}}, {}, {{0, not_taken}}, {}, 2},
        {"jge N=0 V=1", {0x3405}, {{2, V}}, {}, {{0, not_taken}}, {}, 2},
        {"jl N=1 V=0", {0x3805}, {{2, N}}, {}, {{0, taken}}, {}, 2},
        {"jl N=0 V=1", {0x3805}, {{2, V}}, {}, {{0, taken}}, {}, 2},
        {"jl N=0 V=0", {0x3805}, {{2, 0}}, {}, {{0, not_taken}}, {}, 2},
        {"jl N=1 V=1", {0x3805}, {{2, N | V}}, {}, {{0, not_taken}}, {}, 2},
        {"jmp", {0x3C05}, {{2, ALL_FLAGS}}, {}, {{0, taken}}, {}, 2},
        {"jmp $ (0x3FFF)", {0x3FFF}, {}, {}, {{0, 0xC000}}, {}, 2},
        {"jmp -512 words", {0x3E00}, {}, {}, {{0, 0xBC02}}, {}, 2},
        {"jmp +511 words", {0x3DFF}, {}, {}, {{0, 0xC400}}, {}, 2},
    });
}

// ---- arithmetic against reference arithmetic ----------------------------------------

// Runs `word` once on r5 (source) and r6 (destination) with the given SR, by
// cpu_step (general decoder) or cpu_run (fast path); returns r6 and SR.
struct Result {
    uint16_t r6, sr;
};
// Puts one word at CODE, so it serves only one-word instructions between R5 and R6. The Machine is
// reused between calls: the cycle and instruction counters keep growing, and only the registers
// set here start from known values.
Result run_on(Machine& m, uint16_t word, uint16_t src, uint16_t dst, uint16_t sr, bool fast) {
    m.poke(CODE, word);
    // PC has to be set again for each call because the previous instruction moved it on. SR is
    // written as given; the callers pass either 0 or C, so the machine stays in the executing
    // state.
    m.cpu.r[0] = CODE, m.cpu.r[5] = src, m.cpu.r[6] = dst, m.cpu.r[2] = sr;
    // A budget of 1 makes cpu_run stop after one instruction, the same amount of work as a single
    // cpu_step.
    if (fast)
        cpu_run(&m.cpu, 1);
    else
        cpu_step(&m.cpu);
    return {m.cpu.r[6], m.cpu.r[2]};
}

// Reads the digits from the top down, so 0x6912 goes through 6, 69 and 691 to 6912.
int bcd_value(unsigned v, int digits) {
    int n = 0;
    for (int i = digits - 1; i >= 0; i--) n = n * 10 + int((v >> (4 * i)) & 0xF);
    return n;
}

// The inverse of bcd_value: it takes the lowest decimal digit first and places each four bits
// higher, so 42 becomes 0x42. Digits beyond the given count are dropped.
unsigned bcd_of(int n, int digits) {
    unsigned v = 0;
    for (int i = 0; i < digits; i++, n /= 10) v |= unsigned(n % 10) << (4 * i);
    return v;
}

// Byte operands are tried completely, 100 * 100 * 2 cases for each decoder path. Word operands
// would be too many, so they are sampled.
TEST(SimCpuArithmetic, DaddOfDecimalOperandsIsDecimalAddition) {
    auto m = std::make_unique<Machine>(true);
    for (bool fast : {false, true})
        for (int a = 0; a < 100; a++)
            for (int b = 0; b < 100; b++)
                for (int carry = 0; carry < 2; carry++) {
                    const int      sum   = a + b + carry;
                    const uint16_t want  = uint16_t(bcd_of(sum % 100, 2));
                    // The destination starts with 0x55 in its high byte. As the expected result is
                    // only a byte value, this also checks that dadd.b ignores the high byte on
                    // input and clears it on output.
                    const Result   got   = run_on(*m, 0xA546, uint16_t(bcd_of(b, 2)), uint16_t(0x5500 | bcd_of(a, 2)),
                                                  uint16_t(carry ? C : 0), fast);
                    // N is bit 7 of the packed digits, so it is set for results from 80 to 99: 45
                    // + 45 gives 0x90. V is expected to stay 0, because SR starts with at most C
                    // set.
                    const uint16_t flags = uint16_t((sum >= 100 ? C : 0) | (want == 0 ? Z : 0) | (want & 0x80 ? N : 0));
                    ASSERT_EQ(got.r6, want) << a << " + " << b << " + " << carry;
                    ASSERT_EQ(got.sr, flags) << a << " + " << b << " + " << carry;
                }
    // The seed is fixed, so each run draws the same numbers and a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; i++) {
        const int    a = int(rng() % 10000), b = int(rng() % 10000), carry = int(rng() % 2);
        const int    sum = a + b + carry;
        const Result got =
            run_on(*m, 0xA506, uint16_t(bcd_of(b, 4)), uint16_t(bcd_of(a, 4)), uint16_t(carry ? C : 0), false);
        // The result is turned back into a number rather than compared as digits. Of the flags,
        // only C is checked for words; Z and N for words are covered by the table rows.
        ASSERT_EQ(bcd_value(got.r6, 4), sum % 10000) << a << " + " << b << " + " << carry;
        ASSERT_EQ(got.sr & C, sum >= 10000 ? C : 0) << a << " + " << b << " + " << carry;
    }
}

// The flags of ADD, ADDC, SUB, SUBC and CMP from signed and unsigned integer
// arithmetic: every byte pair and carry, and random words.
TEST(SimCpuArithmetic, BinaryFlagsMatchIntegerArithmetic) {
    struct Op {
        const char* name;
        // Word encoding with R5 as source and R6 as destination; the check adds 0x0040, the byte
        // bit, to get the byte form.
        uint16_t    word_form;   // r5 -> r6
        // uses_carry is false for SUB and CMP although they involve a carry, because theirs is
        // fixed at 1. stores is false for CMP alone, which must leave R6 as it was.
        bool        subtract, uses_carry, stores;
    };
    // clang-format off
    const Op ops[] = {
        {"add", 0x5506, false, false, true}, {"addc", 0x6506, false, true, true}, {"sub", 0x8506, true, false, true},
        {"subc", 0x7506, true, true, true},  {"cmp", 0x9506, true, false, false},
    };
    // clang-format on
    auto check = [](const Op& op, Machine& m, int bits, unsigned a, unsigned b, int carry, bool fast) {
        // For 8 bits mask is 0xFF and top is 0x80; for 16 bits they are 0xFFFF and 0x8000.
        const unsigned mask = (1u << bits) - 1, top = 1u << (bits - 1);
        // Flipping the top bit and subtracting its weight sign-extends the value: 0xFF becomes
        // 0x7F - 0x80 = -1, and 0x7F becomes 0xFF - 0x80 = 127.
        const int      sa = int(a ^ top) - int(top), sb = int(b ^ top) - int(top);   // signed values
        // The carry that really enters the sum. For subtraction 1 means that nothing extra is
        // taken off, so SUB and CMP use 1 regardless of the C that run_on puts into SR.
        const int      c = op.uses_carry ? carry : (op.subtract ? 1 : 0);
        long           unsigned_result, signed_result;
        bool           carry_out;
        if (op.subtract) {   // dst - src - (1 - c)
            // Kept in a signed long on purpose, since the sign is the borrow: 3 - 5 gives -2, so
            // carry_out is false. Masking turns -2 into 0xFE for a byte afterwards.
            unsigned_result = long(a) - long(b) - (1 - c);
            signed_result   = long(sa) - sb - (1 - c);
            carry_out       = unsigned_result >= 0;
        } else {
            unsigned_result = long(a) + long(b) + c;
            signed_result   = long(sa) + sb + c;
            carry_out       = unsigned_result > long(mask);
        }
        const unsigned res   = unsigned(unsigned_result) & mask;
        // V means that the exact signed result does not fit, for a byte outside -128 to 127. 0x7F
        // + 1 gives 128 and sets it, while 0xFF + 1 is -1 + 1 = 0 and does not, although it
        // carries.
        const bool     ovf   = signed_result < -long(top) || signed_result > long(top) - 1;
        const uint16_t flags = uint16_t((carry_out ? C : 0) | (res == 0 ? Z : 0) | (res & top ? N : 0) | (ovf ? V : 0));
        const uint16_t word  = uint16_t(op.word_form | (bits == 8 ? 0x0040 : 0));
        const Result   got   = run_on(m, word, uint16_t(b), uint16_t(a), uint16_t(carry ? C : 0), fast);
        const uint16_t want  = op.stores ? uint16_t(res) : uint16_t(a);
        // EXPECT rather than ASSERT, because a GoogleTest ASSERT cannot be used in a function that
        // returns a value. The result returned below tells the caller to stop at the first
        // mismatch.
        EXPECT_EQ(got.r6, want) << op.name << " " << a << ", " << b << ", C=" << carry;
        EXPECT_EQ(got.sr, flags) << op.name << " " << a << ", " << b << ", C=" << carry;
        return got.r6 == want && got.sr == flags;
    };
    auto         m = std::make_unique<Machine>(true);
    std::mt19937 rng(11);
    for (const Op& op : ops)
        for (bool fast : {false, true}) {
            // 256 * 256 * 2 = 131072 cases for each operation and decoder path, which covers byte
            // arithmetic completely.
            for (unsigned a = 0; a < 256; a++)
                for (unsigned b = 0; b < 256; b++)
                    for (int carry = 0; carry < 2; carry++)
                        if (!check(op, *m, 8, a, b, carry, fast)) return;
            for (int i = 0; i < 5000; i++)
                if (!check(op, *m, 16, rng() & 0xFFFF, rng() & 0xFFFF, int(rng() & 1), fast)) return;
        }
}

// ---- the fast path against the general decoder ---------------------------------------

// Random memory run as code three ways: by cpu_run with budgets of a few
// instructions (its fast path), and instruction by instruction by cpu_step on
// direct pages (the general decoder) and through the hooks. After every run
// the three must agree. A fault or low power is left by a wake-up and a new
// PC on all three alike.
TEST(SimCpuDecoders, FastPathAndGeneralDecoderAgreeOnRandomCode) {
    // A fixed seed drives memory, registers, budgets and restart addresses, so the round number in
    // a failure message is enough to find the same point again.
    std::mt19937 rng(99);
    auto         run    = std::make_unique<Machine>(true);
    auto         step   = std::make_unique<Machine>(true);
    auto         hooked = std::make_unique<Machine>(false);
    Machine*     all[]  = {run.get(), step.get(), hooked.get()};
    // Filled once and then copied, so that all three machines begin with identical memory. Drawing
    // numbers separately for each would make them differ from the start.
    for (int a = 0; a < 0x10000; a++) run->mem[a] = uint8_t(rng());
    for (Machine* m : all) {
        std::memcpy(m->mem, run->mem, sizeof m->mem);
        // Must follow the copy, because reset loads PC from the vector in memory; done earlier, it
        // would have started from zeroed memory.
        cpu_reset(&m->cpu);
    }
    // R0 to R3 are left as the reset set them, and the rest get one common random value each.
    for (int i = 4; i < 16; i++) {
        const uint16_t v = uint16_t(rng());
        for (Machine* m : all) m->cpu.r[i] = v;
    }
    for (int n = 0; n < 50000; n++) {
        // Budgets of 1 to 12 cycles make cpu_run stop at many different points of an instruction
        // sequence, including after an overshoot. Nothing is reset between rounds, so stores made
        // by the random code can change the code that runs later.
        cpu_run(&run->cpu, 1 + rng() % 12);
        for (Machine* m : {step.get(), hooked.get()}) {
            while (m->cpu.cycles < run->cpu.cycles && m->cpu.state == CPU_EXECUTING) cpu_step(&m->cpu);
            // The loop above ends as soon as the cycles match, which is just before the undefined
            // word because that word costs nothing. One more step makes this machine meet the
            // fault too; without it the state comparison would fail.
            if (run->cpu.state == CPU_FAULT) cpu_step(&m->cpu);   // the faulting word spends no cycles
            ASSERT_EQ(0, std::memcmp(m->cpu.r, run->cpu.r, sizeof run->cpu.r)) << "run " << n;
            ASSERT_EQ(m->cpu.state, run->cpu.state) << "run " << n;
            // Equality also catches a single instruction that costs more here than in cpu_run,
            // since the loop would then pass the target.
            ASSERT_EQ(m->cpu.cycles, run->cpu.cycles) << "run " << n;
            ASSERT_EQ(m->cpu.instructions, run->cpu.instructions) << "run " << n;
            // Comparing 64 KiB in each round would dominate the running time, so memory is checked
            // in every 1024th round and once more at the end. Registers and counters are compared
            // each time.
            if (n % 1024 == 0) { ASSERT_EQ(0, std::memcmp(m->mem, run->mem, sizeof run->mem)) << "run " << n; }
        }
        if (run->cpu.state != CPU_EXECUTING) {
            // Drawn once, outside the loop over the machines, so all three continue at the same
            // address. Without a restart the remaining rounds would execute nothing.
            const uint16_t pc = uint16_t(rng());
            for (Machine* m : all) {
                // Both calls are needed: waking ends low power but has no effect on a fault, and
                // the new PC ends the fault.
                cpu_wake(&m->cpu);
                cpu_set_reg(&m->cpu, 0, pc);
            }
        }
    }
    // Guards against a test that passes while doing little, for example by stopping at a fault in
    // almost every round. It asks for more than two instructions per round on average.
    EXPECT_GT(run->cpu.instructions, 100000u);
    EXPECT_EQ(0, std::memcmp(step->mem, run->mem, sizeof run->mem));
    EXPECT_EQ(0, std::memcmp(hooked->mem, run->mem, sizeof run->mem));
    EXPECT_EQ(hooked->odd_word_accesses, 0);
}

// ---- undefined encodings -------------------------------------------------------------

TEST(SimCpuFaults, UndefinedEncodingsStopTheCpuWithoutChangingIt) {
    // clang-format off
    const uint16_t undefined[] = {
        0x0000, 0x0FFF,           // below the single-operand group
        0x1380, 0x13FF,           // single-operand opcode 7
        0x1301, 0x1340,           // RETI with operand bits, RETI.B
        0x10C5, 0x11C5, 0x12C5,   // SWPB.B, SXT.B, CALL.B
        0x1400, 0x1FFF,           // above the single-operand group
    };
    // clang-format on
    for (uint16_t w : undefined)
        for (bool run : {false, true}) {
            SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << w << (run ? " by cpu_run" : " by cpu_step"));
            auto m = std::make_unique<Machine>(true);
            // The second word is a valid mov #1,r6. If the core skipped the undefined word instead
            // of stopping, R6 would become 1, which the last check of the loop would show.
            m->load(CODE, {w, 0x4316});
            m->start(CODE);
            m->cpu.r[5]          = 0x1234;
            const uint64_t spent = run ? cpu_run(&m->cpu, 100) : uint64_t(cpu_step(&m->cpu));
            // Even with a budget of 100, cpu_run must return 0 rather than keep counting, so a
            // caller that loops until a budget is used up has to look at the state as well.
            EXPECT_EQ(spent, 0u);
            EXPECT_EQ(m->cpu.state, CPU_FAULT);
            EXPECT_EQ(m->cpu.fault_pc, CODE);
            EXPECT_EQ(m->cpu.fault_word, w);
            // PC stays on the undefined word instead of moving past it, so the CPU does not resume
            // by itself at the next instruction.
            EXPECT_EQ(m->cpu.r[0], CODE);
            EXPECT_EQ(m->cpu.r[5], 0x1234);
            EXPECT_EQ(m->cpu.cycles, 0u);
            EXPECT_EQ(m->cpu.instructions, 0u);
            EXPECT_EQ(cpu_step(&m->cpu), 0);   // stays stopped
            EXPECT_EQ(cpu_run(&m->cpu, 100), 0u);
            EXPECT_EQ(m->cpu.r[6], 0);
        }
}

TEST(SimCpuFaults, RunEndsAtAFaultAfterTheInstructionsBeforeIt) {
    auto m = std::make_unique<Machine>(true);
    m->load(CODE, {0x4315, 0x5315, 0x0000});   // mov #1,r5; inc r5; (undefined)
    m->start(CODE);
    // The two valid instructions cost 1 cycle each and are kept; the fault takes nothing from the
    // remaining budget of 1000.
    EXPECT_EQ(cpu_run(&m->cpu, 1000), 2u);
    EXPECT_EQ(m->cpu.state, CPU_FAULT);
    EXPECT_EQ(m->cpu.fault_pc, CODE + 4);
    EXPECT_EQ(m->cpu.r[0], CODE + 4);
    EXPECT_EQ(m->cpu.r[5], 2);
    EXPECT_EQ(m->cpu.instructions, 2u);
}

TEST(SimCpuFaults, ANewPcOrAResetLeavesTheFault) {
    auto m = std::make_unique<Machine>(true);
    m->load(CODE, {0x0000, 0x4316});   // (undefined); mov #1,r6
    // The reset vector points past the undefined word, so the reset at the end of the test lands
    // on the valid instruction.
    m->poke(0xFFFE, CODE + 2);
    m->start(CODE);
    EXPECT_EQ(cpu_step(&m->cpu), 0);
    ASSERT_EQ(m->cpu.state, CPU_FAULT);
    // Returns 0 cycles, where an accepted interrupt returns 6. Neither an interrupt nor a wake-up
    // ends a fault.
    EXPECT_EQ(cpu_interrupt(&m->cpu, 0xFFFE), 0);   // no effect on a faulted CPU
    cpu_wake(&m->cpu);
    EXPECT_EQ(m->cpu.state, CPU_FAULT);

    cpu_set_reg(&m->cpu, 0, CODE + 2);
    EXPECT_EQ(m->cpu.state, CPU_EXECUTING);
    EXPECT_EQ(cpu_step(&m->cpu), 1);
    EXPECT_EQ(m->cpu.r[6], 1);

    m->start(CODE);
    cpu_step(&m->cpu);
    ASSERT_EQ(m->cpu.state, CPU_FAULT);
    // Reset clears the registers and counters but not memory, so the program and the vector are
    // still in place and R6 loses the 1 from the earlier step.
    cpu_reset(&m->cpu);
    EXPECT_EQ(m->cpu.state, CPU_EXECUTING);
    EXPECT_EQ(m->cpu.r[0], CODE + 2);   // from the reset vector
    EXPECT_EQ(m->cpu.r[6], 0);
    EXPECT_EQ(m->cpu.cycles, 0u);
}

// ---- programs ------------------------------------------------------------------------

// The PSA funclet image as the debug library downloads it: a header of six
// words (load address, entry, halt, polynomial, address, count; offsets of the
// first three relative to the load address), then code ending in 0x3FFF.
const std::vector<uint16_t> PSA_IMAGE = {
    0x0000, 0x000C, 0x0038, 0x0000, 0x0000, 0x0000, 0x401C, 0xFFFA, 0x401D, 0xFFF8,
    0x401F, 0xFFF2, 0x832F, 0x930D, 0x240D, 0xB03F, 0x8000, 0x2405, 0xE01F, 0xFFE0,
    0x5F0F, 0xD31F, 0x3C01, 0x5F0F, 0x831D, 0xEC2F, 0x532C, 0x3FF1, 0x3FFF,
};
// Added to the first three header words when the image is loaded: entry 0x000C becomes 0x100C and
// halt 0x0038 becomes 0x1038.
constexpr uint16_t RAM = 0x1000;

// The host's signature: start at the address minus 2; per word, shift left
// (feeding back the polynomial when the top bit is set), then XOR the word.
uint16_t psa_reference(uint16_t addr, const std::vector<uint16_t>& words) {
    // The start value wraps in 16 bits. For 0x8000 it is 0x7FFE, which is also the complete
    // signature when there are no words.
    uint16_t psa = uint16_t(addr - 2);
    for (uint16_t w : words) {
        // The bit shifted out is lost in the conversion to 16 bits. For 0x8000, the XOR gives
        // 0x8805, the shift leaves 0x100A and the final OR makes 0x100B. The test for the top bit
        // has to come before the shift, which removes that bit.
        if (psa & 0x8000)
            psa = uint16_t(((psa ^ 0x0805) << 1) | 1);
        else
            psa = uint16_t(psa << 1);
        psa ^= w;
    }
    return psa;
}

// Loads the funclet at RAM with its header filled in and the data at `addr`,
// runs it to its halt; returns R15, or fails.
uint16_t run_psa(Machine& m, uint16_t addr, const std::vector<uint16_t>& words, bool stepwise) {
    // Works on a copy, so the relocation below starts from the original offsets in each call and
    // is not added twice.
    std::vector<uint16_t> image = PSA_IMAGE;
    image[0]                    = uint16_t(image[0] + RAM);
    image[1]                    = uint16_t(image[1] + RAM);
    image[2]                    = uint16_t(image[2] + RAM);
    // Has to be the same constant as in psa_reference, otherwise the two signatures cannot agree.
    image[3]                    = 0x0805;
    image[4]                    = addr;
    // The header field is 16 bits wide, so more than 65535 words would be cut off. The data must
    // also stay clear of the image at RAM, because it is loaded afterwards and would overwrite it.
    image[5]                    = uint16_t(words.size());
    m.load(RAM, image);
    m.load(addr, words);
    // Clears flags and low-power bits left in SR. It comes before PC is set, so the funclet starts
    // with a known status.
    cpu_set_reg(&m.cpu, 2, 0);
    cpu_set_reg(&m.cpu, 0, image[1]);
    const uint16_t halt  = image[2];
    // Bounds the loop, which executes at most one instruction per turn, so a funclet that never
    // reaches its halt ends the test with a failure instead of hanging. The extra 100 covers the
    // setup when there are few or no words.
    const uint64_t limit = 30 * words.size() + 100;
    for (uint64_t i = 0; i < limit && m.cpu.r[0] != halt && m.cpu.state == CPU_EXECUTING; i++)
        stepwise ? void(cpu_step(&m.cpu)) : void(cpu_run(&m.cpu, 1));
    // A missed halt is reported here, but R15 is still returned, so the caller's comparison may
    // fail as well.
    EXPECT_EQ(m.cpu.r[0], halt);
    EXPECT_EQ(m.cpu.state, CPU_EXECUTING);
    return m.cpu.r[15];
}

TEST(SimCpuPrograms, PsaFuncletComputesTheHostSignature) {
    std::mt19937          rng(2024);
    std::vector<uint16_t> random_words(300), ramp(256);
    for (uint16_t& w : random_words) w = uint16_t(rng());
    // Gives both bytes the same value, from 0x0000 through 0x0101 up to 0xFFFF.
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = uint16_t(i * 0x0101);
    struct DataSet {
        const char*           what;
        uint16_t              addr;
        std::vector<uint16_t> words;
    };
    // clang-format off
    const DataSet sets[] = {
        {"zeros",        0x8000, std::vector<uint16_t>(512, 0x0000)},
        {"ones",         0x8000, std::vector<uint16_t>(512, 0xFFFF)},
        {"ramp",         0x8400, ramp},
        {"random words", 0x9000, random_words},
        {"single word",  0x8000, {0x1234}},
        {"no words",     0x8000, {}},
        {"alternating",  0x8000, std::vector<uint16_t>(128, 0xA55A)},
    };
    // clang-format on
    for (const DataSet& set : sets)
        for (bool direct : {true, false})
            for (bool stepwise : {true, false}) {
                SCOPED_TRACE(testing::Message() << set.what << (direct ? ", direct" : ", hooks")
                                                << (stepwise ? ", cpu_step" : ", cpu_run"));
                // A new machine for each combination, so no data or registers from one set can
                // influence the next.
                auto m = std::make_unique<Machine>(direct);
                EXPECT_EQ(run_psa(*m, set.addr, set.words, stepwise), psa_reference(set.addr, set.words));
            }
}

TEST(SimCpuPrograms, PsaFuncletTimingAndAKnownSignature) {
    auto m = std::make_unique<Machine>(true);
    // No words: three loads (3 cycles each), sub, cmp, jz to the halt.
    EXPECT_EQ(run_psa(*m, 0x8000, {}, true), 0x7FFE);
    // 3 * 3 for the loads, 1 for sub, 1 for cmp and 2 for the jump.
    EXPECT_EQ(m->cpu.cycles, 13u);
    // One word 0x0000 at 0x8000: 0x7FFE shifted left, no feedback: 0xFFFC. The
    // loop pass without feedback costs 14 cycles.
    m = std::make_unique<Machine>(true);
    EXPECT_EQ(run_psa(*m, 0x8000, {0x0000}, true), 0xFFFC);
    // 13 + 14. The count starts at 0 only because a new Machine was created for this run; the old
    // one would have carried its 13 cycles along.
    EXPECT_EQ(m->cpu.cycles, 27u);
}

TEST(SimCpuPrograms, CallRetPushPopLoopLeavesRegistersAndStack) {
    const std::vector<uint16_t> program = {
        0x4031, 0x3000,   // C000: mov  #0x3000,sp
        0x403A, 0x0005,   // C004: mov  #5,r10
        0x430B,           // C008: clr  r11
        0x120A,           // C00A: push r10            <- loop
        0x12B0, 0xC020,   // C00C: call #sum
        0x413A,           // C010: pop  r10
        0x831A,           // C012: dec  r10
        0x23FA,           // C014: jnz  loop
        0x3FFF,           // C016: jmp  $
    };
    // Loaded at 0xC020, the address in the operand of the call; moving it means changing that word
    // too. Inside the subroutine the return address is on top of the stack, so the pushed R10 is
    // found 2 bytes above SP.
    const std::vector<uint16_t> sum = {
        0x5A0B,           // C020: add  r10,r11
        0x411C, 0x0002,   // C022: mov  2(sp),r12      (the pushed r10)
        0x4130,           // C026: ret
    };
    for (bool stepwise : {true, false}) {
        SCOPED_TRACE(stepwise ? "cpu_step" : "cpu_run");
        auto m = std::make_unique<Machine>(true);
        m->load(0xC000, program);
        m->load(0xC020, sum);
        m->start(0xC000);
        // The limit of 200 is well above the 43 instructions the program needs, so it matters only
        // if the loop never ends.
        for (int i = 0; i < 200 && m->cpu.r[0] != 0xC016; i++)
            stepwise ? void(cpu_step(&m->cpu)) : void(cpu_run(&m->cpu, 1));
        EXPECT_EQ(m->cpu.r[0], 0xC016);
        EXPECT_EQ(m->cpu.r[1], 0x3000);
        EXPECT_EQ(m->cpu.r[10], 0);
        EXPECT_EQ(m->cpu.r[11], 5 + 4 + 3 + 2 + 1);
        // Reloaded from the stack on each pass, so it ends with the value pushed on the last one.
        EXPECT_EQ(m->cpu.r[12], 1);
        // Popping and returning only move SP, so the words of the last pass remain in memory below
        // it and can still be inspected.
        EXPECT_EQ(m->peek(0x2FFE), 1);        // the last r10 pushed
        EXPECT_EQ(m->peek(0x2FFC), 0xC010);   // the return address
        // 2 + 2 + 1 to set up; per pass push 3, call 5, add 1, mov 3, ret 3,
        // pop 2, dec 1, jnz 2.
        EXPECT_EQ(m->cpu.cycles, 5u + 5 * 20);
        // The eight per pass are push, call, add, mov, ret, pop, dec and jnz, for 43 in total.
        EXPECT_EQ(m->cpu.instructions, 3u + 5 * 8);
    }
}

TEST(SimCpuPrograms, RunSpendsItsBudgetAndOvershootsByLessThanAnInstruction) {
    auto m = std::make_unique<Machine>(true);
    m->load(CODE, {0x831F, 0x23FE, 0x3FFF});   // dec r15; jnz $-2; jmp $
    m->start(CODE);
    m->cpu.r[15] = 100;
    // Seven instructions fit the budget exactly, and the run stops with a jnz next.
    EXPECT_EQ(cpu_run(&m->cpu, 10), 10u);   // 1 2 1 2 1 2 1
    EXPECT_EQ(m->cpu.instructions, 7u);
    // The jnz costs 2, so a budget of 1 is exceeded by 1. An instruction that has started is
    // always finished.
    EXPECT_EQ(cpu_run(&m->cpu, 1), 2u);   // the jnz
    EXPECT_EQ(m->cpu.cycles, 12u);
    EXPECT_EQ(cpu_run(&m->cpu, 0), 0u);
    // The countdown needs 288 more cycles, and the jump to itself then uses up the rest at 2
    // cycles each. The remainder is even, so the budget is met exactly.
    EXPECT_EQ(cpu_run(&m->cpu, 1000000), 1000000u);
    EXPECT_EQ(m->cpu.r[0], CODE + 4);   // at jmp $ after r15 reached 0
    EXPECT_EQ(m->cpu.r[15], 0);
}

TEST(SimCpuPrograms, LowPowerWaitsForAnInterruptAndRetiReturnsToIt) {
    auto m = std::make_unique<Machine>(true);
    m->load(CODE, {
                      0xD032, 0x0058,   // C000: bis #SCG0|CPUOFF|GIE,sr
                      0x4315,           // C004: mov #1,r5
                      0x3FFF,           // C006: jmp $
                  });
    m->load(0xD000, {
                        0x4326,   // D000: mov #2,r6
                        0x1300,   // D002: reti
                    });
    // When the handler starts, SP points at the saved SR, so 0(sp) is the copy that RETI will
    // load. Changing SR itself here would be undone by that load.
    m->load(0xD010, {
                        0xC0B1, 0x0010, 0x0000,   // D010: bic #CPUOFF,0(sp)
                        0x1300,                   // D016: reti
                    });
    // Each vector holds the address of its handler, and cpu_interrupt is given the address of the
    // vector, not of the handler.
    m->poke(0xFFF0, 0xD000);
    m->poke(0xFFF2, 0xD010);
    m->start(CODE);
    // Reset left SP at 0, so it needs a real value before the interrupt pushes two words.
    m->cpu.r[1] = 0x3000;

    // The instruction completes and PC moves on before the CPU sleeps, so 0xC004 is the address
    // that the interrupt will save.
    EXPECT_EQ(cpu_step(&m->cpu), 2);
    EXPECT_EQ(m->cpu.state, CPU_LOW_POWER);
    EXPECT_EQ(m->cpu.r[0], 0xC004);
    EXPECT_EQ(cpu_step(&m->cpu), 0);
    EXPECT_EQ(cpu_run(&m->cpu, 100), 0u);

    // Entry pushes PC and SR, keeps only SCG0, and runs the handler.
    EXPECT_EQ(cpu_interrupt(&m->cpu, 0xFFF0), 6);
    EXPECT_EQ(m->cpu.state, CPU_EXECUTING);
    EXPECT_EQ(m->cpu.r[0], 0xD000);
    EXPECT_EQ(m->cpu.r[1], 0x2FFC);
    // With CPUOFF gone the handler can execute, and with GIE gone it runs with interrupts
    // disabled.
    EXPECT_EQ(m->cpu.r[2], SR_SCG0);
    EXPECT_EQ(m->peek(0x2FFE), 0xC004);
    EXPECT_EQ(m->peek(0x2FFC), 0x0058);
    // RETI restores the saved SR, CPUOFF with it: back to low power.
    EXPECT_EQ(cpu_run(&m->cpu, 100), 1u + 5u);
    EXPECT_EQ(m->cpu.r[6], 2);
    EXPECT_EQ(m->cpu.state, CPU_LOW_POWER);
    EXPECT_EQ(m->cpu.r[0], 0xC004);
    EXPECT_EQ(m->cpu.r[1], 0x3000);
    // Still 0, because the instruction at 0xC004 has not been reached; the handler returned into
    // low power, not into the program.
    EXPECT_EQ(m->cpu.r[5], 0);

    // A handler that clears CPUOFF in the saved SR returns to running code.
    EXPECT_EQ(cpu_interrupt(&m->cpu, 0xFFF2), 6);
    // The budget is exactly bic 5, reti 5 and the mov after the wake-up 1, so the run stops before
    // the jump to itself.
    EXPECT_EQ(cpu_run(&m->cpu, 5 + 5 + 1), 11u);
    EXPECT_EQ(m->cpu.state, CPU_EXECUTING);
    EXPECT_EQ(m->cpu.r[2], SR_SCG0 | SR_GIE);
    EXPECT_EQ(m->cpu.r[5], 1);
    // In order: the bis, the first interrupt entry, its handler, the second entry, and the second
    // handler with the mov. Time asleep adds nothing.
    EXPECT_EQ(m->cpu.cycles, 2u + 6 + 6 + 6 + 11);
}

TEST(SimCpuPrograms, WakeAndTheStatusRegisterPortSwitchLowPower) {
    auto m = std::make_unique<Machine>(true);
    m->load(CODE, {0xD502, 0x4315, 0x3FFF});   // bis r5,sr; mov #1,r5; jmp $
    m->start(CODE);
    m->cpu.r[5] = SR_CPUOFF;
    // Ends after 1 cycle of 100. Low power also takes effect when CPUOFF arrives from a register
    // through bis, not only as an immediate.
    EXPECT_EQ(cpu_run(&m->cpu, 100), 1u);
    EXPECT_EQ(m->cpu.state, CPU_LOW_POWER);
    cpu_wake(&m->cpu);
    EXPECT_EQ(m->cpu.state, CPU_EXECUTING);
    // Waking works by clearing CPUOFF in SR, and no other bit was set. Execution continues with
    // the next instruction, without a handler.
    EXPECT_EQ(m->cpu.r[2], 0);
    EXPECT_EQ(cpu_step(&m->cpu), 1);
    EXPECT_EQ(m->cpu.r[5], 1);

    // Writing SR through cpu_set_reg changes the state at once, in both directions, without an
    // instruction being executed.
    cpu_set_reg(&m->cpu, 2, SR_CPUOFF | SR_GIE);
    EXPECT_EQ(m->cpu.state, CPU_LOW_POWER);
    EXPECT_EQ(cpu_step(&m->cpu), 0);
    cpu_set_reg(&m->cpu, 2, SR_GIE);
    EXPECT_EQ(m->cpu.state, CPU_EXECUTING);
}

// The chip model's hooks may look at the CPU's time: a hook must see the
// cycles of every instruction before the access, also inside cpu_run. A MOV
// into a peripheral register writes it without reading it first.
TEST(SimCpuPrograms, HooksSeeTheCyclesSpentBeforeTheAccess) {
    struct Probe {
        Msp430Cpu* cpu;
        uint64_t   cycles_at_write = 0;
        uint16_t   value           = 0;
        int        reads           = 0;
    };
    // Starts with all pages direct, so that only accesses to the one page opened below reach the
    // hooks while the code itself is still fetched directly.
    auto m               = std::make_unique<Machine>(true);
    m->direct_read[0x01] = m->direct_write[0x01] = 0;   // a peripheral page
    Probe probe{&m->cpu};
    // The context now points to a Probe, so both hooks must be replaced along with it; those of
    // Machine would treat the Probe as a Machine.
    m->cpu.bus.ctx  = &probe;
    m->cpu.bus.read = [](void* ctx, uint16_t, int) -> uint16_t {
        static_cast<Probe*>(ctx)->reads++;
        return 0;
    };
    m->cpu.bus.write = [](void* ctx, uint16_t a, uint16_t v, int byte) {
        auto* p = static_cast<Probe*>(ctx);
        // Records only a word write to the expected register, so a wrong address or size leaves
        // the fields at 0 and the checks below fail.
        if (a == 0x0120 && !byte) {
            p->cycles_at_write = p->cpu->cycles;
            p->value           = v;
        }
    };
    m->load(CODE, {
                      0x4315,   // mov #1,r5      1
                      0x5505,   // add r5,r5      1
                      0x2000,   // jnz $+2        2
                      0x4582,
                      0x0120,   // mov r5,&0x0120 4
                      0x3FFF,
                  });
    m->start(CODE);
    // Exactly the first four instructions: 1 + 1 + 2 + 4. The jnz leads to the following
    // instruction whether or not it is taken, so it only adds its 2 cycles.
    EXPECT_EQ(cpu_run(&m->cpu, 8), 8u);
    EXPECT_EQ(probe.value, 2);
    // 1 + 1 + 2, without the 4 cycles of the MOV itself. A cpu_run that added up its cycles
    // locally and stored them at the end would show 0 here.
    EXPECT_EQ(probe.cycles_at_write, 4u);
    EXPECT_EQ(probe.reads, 0);
    EXPECT_EQ(m->cpu.cycles, 8u);
}

TEST(SimCpuPrograms, ResetClearsTheCpuAndLoadsTheResetVector) {
    auto m = std::make_unique<Machine>(true);
    // An odd vector on purpose: PC must come out as 0x8000 with bit 0 cleared.
    m->poke(0xFFFE, 0x8001);
    // Written directly, so that each register, SR and R3 included, holds something that the reset
    // has to clear.
    for (int i = 0; i < 16; i++) m->cpu.r[i] = 0x5555;
    m->cpu.cycles = m->cpu.instructions = 99;
    cpu_reset(&m->cpu);
    EXPECT_EQ(m->cpu.r[0], 0x8000);
    for (int i = 1; i < 16; i++) EXPECT_EQ(m->cpu.r[i], 0) << "R" << i;
    EXPECT_EQ(m->cpu.state, CPU_EXECUTING);
    EXPECT_EQ(m->cpu.cycles, 0u);
    EXPECT_EQ(m->cpu.instructions, 0u);
    // There is no register 16; the read must give 0.
    EXPECT_EQ(cpu_get_reg(&m->cpu, 16), 0);
    // Writes to R3 are dropped, and SP loses its bit 0, the same rules that the MOV rows show for
    // instructions.
    cpu_set_reg(&m->cpu, 3, 0x1234);
    cpu_set_reg(&m->cpu, 1, 0x3001);
    EXPECT_EQ(cpu_get_reg(&m->cpu, 3), 0);
    EXPECT_EQ(cpu_get_reg(&m->cpu, 1), 0x3000);
}

}   // namespace
