// The interactive prompt on Windows: the console's own line editing (arrows,
// F7 history, Esc) serves, so lines are read plainly from standard input. A
// Ctrl-C while a line is typed ends the read with nothing; the control
// handler may note it only a moment later, on its own thread, so an empty end
// of input is looked at again before it counts as the end.
#include "platform/line_editor.h"
#include "platform/interrupt.h"
#include <cstdio>
#include <windows.h>

constexpr int CTRL_C_SETTLE_MS = 200;   // the longest the handler is waited for
constexpr int CTRL_C_STEP_MS   = 10;

static bool mid_line = false;   // the last piece ended inside a line

void line_editor_open(const char*, int, LineCompleter) {}

bool line_editor_editing() { return false; }

static bool ctrl_c_came() {
    for (int waited = 0; !interrupt_pending() && waited < CTRL_C_SETTLE_MS; waited += CTRL_C_STEP_MS)
        Sleep(CTRL_C_STEP_MS);
    return interrupt_pending();
}

int line_editor_read(const char* prompt, char* line, size_t size) {
    if (!mid_line) {
        fputs(prompt, stdout);
        fflush(stdout);
    }
    size_t length = 0;
    mid_line      = false;
    for (;;) {
        if (length + 1 >= size) {
            mid_line = true;
            break;
        }
        int c = getc(stdin);
        if (c == EOF) {
            clearerr(stdin);
            if (length == 0 && ctrl_c_came()) {
                fputc('\n', stdout);
                fflush(stdout);
                return LINE_EDITOR_INTERRUPTED;
            }
            if (length == 0) return LINE_EDITOR_EOF;
            break;
        }
        if (c == '\n') {
            if (length > 0 && line[length - 1] == '\r') length--;   // CR LF is one line end
            break;
        }
        line[length++] = char(c);
    }
    line[length] = '\0';
    return int(length);
}

void line_editor_close() {}
