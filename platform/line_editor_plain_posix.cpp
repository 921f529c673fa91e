// The interactive prompt on POSIX without a line editor: the terminal is read
// plainly (with the terminal's own erase and kill), no history, no completion;
// a Ctrl-C while a line is typed still abandons it.
#include "platform/line_editor.h"
#include "platform/line_plain_posix.h"

void line_editor_open(const char*, int, LineCompleter) {}

bool line_editor_editing() { return false; }

int line_editor_read(const char* prompt, char* line, size_t size) { return plain_read_line(prompt, line, size); }

void line_editor_close() {}
