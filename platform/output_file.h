// Files the tool writes at a path the user names: the cmdline log and the
// PASS/FAIL log, kept open while they are on, and the Intel HEX file of
// read_file, written whole. An output is a regular file or a character device
// (/dev/null, a terminal, NUL); anything else at the path (a FIFO, a socket,
// a folder, a pipe) is refused before it is opened, and no open waits for a
// reader on the other side.
#pragma once
#include <cstdio>

enum OutputStatus {
    OUTPUT_OPENED      = 0,    // the stream is ours
    OUTPUT_NOT_REGULAR = 1,    // neither a regular file nor a character device: left untouched
    OUTPUT_HELD        = 2,    // another process holds the file (left untouched)
    OUTPUT_FAILED      = -1,   // cannot be created, opened or written: errno says why
};

// Whether something other than a regular file or a character device is at
// `path` (false when nothing is there).
bool output_path_refused(const char* path);
// What kind of file is at `path`, for the message that refuses it ("a FIFO").
const char* output_kind_text(const char* path);

// A log kept open: `path` opened for appending, created when missing. With
// `hold`, a regular file is held by this process alone until the stream is
// closed (a second holder gets OUTPUT_HELD), and emptied once the hold is had.
// The stream is close-on-exec. Null unless *status is OUTPUT_OPENED.
FILE* output_open_log(const char* path, bool hold, int* status);

// A file written whole (one at a time): a stream on a new temporary file in
// the folder of `path` (for a character device, on the device itself).
// Nothing at `path` changes until output_replace_end keeps the file. Null
// unless *status is OUTPUT_OPENED.
FILE* output_replace_begin(const char* path, int* status);
// Closes the stream of output_replace_begin. With `keep`, and when every write
// reached the file, the temporary takes the place of the file at `path` in one
// step; otherwise it is removed and what was at `path` stays as it was. 0 when
// the file was kept; -1 (errno) otherwise.
int output_replace_end(FILE* stream, bool keep);
