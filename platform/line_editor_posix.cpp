// The interactive prompt on POSIX with libedit: emacs-style editing, a history
// file in the user's home (bounded, private to the user) and Tab completion
// through the caller's completer. Input bytes come through our own reader so
// that a Ctrl-C while a line is typed ends the read at once.
#include "platform/line_editor.h"
#include "platform/interrupt.h"
#include "platform/interrupt_posix.h"
#include "platform/line_plain_posix.h"
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <histedit.h>
#include <unistd.h>

constexpr size_t HISTORY_PATH_SIZE = 4096;
constexpr size_t HISTORY_LINE_MAX  = 1024;   // longer lines are run but not remembered
constexpr size_t COMPLETE_TEXT_MAX = 256;

static EditLine*     editor       = nullptr;
static History*      line_history = nullptr;
static char          history_path[HISTORY_PATH_SIZE];
static LineCompleter completer      = nullptr;
static const char*   current_prompt = "";

static const char* prompt_text(EditLine*) { return current_prompt; }

// One character for libedit: the bytes of a multibyte character are gathered;
// a byte that is no character of the locale passes as it is.
static int read_char(EditLine*, wchar_t* out) {
    mbstate_t state{};
    for (;;) {
        int ready = interrupt_wait_readable(STDIN_FILENO);
        if (ready <= 0) {
            *out = L'\0';
            return -1;
        }
        char    byte;
        ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *out = L'\0';
            return n == 0 ? 0 : -1;
        }
        size_t r = mbrtowc(out, &byte, 1, &state);
        if (r == size_t(-2)) continue;
        if (r == size_t(-1)) *out = wchar_t(static_cast<unsigned char>(byte));
        return 1;
    }
}

// The terminal is in the editor's raw mode here: a line end needs its carriage
// return. Candidates that fit on one line are shown on it, two blanks apart;
// more are laid out in columns, read downwards, as a shell lists files.
static void list_candidates(EditLine* e, const LineCompletion& c) {
    size_t widest = 0, total = 0;
    for (int i = 0; i < c.count; i++) {
        size_t n = strlen(c.candidates[i]);
        widest   = n > widest ? n : widest;
        total += n + (i ? 2 : 0);
    }
    int columns = 0;
    if (el_get(e, EL_GETTC, "co", &columns) != 0 || columns <= 0) columns = 80;
    fputs("\r\n", stdout);
    if (total < size_t(columns)) {
        for (int i = 0; i < c.count; i++) fprintf(stdout, "%s%s", i ? "  " : "", c.candidates[i]);
        fputs("\r\n", stdout);
    } else {
        int per_line = int(size_t(columns) / (widest + 2));
        if (per_line < 1) per_line = 1;
        int rows = (c.count + per_line - 1) / per_line;
        for (int r = 0; r < rows; r++) {
            for (int i = r; i < c.count; i += rows)
                fprintf(stdout, "%-*s", i + rows < c.count ? int(widest + 2) : 0, c.candidates[i]);
            fputs("\r\n", stdout);
        }
    }
    fflush(stdout);
}

static unsigned char complete(EditLine* e, int) {
    const LineInfo* info  = el_line(e);
    size_t          typed = size_t(info->cursor - info->buffer);
    if (!completer || typed >= COMPLETE_TEXT_MAX) return CC_ERROR;
    char before[COMPLETE_TEXT_MAX];
    memcpy(before, info->buffer, typed);
    before[typed] = '\0';
    auto* c       = static_cast<LineCompletion*>(calloc(1, sizeof(LineCompletion)));
    if (!c) return CC_ERROR;
    completer(before, c);
    unsigned char result = CC_REFRESH_BEEP;
    if (c->erase > 0 && size_t(c->erase) <= typed) el_deletestr(e, c->erase);
    if (c->insert[0])
        result = el_insertstr(e, c->insert) == 0 ? CC_REFRESH : CC_ERROR;
    else if (c->erase > 0)
        result = CC_REFRESH;
    else if (c->count > 1) {
        list_candidates(e, *c);
        result = CC_REDISPLAY;
    }
    free(c);
    return result;
}

