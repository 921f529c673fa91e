// The statistics file written at exit: one "key value" line per figure.
#include <cinttypes>
#include <cstdio>

#include "sim/sim.h"

// Gathers the run's counters from the chip, the server and whichever front end was in use into one
// table, then prints it in table order. `chip` and `st` are read unconditionally and must not be
// null, while `fw` and `cb` may be. A null one yields 0 in its rows, so the set of keys stays the
// same; without firmware, `exchanges` falls back to the cable's status reads. Nanosecond totals
// are cut to whole microseconds: 1999 ns prints as 1.
int sim_write_stats(const char* path, const SimChip* chip, const SimFirmware* fw, const SimCable* cb,
                    const SimServerStats* st) {
    // Opening empties an existing file, so earlier figures are replaced, not appended to.
    FILE* f = fopen(path, "wb");   // "key value" lines end with LF on every system
    if (!f) return -1;
    struct Row {
        const char* key;
        uint64_t    value;
    };
    // clang-format off
    const Row rows[] = {
        {"exchanges",        fw ? fw->stats.exchanges : (cb ? cb->status_reads : 0)},
        {"text_commands",    fw ? fw->stats.text_commands : 0},
        {"batches",          fw ? fw->stats.batches : 0},
        {"batch_commands",   fw ? fw->stats.commands : 0},
        {"unknown_words",    fw ? fw->stats.unknown_words : 0},
        {"dropped_partials", fw ? fw->stats.dropped_partials : 0},
        {"block_violations", fw ? fw->stats.block_violations : 0},
        {"bytes_in",         st->bytes_in},
        {"bytes_out",        st->bytes_out},
        {"reply_pieces",     st->reply_pieces},
        {"tck_clocks",       chip->stats.tck_clocks},
        {"ir_updates",       chip->stats.ir_updates},
        {"dr_updates",       chip->stats.dr_updates},
        {"virtual_time_us",  chip->now_ns / 1000},
        {"cpu_instructions", chip_cpu_instructions(chip)},
        {"cpu_cycles",       chip_cpu_cycles(chip)},
        {"cpu_releases",     chip->stats.releases},
        {"funclet_runs",     chip->stats.funclet_runs},
        {"flash_programs",   chip->stats.flash_programs},
        {"flash_erases",     chip->stats.flash_erases},
        {"host_waits_us",    cb ? cb->waits_us : 0},
        {"settle_waits_us",  fw ? fw->stats.settle_waits_us : 0},
        {"usb_model_us",     st->usb_model_ns / 1000},
        {"powered_at_exit",  chip->powered ? 1u : 0u},
    };
    // clang-format on
    for (const Row& r : rows) fprintf(f, "%s %" PRIu64 "\n", r.key, r.value);
    // Closing flushes what stdio still buffers, so a full disk may show up only here; on -1 a
    // partial file can remain.
    return fclose(f) == 0 ? 0 : -1;
}
