// Funclet images and funclet tables. The words are MSP430 code that runs from
// the start of target RAM; each image begins with its header (see
// funclet_images.h) and ends with 0x3FFF, a jump to itself that marks the halt.
#include "library/funclet_images.h"

// Signature image: two signatures over w5 words from w4 with the polynomial w3,
// both starting from w4 - 2. R15 is the PSA, the words from the first to the
// last; R14 takes the same steps over the words from the last to the first.
// One step shifts left by one (feedback (w3 << 1) | 1 when bit 15 was set) and
// adds the word. The PSA alone is linear: an error d in one word and d << 1 in
// the next leave it unchanged; they cannot cancel in both orders at once (the
// polynomial is primitive, of order 65535, and words in a range lie less than
// 32,768 apart), so the pair catches every error confined to two words and
// lets random corruption through one time in 2^32. 14 to 16 CPU cycles a word.
//   entry: mov w4,r12; mov w5,r13; mov r12,r15; decd r15; mov r15,r14
//          mov w3,r10; rla r10; bis #1,r10; mov r13,r11; rla r11; add r12,r11
//          tst r13; jz halt
//   loop:  rla r15; jnc +1; xor r10,r15; xor @r12+,r15
//          decd r11; rla r14; jnc +1; xor r10,r14; xor @r11,r14
//          dec r13; jnz loop
//   halt:  jmp $
// clang-format off
const uint16_t psa_image[PSA_IMAGE_WORDS] = {
    /* 0x0000 */ 0x0000, 0x000C, 0x0042, 0x0000, 0x0000, 0x0000, 0x401C, 0xFFFA,
    /* 0x0010 */ 0x401D, 0xFFF8, 0x4C0F, 0x832F, 0x4F0E, 0x401A, 0xFFEA, 0x5A0A,
    /* 0x0020 */ 0xD31A, 0x4D0B, 0x5B0B, 0x5C0B, 0x930D, 0x240B, 0x5F0F, 0x2801,
    /* 0x0030 */ 0xEA0F, 0xEC3F, 0x832B, 0x5E0E, 0x2801, 0xEA0E, 0xEB2E, 0x831D,
    /* 0x0040 */ 0x23F5, 0x3FFF,
};
// clang-format on

// Erase: command w3 (page main, page info, whole main) at w4, then blank check
// of w5 words against w7; R15 = first cell that differs, or 0.
// clang-format off
const uint16_t erase_image[ERASE_IMAGE_WORDS] = {
    /* 0x0000 */ 0x0000, 0x0010, 0x00EC, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    /* 0x0010 */ 0x401F, 0xFFF6, 0x90B0, 0xA510, 0xFFEE, 0x2409, 0x90B0, 0xA520,
    /* 0x0020 */ 0xFFE6, 0x2405, 0x90B0, 0xA540, 0xFFDE, 0x2401, 0x3C5F, 0x421C,
    /* 0x0030 */ 0x01C0, 0x421D, 0x01C2, 0x421E, 0x01C4, 0x40B2, 0xA5FF, 0x01C0,
    /* 0x0040 */ 0x40B2, 0xA5FF, 0x01C2, 0x4092, 0xFFBE, 0x01C4, 0x4216, 0x0182,
    /* 0x0050 */ 0xF036, 0x0003, 0xD036, 0xA500, 0x4682, 0x01D0, 0x4217, 0x01C6,
    /* 0x0060 */ 0x409F, 0xFFAC, 0x0000, 0x4216, 0x01C6, 0xB392, 0x01C6, 0x23FD,
    /* 0x0070 */ 0x90B0, 0xA520, 0xFF92, 0x2404, 0x40B2, 0xA501, 0x01C4, 0x3C03,
    /* 0x0080 */ 0x40B2, 0xA502, 0x01C4, 0x9382, 0x8000, 0x9382, 0x8002, 0x9382,
    /* 0x0090 */ 0x8004, 0x9382, 0x8006, 0x401F, 0xFF70, 0x4018, 0xFF6E, 0x9308,
    /* 0x00A0 */ 0x2407, 0x909F, 0xFF6A, 0x0000, 0x2004, 0x532F, 0x8318, 0x3FF7,
    /* 0x00B0 */ 0x430F, 0x40B2, 0xA501, 0x01C4, 0x9382, 0x8000, 0x9382, 0x8002,
    /* 0x00C0 */ 0x9382, 0x8004, 0x9382, 0x8006, 0xF03C, 0x00FF, 0xF03D, 0x00FF,
    /* 0x00D0 */ 0xF03E, 0x00FF, 0xD03C, 0xA500, 0xD03D, 0xA500, 0xD03E, 0xA500,
    /* 0x00E0 */ 0x4C82, 0x01C0, 0x4D82, 0x01C2, 0x4E82, 0x01C4, 0x3FFF,
};
// clang-format on

