// The command line of qv16sim: options, faults and the --help text. The
// access signature is a secret: no message quotes it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chip/signature_default.h"
#include "sim/sim.h"

static const char HELP[] = "usage: qv16sim [options]\n"
                           "Simulates the USB JTAG adapter (or, with --parallel, the parallel cable) and the\n"
                           "target chip behind it on a pseudo-terminal. The slave's path is the first line\n"
                           "on standard output; the simulator serves until the other side has opened and\n"
                           "closed it, then exits 0.\n"
                           "\n"
                           "options (also as --name=value):\n"
                           "  --chip NAME         device ID of the chip, at most 8 characters (ZD6410B)\n"
                           "  --cpus 1|2          CPUs sharing the memory (1)\n"
                           "  --cpu-version N     CPU version the chip reports (4)\n"
                           "  --signature HEX16   access signature the chip requires, 16 hex digits written\n"
                           "                      most significant word first (default: the tool's built-in one)\n"
                           "  --signature-file FILE  the same, read from the first line of FILE (unlike the\n"
                           "                      command line, not visible in the process list)\n"
                           "  --no-lock           the memory port is open without the signature\n"
                           "  --flash FILE        flash image: main array then information array, 34816 bytes;\n"
                           "                      loaded at start (erased flash when missing), saved at exit\n"
                           "  --parallel          serve the parallel cable instead of the USB adapter\n"
                           "  --wires 4|2         JTAG wiring of the chip: 4-wire, or 2-wire with three time\n"
                           "                      slots per clock on TMS (4)\n"
                           "  --latency-us N      hold every reply back N microseconds of wall time (0)\n"
                           "  --packet N          send the replies in pieces of at most N bytes, as USB\n"
                           "                      full-speed bulk packets (64)\n"
                           "  --packet-gap-us N   wall time between two pieces, in microseconds (0)\n"
                           "  --usb-model RTT_US,BYTES_PER_S  hardware time on the USB line: every exchange\n"
                           "                      adds one round trip of RTT_US to the chip's virtual time,\n"
                           "                      every line byte (either way) 1/BYTES_PER_S s (off)\n"
                           "  --stats FILE        write \"key value\" figures at exit\n"
                           "  --fault NAME[=ARG]  inject a fault; repeatable:\n"
                           "      silent-after=N    answer the first N exchanges, then nothing\n"
                           "      silent-on=FILE    answer until FILE exists, then nothing; the first\n"
                           "                        request left unanswered adds the line \"silent\" to FILE\n"
                           "      hangup-after=N    close the line after the first N exchanges\n"
                           "      garbage-after=N   answer the first N exchanges right, garble every later reply\n"
                           "      text-failed=WORD  answer FAILED to text commands beginning with WORD\n"
                           "      jtag-id=HH        instruction shifts capture HH instead of 91\n"
                           "      no-sync           the CPU never synchronises (no STAT_SYNC)\n"
                           "      stuck-bit=ADDR:BIT  the flash bit cannot be programmed to 0; ADDR is the bus\n"
                           "                        address in hex (main array; prefix i for the information\n"
                           "                        array at 8000-87FF), BIT 0-15 counts from bit 0 at ADDR\n"
                           "      flash-busy        a flash operation once started never ends\n"
                           "      erase-stuck=ADDR  the flash word at ADDR (written as for stuck-bit) cannot\n"
                           "                        be erased: it keeps what it holds\n"
                           "      flipped-bit=ADDR:BIT  the flash bit (written as for stuck-bit) reads inverted,\n"
                           "                        by the CPU and by JTAG alike; programming and erasing act\n"
                           "                        as usual\n"
                           "  -h, --help          this text\n"
                           "  -V, --version       the version (qv16sim X.Y.Z)\n"
                           "\n"
                           "An exchange is one text command, or one batch: the words the tool sends before\n"
                           "it waits for their replies. A batch ends where every word received is answered\n"
                           "and no further byte waits; replies go out only then, so the tool cannot have\n"
                           "begun its next batch, and the count does not depend on the line's timing (words\n"
                           "without a reply join the next batch). On the parallel cable it is one status read.\n"
                           "The adapter parses a batch in blocks of 16 words (64 bytes) and refuses a command\n"
                           "that straddles two: no reply, its words up to the boundary skipped; --stats\n"
                           "counts them as block_violations.\n"
                           "Time is virtual on the USB line (the CPU runs 8 MHz by the adapter's waits and\n"
                           "TCK clocks) and wall time on the parallel line.\n";