// The history file is the user's alone: created 0600 before libedit writes it.
static void save_history() {
    if (!line_history || !history_path[0]) return;
    int fd = open(history_path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    close(fd);
    HistEvent event;
    ::history(line_history, &event, H_SAVE, history_path);
}

static void open_history(const char* name, int lines) {
    HistEvent event;
    line_history = history_init();
    if (!line_history) return;
    ::history(line_history, &event, H_SETSIZE, lines);
    ::history(line_history, &event, H_SETUNIQUE, 1);
    const char* home = getenv("HOME");
    if (home && *home && name && *name &&
        snprintf(history_path, sizeof history_path, "%s/%s", home, name) < int(sizeof history_path))
        ::history(line_history, &event, H_LOAD, history_path);
    else
        history_path[0] = '\0';
}

// Delete, Home and End as terminals send them (xterm, VT220 and the rxvt and
// linux-console forms); libedit's emacs map leaves them unbound.
// clang-format off
static const wchar_t* const KEY_BINDINGS[][2] = {
    // keys          editor function
    {L"\\e[3~",     L"ed-delete-next-char"},   // Delete
    {L"\\e[H",      L"ed-move-to-beg"},        // Home
    {L"\\eOH",      L"ed-move-to-beg"},
    {L"\\e[1~",     L"ed-move-to-beg"},
    {L"\\e[7~",     L"ed-move-to-beg"},
    {L"\\e[F",      L"ed-move-to-end"},        // End
    {L"\\eOF",      L"ed-move-to-end"},
    {L"\\e[4~",     L"ed-move-to-end"},
    {L"\\e[8~",     L"ed-move-to-end"},
};
// clang-format on

static void bind_keys() {
    for (const auto& row : KEY_BINDINGS) el_wset(editor, EL_BIND, row[0], row[1], nullptr);
}

void line_editor_open(const char* history_name, int history_lines, LineCompleter line_completer) {
    if (editor) return;
    setlocale(LC_CTYPE, "");
    completer = line_completer;
    editor    = el_init("qv16jtag", stdin, stdout, stderr);
    if (!editor) return;
    open_history(history_name, history_lines);
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_PROMPT, prompt_text);
    el_set(editor, EL_GETCFN, read_char);
    if (line_history) el_set(editor, EL_HIST, ::history, line_history);
    // The wide form: the names are kept as given (the narrow form's copies are never freed).
    el_wset(editor, EL_ADDFN, L"qv16-complete", L"complete a command or file name", complete);
    el_wset(editor, EL_BIND, L"^I", L"qv16-complete", nullptr);
    bind_keys();
    // The user's own bindings last, as every libedit program reads them: $EDITRC, else ~/.editrc.
    el_source(editor, nullptr);
}

bool line_editor_editing() { return editor != nullptr; }

static void remember(const char* text, size_t length) {
    if (!line_history || length == 0 || length > HISTORY_LINE_MAX) return;
    HistEvent event;
    ::history(line_history, &event, H_ENTER, text);
    save_history();
}

int line_editor_read(const char* prompt, char* line, size_t size) {
    int piece = piece_next(line, size);
    if (piece >= 0) return piece;
    if (!editor) return plain_read_line(prompt, line, size);
    current_prompt = prompt;
    fflush(stdout);
    fflush(stderr);
    int         count = 0;
    const char* text  = el_gets(editor, &count);
    if (!text) {
        if (!interrupt_pending()) return LINE_EDITOR_EOF;
        // The typed text is dropped; the next prompt starts on a line of its own.
        el_reset(editor);
        fputc('\n', stdout);
        fflush(stdout);
        return LINE_EDITOR_INTERRUPTED;
    }
    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '\n') length--;
    piece_keep(text, length);
    char* copy = strndup(text, length);
    if (copy) {
        remember(copy, length);
        free(copy);
    }
    return piece_next(line, size);
}

void line_editor_close() {
    if (line_history) {
        save_history();
        history_end(line_history);
        line_history = nullptr;
    }
    if (editor) {
        el_end(editor);
        editor = nullptr;
    }
}
