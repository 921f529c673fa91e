// Identification and reset against a model of the chip's JTAG port: choosing
// a device by name, the CPU version check, the hardware device ID, the access
// signature (masked in every trace), the reset methods and the connection calls.
#include "tests/unit/fake_jtag_chip.h"
#include "diag/diagnostics.h"
#include "library/msp430.h"
#include "chip/signature_default.h"
#include "tests/unit/test_os.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>

// Drives identification, signature, reset and connection calls against a FakeChip and judges them
// by return value, stderr text, global state and the log of JTAG and pin actions the fake records.
// The fixture starts each test with a new chip that identifies as ZD6410B with a supported CPU
// version, no device chosen, the library closed and no signature variable set. Tests script
// failures by changing the fake's registers or the ID it returns for instruction shifts. Several
// tests clear the log or replace the chip between steps, so that each comparison covers one call
// only.
class Identify : public ::testing::Test {
protected:
    void SetUp() override {
        fake = std::make_unique<FakeChip>();
        // chip does not own the object; fake does. A test that replaces fake must set chip again
        // at once, as it would otherwise point to a destroyed object.
        chip = fake.get();
        use_fake_chip();
        current_device     = 0;
        selected_cpu_index = 0;
        cpu_chosen         = 0;
        debug_level        = 3;
        library_open       = 0;
        // A value from the developer's environment would otherwise replace the default signature.
        test_setenv("SIGNATURE_6410B", nullptr);
        setHardwareId("ZD6410B");
        chip->data_reg[IR_CPU_VERSION] = 3;
    }
    // The environment belongs to the process, so a setting left behind would reach later tests.
    void TearDown() override { test_setenv("SIGNATURE_6410B", nullptr); }
    // The eight ID bytes, two per register, low byte first.
    void setHardwareId(const char* text) {
        uint8_t id[8] = {};
        // A name of eight characters fills the array without a terminator; a shorter one leaves
        // zeros behind it.
        memcpy(id, text, strnlen(text, 8));
        // For "ZD6410B" the first register gets 'Z' (0x5A) in the low and 'D' (0x44) in the high
        // byte, 0x445A.
        for (int w = 0; w < 4; w++) chip->data_reg[IR_DEVICE_ID_0 + w] = uint16_t(id[2 * w] | id[2 * w + 1] << 8);
    }
    std::unique_ptr<FakeChip> fake;
};

TEST_F(Identify, SetIdentChoosesARecordByItsExactName) {
    struct Case {
        const char* name;
        int32_t     result, device;
    };
    // clang-format off
    const Case cases[] = {
        {"ZD6410Y", 0, 1}, {"ZD6410B", 0, 2}, {"End of devices", 0, 3}, {"Device unknown", 0, 0},
        {"zd6410y", -1, 0}, {"ZD6410", -1, 0},   // a failure changes nothing
    };
    // clang-format on
    for (const Case& c : cases) {
        // Failures start from device 0 and must still show 0 afterwards; successes start from 2,
        // so a change to 0, 1 or 3 is visible.
        current_device = c.result == 0 ? 2 : 0;
        chip->log.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(setIdent(c.name), c.result) << c.name;
        std::string err = testing::internal::GetCapturedStderr();
        if (c.result == 0) {
            EXPECT_EQ(err, std::string("setIdent: selected CPU is ") + c.name + "\n");
            // A match also selects the CPU on the chip, while a failed look-up must not shift
            // anything.
            EXPECT_EQ(chip->log, (std::vector<std::string>{"IR 1e", "DR 0001"}));
        } else {
            EXPECT_EQ(err, "ERROR: No matching device found !\n");
            EXPECT_TRUE(chip->log.empty());
        }
        EXPECT_EQ(current_device, c.device) << c.name;
    }
}

TEST_F(Identify, CpuVersionsTwoToSixAreSupported) {
    struct Case {
        uint16_t version;
        int32_t  result;
    };
    // 2 and 6 are the ends of the supported range, with 1 and 7 just outside it.
    for (Case c : {Case{2, 0}, Case{6, 0}, Case{1, -1}, Case{7, -1}, Case{0x5555, -1}}) {
        chip->data_reg[IR_CPU_VERSION] = c.version;
        // The check sets this flag for its own access, so it has to be cleared again after a case
        // that failed.
        cpu_chosen                     = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(checkCpuVersion(), c.result) << c.version;
        std::string err  = testing::internal::GetCapturedStderr();
        std::string line = (c.result == 0 ? "Identified CPU version " : "ERROR: Unsupported CPU version ") +
                           std::to_string(c.version) + "\n";
        EXPECT_EQ(err, line);
        EXPECT_EQ(cpu_chosen, c.result == 0 ? 0 : 1) << c.version;   // restored only on success
    }
}

