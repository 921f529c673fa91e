// Parallel-port JTAG driver against recorded port I/O: register values at open,
// the TCK/TMS/TDI sequences of scans and TAP resets in each wiring, TDO
// placement, pin levels, and the choice of port from the address text.
#include "adapter/gen_jtag.h"
#include "adapter/pp_jtag.h"
#include "platform/port_io.h"
#include "tests/unit/test_os.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint8_t TCK = 0x04, TMS = 0x02, TDI = 0x01, TDO = 0x20;

// One rising TCK edge and the data-register bits it samples.
struct Edge {
    int tms;   // 2-wire: the data line
    int tdi;
};

std::vector<PortAccess> recorded() {
    size_t            n = 0;
    const PortAccess* a = port_io_record(&n);
    return std::vector<PortAccess>(a, a + n);
}

// Rising TCK edges among the data writes recorded from index `from` on.
std::vector<Edge> edges_from(size_t from) {
    std::vector<PortAccess> log = recorded();
    std::vector<Edge>       edges;
    uint8_t                 data = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != PORT_WRITE_DATA) continue;
        uint8_t next = uint8_t(log[i].value);
        if (i >= from && !(data & TCK) && (next & TCK)) edges.push_back({(next & TMS) ? 1 : 0, (next & TDI) ? 1 : 0});
        data = next;
    }
    return edges;
}

std::string tms_of(const std::vector<Edge>& e) {
    std::string s;
    for (const Edge& x : e) s += char('0' + x.tms);
    return s;
}

std::string tdi_of(const std::vector<Edge>& e) {
    std::string s;
    for (const Edge& x : e) s += char('0' + x.tdi);
    return s;
}

// Status bytes for a 4-wire scan whose shift clocks answer `tdo` (bit order as
// the scan shifts it); entry and exit clocks answer 0.
std::vector<uint8_t> scan_status(PpScanKind kind, int bits, uint32_t tdo) {
    std::vector<uint8_t> s(kind == PP_IR ? 4 : 3, 0);
    for (int n = 0; n < bits; ++n) {
        int bit = kind == PP_DR ? bits - 1 - n : n;
        s.push_back(((tdo >> bit) & 1) ? TDO : 0);
    }
    s.push_back(0);
    s.push_back(0);
    return s;
}

class PpJtag : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ticks    = ticks_per_us;
        ticks_per_us   = 0;   // the recorded port needs no pacing
        jtag_wire_mode = FourWire;
        test_setenv("JTAG_PORT_TYPE", nullptr);
    }
    void TearDown() override {
        pp_jtag_close();
        port_io_record_stop();
        ticks_per_us   = saved_ticks;
        jtag_wire_mode = FourWire;
        test_setenv("JTAG_PORT_TYPE", nullptr);
    }
    // Opens a recorded port at 0x378 whose status reads answer `status`.
    void open_recorded(const std::vector<uint8_t>& status = {}) {
        port_io_record_start(status.data(), status.size());
        ASSERT_EQ(pp_jtag_open("378"), 0);
        opened = recorded().size();
    }
    size_t  opened      = 0;
    int64_t saved_ticks = 0;
};

TEST_F(PpJtag, OpenSetsDataF0AndControl08) {
    open_recorded();
    std::vector<PortAccess> log = recorded();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, PORT_OPEN_DIRECT);
    EXPECT_EQ(log[0].value, 0x378u);
    EXPECT_EQ(log[1].kind, PORT_WRITE_DATA);
    EXPECT_EQ(log[1].value, 0xF0u);
    EXPECT_EQ(log[2].kind, PORT_WRITE_CONTROL);
    EXPECT_EQ(log[2].value, 0x08u);
}

TEST_F(PpJtag, ReopenStartsFromFixedRegistersAgain) {
    open_recorded();
    pp_jtag_set_pin(PIN_TDI, 1);
    pp_jtag_set_pin(PIN_VCC, 1);
    ASSERT_EQ(pp_jtag_open("0x278"), 0);
    std::vector<PortAccess> log = recorded();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[log.size() - 4].kind, PORT_CLOSE);   // the first port is released
    EXPECT_EQ(log[log.size() - 3].value, 0x278u);
    EXPECT_EQ(log[log.size() - 2].value, 0xF0u);
    EXPECT_EQ(log[log.size() - 1].value, 0x08u);
}