const char* sim_help_text() { return HELP; }

// Returns -1 so that a caller can report and leave in one statement. One argument is passed to
// every format, so each fmt has to hold exactly one %s, even a message that quotes nothing. Text
// beyond size is cut off.
static int fail(char* err, size_t size, const char* fmt, const char* what) {
    snprintf(err, size, fmt, what);
    return -1;
}

// Accepts a number only if it fills the whole string and does not exceed max; *v is written only
// on success. There is no lower bound, so callers that refuse 0 test for it themselves.
static bool parse_unsigned(const char* s, int base, uint64_t max, uint64_t* v) {
    // strtoull would skip leading blanks and accept a sign, turning a negative number into a large
    // positive one; requiring a digit first rules out both, and the empty string too.
    if (!*s || !isxdigit(uint8_t(*s))) return false;
    char*                    end = nullptr;
    const unsigned long long x   = strtoull(s, &end, base);
    // In base 10 a text such as "f" passes the test above, but strtoull then converts nothing and
    // *end is still 'f'. A number too large for the type comes back as the largest value, which is
    // above every max used here.
    if (*end || x > max) return false;
    *v = x;
    return true;
}

// 16 hex digits, optionally after 0x, most significant word first.
static bool parse_signature(const char* s, uint16_t w[4]) {
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    // Length and digits are both checked before w is touched, so a refused signature leaves the
    // previous one in place.
    if (strlen(s) != 16) return false;
    for (int i = 0; i < 16; i++)
        if (!isxdigit(uint8_t(s[i]))) return false;
    for (int k = 0; k < 4; k++) {
        char group[5] = {s[4 * k], s[4 * k + 1], s[4 * k + 2], s[4 * k + 3], 0};
        // The first group is the most significant word and goes to the highest index:
        // 0123456789ABCDEF gives w[3] = 0x0123 and w[0] = 0xCDEF.
        w[3 - k]      = uint16_t(strtoul(group, nullptr, 16));
    }
    return true;
}

// The first line of the file, blanks around it ignored.
static bool read_signature_file(const char* path, uint16_t w[4]) {
    FILE* f = fopen(path, "r");
    if (!f) return false;
    // Zeroed because fgets stores nothing when the file is empty, and the trimming below still
    // walks the buffer. At most 63 characters of the line are read.
    char       line[64] = {};
    const bool got      = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    char* p = line;
    while (isspace(uint8_t(*p))) p++;
    // Also drops the line end that fgets keeps. The end > p test stops the loop on a line that has
    // become empty.
    char* end = p + strlen(p);
    while (end > p && isspace(uint8_t(end[-1]))) *--end = 0;
    const bool ok = got && parse_signature(p, w);
    memset(line, 0, sizeof line);
    return ok;
}

// A flash address as the faults give it: the bus address in hex (main array),
// or prefixed by i for the information array at 8000-87FF; `len` characters.
static bool parse_flash_address(const char* text, size_t len, uint8_t* info, uint64_t* addr) {
    *info = 0;
    // The prefix only selects the array; it is removed here, so the length limit and the hex
    // parser see the bare address.
    if (len > 0 && *text == 'i') {
        *info = 1;
        text++;
        len--;
    }
    // parse_unsigned needs a terminated string, but in a stuck-bit argument the address is
    // followed by a colon. For "i8000:3" len is 5 on entry, and "8000" is copied here.
    char addr_text[16];
    if (len >= sizeof addr_text) return false;
    memcpy(addr_text, text, len);
    addr_text[len] = 0;
    const char* a  = addr_text;
    if (a[0] == '0' && (a[1] == 'x' || a[1] == 'X')) a += 2;
    return parse_unsigned(a, 16, 0xFFFF, addr);
}

// Both arrays start at 0x8000 on the bus, so info decides which one an address means and where it
// ends. The end is exclusive: 0x87FF is the last information address, 0xFFFF the last main one.
static bool in_flash_array(uint8_t info, uint64_t addr) {
    const uint64_t end = info ? 0x8000 + SIM_INFO_SIZE : 0x10000;
    return addr >= 0x8000 && addr < end;
}

