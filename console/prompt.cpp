// The interactive prompt: when standard input and output are a terminal, lines
// are read through the platform's line editor, with a history kept in
// ~/.qv16jtag_history and Tab completing command names from the command table.
// A Ctrl-C while a line is typed abandons just that line.
#include "console/console.h"
#include "console/command_table.h"
#include "platform/interrupt.h"
#include "platform/line_editor.h"
#include <cstdio>
#include <cstring>

constexpr const char HISTORY_FILE[] = ".qv16jtag_history";
constexpr int        HISTORY_LINES  = 500;

static bool listed(const char* const* names, int count, const char* name) {
    for (int i = 0; i < count; i++)
        if (strcmp(names[i], name) == 0) return true;
    return false;
}

// Length of the start that every candidate shares.
static size_t common_length(const char* const* names, int count) {
    size_t n = strlen(names[0]);
    for (int i = 1; i < count; i++) {
        size_t k = 0;
        while (k < n && names[i][k] == names[0][k]) k++;
        n = k;
    }
    return n;
}

void complete_command_name(const char* before_cursor, LineCompletion* out) {
    memset(out, 0, sizeof *out);
    const char* typed = before_cursor;
    while (*typed == ' ' || *typed == '\t') typed++;
    if (strpbrk(typed, " \t")) return;   // past the command name: arguments are not completed
    size_t prefix = strlen(typed);
    for (const CommandRow* row = command_table; row->name; row++) {
        if (strcmp(row->name, "category") == 0 || strncmp(row->name, typed, prefix) != 0) continue;
        if (out->count < COMPLETION_MAX && !listed(out->candidates, out->count, row->name))
            out->candidates[out->count++] = row->name;
    }
    if (out->count == 0) return;
    size_t common = common_length(out->candidates, out->count);
    if (out->count == 1)
        snprintf(out->insert, sizeof out->insert, "%s ", out->candidates[0] + prefix);
    else if (common > prefix)
        snprintf(out->insert, sizeof out->insert, "%.*s", int(common - prefix), out->candidates[0] + prefix);
}

void prompt_loop() {
    line_editor_open(HISTORY_FILE, HISTORY_LINES, complete_command_name);
    char line[LINE_SIZE];
    while (!quit_flag) {
        int length = line_editor_read(PROMPT, line, sizeof line);
        if (length == LINE_EDITOR_INTERRUPTED) {
            if (prompt_interrupted()) break;   // SIGTERM, SIGHUP: the run ends
            continue;                          // Ctrl-C: the typed line is dropped
        }
        if (length == LINE_EDITOR_EOF) {
            // Ctrl-D: the shell's prompt that follows starts on a line of its own.
            fputs("\n", stdout);
            fflush(stdout);
            break;
        }
        run_line(line, length);
    }
    line_editor_close();
}
