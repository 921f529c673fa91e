// The interactive prompt: when standard input and output are a terminal, lines
// are read through the platform's line editor, with a history kept in
// ~/.qv16jtag_history and Tab completing command names from the command table
// and the file names of the file commands from the folders they name.
// A Ctrl-C while a line is typed abandons just that line.
#include "console/console.h"
#include "console/command_table.h"
#include "platform/interrupt.h"
#include "platform/line_editor.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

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

static void sort_candidates(LineCompletion* out) {
    std::sort(out->candidates, out->candidates + out->count,
              [](const char* a, const char* b) { return strcmp(a, b) < 0; });
}

static void complete_command(const char* typed, LineCompletion* out) {
    size_t prefix = strlen(typed);
    for (const CommandRow* row = command_table; row->name; row++) {
        if (strcmp(row->name, "category") == 0 || strncmp(row->name, typed, prefix) != 0) continue;
        if (out->count < COMPLETION_MAX && !listed(out->candidates, out->count, row->name))
            out->candidates[out->count++] = row->name;
    }
    if (out->count == 0) return;
    sort_candidates(out);
    size_t common = common_length(out->candidates, out->count);
    if (out->count == 1)
        snprintf(out->insert, sizeof out->insert, "%s ", out->candidates[0] + prefix);
    else if (common > prefix)
        snprintf(out->insert, sizeof out->insert, "%.*s", int(common - prefix), out->candidates[0] + prefix);
}

// The word of each file command that names a file.
// clang-format off
static const struct { const char* command; int word; } FILE_WORDS[] = {
    // command       word
    {"prog_file",    1},
    {"verify_file",  1},
    {"program",      1},
    {"read_file",    3},
    {"source",       1},
    {"log_file",     1},
    {"pfl_file",     1},
};
// clang-format on

static bool names_a_file(const char* command, size_t length, int word) {
    for (const auto& row : FILE_WORDS)
        if (strlen(row.command) == length && strncmp(row.command, command, length) == 0 && row.word == word)
            return true;
    return false;
}

static const char* pool_copy(LineCompletion* out, const std::string& text) {
    if (out->pool_used + text.size() + 1 > sizeof out->pool) return nullptr;
    char* copy = out->pool + out->pool_used;
    memcpy(copy, text.c_str(), text.size() + 1);
    out->pool_used += text.size() + 1;
    return copy;
}

// The entries of the folder that `typed` names up to its last slash, whose
// names begin with the rest (hidden ones only when that begins with a dot);
// folders with a slash after them.
static void list_files(const std::string& folder, const std::string& start, LineCompletion* out) {
    std::error_code                     error;
    std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.compare(0, start.size(), start) != 0 || (name[0] == '.' && start.empty())) continue;
        if (it->is_directory(error)) name += '/';
        const char* copy = out->count < COMPLETION_MAX ? pool_copy(out, name) : nullptr;
        if (copy) out->candidates[out->count++] = copy;
    }
}

// The file word being typed (its text with the quotes taken out, whether a
// quote is open, and its length on the line): folder part, then what Tab adds.
// A name with a blank that is not in quotes yet gets them: the word is typed
// anew as a quoted one.
static void complete_file(const std::string& typed, bool quoted, int word_length, LineCompletion* out) {
    size_t      slash  = typed.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    std::string start  = typed.substr(folder.size());
    list_files(folder, start, out);
    if (out->count == 0) return;
    sort_candidates(out);
    size_t      common = common_length(out->candidates, out->count);
    std::string name(out->candidates[0], common);
    bool        whole = out->count == 1 && name.back() != '/';
    if (common <= start.size() && !whole) return;   // nothing to add: the candidates are listed
    std::string full = folder + name;
    std::string tail = whole ? (quoted || full.find(' ') != std::string::npos ? "\" " : " ") : "";
    if (!quoted && full.find(' ') != std::string::npos) {
        out->erase = word_length;
        snprintf(out->insert, sizeof out->insert, "\"%s%s", full.c_str(), tail.c_str());
    } else {
        snprintf(out->insert, sizeof out->insert, "%s%s", name.c_str() + start.size(), tail.c_str());
    }
    out->count = 0;
}

// Splits the text before the cursor as the console splits a line: the number
// of the word being typed, where it starts, its text and whether a quote is open.
struct TypedWord {
    int         index = 0;
    size_t      start = 0;
    std::string text;
    bool        quoted = false;
};

static TypedWord word_at_cursor(const char* line) {
    TypedWord word;
    bool      in_word = false;
    for (size_t i = 0; line[i]; i++) {
        char c = line[i];
        if (!word.quoted && (c == ' ' || c == '\t')) {
            if (in_word) word.index++;
            in_word = false;
            word.text.clear();
            continue;
        }
        if (!in_word) {
            in_word    = true;
            word.start = i;
            word.text.clear();
        }
        if (c == '"')
            word.quoted = !word.quoted;
        else
            word.text += c;
    }
    if (!in_word) word.start = strlen(line);
    return word;
}

void complete_prompt_line(const char* before_cursor, LineCompletion* out) {
    memset(out, 0, sizeof *out);
    const char* first = before_cursor + strspn(before_cursor, " \t");
    TypedWord   word  = word_at_cursor(before_cursor);
    if (word.index == 0) {
        complete_command(word.text.c_str(), out);
        return;
    }
    if (!names_a_file(first, strcspn(first, " \t"), word.index)) return;   // other arguments are not completed
    complete_file(word.text, word.quoted, int(strlen(before_cursor) - word.start), out);
}

void prompt_loop() {
    line_editor_open(HISTORY_FILE, HISTORY_LINES, complete_prompt_line);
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
