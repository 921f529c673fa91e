// Building a Windows command line that the C runtime's parser reads back
// argument for argument.
#include "platform/command_line_win32.h"
#include <cstring>

void command_line_append(std::string* line, const char* arg, size_t n) {
    if (!line->empty()) *line += ' ';
    if (n > 0 && std::strpbrk(std::string(arg, n).c_str(), " \t\"") == nullptr) {
        line->append(arg, n);
        return;
    }
    *line += '"';
    size_t backslashes = 0;
    for (size_t i = 0; i < n; ++i) {
        if (arg[i] == '\\') {
            ++backslashes;
            continue;
        }
        if (arg[i] == '"')
            line->append(2 * backslashes + 1, '\\');
        else
            line->append(backslashes, '\\');
        backslashes = 0;
        *line += arg[i];
    }
    line->append(2 * backslashes, '\\');
    *line += '"';
}