TEST_F(PpJtag, AddressTextChoosesThePort) {
    struct Case {
        const char*    address;
        const char*    port_type;   // JTAG_PORT_TYPE, or null
        int            result;
        PortAccessKind kind;   // the port opened (unused when refused)
        uint32_t       value;
        // clang-format off
    } cases[] = {
        // address          type    result kind              value
        {"378",             nullptr, 0,    PORT_OPEN_DIRECT, 0x378},
        {"0x378",           nullptr, 0,    PORT_OPEN_DIRECT, 0x378},
        {"0X3bc",           nullptr, 0,    PORT_OPEN_DIRECT, 0x3BC},
        {"0000278",         nullptr, 0,    PORT_OPEN_DIRECT, 0x278},
        {"0xFFFD",          nullptr, 0,    PORT_OPEN_DIRECT, 0xFFFD},
        {"/dev/parport0",   nullptr, 0,    PORT_OPEN_DEVICE, 0},
        {"sim-pp",          nullptr, 0,    PORT_OPEN_SIM,    4},
        {"sim-pp",          "2W",    0,    PORT_OPEN_SIM,    2},
        {"sim-pp",          "2W_PP", 0,    PORT_OPEN_SIM,    4},
        {"sim-pp",          "2w",    0,    PORT_OPEN_SIM,    4},
        // Texts that are no port at all open nothing.
        {"",                nullptr, 7,    PORT_CLOSE,       0},
        {"0x",              nullptr, 7,    PORT_CLOSE,       0},
        {"lpt1",            nullptr, 7,    PORT_CLOSE,       0},
        {"378 ",            nullptr, 7,    PORT_CLOSE,       0},
        {"-378",            nullptr, 7,    PORT_CLOSE,       0},
        {"0",               nullptr, 7,    PORT_CLOSE,       0},
        {"0xFFFE",          nullptr, 7,    PORT_CLOSE,       0},
        {"123456789",       nullptr, 7,    PORT_CLOSE,       0},
        {"sim",             nullptr, 7,    PORT_CLOSE,       0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " type " + (c.port_type ? c.port_type : "-"));
        if (c.port_type)
            test_setenv("JTAG_PORT_TYPE", c.port_type);
        else
            test_setenv("JTAG_PORT_TYPE", nullptr);
        port_io_record_start(nullptr, 0);
        EXPECT_EQ(pp_jtag_open(c.address), c.result);
        std::vector<PortAccess> log = recorded();
        if (c.result != 0) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0].kind, c.kind);
        EXPECT_EQ(log[0].value, c.value);
    }
}

TEST_F(PpJtag, RefusedPortAccessGivesSevenAndWritesNothing) {
    port_io_record_start(nullptr, 0, true);
    EXPECT_EQ(pp_jtag_open("0x378"), 7);
    EXPECT_EQ(pp_jtag_open("/dev/parport0"), 7);
    for (const PortAccess& a : recorded()) {
        EXPECT_NE(a.kind, PORT_WRITE_DATA);
        EXPECT_NE(a.kind, PORT_WRITE_CONTROL);
    }
}

TEST_F(PpJtag, MissingParallelPortDeviceFailsToOpen) {
    EXPECT_EQ(pp_jtag_open("/dev/parport-that-does-not-exist"), 7);
    EXPECT_EQ(pp_jtag_open("/dev/null"), 7);   // opens, but is no parallel port
}

TEST_F(PpJtag, DataRegisterScanOf8001In4Wire) {
    open_recorded(scan_status(PP_DR, 16, 0xBEEF));
    EXPECT_EQ(pp_jtag_shift(0x8001, PP_DR, 16), 0xBEEFu);
    std::vector<Edge> e = edges_from(opened);
    ASSERT_EQ(e.size(), 21u);
    EXPECT_EQ(tms_of(e), "100"
                         "0000000000000001"
                         "10");
    EXPECT_EQ(tdi_of(e), "000"
                         "1000000000000001"
                         "00");
}

