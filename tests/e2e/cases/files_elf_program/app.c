/* A small program for the chip, built at test time into app.elf: code and
 * constants in main flash from 0x8000, initialised data whose copy lies in
 * flash behind the code (its run address is in RAM), uninitialised data in
 * RAM, and the reset vector at 0xFFFE. */
volatile unsigned int counter;                               /* .bss: not in the file */
const unsigned int steps[4] = {0x1111, 0x2222, 0x3333, 0x4444}; /* .rodata */
unsigned int seed = 0x5a5a;                                  /* .data: loaded from flash */

__attribute__((section(".text.start"))) void start(void) {
    for (;;)
        counter += steps[counter & 3] + seed;
}

__attribute__((section(".reset"), used)) void (*const reset_vector)(void) = start;