// ADDR:BIT of one flash bit into bits[*n].
static bool parse_flash_bit(const char* arg, SimStuckBit* bits, int* n) {
    const char* colon = strchr(arg, ':');
    uint8_t     info;
    uint64_t    addr, bit;
    if (!colon || *n >= SIM_MAX_STUCK_BITS || !parse_flash_address(arg, size_t(colon - arg), &info, &addr) ||
        !parse_unsigned(colon + 1, 10, 15, &bit))
        return false;
    addr += bit / 8;
    if (!in_flash_array(info, addr)) return false;
    bits[(*n)++] = SimStuckBit{info, uint16_t(addr - 0x8000), uint8_t(bit % 8)};
    return true;
}

static bool parse_stuck_bit(const char* arg, SimFaults* f) { return parse_flash_bit(arg, f->stuck, &f->n_stuck); }

// The word holding ADDR (an odd address names the word below it).
static bool parse_erase_stuck(const char* arg, SimFaults* f) {
    uint8_t  info;
    uint64_t addr;
    if (f->n_erase_stuck >= SIM_MAX_STUCK_BITS || !parse_flash_address(arg, strlen(arg), &info, &addr) ||
        !in_flash_array(info, addr))
        return false;
    // Clearing the lowest bit of the offset gives the start of the word: 9003 is offset 0x1003 and
    // is stored as 0x1002.
    f->erase_stuck[f->n_erase_stuck++] = SimStuckWord{info, uint16_t((addr - 0x8000) & ~1u)};
    return true;
}

static int parse_fault(const char* given, SimFaults* f, char* err, size_t size) {
    const char*  eq  = strchr(given, '=');
    const char*  arg = eq ? eq + 1 : "";
    const size_t len = eq ? size_t(eq - given) : strlen(given);
    auto         is  = [&](const char* name) { return strlen(name) == len && strncmp(given, name, len) == 0; };
    uint64_t     v;
    if (is("silent-after") || is("hangup-after") || is("garbage-after")) {
        if (!parse_unsigned(arg, 10, 1u << 30, &v))
            return fail(err, size, "--fault %s: expected a number of exchanges", given);
        int64_t* field = is("silent-after")   ? &f->silent_after
                         : is("hangup-after") ? &f->hangup_after
                                              : &f->garbage_after;
        *field         = int64_t(v);
    } else if (is("silent-on")) {
        if (!*arg || strlen(arg) >= sizeof f->silent_on)
            return fail(err, size, "--fault %s: expected the path of a file", given);
        strcpy(f->silent_on, arg);
    } else if (is("text-failed")) {
        if (!*arg || strlen(arg) >= sizeof f->text_failed[0] || f->n_text_failed >= SIM_MAX_TEXT_FAULTS)
            return fail(err, size, "--fault %s: expected a word of 1 to 31 characters", given);
        strcpy(f->text_failed[f->n_text_failed++], arg);
    } else if (is("jtag-id")) {
        const char* h = (arg[0] == '0' && (arg[1] == 'x' || arg[1] == 'X')) ? arg + 2 : arg;
        if (!parse_unsigned(h, 16, 0xFF, &v)) return fail(err, size, "--fault %s: expected two hex digits", given);
        f->jtag_id = int(v);
    } else if (is("no-sync") && !eq) {
        f->no_sync = true;
    } else if (is("flash-busy") && !eq) {
        f->flash_busy = true;
    } else if (is("stuck-bit")) {
        if (!parse_stuck_bit(arg, f)) return fail(err, size, "--fault %s: expected ADDR:BIT of a flash bit", given);
    } else if (is("flipped-bit")) {
        if (!parse_flash_bit(arg, f->flipped, &f->n_flipped))
            return fail(err, size, "--fault %s: expected ADDR:BIT of a flash bit", given);
    } else if (is("erase-stuck")) {
        if (!parse_erase_stuck(arg, f)) return fail(err, size, "--fault %s: expected the ADDR of a flash word", given);
    } else {
        return fail(err, size, "unknown fault '%s'", given);
    }
    return 0;
}

// Takes the value of an option given as "--name value" or "--name=value".
static const char* option_value(int argc, char** argv, int* i, const char* inline_value) {
    // An inline value leaves *i alone, because it is part of the same argument.
    if (inline_value) return inline_value;
    if (*i + 1 >= argc) return nullptr;
    // Advancing the caller's index keeps its loop from reading the value as an option. The next
    // argument is taken whatever it looks like, so "--flash --parallel" names a file "--parallel".
    return argv[++*i];
}

