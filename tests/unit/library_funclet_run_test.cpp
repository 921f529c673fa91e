// Funclet runs against a model of the chip's JTAG port: the wait for the run's
// expected time, the polls of one PC read each with a hit confirmed, the
// result read with the synchronisation, and the program image downloaded once
// per programming call.
#include "tests/unit/fake_jtag_chip.h"
#include "diag/diagnostics.h"
#include "library/funclet_images.h"
#include "library/msp430.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <deque>
#include <memory>

class FuncletRun : public ::testing::Test {
protected:
    void SetUp() override {
        fake = std::make_unique<FakeChip>();
        chip = fake.get();
        use_fake_chip();
        current_device     = 2;
        selected_cpu_index = 0;
        debug_level        = 3;
        // The PC as the released CPU shows it: the scripted reads, then the halt.
        chip->dr_override = [this](uint32_t ir, uint32_t) -> std::optional<uint32_t> {
            if (ir != IR_REG_READ || chip->reg_select != 0) return std::nullopt;
            if (pcs.empty()) return halt;
            uint16_t pc = pcs.front();
            pcs.pop_front();
            return pc;
        };
    }
    std::unique_ptr<FakeChip> fake;
    std::deque<uint16_t>      pcs;
    uint16_t                  halt = 0;
};

TEST_F(FuncletRun, TheFirstLookWaitsTheExpectedTimeAndLaterPollsReadThePcOnce) {
    uint16_t* image = preparedImage(psa_image, PSA_IMAGE_WORDS);
    ASSERT_NE(image, nullptr);
    halt = image[FUNCLET_HALT];
    // release batch: three reads, one short of the halt; poll 2: a hit that the
    // two reads after it do not confirm; poll 3: a confirmed hit
    pcs             = {0x1010, 0x1010, 0x1010, 0x1020, halt, 0x1030, halt, halt, halt};
    chip->regs[15]  = 0x5A5A;
    uint16_t result = 0;
    EXPECT_EQ(executeCodeResult(PSA_IMAGE_WORDS, image, 700, &result), 0);
    free(image);
    EXPECT_EQ(result, 0x5A5A);
    EXPECT_EQ(chip->count("WAIT 700"), 1);
    EXPECT_EQ(chip->count("WAIT 1000"), 3);   // polls 2 to 4, one read each
    EXPECT_TRUE(pcs.empty());
    EXPECT_EQ(chip->count("RESET_TAP"), 0);   // the halted CPU is synchronised in one batch
}

// A garbled link mid-run: the first poll batch that fails ends the wait, with
// one line, and nothing more is shifted (no synchronisation over that link);
// polling on would repeat the batch's error once a poll until the time-out.
TEST_F(FuncletRun, TheFirstFailedPollEndsTheWait) {
    enum Fault { WrongId, BadReply };
    struct Case {
        const char* name;
        int         faultRead;   // PC read after the release's three at which the link turns bad
        bool        hit;         // that read shows the halt, so the confirming reads come next
        Fault       fault;       // WrongId: every later IR shift; BadReply: that read's own batch
        int         waits;       // polls made, 1 ms apart
        const char* said;
    };
    const char* stopped = "funclets: executeCode: ERROR: JTAG link failed while waiting for the halt !\n";
    const std::string wrongIds = std::string("ERROR: wrong JTAG IDs in return queue !\n") + stopped;
    // clang-format off
    const Case cases[] = {
        {"a wrong ID in a later poll",          2, false, WrongId,  3, wrongIds.c_str()},
        {"a wrong ID in the confirming reads",  1, true,  WrongId,  1, wrongIds.c_str()},
        {"a reply that does not match",         2, false, BadReply, 2, stopped},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        uint16_t* image = preparedImage(psa_image, PSA_IMAGE_WORDS);
        ASSERT_NE(image, nullptr);
        halt           = image[FUNCLET_HALT];
        int    reads   = 0;
        bool   bad     = false;
        size_t badFrom = 0;   // log entries from here on come after the link turned bad
        chip->id_of_ir_shift = [&](int) { return bad && k.fault == WrongId ? 0x6Eu : JTAG_ID; };
        chip->dr_override    = [&](uint32_t ir, uint32_t) -> std::optional<uint32_t> {
            if (ir != IR_REG_READ || chip->reg_select != 0) return std::nullopt;
            if (++reads != 3 + k.faultRead) return uint16_t(0x1010);
            bad     = true;
            badFrom = chip->log.size();
            if (k.fault == BadReply) chip->exec_result = JTAG_BAD_REPLY;
            return k.hit ? halt : uint16_t(0x1010);
        };
        testing::internal::CaptureStderr();
        uint16_t result = 0;
        EXPECT_EQ(executeCodeResult(PSA_IMAGE_WORDS, image, 700, &result), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.said);
        free(image);
        EXPECT_EQ(chip->count("WAIT 1000"), k.waits);
        for (size_t i = badFrom; i < chip->log.size(); i++) {
            if (chip->log[i].rfind("IR ", 0) == 0) { EXPECT_EQ(chip->log[i], "IR 14") << i; }   // PC reads only
        }
    }
}

TEST_F(FuncletRun, ProgrammingDownloadsTheImageOnceAndThenOnlyHeaderWordsAndData) {
    const uint32_t       run = 1856;   // data words of a full run (4 KB RAM, 32-word blocks)
    std::vector<uint8_t> data(2 * (run + 192));
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 13 + 1);
    uint32_t        size    = 0;
    const uint16_t* program = programFunclet(current_device, &size);
    ASSERT_NE(program, nullptr);
    halt = uint16_t(program[FUNCLET_HALT] + sMemAreaPointerByType(AREA_TYPE_RAM)->start);
    EXPECT_EQ(funcletProgram(0x8000, data.data(), uint32_t(data.size())), 0);
    // Each address load shifts the address less one word. The widening's read
    // of no bytes reads no array and switches no FLASH mode: the whole image at
    // the start of RAM once, then the address and count words and the data.
    std::vector<std::string> loads;
    for (size_t i = 0; i + 1 < chip->log.size(); i++)
        if (chip->log[i] == "IR 09") loads.push_back(chip->log[i + 1]);
    EXPECT_EQ(loads, (std::vector<std::string>{"DR 0ffe", "DR 1006", "DR 1138"}));
    // RAM holds the image with the second run's header and data.
    const uint8_t* ram = chip->mem + 0x1000;
    EXPECT_EQ(ram[2 * FUNCLET_ADDRESS] | ram[2 * FUNCLET_ADDRESS + 1] << 8, 0x8000 + 2 * run);
    EXPECT_EQ(ram[2 * FUNCLET_COUNT] | ram[2 * FUNCLET_COUNT + 1] << 8, 192);
    for (uint32_t w = FUNCLET_ENTRY + 6; w < PROGRAM_IMAGE_WORDS; w++)
        EXPECT_EQ(ram[2 * w] | ram[2 * w + 1] << 8, program[w]) << w;
    EXPECT_TRUE(std::equal(data.begin() + 2 * run, data.end(), ram + size));
}
