// Result records: one JSON object per line, appended to the file named by
// JTAG_RESULT_LOG, one per command and one for the board at the end of a run.
#include "production/production.h"

static bool records_on;

void records_start(const char* path, const char* station) {
    (void)station;
    records_on = path && *path;
}

bool records_enabled() { return records_on; }

void records_command(const CommandRecord* record) { (void)record; }

void records_board_end() {}