static int parse_one(const char* name, const char* value, SimOptions* o, char* err, size_t size) {
    uint64_t v;
    if (strcmp(name, "--chip") == 0) {
        if (!*value || strlen(value) > 8) return fail(err, size, "--chip %s: expected 1 to 8 characters", value);
        memset(o->chip_name, 0, sizeof o->chip_name);
        strcpy(o->chip_name, value);
    } else if (strcmp(name, "--cpus") == 0) {
        if (!parse_unsigned(value, 10, 2, &v) || v < 1) return fail(err, size, "--cpus %s: expected 1 or 2", value);
        o->cpus = int(v);
    } else if (strcmp(name, "--cpu-version") == 0) {
        if (!parse_unsigned(value, 0, 0xFFFF, &v))
            return fail(err, size, "--cpu-version %s: expected a number up to 65535", value);
        o->cpu_version = int(v);
    } else if (strcmp(name, "--signature") == 0) {
        if (!parse_signature(value, o->signature))
            return fail(err, size, "--signature: expected 16 hexadecimal digits%s", "");
    } else if (strcmp(name, "--signature-file") == 0) {
        if (!read_signature_file(value, o->signature))
            return fail(err, size, "--signature-file %s: expected a line of 16 hexadecimal digits", value);
    } else if (strcmp(name, "--flash") == 0) {
        o->flash_file = value;
    } else if (strcmp(name, "--wires") == 0) {
        if (strcmp(value, "4") != 0 && strcmp(value, "2") != 0)
            return fail(err, size, "--wires %s: expected 4 or 2", value);
        o->wires = atoi(value);
    } else if (strcmp(name, "--latency-us") == 0) {
        if (!parse_unsigned(value, 10, 10000000, &v))
            return fail(err, size, "--latency-us %s: expected 0 to 10000000", value);
        o->latency_us = uint32_t(v);
    } else if (strcmp(name, "--usb-model") == 0) {
        if (!usb_model_parse(value, &o->usb_model))
            return fail(err, size, "--usb-model %s: expected RTT_US,BYTES_PER_S (decimal, rate at least 1)", value);
    } else if (strcmp(name, "--packet") == 0) {
        if (!parse_unsigned(value, 10, 65536, &v) || v < 1)
            return fail(err, size, "--packet %s: expected 1 to 65536 bytes", value);
        o->packet_bytes = uint32_t(v);
    } else if (strcmp(name, "--packet-gap-us") == 0) {
        if (!parse_unsigned(value, 10, 1000000, &v))
            return fail(err, size, "--packet-gap-us %s: expected 0 to 1000000", value);
        o->packet_gap_us = uint32_t(v);
    } else if (strcmp(name, "--stats") == 0) {
        o->stats_file = value;
    } else if (strcmp(name, "--fault") == 0) {
        return parse_fault(value, &o->faults, err, size);
    } else {
        return fail(err, size, "unknown option %s", name);
    }
    return 0;
}

int sim_parse_options(int argc, char** argv, SimOptions* o, char* err, size_t err_size) {
    *o = SimOptions{};
    parse_signature(DEFAULT_SIGNATURE_6410B, o->signature);
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            o->help = true;
        } else if (strcmp(arg, "--version") == 0 || strcmp(arg, "-V") == 0) {
            o->version = true;
        } else if (strcmp(arg, "--no-lock") == 0) {
            o->lock = false;
        } else if (strcmp(arg, "--parallel") == 0) {
            o->parallel = true;
        } else {
            char         name[32];
            const char*  eq  = strchr(arg, '=');
            const size_t len = eq ? size_t(eq - arg) : strlen(arg);
            if (strncmp(arg, "--", 2) != 0 || len >= sizeof name)
                return fail(err, err_size, "unexpected argument%s", "");
            memcpy(name, arg, len);
            name[len]         = 0;
            const char* value = option_value(argc, argv, &i, eq ? eq + 1 : nullptr);
            if (!value) return fail(err, err_size, "%s needs a value", name);
            if (parse_one(name, value, o, err, err_size) != 0) return -1;
        }
    }
    if (o->parallel && usb_model_on(&o->usb_model))
        return fail(err, err_size, "--usb-model models the USB line; the parallel line runs on wall time%s", "");
    return 0;
}