TEST_F(Identify, TheVersionCheckAsksTheCpuChosenBefore) {
    selected_cpu_index = 1;
    cpu_chosen         = 1;
    testing::internal::CaptureStderr();
    checkCpuVersion();
    testing::internal::GetCapturedStderr();
    // The CPU is selected by one bit per index: index 0 gives 0001, index 1 gives 0002.
    EXPECT_TRUE(chip->logged("DR 0002"));
    EXPECT_FALSE(chip->logged("DR 0001"));
}

TEST_F(Identify, TheHardwareIdNamesTheDevice) {
    struct Case {
        const char* id;
        int32_t     device;
        const char* shown;
    };
    // clang-format off
    const Case cases[] = {
        {"ZD6410B", 2, "ZD6410B"},
        {"ZD6410Y", 1, "ZD6410Y"},
        {"QR_KIV7T", 0, "QR_KIV7"},    // known by its first seven characters, in no record
        {"ZD6410b", 0, "ZD6410b"},
    };
    // clang-format on
    for (const Case& c : cases) {
        setHardwareId(c.id);
        testing::internal::CaptureStderr();
        // The ID is compared with regard to case, so a final b instead of B finds no device
        // although the ID is read and traced as usual.
        EXPECT_EQ(deviceIdentify(), c.device) << c.id;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("deviceIdentify HWdeviceID = ") + c.shown + "\n");
    }
}

