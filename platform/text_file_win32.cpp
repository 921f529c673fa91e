// Text files on Windows: lines of files for Windows tools end with CR LF, and
// the C runtime's text mode (LF to CR LF on writing, CR LF to LF and Ctrl-Z as
// the end of the file on reading) is switched off for the standard streams
// and for every file opened later, before main runs.
#include "platform/text_file.h"
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

const char TEXT_LINE_END[] = "\r\n";

static bool binary_streams() {
    *__p__fmode() = _O_BINARY;   // the default mode of fopen and _open
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}

// Runs at start-up in every program that writes text files through TEXT_LINE_END.
static const bool streams_are_binary = binary_streams();
