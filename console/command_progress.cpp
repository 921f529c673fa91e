// Which commands show a progress line while they run, what it counts and the
// total it counts to, from the parsed parameters. Memory commands show one
// only from PROGRESS_MIN_BYTES on: shorter ones are over before it would show.
#include "console/command_table.h"
#include "diag/progress.h"

constexpr uint32_t PROGRESS_MIN_BYTES = 4096;

enum TotalFrom {
    TOTAL_LATER,        // known once the file is loaded
    TOTAL_NONE,         // erasing: the line shows the time taken
    TOTAL_WORDS_ARG1,   // 2 * param[1].hex
    TOTAL_BYTES_ARG1,   // param[1].hex
    TOTAL_WORDS_ARG2,   // 2 * param[2].hex
    TOTAL_BYTES_ARG2,   // param[2].hex
};

struct ProgressRow {
    int          id;
    const char*  label;
    ProgressKind kind;
    TotalFrom    total;
    bool         always;   // shown however small the work
};

// clang-format off
static const ProgressRow progress_rows[] = {
    // id  label          kind             total              always
    { 38, "prog_file",   PROGRESS_WRITE,  TOTAL_LATER,       true  },
    { 40, "verify_file", PROGRESS_VERIFY, TOTAL_LATER,       true  },
    { 58, "program",     PROGRESS_WRITE,  TOTAL_LATER,       true  },
    { 39, "read_file",   PROGRESS_READ,   TOTAL_WORDS_ARG1,  true  },
    { 35, "erase_main",  PROGRESS_ERASE,  TOTAL_NONE,        true  },
    { 36, "erase_mpage", PROGRESS_ERASE,  TOTAL_NONE,        true  },
    { 37, "erase_ipage", PROGRESS_ERASE,  TOTAL_NONE,        true  },
    { 21, "rmem",        PROGRESS_READ,   TOTAL_WORDS_ARG1,  false },
    { 23, "rmemb",       PROGRESS_READ,   TOTAL_BYTES_ARG1,  false },
    { 22, "wmem",        PROGRESS_WRITE,  TOTAL_WORDS_ARG2,  false },
    { 24, "wmemb",       PROGRESS_WRITE,  TOTAL_BYTES_ARG2,  false },
};
// clang-format on

static uint32_t total_of(TotalFrom from) {
    switch (from) {
    case TOTAL_LATER:
    case TOTAL_NONE: return 0;
    case TOTAL_WORDS_ARG1: return 2u * param[1].hex;
    case TOTAL_BYTES_ARG1: return param[1].hex;
    case TOTAL_WORDS_ARG2: return 2u * param[2].hex;
    case TOTAL_BYTES_ARG2: return param[2].hex;
    }
    return 0;
}

void command_progress_begin(int id) {
    for (const ProgressRow& row : progress_rows) {
        if (row.id != id) continue;
        uint32_t total = total_of(row.total);
        if (row.always || total >= PROGRESS_MIN_BYTES) progress_begin(row.label, row.kind, total);
        return;
    }
}
