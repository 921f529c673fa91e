/* The program the debugger tests run on the simulated chip: a loop that
 * calls a function with arguments, globals in RAM, a struct passed by
 * pointer, a recursion, a call into a long loop and an endless loop to
 * interrupt. Built at test time with clang 19 for MSP430, -O0 -gdwarf-4. */
struct pair {
    unsigned int left;
    unsigned int right;
};

volatile unsigned int total;   /* in RAM */
unsigned int          deepest; /* in RAM: how often the recursion reached its bottom */

unsigned int scale(unsigned int value, unsigned int offset) {
    unsigned int twice = value + value;
    return twice + offset;
}

void swap(struct pair* p) {
    unsigned int kept = p->left;
    p->left = p->right; /* line: through pointer */
    p->right = kept;
}

unsigned int depth(unsigned int n) {
    if (n == 0) {
        deepest = deepest + 1; /* line: recursion bottom */
        return 0;
    }
    unsigned int below = depth(n - 1);
    return below + n; /* line: recursion return */
}

void spin(unsigned int turns) {
    for (volatile unsigned int k = 0; k < turns; k++) {
    }
}

int main(void) {
    unsigned int sum = 0;
    total = 0;
    deepest = 0;
    for (unsigned int i = 0; i < 10; i++) {
        sum += scale(i, 3); /* line: loop body */
    }
    total = sum;
    struct pair pair = {7, 9};
    swap(&pair);
    sum = depth(3);  /* line: recursion */
    spin(20000);     /* line: long call */
    total = total + sum + pair.left;
    for (unsigned int turn = 0;; turn++) {
        total = total + 1; /* line: endless loop */
        pair.right = turn;
    }
    return 0;
}

/* Entry from the reset vector: the stack at the top of RAM, then main. The
 * return address is undefined here, so that a backtrace ends with this frame. */
__attribute__((naked, section(".text.start"))) void start(void) {
    __asm__ volatile(".cfi_undefined pc\n\tmov #0x2000, r1\n\tcall #main\n");
}

__attribute__((section(".reset"), used)) void (*const reset_vector)(void) = start;