TEST_F(PpJtag, InstructionScanIsLeastSignificantBitFirst) {
    open_recorded(scan_status(PP_IR, 8, 0x91));
    EXPECT_EQ(pp_jtag_shift(0x83, PP_IR, 8), 0x91u);
    std::vector<Edge> e = edges_from(opened);
    ASSERT_EQ(e.size(), 14u);
    EXPECT_EQ(tms_of(e), "1100"
                         "00000001"
                         "10");
    EXPECT_EQ(tdi_of(e), "0000"
                         "11000001"
                         "00");
}

TEST_F(PpJtag, ScanWidthsAndResultMask) {
    // clang-format off
    struct Case { int bits; int clocks; uint32_t result; } cases[] = {
        // bits clocks result (every TDO 1)
        {1,    6,     0x00000001},
        {16,   21,    0x0000FFFF},
        {32,   37,    0xFFFFFFFF},
        {40,   37,    0xFFFFFFFF},   // wider than the register: 32 bits
        {0,    0,     0x00000000},   // nothing to shift: no clocks, the TAP stays in Run-Test/Idle
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        open_recorded(std::vector<uint8_t>(64, TDO));
        EXPECT_EQ(pp_jtag_shift(0xFFFFFFFF, PP_DR, c.bits), c.result);
        EXPECT_EQ(edges_from(opened).size(), size_t(c.clocks));
    }
}

TEST_F(PpJtag, ExitClocksKeepTheEntryTdiLevel) {
    open_recorded();
    pp_jtag_set_pin(PIN_TDI, 1);
    size_t from = recorded().size();
    pp_jtag_shift(0x0000, PP_DR, 16);
    EXPECT_EQ(tdi_of(edges_from(from)), "000"
                                        "0000000000000000"
                                        "11");
}

TEST_F(PpJtag, TapResetIsEightOnesThenTwoZeros) {
    open_recorded();
    EXPECT_EQ(pp_jtag_reset_tap(), 0);
    std::vector<Edge> e = edges_from(opened);
    EXPECT_EQ(tms_of(e), "1111111100");
    EXPECT_EQ(tdi_of(e), "1111111100");
}

TEST_F(PpJtag, TwoWireClockIsThreeSlotsOnTheDataLine) {
    // Slots 1 and 2 answer noise that must not reach the result; slot 3 answers TDO.
    std::vector<uint8_t> four = scan_status(PP_DR, 16, 0x1234), status;
    for (uint8_t s : four) status.insert(status.end(), {TDO, TDO, s});
    jtag_wire_mode = TwoWire;
    open_recorded(status);
    EXPECT_EQ(pp_jtag_shift(0x8001, PP_DR, 16), 0x1234u);
    std::vector<Edge> e = edges_from(opened);
    ASSERT_EQ(e.size(), 3u * 21u);
    std::string tms = "100"
                      "0000000000000001"
                      "10",
                tdi = "000"
                      "1000000000000001"
                      "00",
                line;
    for (size_t n = 0; n < tms.size(); ++n) line += std::string() + tms[n] + tdi[n] + '1';
    EXPECT_EQ(tms_of(e), line);
    EXPECT_EQ(tdi_of(e), std::string(e.size(), '0'));   // bit 0 held low
}

TEST_F(PpJtag, TwoWireResetAndInitUseThreePulsesPerClock) {
    jtag_wire_mode = TwoWire;
    open_recorded();
    pp_jtag_reset_tap();
    EXPECT_EQ(tms_of(edges_from(opened)), "111111111111111111111111"
                                          "001"
                                          "001");
    size_t from = recorded().size();
    pp_jtag_init(1);
    ticks_per_us = 0;
    EXPECT_EQ(tms_of(edges_from(from)), "101");   // init's clock has TMS 1 in 2-wire form
}

