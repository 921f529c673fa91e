// Stream facts on POSIX: isatty and fstat on the stream's descriptor.
#include "platform/file_info.h"
#include <sys/stat.h>
#include <unistd.h>

bool file_is_terminal(FILE* stream) { return stream && isatty(fileno(stream)); }

bool file_is_folder(FILE* stream) {
    struct stat st;
    return stream && fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_same(FILE* a, FILE* b) {
    struct stat sa, sb;
    if (!a || !b || fstat(fileno(a), &sa) != 0 || fstat(fileno(b), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