// Program: w5 data words, which follow the image in RAM from w2 + 2, to w4
// with command w3, then compare; R15 = first cell that differs, or 0. The
// flash controller is set up, restored and switched as ever; the loops are
// built for the flash time: the pointers and the count move while the flash is
// busy, so a word follows the one before 4 CPU cycles after the busy bit
// clears, and the compare takes two words a pass (9 cycles a word).
//   program: bit @r6,r7 (r6 = 0x01C6, r7 = 1); jnz program
//            mov @r11+,0(r15); incd r15; dec r8; jnz program
//   then:    bit @r6,r7; jnz then; 0xA51F to 0x01CE; read mode, four dummy reads
//   compare: an odd count compares one word first, then
//            cmp @r11+,0(r15); jne found; cmp @r11+,2(r15); jne found + 2
//            add #4,r15; sub #2,r8; jnz compare; clr r15
//   found:   0xA501 to 0x01C4, four dummy reads, restore 0x01C0..0x01C4; jmp $
// clang-format off
const uint16_t program_image[PROGRAM_IMAGE_WORDS] = {
    /* 0x0000 */ 0x0000, 0x000E, 0x0138, 0x0000, 0x0000, 0x0000, 0x0000, 0x401F,
    /* 0x0010 */ 0xFFF8, 0x9380, 0xFFF6, 0x2490, 0x90B0, 0xA504, 0xFFEA, 0x2404,
    /* 0x0020 */ 0x90B0, 0xA508, 0xFFE2, 0x2088, 0x421C, 0x01C0, 0x421D, 0x01C2,
    /* 0x0030 */ 0x421E, 0x01C4, 0x40B2, 0xA5FF, 0x01C0, 0x40B2, 0xA5FF, 0x01C2,
    /* 0x0040 */ 0x4092, 0xFFC4, 0x01C4, 0x4215, 0x01C4, 0x4216, 0x0182, 0xF036,
    /* 0x0050 */ 0x0003, 0xD036, 0xA500, 0x4682, 0x01D0, 0x4018, 0xFFAE, 0x9038,
    /* 0x0060 */ 0x0020, 0x2C06, 0x8318, 0xD038, 0xA500, 0x4882, 0x01CE, 0x3C03,
    /* 0x0070 */ 0x40B2, 0xA51F, 0x01CE, 0x4018, 0xFF92, 0x401B, 0xFF88, 0x532B,
    /* 0x0080 */ 0x4036, 0x01C6, 0x4317, 0xB627, 0x23FE, 0x4BBF, 0x0000, 0x532F,
    /* 0x0090 */ 0x8318, 0x23F9, 0xB627, 0x23FE, 0x40B2, 0xA51F, 0x01CE, 0x90B0,
    /* 0x00A0 */ 0xA508, 0xFF64, 0x2004, 0x40B2, 0xA502, 0x01C4, 0x3C03, 0x40B2,
    /* 0x00B0 */ 0xA501, 0x01C4, 0x4216, 0x01C4, 0x9382, 0x8000, 0x9382, 0x8002,
    /* 0x00C0 */ 0x9382, 0x8004, 0x9382, 0x8006, 0x401F, 0xFF3E, 0x4018, 0xFF3C,
    /* 0x00D0 */ 0x401B, 0xFF32, 0x532B, 0xB318, 0x2406, 0x9BBF, 0x0000, 0x200F,
    /* 0x00E0 */ 0x532F, 0x8318, 0x2409, 0x9BBF, 0x0000, 0x2009, 0x9BBF, 0x0002,
    /* 0x00F0 */ 0x2005, 0x522F, 0x8328, 0x23F7, 0x430F, 0x3C01, 0x532F, 0x40B2,
    /* 0x0100 */ 0xA501, 0x01C4, 0x9382, 0x8000, 0x9382, 0x8002, 0x9382, 0x8004,
    /* 0x0110 */ 0x9382, 0x8006, 0xF03C, 0x00FF, 0xF03D, 0x00FF, 0xF03E, 0x00FF,
    /* 0x0120 */ 0xD03C, 0xA500, 0xD03D, 0xA500, 0xD03E, 0xA500, 0x4C82, 0x01C0,
    /* 0x0130 */ 0x4D82, 0x01C2, 0x4E82, 0x01C4, 0x3FFF,
};
// clang-format on

struct FuncletRow {
    int32_t         deviceId;
    const uint16_t* image;
    uint32_t        sizeBytes;
};

constexpr int32_t FUNCLET_TABLE_END = 3;   // the "End of devices" row ends a table

//                                     deviceId  image          size in bytes
// clang-format off
static const FuncletRow erase_funclets[] = {
    {                                  0,        nullptr,       0                       },
    {                                  1,        erase_image,   2 * ERASE_IMAGE_WORDS   },
    {                                  2,        erase_image,   2 * ERASE_IMAGE_WORDS   },
    {                                  3,        nullptr,       0                       },
};
// clang-format on

// clang-format off
static const FuncletRow program_funclets[] = {
    {                                  0,        nullptr,       0                       },
    {                                  1,        program_image, 2 * PROGRAM_IMAGE_WORDS },
    {                                  2,        program_image, 2 * PROGRAM_IMAGE_WORDS },
    {                                  3,        nullptr,       0                       },
};
// clang-format on

static const uint16_t* findFunclet(const FuncletRow* table, int32_t deviceId, uint32_t* sizeBytes) {
    for (const FuncletRow* row = table;; ++row) {
        if (row->deviceId == deviceId && row->image) {
            *sizeBytes = row->sizeBytes;
            return row->image;
        }
        if (row->deviceId == FUNCLET_TABLE_END) break;
    }
    *sizeBytes = 0;
    return nullptr;
}

const uint16_t* eraseFunclet(int32_t deviceId, uint32_t* sizeBytes) {
    return findFunclet(erase_funclets, deviceId, sizeBytes);
}

const uint16_t* programFunclet(int32_t deviceId, uint32_t* sizeBytes) {
    return findFunclet(program_funclets, deviceId, sizeBytes);
}
