// The flash journal: one state file per rewritten segment and process,
// "flash-breakpoints-TAG-SSSS", holding a short text:
//   qv16jtag flash breakpoints 1
//   device NAME
//   segment START SIZE
//   breakpoints ADDR ADDR ...
//   original HEX
// (numbers in hex). Written before the segment is rewritten, removed after it
// is restored; an identification restores what an entry names when the chip's
// flash holds exactly the original with the breakpoint words.
#include "debug/flash_journal.h"
#include "debug/gdb_packet.h"
#include "debug/target.h"
#include "diag/diagnostics.h"
#include "library/msp430.h"
#include "platform/state_files.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr char   PREFIX[]        = "flash-breakpoints-";
constexpr char   HEADER[]        = "qv16jtag flash breakpoints 1";
constexpr int    MAX_BREAKPOINTS = JOURNAL_MAX_SEGMENT / 2;
constexpr size_t ENTRY_SIZE      = 256 + 5 * MAX_BREAKPOINTS + 2 * JOURNAL_MAX_SEGMENT;
constexpr int    MAX_ENTRIES     = 128;   // entries looked at by one identification

static bool warned;   // the journal could not be written: said once

static void entry_name(unsigned long tag, uint16_t start, char* out, size_t room) {
    snprintf(out, room, "%s%lu-%04x", PREFIX, tag, unsigned(start));
}

static uint16_t word_at(const uint8_t* bytes, uint32_t offset) {
    return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
}

void journal_note(uint16_t start, uint16_t size, const uint8_t* original, const uint8_t* content) {
    static char text[ENTRY_SIZE];
    if (size > JOURNAL_MAX_SEGMENT || (size & 1)) return;
    size_t n = size_t(snprintf(text, sizeof text, "%s\ndevice %s\nsegment %04x %x\nbreakpoints", HEADER,
                               deviceName(), unsigned(start), unsigned(size)));
    for (uint32_t at = 0; at < size; at += 2)
        if (word_at(content, at) != word_at(original, at))
            n += size_t(snprintf(text + n, sizeof text - n, " %04x", unsigned(start + at)));
    n += size_t(snprintf(text + n, sizeof text - n, "\noriginal "));
    n += gdb_hex_encode(original, size, text + n);
    text[n++] = '\n';
    char name[64];
    entry_name(state_process_tag(), start, name, sizeof name);
    if (state_write(name, text, n) == 0 || warned) return;
    warned = true;
    char folder[STATE_PATH_SIZE] = "(no state folder: neither XDG_STATE_HOME nor HOME is set)";
    state_folder(folder);
    dbg_print(1,
              "WARNING: gdb_server: the flash journal cannot be written in %s: should the tool die now, "
              "nothing will tell of the breakpoint words in flash !\n",
              folder);
}

void journal_drop(uint16_t start) {
    char name[64];
    entry_name(state_process_tag(), start, name, sizeof name);
    state_remove(name);
}

// ---- an entry, read back ------------------------------------------------------------

struct Entry {
    char     device[40];
    uint16_t start, size;
    int      count;
    uint16_t breakpoint[MAX_BREAKPOINTS];
    uint8_t  original[JOURNAL_MAX_SEGMENT];
};

// The text of an entry into *e. 0; -1 for one that is not whole or not ours.
static int parse_entry(char* text, Entry* e) {
    char* line = strtok(text, "\n");
    if (!line || strcmp(line, HEADER) != 0) return -1;
    line = strtok(nullptr, "\n");
    if (!line || sscanf(line, "device %39s", e->device) != 1) return -1;
    unsigned start = 0, size = 0;
    line = strtok(nullptr, "\n");
    if (!line || sscanf(line, "segment %x %x", &start, &size) != 2 || size == 0 || size > JOURNAL_MAX_SEGMENT ||
        (size & 1) || start + size > 0x10000)
        return -1;
    e->start = uint16_t(start);
    e->size  = uint16_t(size);
    line     = strtok(nullptr, "\n");
    if (!line || strncmp(line, "breakpoints", 11) != 0) return -1;
    e->count = 0;
    for (const char* p = line + 11; *p == ' ' && e->count < MAX_BREAKPOINTS;) {
        p++;
        uint64_t a = 0;
        if (gdb_parse_hex(&p, 4, &a) != 0 || a < start || a + 2 > start + size || (a & 1)) return -1;
        e->breakpoint[e->count++] = uint16_t(a);
    }
    line = strtok(nullptr, "\n");
    if (!line || strncmp(line, "original ", 9) != 0 || strlen(line + 9) != 2 * size) return -1;
    return gdb_hex_decode(line + 9, size, e->original);
}

