// Plain terminal reading on POSIX: byte by byte from the descriptor (no stdio
// buffer that could hide a typed line from the wait), each wait ended by Ctrl-C
// as well as by input. And the store that hands a long line out in pieces.
#include "platform/line_plain_posix.h"
#include "platform/interrupt_posix.h"
#include "platform/line_editor.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static int read_piece(char* line, size_t size, bool* unfinished) {
    size_t length = 0;
    *unfinished   = false;
    while (length + 1 < size) {
        int ready = interrupt_wait_readable(STDIN_FILENO);
        if (ready == 0) return LINE_EDITOR_INTERRUPTED;
        char    c;
        ssize_t n = ready < 0 ? -1 : read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            line[length] = '\0';
            return length == 0 ? LINE_EDITOR_EOF : int(length);
        }
        if (c == '\n') {
            line[length] = '\0';
            return int(length);
        }
        line[length++] = c;
    }
    line[length] = '\0';
    *unfinished  = true;
    return int(length);
}

static bool mid_line = false;   // the last piece ended inside a line

int plain_read_line(const char* prompt, char* line, size_t size) {
    if (!mid_line) {
        fputs(prompt, stdout);
        fflush(stdout);
    }
    int n = read_piece(line, size, &mid_line);
    if (n == LINE_EDITOR_INTERRUPTED) {
        mid_line = false;
        fputc('\n', stdout);
        fflush(stdout);
    }
    return n;
}

static char*  kept        = nullptr;
static size_t kept_length = 0, kept_at = 0;

void piece_keep(const char* text, size_t length) {
    free(kept);
    kept        = static_cast<char*>(malloc(length + 1));
    kept_length = kept ? length : 0;
    kept_at     = 0;
    if (kept) memcpy(kept, text, length);
}

int piece_next(char* line, size_t size) {
    if (!kept || kept_at > kept_length || size == 0) return -1;
    size_t n = kept_length - kept_at;
    if (n > size - 1) n = size - 1;
    memcpy(line, kept + kept_at, n);
    line[n] = '\0';
    kept_at += n;
    // An empty line is one piece; a line that filled its last piece ends there.
    if (kept_at == kept_length) kept_at = kept_length + 1;
    return int(n);
}
