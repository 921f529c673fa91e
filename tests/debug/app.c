/* The program the debugger tests run on the simulated chip: a loop that
 * calls a function with arguments, a global in RAM, and an endless loop to
 * interrupt. Built at test time with clang for MSP430, -O0 -gdwarf-4. */
volatile unsigned int total;   /* in RAM */

unsigned int scale(unsigned int value, unsigned int offset) {
    unsigned int twice = value + value;
    return twice + offset;
}

int main(void) {
    unsigned int sum = 0;
    total = 0;
    for (unsigned int i = 0; i < 10; i++) {
        sum += scale(i, 3); /* line: loop body */
    }
    total = sum;
    for (;;) {
        total = total + 1; /* line: endless loop */
    }
    return 0;
}

/* Entry from the reset vector: the stack at the top of RAM, then main. */
__attribute__((naked, section(".text.start"))) void start(void) {
    __asm__ volatile("mov #0x2000, r1\n\tcall #main\n");
}

__attribute__((section(".reset"), used)) void (*const reset_vector)(void) = start;