// What the flash holds while the entry's breakpoints are in: the original
// with the breakpoint words.
static void with_breakpoints(const Entry& e, uint8_t* out) {
    memcpy(out, e.original, e.size);
    for (int i = 0; i < e.count; i++) {
        out[e.breakpoint[i] - e.start]     = uint8_t(BREAKPOINT_WORD);
        out[e.breakpoint[i] - e.start + 1] = uint8_t(BREAKPOINT_WORD >> 8);
    }
}

static bool segment_fits(const Entry& e) {
    const sMemArea* a = sMemAreaPointerByArea(e.start, e.size);
    bool flash        = a->areaKind == AREA_KIND_MAIN || a->areaKind == AREA_KIND_INFO;
    return flash && a->pageSize == e.size && (e.start & (e.size - 1u)) == 0;
}

static void list_words(const Entry& e, char* out, size_t room) {
    size_t n = 0;
    out[0]   = '\0';
    for (int i = 0; i < e.count && n < room; i++)
        n += size_t(snprintf(out + n, room - n, "%s0x%04x", i ? ", " : "", unsigned(e.breakpoint[i])));
}

// The entry's segment put back, verified; the entry removed. 0 / -1.
static int restore(const Entry& e, const char* name) {
    char words[5 * 8 * MAX_BREAKPOINTS];
    list_words(e, words, sizeof words);
    dbg_print(1,
              "WARNING: ident: flash 0x%04x-0x%04x holds breakpoint words at %s from a debugger session that did "
              "not end; the program's words are put back !\n",
              unsigned(e.start), unsigned(e.start + e.size - 1), words);
    const sMemArea* a    = sMemAreaPointerByArea(e.start, e.size);
    int32_t         type = a->areaKind == AREA_KIND_INFO ? ERASE_INFO_PAGE : ERASE_MAIN_PAGE;
    if (MSP430_Erase(type, e.start, e.size) != 0 || funcletProgram(e.start, e.original, e.size) != 0 ||
        MSP430_VerifyMem(e.start, e.size, e.original) != 0) {
        dbg_print(1, "ERROR: ident: flash 0x%04x-0x%04x could not be restored; the journal entry %s stays !\n",
                  unsigned(e.start), unsigned(e.start + e.size - 1), name);
        return -1;
    }
    state_remove(name);
    dbg_print(1, "ident: flash 0x%04x-0x%04x restored and verified\n", unsigned(e.start),
              unsigned(e.start + e.size - 1));
    return 0;
}

struct Names {
    int  count;
    char name[MAX_ENTRIES][64];
};

static void take_name(const char* name, void* context) {
    Names* names = static_cast<Names*>(context);
    if (names->count < MAX_ENTRIES && strlen(name) < sizeof names->name[0])
        snprintf(names->name[names->count++], sizeof names->name[0], "%s", name);
}

static int by_name(const void* a, const void* b) {
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

int journal_check_chip() {
    static Names   names;
    static char    text[ENTRY_SIZE + 1];
    static Entry   e;
    static uint8_t expected[JOURNAL_MAX_SEGMENT], flash[JOURNAL_MAX_SEGMENT];
    names.count = 0;
    state_list(PREFIX, take_name, &names);
    qsort(names.name, size_t(names.count), sizeof names.name[0], by_name);   // the same order on every system
    int r = 0;
    for (int i = 0; i < names.count; i++) {
        const char* name = names.name[i];
        long        n    = state_read(name, text, ENTRY_SIZE);
        if (n < 0) continue;
        text[n] = '\0';
        if (parse_entry(text, &e) != 0) {
            dbg_print(1, "WARNING: ident: the flash journal entry %s is not readable; it is left as it is !\n", name);
            continue;
        }
        bool here = strcmp(e.device, deviceName()) == 0 && segment_fits(e) &&
                    MSP430_Memory(e.start, flash, e.size, RW_READ) == 0;
        with_breakpoints(e, expected);
        if (here && memcmp(flash, expected, e.size) == 0) {
            if (restore(e, name) != 0) r = -1;
            continue;
        }
        char words[5 * 8 * MAX_BREAKPOINTS], folder[STATE_PATH_SIZE] = "";
        list_words(e, words, sizeof words);
        state_folder(folder);
        dbg_print(1,
                  "WARNING: ident: the flash journal (%s) names breakpoint words at %s in flash 0x%04x-0x%04x of a "
                  "%s that a debugger session left; this chip's flash does not hold them: nothing is changed, "
                  "the entry %s stays !\n",
                  folder, words, unsigned(e.start), unsigned(e.start + e.size - 1), e.device, name);
    }
    return r;
}