TEST_F(Identify, AnIdThatCannotBeReadGivesNoDevice) {
    chip->data_reg[IR_DEVICE_ID_0] = 0x5555;   // through a bypass
    testing::internal::CaptureStderr();
    EXPECT_EQ(deviceIdentify(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: deviceIdentify failed !\n");
    EXPECT_FALSE(chip->logged("IR 21"));   // nothing more is read
}

TEST_F(Identify, IdentifyingAKnownChipChoosesItsFirstCpu) {
    // Begins with the second CPU, so the 0 expected below must come from the call.
    selected_cpu_index = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(identifyDeviceAndCpu(), 2);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(selected_cpu_index, 0);
    EXPECT_EQ(cpu_chosen, 1);
    // Unlike setIdent, this only records the choice in the globals; no CPU selection is shifted to
    // the chip here.
    EXPECT_FALSE(chip->logged("IR 1e"));
}

// ---- access signature --------------------------------------------------------------------

TEST_F(Identify, NoSignatureIsSentWithoutAKnownChip) {
    for (int32_t device : {0, 3}) {
        current_device = device;
        // A stale error shows that the call clears last_error even when it has nothing to send.
        last_error     = 5;
        EXPECT_EQ(sendAccessSignature(), 0);
        EXPECT_EQ(last_error, 0);
    }
    EXPECT_TRUE(chip->log.empty());
}

TEST_F(Identify, TheSignatureWordsGoOutInOrderAndMasked) {
    struct Case {
        const char* env;
    };
    for (Case c : {Case{nullptr}, Case{"0x0123456789abcdef"}}) {
        // A new chip for each case empties both the log and the list of masked values.
        fake = std::make_unique<FakeChip>();
        chip = fake.get();
        if (c.env) test_setenv("SIGNATURE_6410B", c.env);
        uint16_t w[4];
        // Without the variable the built-in default is expected; with it the variable wins, and a
        // lowercase 0x prefix is accepted.
        ASSERT_EQ(signatureTextToWords(c.env ? c.env : DEFAULT_SIGNATURE_6410B, w), 0);
        current_device = 2;
        EXPECT_EQ(sendAccessSignature(), 0);
        // Masking begins before the first instruction and ends after the last data word, so no
        // signature word appears in the log in clear.
        std::vector<std::string> expected = {"MASK 1", "IR f0",   "DR ****", "IR f1",   "DR ****",
                                             "IR f2",  "DR ****", "IR f3",   "DR ****", "MASK 0"};
        EXPECT_EQ(chip->log, expected);
        // Compared without printing: the default is a secret.
        EXPECT_TRUE((chip->masked_values == std::vector<uint32_t>{w[0], w[1], w[2], w[3]}));
    }
}

TEST_F(Identify, AnInvalidSignatureSettingIsRefusedBeforeAnyShift) {
    // The refused forms include an uppercase 0X prefix, 15 digits instead of 16, and a character
    // that is not a hexadecimal digit.
    for (const char* env : {"0X0123456789abcdef", "0123456789abcde", "0123456789abcdeg", ""}) {
        if (!test_setenv("SIGNATURE_6410B", env)) continue;   // "" where the system has no empty variables
        // Device 1 reads the same variable as device 2.
        current_device = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(sendAccessSignature(), -1) << env;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Invalid signature env variable content !\n");
    }
    EXPECT_TRUE(chip->log.empty());
}

TEST_F(Identify, ARefusedSignatureInstructionEndsTheMasking) {
    // Every instruction shift returns the JTAG ID, 0x91 when all is well. A wrong one at the third
    // signature instruction stops the sequence halfway, and masking must still be switched off or
    // later traces would stay hidden.
    chip->id_of_ir_shift = [&](int) { return chip->ir == IR_SIGNATURE_2 ? 0x55u : 0x91u; };
    current_device       = 2;
    EXPECT_EQ(sendAccessSignature(), -1);
    EXPECT_EQ(chip->log.back(), "MASK 0");
    EXPECT_FALSE(chip->logged("IR f3"));
    EXPECT_FALSE(chip->masked);
}

// ---- reset and the whole identification -------------------------------------------------------

TEST_F(Identify, ResetUsesTheRstLineOnlyWhenAllowedAndAfterAFailedPucReset) {
    struct Case {
        int32_t method;
        bool    puc_fails;
        bool    rst;
        int32_t error;
    };
    // clang-format off
    const Case cases[] = {
        {1, false, false, 0}, {7, false, false, 0}, {1, true, false, 11}, {7, true, true, 11}, {2, true, true, 11},
    };
    // clang-format on
    for (const Case& c : cases) {
        fake           = std::make_unique<FakeChip>();
        chip           = fake.get();
        current_device = 2;
        if (c.puc_fails) chip->polls_to_sync = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(MSP430_Reset(c.method, 0, 0), c.error ? -1 : 0) << c.method;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(chip->logged("PIN 0=0"), c.rst) << c.method;
        EXPECT_EQ(last_error, c.error) << c.method;
    }
}

TEST_F(Identify, ARefusedEmexInstructionIsRecordedAsError19BeforeTheResetFails) {
    chip->id_of_ir_shift = [&](int) { return chip->ir == IR_EMEX_DATA_EXCHANGE ? 0x55u : 0x91u; };
    current_device       = 2;
    // At this level the progress messages are silent, so the captured text holds the errors alone
    // and can be compared as a whole.
    debug_level          = 2;   // errors only
    testing::internal::CaptureStderr();
    EXPECT_EQ(MSP430_Reset(1, 0, 0), -1);
    // The refused instruction records 19 first and the failed reset then records 11. last_error
    // keeps only the later one, so the first shows only in the text.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: wrong JTAG ID 0x55 !\nRET_ERR(19)\nRET_ERR(11)\n");
    EXPECT_EQ(last_error, 11);
}

TEST_F(Identify, ResetFillsTheRegisterBuffer) {
    current_device = 2;
    // A value set for this test, so a buffer still filled from an earlier one does not pass.
    chip->regs[5]  = 0x5555;
    ASSERT_EQ(MSP430_Reset(1, 0, 0), 0);
    EXPECT_EQ(register_buffer[0], 0x1000u);
    EXPECT_EQ(register_buffer[1], 0x2000u);
    EXPECT_EQ(register_buffer[5], 0x5555u);
}

TEST_F(Identify, ResetWithoutTheJtagIdFailsWithError4) {
    // The wrong ID comes back for every shift, so the reset stops at the ID check with error 4 and
    // never gets as far as error 11.
    chip->id_of_ir_shift = [](int) { return 0x89u; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(MSP430_Reset(1, 0, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: wrong JTAG ID 0x89 !\nRET_ERR(4)\n");
}

TEST_F(Identify, AnUnrecognisedChipIsIdentifiedAsDeviceUnknown) {
    setHardwareId("XX1234");
    uint8_t record[IDENT_RECORD_SIZE] = {};
    ASSERT_EQ(MSP430_Initialize("sim", nullptr), 0);
    testing::internal::CaptureStderr();
    // An ID without a record is no failure: the call returns 0, names the device as unknown and
    // sends no signature.
    EXPECT_EQ(MSP430_Identify(record, IDENT_RECORD_SIZE, 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 4), "Device unknown");
    EXPECT_FALSE(chip->logged("IR f0"));
    EXPECT_EQ(current_device, 0);
}

TEST_F(Identify, AKnownChipIsIdentifiedWithTheStackAboveRam) {
    uint8_t record[IDENT_RECORD_SIZE] = {};
    ASSERT_EQ(MSP430_Initialize("sim", nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MSP430_Identify(record, IDENT_RECORD_SIZE, 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 4), "ZD6410B");
    EXPECT_EQ(current_device, 2);
    // The stack pointer R1 is set one past the last RAM byte, 0x1FFF + 1.
    EXPECT_EQ(chip->regs[1], 0x2000);
    EXPECT_TRUE(chip->logged("IR f3"));
}

// A chip that refused the signature (its memory port locked) is remembered as
// locked: by the identification that found it, not by a reset on its own, nor
// cleared by an identification that fails for another reason; one that
// succeeds clears it.
TEST_F(Identify, AnIdentificationThatFindsTheMemoryPortLockedIsRemembered) {
    struct Step {
        bool        locked, syncs;
        const char* call;   // "ident" or "reset"
        int32_t     result;
        bool        remembered;
    };
    // clang-format off
    const Step steps[] = {
        {true,  true,  "reset", -1, false},   // a puc_reset alone says nothing about the signature
        {true,  true,  "ident", -1, true},
        {false, false, "ident", -1, true},    // failed before the memory port was tried
        {true,  true,  "reset", -1, true},
        {false, true,  "ident",  0, false},
        {true,  true,  "ident", -1, true},
        {false, true,  "ident",  0, false},
    };
    // clang-format on
    ASSERT_EQ(MSP430_Initialize("sim", nullptr), 0);
    int n = 0;
    for (const Step& s : steps) {
        chip->locked        = s.locked;
        chip->polls_to_sync = s.syncs ? 0 : -1;
        uint8_t record[IDENT_RECORD_SIZE] = {};
        testing::internal::CaptureStderr();
        bool    ident  = std::string(s.call) == "ident";
        if (!ident) current_device = 2;   // a device with RAM, whose park is checked
        int32_t result = ident ? MSP430_Identify(record, IDENT_RECORD_SIZE, 0) : MSP430_Reset(1, 0, 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, s.result) << "step " << n;
        EXPECT_EQ(memoryPortLocked(), s.remembered) << "step " << n;
        n++;
    }
}

TEST_F(Identify, WithoutAnOpenPortOpenFailsAndCloseTouchesNothing) {
    fake_port_init_result = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(MSP430_Initialize("nowhere", nullptr), -1);
    EXPECT_EQ(MSP430_Open(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RET_ERR(1)\nRET_ERR(1)\n");
    // This global outlives the test. The checks above are EXPECT, which do not leave the test on
    // failure, so the line is reached and later tests can open the port.
    fake_port_init_result = 0;
    chip->log.clear();
    EXPECT_EQ(MSP430_Close(), 0);
    EXPECT_TRUE(chip->log.empty());
}

TEST_F(Identify, OpenInitialisesTheAdapterOnceAndCloseEndsTheLink) {
    int32_t version = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(MSP430_Initialize("sim", &version), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DLL version : 619\n");
    EXPECT_EQ(version, 619);
    chip->log.clear();
    ASSERT_EQ(MSP430_Open(), 0);
    // The first open resets the adapter with 0, starts it with 1 and then cycles the power through
    // pin 1.
    EXPECT_EQ(chip->log, with_settles({"INIT_ADAPTER 0", "INIT_ADAPTER 1", "SETTLE", "RESET_TAP", "PIN 1=0", "PIN 1=1",
                                       "SETTLE", "RESET_TAP"}));
    chip->log.clear();
    ASSERT_EQ(MSP430_Open(), 0);   // already open: only the power cycle
    EXPECT_EQ(chip->log, with_settles({"PIN 1=0", "PIN 1=1", "SETTLE", "RESET_TAP"}));
    chip->log.clear();
    EXPECT_EQ(MSP430_Close(), 0);
    // Pin 0, the RST line, is held at 0 while the power is switched back on. The adapter is put
    // back to 0 after that, and the port is closed last, as the steps before still need it.
    EXPECT_EQ(chip->log, with_settles({"PIN 1=0", "PIN 0=0", "PIN 1=1", "SETTLE", "PIN 0=2", "RESET_TAP",
                                       "INIT_ADAPTER 0", "CLOSE"}));
    chip->log.clear();
    EXPECT_EQ(MSP430_Close(), 0);   // the link is gone: nothing more to do
    EXPECT_TRUE(chip->log.empty());
    EXPECT_EQ(library_open, 0);
}