TEST_F(PpJtag, TwoWirePPProducesNoClock) {
    jtag_wire_mode = TwoWirePP;
    open_recorded(std::vector<uint8_t>(64, TDO));
    EXPECT_EQ(pp_jtag_shift(0x8001, PP_DR, 16), 0u);
    EXPECT_EQ(pp_jtag_shift(0x83, PP_IR, 8), 0u);
    EXPECT_EQ(pp_jtag_reset_tap(), 0);
    EXPECT_EQ(pp_jtag_clock(1, 1), 0);
    EXPECT_EQ(recorded().size(), opened);   // not a single port access
}

TEST_F(PpJtag, PinLevels) {
    struct Case {
        int            pin, level, result;
        PortAccessKind kind;    // the write it makes (unused when refused)
        uint32_t       value;   // from the registers after open, 0xF0 and 0x08
        // clang-format off
    } cases[] = {
        // pin      level result kind                 value
        {PIN_RST,   0,    0,     PORT_WRITE_CONTROL,  0x0B},
        {PIN_RST,   2,    0,     PORT_WRITE_CONTROL,  0x08},
        {PIN_RST,   1,    8,     PORT_CLOSE,          0},
        {PIN_VCC,   1,    0,     PORT_WRITE_CONTROL,  0x0C},
        {PIN_VCC,   0,    0,     PORT_WRITE_CONTROL,  0x08},
        {PIN_VCC,   2,    8,     PORT_CLOSE,          0},
        {PIN_TMS,   1,    0,     PORT_WRITE_DATA,     0xF2},
        {PIN_TCK,   1,    0,     PORT_WRITE_DATA,     0xF4},
        {PIN_TDI,   1,    0,     PORT_WRITE_DATA,     0xF1},
        {PIN_TDI,   0,    0,     PORT_WRITE_DATA,     0xF0},
        {PIN_TCK,   2,    8,     PORT_CLOSE,          0},
        {5,         1,    8,     PORT_CLOSE,          0},
        {-1,        0,    8,     PORT_CLOSE,          0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pin " << c.pin << " level " << c.level);
        open_recorded();
        EXPECT_EQ(pp_jtag_set_pin(c.pin, c.level), c.result);
        std::vector<PortAccess> log = recorded();
        if (c.result != 0) {
            EXPECT_EQ(log.size(), opened);
            continue;
        }
        ASSERT_EQ(log.size(), opened + 1);
        EXPECT_EQ(log.back().kind, c.kind);
        EXPECT_EQ(log.back().value, c.value);
    }
}

TEST_F(PpJtag, ResetPulseDrivesLowThenReleases) {
    open_recorded();
    pp_jtag_set_pin(PIN_VCC, 1);
    pp_jtag_set_pin(PIN_RST, 0);
    pp_jtag_set_pin(PIN_RST, 2);
    std::vector<PortAccess> log = recorded();
    ASSERT_EQ(log.size(), opened + 3);
    EXPECT_EQ(log[opened + 1].value, 0x0Fu);   // supply stays on while RST is low
    EXPECT_EQ(log[opened + 2].value, 0x0Cu);
}

TEST_F(PpJtag, InitCalibratesClocksReleasesResetAndSetsSupply) {
    for (int supply : {0, 1}) {
        SCOPED_TRACE(supply);
        open_recorded();
        pp_jtag_set_pin(PIN_RST, 0);
        size_t from = recorded().size();
        EXPECT_EQ(pp_jtag_init(supply), 0);
        // Eight sleeps of at least 10 ms on a 2 GHz counter: at least 2000 ticks per µs.
        EXPECT_GE(ticks_per_us, 2000);
        ticks_per_us        = 0;
        std::vector<Edge> e = edges_from(from);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].tms, 0);
        EXPECT_EQ(e[0].tdi, 0);
        std::vector<PortAccess> log = recorded();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2].value, 0x08u);           // RST released
        EXPECT_EQ(log.back().value, supply ? 0x0Cu : 0x08u);   // then the supply
    }
}

}   // namespace
